#!/usr/bin/env python3
"""Writes a deterministic history in which one file is changed by every commit, for the blame
benchmark.

COMMITS commits on main, each changing "src/blamed.txt": one line is rewritten at a position
that moves through the file, and every tenth commit also inserts a line, so that the last
version's lines come from many different commits. Written through one `git fast-import` stream.

usage: make_blame_repo.py DEST [--commits N] [--lines N]
DEST must not exist.
"""

import argparse
import os
import subprocess


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("--commits", type=int, default=5_000)
    parser.add_argument("--lines", type=int, default=400)
    options = parser.parse_args()
    if os.path.exists(options.dest):
        raise SystemExit(f"{options.dest} exists")

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", LC_ALL="C")
    subprocess.run(["git", "init", "-q", "-b", "main", options.dest], check=True, env=env)
    lines = [f"line {i} as first written\n" for i in range(options.lines)]
    authors = ["Ann Lee", "Bo Søren", "Chen Wei", "Dana Okafor", "Émile Roux"]
    fast_import = subprocess.Popen(
        ["git", "-C", options.dest, "fast-import", "--quiet", "--done"],
        stdin=subprocess.PIPE, env=env)
    out = fast_import.stdin
    time = 1_700_000_000
    for k in range(options.commits):
        if k > 0:
            lines[(k * 7919) % len(lines)] = f"line rewritten by commit {k}\n"
            if k % 10 == 0:
                lines.insert((k * 104729) % len(lines), f"line inserted by commit {k}\n")
        author = authors[k % len(authors)]
        email = author.split()[0].lower() + "@example.com"
        time += 60 + k % 7
        message = f"Change {k} of the blamed file\n".encode()
        content = "".join(lines).encode()
        out.write(f"commit refs/heads/main\nmark :{k + 1}\n".encode())
        out.write(f"author {author} <{email}> {time} +0100\n".encode())
        out.write(f"committer {author} <{email}> {time} +0100\n".encode())
        out.write(f"data {len(message)}\n".encode() + message)
        if k > 0:
            out.write(f"from :{k}\n".encode())
        out.write(f"M 100644 inline src/blamed.txt\ndata {len(content)}\n".encode() + content + b"\n")
    out.write(b"done\n")
    out.close()
    if fast_import.wait() != 0:
        raise SystemExit("fast-import failed")
    subprocess.run(["git", "-C", options.dest, "reset", "-q", "--hard", "main"], check=True, env=env)


if __name__ == "__main__":
    main()
