// The repository the interface benchmarks open: the one named on the command line, else a
// --shared clone (nothing copied) of the 1 000 000-commit synthetic repository that the C++
// benchmarks generate (see bench/README.md), inside the session's isolated folders.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function benchRepository(dirs, given = process.argv[2]) {
  if (given) return given;
  const cache = process.env.TARNBECK_BENCH_CACHE ?? path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), '.cache'), 'tarnbeck-bench');
  const bare = path.join(cache, 'synthetic-1000000');
  if (!fs.existsSync(bare)) throw new Error(`${bare} is missing: run tarnbeck_bench --benchmark_filter=LoadGraph once`);
  const repo = path.join(dirs.root, 'synthetic');
  execFileSync('git', ['clone', '-q', '--shared', '--no-checkout', '--mirror', bare, path.join(repo, '.git')]);
  execFileSync('git', ['-C', repo, 'config', 'core.bare', 'false']);
  return repo;
}
