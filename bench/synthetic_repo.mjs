// The repository the interface benchmarks open: the one named on the command line, else the
// 1 000 000-commit synthetic repository that the C++ benchmarks generate (see bench/README.md).
// A bare one is opened through a --shared clone (nothing copied) in the session's folders.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function benchRepository(dirs, given = process.argv[2]) {
  if (given && fs.existsSync(path.join(given, '.git'))) return given;
  // A bare repository, such as the generator writes, is opened through a shared clone.
  const cache = process.env.TARNBECK_BENCH_CACHE ?? path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), '.cache'), 'tarnbeck-bench');
  const bare = given ?? path.join(cache, 'synthetic-1000000');
  if (!fs.existsSync(bare)) throw new Error(`${bare} is missing: run tarnbeck_bench --benchmark_filter=LoadGraph once`);
  const repo = path.join(dirs.root, 'synthetic');
  execFileSync('git', ['clone', '-q', '--shared', '--no-checkout', '--mirror', bare, path.join(repo, '.git')]);
  execFileSync('git', ['-C', repo, 'config', 'core.bare', 'false']);
  return repo;
}
