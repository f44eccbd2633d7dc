#!/usr/bin/env python3
"""Writes a deterministic large working tree for the working-tree benchmarks.

One commit of FILES tracked files spread evenly over FOLDERS folders (written through one
`git fast-import` stream and checked out), then MODIFIED of them changed by one added line and
UNTRACKED new files in folders of their own. The index is refreshed at the end, so the first
status does not pay for it.

usage: make_working_tree.py DEST [--files N] [--folders N] [--modified N] [--untracked N]
DEST must not exist.
"""

import argparse
import os
import subprocess


def run(*args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def content(index):
    return "".join(f"file {index} line {line}\n" for line in range(1, 9))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--folders", type=int, default=5_000)
    parser.add_argument("--modified", type=int, default=100)
    parser.add_argument("--untracked", type=int, default=1_000)
    options = parser.parse_args()
    if os.path.exists(options.dest):
        raise SystemExit(f"{options.dest} exists")

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", LC_ALL="C")
    run("git", "init", "-q", "-b", "main", options.dest, env=env)
    per_folder = max(1, options.files // options.folders)
    paths = [f"src/d{i // per_folder:04}/f{i % per_folder:02}.txt" for i in range(options.files)]

    stream = [b"commit refs/heads/main\n",
              b"committer Bench <bench@example.com> 1700000000 +0000\n",
              b"data 5\nbase\n"]
    for index, path in enumerate(paths):
        data = content(index).encode()
        stream.append(f"M 100644 inline {path}\ndata {len(data)}\n".encode() + data + b"\n")
    stream.append(b"done\n")
    run("git", "-C", options.dest, "fast-import", "--quiet", "--done",
        input=b"".join(stream), env=env)
    run("git", "-C", options.dest, "reset", "-q", "--hard", "main", env=env)

    step = max(1, options.files // max(1, options.modified))
    for index in range(0, step * options.modified, step):
        with open(os.path.join(options.dest, paths[index]), "a", encoding="utf-8") as f:
            f.write("changed\n")
    for index in range(options.untracked):
        folder = os.path.join(options.dest, "new", f"n{index // 20:03}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"u{index % 20:02}.txt"), "w", encoding="utf-8") as f:
            f.write(f"untracked {index}\n")
    run("git", "-C", options.dest, "update-index", "-q", "--refresh", env=env)


if __name__ == "__main__":
    main()
