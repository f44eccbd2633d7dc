// The repository the interface benchmarks open: the one named on the command line, else the
// 1 000 000-commit synthetic repository that the C++ benchmarks generate (see bench/README.md).
// A bare one is opened through a --shared clone (nothing copied) in the session's folders.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Where the C++ benchmarks keep their generated repositories.
export function benchCache() {
  return process.env.TARNBECK_BENCH_CACHE ??
    path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), '.cache'), 'tarnbeck-bench');
}

// `name` names the clone's folder (and so the repository's tab); `checkout` fills its working
// tree, as a repository someone works in has one.
export function benchRepository(dirs, given = process.argv[2], { name = 'synthetic', checkout = false } = {}) {
  if (given && fs.existsSync(path.join(given, '.git'))) return given;
  // A bare repository, such as the generator writes, is opened through a shared clone.
  const bare = given ?? path.join(benchCache(), 'synthetic-1000000');
  if (!fs.existsSync(bare)) throw new Error(`${bare} is missing: run tarnbeck_bench --benchmark_filter=LoadGraph once`);
  const repo = path.join(dirs.root, name);
  execFileSync('git', ['clone', '-q', '--shared', '--no-checkout', '--mirror', bare, path.join(repo, '.git')]);
  execFileSync('git', ['-C', repo, 'config', 'core.bare', 'false']);
  if (checkout) execFileSync('git', ['-C', repo, 'reset', '-q', '--hard']);
  return repo;
}
