// Repositories for the end-to-end flows, built with the real git and fixed dates.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

function gitEnv(dirs, date) {
  return {
    ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
    GIT_AUTHOR_NAME: 'Élise Martin', GIT_AUTHOR_EMAIL: 'e@x.invalid', GIT_COMMITTER_NAME: 'Élise Martin',
    GIT_COMMITTER_EMAIL: 'e@x.invalid', GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date,
  };
}

// main with a feature branch merged back, and a branch "essai" still open.
export function smallRepository(dirs, name = 'depot') {
  const repo = path.join(dirs.root, name);
  fs.mkdirSync(repo);
  let minute = 0;
  const git = (...args) => {
    minute += 1;
    const date = `2024-01-01T10:${String(minute).padStart(2, '0')}:00Z`;
    return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', env: gitEnv(dirs, date) }).trim();
  };
  git('init', '-q', '-b', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  git('switch', '-q', '-c', 'fonction');
  git('commit', '-q', '--allow-empty', '-m', 'Travail sur la fonction');
  git('commit', '-q', '--allow-empty', '-m', 'Tests de la fonction');
  git('switch', '-q', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Correctif sur main');
  git('merge', '-q', '--no-ff', '-m', "Merge branch 'fonction'", 'fonction');
  git('tag', 'v1.0');
  git('switch', '-q', '-c', 'essai');
  git('commit', '-q', '--allow-empty', '-m', 'Essai en cours');
  git('switch', '-q', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Mise à jour de la documentation');
  return { repo, git };
}

// `count` commits on main through one fast-import stream, with a short branch merged back every
// 40 commits, so that the graph has lanes all the way down.
export function largeRepository(dirs, count, name = 'grand') {
  const repo = path.join(dirs.root, name);
  fs.mkdirSync(repo);
  execFileSync('git', ['-C', repo, 'init', '-q', '-b', 'main'], { env: gitEnv(dirs, '2024-01-01T10:00:00Z') });
  const parts = [];
  let mark = 0;
  let time = 1_600_000_000;
  let mainTip = 0;
  const commit = (ref, message, from, merge) => {
    mark += 1;
    time += 60;
    const data = Buffer.byteLength(message);
    parts.push(`commit ${ref}\nmark :${mark}\ncommitter Élise Martin <e@x.invalid> ${time} +0000\ndata ${data}\n${message}\n`);
    if (from) parts.push(`from :${from}\n`);
    if (merge) parts.push(`merge :${merge}\n`);
    parts.push('\n');
    return mark;
  };
  let made = 0;
  let branch = 0;
  while (made < count) {
    if (made > 0 && made % 40 === 0 && made + 4 <= count) {
      branch += 1;
      let tip = commit(`refs/heads/b${branch}`, `Branche ${branch} : début`, mainTip);
      tip = commit(`refs/heads/b${branch}`, `Branche ${branch} : suite`, tip);
      mainTip = commit('refs/heads/main', `Commit ${made + 2} sur main`, mainTip);
      mainTip = commit('refs/heads/main', `Merge branch 'b${branch}'`, mainTip, tip);
      made += 4;
    } else {
      mainTip = commit('refs/heads/main', `Commit ${made + 1} sur main`, mainTip || undefined);
      made += 1;
    }
  }
  execFileSync('git', ['-C', repo, 'fast-import', '--quiet'], { input: parts.join(''), env: gitEnv(dirs, '2024-01-01T10:00:00Z'), maxBuffer: 1 << 30 });
  execFileSync('git', ['-C', repo, 'reset', '-q', '--hard', 'main'], { env: gitEnv(dirs, '2024-01-01T10:00:00Z') });
  return { repo };
}

// `lanes` branches started from the first commit and merged into main one after the other,
// all open at once below the merges: the graph wants more than its column's widest.
export function wideRepository(dirs, lanes, name = 'large') {
  const repo = path.join(dirs.root, name);
  fs.mkdirSync(repo);
  let second = 0;
  const git = (...args) => {
    second += 60;
    const date = new Date(Date.UTC(2024, 0, 1, 10) + second * 1000).toISOString();
    return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', env: gitEnv(dirs, date) }).trim();
  };
  git('init', '-q', '-b', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  for (let n = 1; n <= lanes; n++) {
    git('switch', '-q', '-c', `voie-${n}`, 'main');
    git('commit', '-q', '--allow-empty', '-m', `Travail parallèle numéro ${n}`);
  }
  git('switch', '-q', 'main');
  for (let n = 1; n <= lanes; n++) {
    git('merge', '-q', '--no-ff', '-m', `Merge branch 'voie-${n}' into main, with the work of lane ${n}`, `voie-${n}`);
  }
  return { repo, git };
}
