#!/usr/bin/env python3
"""Writes a deterministic synthetic repository for the graph benchmarks.

The history has a main line, feature branches that fork off main and are merged back (some
kept, most deleted), occasional merges of main into a feature, lightweight and annotated tags,
remote-tracking copies of some branches, non-ASCII author names and messages with bodies.
Everything goes through one `git fast-import` stream, so the same arguments always give the
same commit ids.

usage: make_synthetic_repo.py DEST COMMITS [--seed N] [--wide] [--many-refs] [--long-texts]
DEST must not exist; it becomes a bare repository, repacked without a commit-graph file.

--wide keeps about 200 topics open at once, each living for thousands of commits, as histories
with many long-lived topics do: the "all" view then needs well over 150 lanes.

--long-texts gives subjects and author names the lengths of a large public history: subjects of
about 50 bytes led by the area they touch, some 2 400 distinct authors.

With --many-refs it becomes a repository with a working tree instead, for the reference
listing: 1 000 more local branches (half of them tracking a remote branch, some of those far
behind it), 2 000 remote-tracking branches over three remotes, 10 000 tags (one in four
annotated) and a few stash entries.
"""

import argparse
import os
import random
import subprocess
import sys

AUTHORS = [
    "Alice Martin", "Bruno Lefèvre", "Chloé Dubois", "David Nguyen", "Émilie Rousseau",
    "François Girard", "Gaëlle Bernard", "Hugo Petit", "Inès Moreau", "Jules Fontaine",
    "Karim Benali", "Léa Garnier", "Mathis Lambert", "Noémie Faure", "Olivier Chevalier",
    "Pauline Robin", "Quentin Masson", "Rose Picard", "Sébastien Roux", "Théo Marchand",
    "Zoë Ångström", "José Núñez", "Łukasz Żółkiewski", "Søren Kierkegård", "Ana Ionescu",
    "Björn Svensson", "Chen Wei", "Dmitri Volkov", "Eva Novák", "Fatima Zahra",
    "Giulia Rossi", "Hannah Schmidt", "Ivan Petrović", "Jana Dvořáková", "Kenji Tanaka",
    "Lars Nielsen", "Maria Garcia", "Nikos Papadopoulos", "Oona Virtanen", "Pedro Alves",
]
VERBS = ["Fix", "Add", "Remove", "Refactor", "Speed up", "Document", "Rename", "Simplify",
         "Test", "Handle", "Cache", "Validate", "Split", "Merge logic for", "Clean up"]
THINGS = ["the parser", "login form", "graph layout", "cache eviction", "diff viewer",
          "settings page", "remote fetch", "status bar", "blame view", "tag listing",
          "error banner", "history walk", "config loader", "branch menu", "search box",
          "commit form", "stash list", "tab order", "icon picker", "théme sombre"]
TAILS = ["", "", "", " when input is empty", " on large repositories", " for détachée HEAD",
         " (#{n})", " after rebase", " in dark mode", " with unicode names"]
BODY = ["", "", "The previous code path ignored an edge case.\n",
        "Long explanation of the change.\n\nSigned-off-by: Someone <someone@example.com>\n"]

# --long-texts: subjects and names of the lengths a large public history has (subjects of about
# 50 bytes, led by the area they touch; some 2 400 distinct authors).
FIRST_NAMES = [
    "Alexander", "Benedikt", "Christian", "Dominique", "Elisabeth", "Francesco", "Guillaume",
    "Henrik", "Isabelle", "Johannes", "Katarzyna", "Leonardo", "Magdalena", "Nathaniel",
    "Ørjan", "Patrick", "Rüdiger", "Stefan", "Thomas", "Ulrich", "Valentin", "Wolfgang",
    "Xavier", "Yannick", "Zbigniew", "Ævar Arnfjörð", "Junio C", "Nguyễn Thái Ngọc", "René",
    "Ramsay", "Jonathan", "Jeff", "Johannes", "Derrick", "Taylor", "Elijah", "Phillip",
    "Denton", "Ævar", "Đoàn Trần Công", "Matthieu", "Jean-Noël", "Carlo Marcelo Arenas",
    "Brandon", "Emily", "Glen", "Han-Wen", "Victoria", "Karthik", "Patrick",
]
LAST_NAMES = [
    "Schindelin", "Hamano", "King", "Stolee", "Blau", "Newren", "Wood", "Liu", "Bjarmason",
    "Duy", "Steinhardt", "Sixt", "Haggerty", "Tan", "Nieder", "Couder", "Moy", "Sunshine",
    "Kumar Nayak", "Williams", "Hostetler", "Eisentraut", "Shah", "Zheng", "Rast", "Pearson",
    "Lehmann", "Østergaard", "Müller-Lüdenscheidt", "Dvořák", "Kowalczyk", "Sørensen",
    "van der Berg", "Ó Conchúir", "Fernández Gutiérrez", "Nakamura", "Ivanova", "Papadakis",
    "Lindqvist", "Łukaszewicz", "Castañeda", "Büttner", "Rasmussen", "Ouellette", "Bélanger",
    "Ngô", "Krishnamurthy", "Abdulrahman",
]
AREAS = ["builtin/rev-list", "t/t5510-fetch", "Documentation/config", "refs/files-backend",
         "commit-graph", "diff", "merge-ort", "sequencer", "pack-objects", "submodule",
         "fsmonitor", "ci", "send-email", "gitweb", "http", "midx", "bundle-uri", "reftable",
         "worktree", "sparse-checkout", "strbuf", "t/helper", "git-gui", "completion", "l10n"]
LONG_VERBS = ["fix", "teach", "avoid", "introduce", "drop", "use", "refactor", "document",
              "simplify", "stop leaking", "handle", "convert", "add tests for", "rename"]
LONG_THINGS = ["the --filter option with partial clones", "leaks in the error path",
               "a missing NULL check", "unused parameters", "core.sharedRepository lookups",
               "negative pathspecs", "out-of-bounds reads on truncated input",
               "the default branch fallback", "strbuf_addf() for the message", "quoting of paths",
               "the hash algorithm abstraction", "progress output on stderr"]
LONG_TAILS = ["", "", " when run outside a repository", " in the test suite",
              " (again)", " for SHA-256 repositories", " without a worktree"]

def long_author(rnd):
    return "%s %s" % (rnd.choice(FIRST_NAMES), rnd.choice(LAST_NAMES))


def long_subject(rnd):
    return "%s: %s %s%s" % (rnd.choice(AREAS), rnd.choice(LONG_VERBS), rnd.choice(LONG_THINGS),
                            rnd.choice(LONG_TAILS))


def slug(text):
    return "".join(c if c.isalnum() else "-" for c in text.lower()).strip("-")


class Writer:
    def __init__(self, out):
        self.out = out
        self.parts = []
        self.size = 0

    def write(self, text):
        data = text.encode("utf-8") if isinstance(text, str) else text
        self.parts.append(data)
        self.size += len(data)
        if self.size > 1 << 20:
            self.flush()

    def data(self, payload):
        payload = payload.encode("utf-8")
        self.write(b"data %d\n" % len(payload))
        self.write(payload)
        self.write(b"\n")

    def flush(self):
        self.out.write(b"".join(self.parts))
        self.parts = []
        self.size = 0


LOCAL_BRANCHES = 1000
REMOTES = ("origin", "upstream", "backup")
REMOTE_BRANCHES = 2000
TAGS = 10000
STASHES = 20


def generate(writer, commits, rnd, many_refs=False, wide=False, long_texts=False):
    mark = 0
    main_marks = []    # every commit of main, oldest first
    time = 1_000_000_000
    tips = {}          # branch name -> mark
    features = []      # active feature branch names
    kept = []          # merged branches whose ref stays
    merged_count = 0
    main_commits = 0
    # Targets scaled to the history: about one tag per 1000 commits and a few hundred branches.
    max_active = 200 if wide else 24
    # Wide: fewer merges than forks until the cap is reached, so topics pile up and live long.
    merge_until = 0.07 if wide else 0.10
    keep_limit = max(4, commits // 5000)

    def commit(branch, parents, message, author):
        nonlocal mark, time
        mark += 1
        time += rnd.choice((0, 0, 1, 5, 30, 60, 120, 600))
        email = slug(author) + "@example.com"
        writer.write("commit refs/heads/%s\nmark :%d\n" % (branch, mark))
        writer.write("author %s <%s> %d +0100\n" % (author, email, time))
        writer.write("committer %s <%s> %d +0100\n" % (author, email, time))
        writer.data(message)
        if parents:
            writer.write("from :%d\n" % parents[0])
            for extra in parents[1:]:
                writer.write("merge :%d\n" % extra)
        path = "src/dir%02d/file%03d.txt" % (rnd.randrange(40), rnd.randrange(50))
        writer.write("M 100644 inline %s\n" % path)
        writer.data("change %d\n" % mark)
        writer.write("\n")
        tips[branch] = mark
        if branch == "main":
            main_marks.append(mark)
        return mark

    def author():
        return long_author(rnd) if long_texts else rnd.choice(AUTHORS)

    def message():
        tail = rnd.choice(TAILS).replace("{n}", str(rnd.randrange(1, 5000)))
        subject = (long_subject(rnd) if long_texts
                   else "%s %s%s" % (rnd.choice(VERBS), rnd.choice(THINGS), tail))
        body = rnd.choice(BODY)
        return subject + "\n" + ("\n" + body if body else "")

    commit("main", [], "Initial commit\n", AUTHORS[0])
    made = 1
    tag_count = 0
    while made < commits:
        roll = rnd.random()
        if len(features) < max_active and roll < 0.04:
            name = "feature/%s-%d" % (slug(rnd.choice(THINGS)), made)
            writer.write("reset refs/heads/%s\nfrom :%d\n\n" % (name, tips["main"]))
            tips[name] = tips["main"]
            features.append(name)
            continue
        if features and roll < merge_until:
            name = rnd.choice(features)
            if tips[name] == tips["main"]:
                continue
            if rnd.random() < 0.5:
                text = "Merge branch '%s'\n" % name
            else:
                merged_count += 1
                text = "Merge pull request #%d from owner/%s\n" % (merged_count, name.split("/")[-1])
            commit("main", [tips["main"], tips[name]], text, author())
            made += 1
            main_commits += 1
            features.remove(name)
            if len(kept) < keep_limit and rnd.random() < 0.5:
                kept.append(name)
            else:
                writer.write("reset refs/heads/%s\nfrom 0000000000000000000000000000000000000000\n\n" % name)
            continue
        if features and roll < merge_until + 0.02:
            name = rnd.choice(features)
            commit(name, [tips[name], tips["main"]], "Merge branch 'main' into %s\n" % name,
                   author())
            made += 1
            continue
        branch = "main" if (not features or roll < 0.45) else rnd.choice(features)
        commit(branch, [tips[branch]], message(), author())
        made += 1
        if branch == "main":
            main_commits += 1
            if main_commits % 400 == 0:
                tag_count += 1
                name = "v%d.%d" % (tag_count // 10, tag_count % 10)
                if tag_count % 3 == 0:
                    writer.write("tag %s\nfrom :%d\ntagger %s <release@example.com> %d +0000\n"
                                 % (name, tips["main"], AUTHORS[1], time))
                    writer.data("Release %s\n" % name)
                else:
                    writer.write("reset refs/tags/%s\nfrom :%d\n\n" % (name, tips["main"]))
    # Remote-tracking copies of main and of half the kept branches.
    writer.write("reset refs/remotes/origin/main\nfrom :%d\n\n" % tips["main"])
    for name in kept[::2] + features[::2]:
        writer.write("reset refs/remotes/origin/%s\nfrom :%d\n\n" % (name, tips[name]))
    upstreams = many_refs_stream(writer, rnd, main_marks, time) if many_refs else []
    writer.write("done\n")
    writer.flush()
    return upstreams


def many_refs_stream(writer, rnd, main_marks, time):
    """The references of --many-refs; returns the (local branch, remote branch) upstream pairs."""
    def reset(ref, mark):
        writer.write("reset %s\nfrom :%d\n\n" % (ref, mark))

    recent = main_marks[-max(1, len(main_marks) // 10):]
    upstreams = []
    for i in range(LOCAL_BRANCHES):
        name = "topic/%s-%d" % (slug(rnd.choice(THINGS)), i)
        if i % 2 == 0:
            # The remote side is recent; the local side is a little behind, or far behind for
            # one branch in ten.
            remote_mark = rnd.choice(recent)
            position = main_marks.index(remote_mark)
            back = rnd.randrange(len(main_marks) // 2 + 1) if i % 20 == 0 else rnd.randrange(20)
            reset("refs/heads/" + name, main_marks[max(0, position - back)])
            reset("refs/remotes/origin/" + name, remote_mark)
            upstreams.append(name)
        else:
            reset("refs/heads/" + name, rnd.choice(main_marks))
    remote_count = REMOTE_BRANCHES - len(upstreams)
    for i in range(remote_count):
        remote = REMOTES[i % len(REMOTES)]
        reset("refs/remotes/%s/work/%s-%d" % (remote, slug(rnd.choice(THINGS)), i),
              rnd.choice(main_marks))
    for i in range(TAGS):
        name = "release/%d.%d.%d" % (i // 1000, i // 10 % 100, i % 10)
        target = main_marks[i * len(main_marks) // TAGS]
        if i % 4 == 0:
            time += 60
            writer.write("tag %s\nfrom :%d\ntagger %s <release@example.com> %d +0000\n"
                         % (name, target, rnd.choice(AUTHORS), time))
            writer.data("Release %s\n" % name)
        else:
            reset("refs/tags/" + name, target)
    return upstreams


def write_remote_config(repo, upstreams):
    with open(os.path.join(repo, "config"), "a", encoding="utf-8") as config:
        for remote in REMOTES:
            config.write('[remote "%s"]\n\turl = /nonexistent/%s.git\n'
                         "\tfetch = +refs/heads/*:refs/remotes/%s/*\n" % (remote, remote, remote))
        for name in upstreams:
            config.write('[branch "%s"]\n\tremote = origin\n\tmerge = refs/heads/%s\n'
                         % (name, name))


def add_stashes(repo, env):
    subprocess.run(["git", "-C", repo, "reset", "-q", "--hard", "main"], check=True, env=env)
    for i in range(STASHES):
        with open(os.path.join(repo, "stash-%d.txt" % (i % 3)), "a", encoding="utf-8") as f:
            f.write("change %d\n" % i)
        date = "%d +0000" % (1_700_000_000 + 60 * i)
        stash_env = dict(env, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date,
                         GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="bench@example.com",
                         GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="bench@example.com")
        subprocess.run(["git", "-C", repo, "stash", "push", "-q", "--include-untracked",
                        "-m", "réglage %d" % i], check=True, env=stash_env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("commits", type=int)
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--wide", action="store_true")
    parser.add_argument("--many-refs", action="store_true")
    parser.add_argument("--long-texts", action="store_true")
    args = parser.parse_args()
    if os.path.exists(args.dest):
        sys.exit("destination exists: " + args.dest)
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
    tmp = args.dest + ".partial"
    subprocess.run(["rm", "-rf", tmp], check=True)
    subprocess.run(["git", "init", "-q"] + ([] if args.many_refs else ["--bare"]) + ["-b", "main", tmp],
                   check=True, env=env)
    importer = subprocess.Popen(["git", "-C", tmp, "fast-import", "--quiet", "--done",
                                 "--active-branches=%d" % (256 if args.wide else 64)],
                                stdin=subprocess.PIPE, env=env)
    upstreams = generate(Writer(importer.stdin), args.commits, random.Random(args.seed),
                         args.many_refs, args.wide, args.long_texts)
    importer.stdin.close()
    if importer.wait() != 0:
        sys.exit("git fast-import failed")
    if args.many_refs:
        write_remote_config(os.path.join(tmp, ".git"), upstreams)
        add_stashes(tmp, env)
    # Pack the way a maintained repository is packed (commits first), without a commit-graph.
    subprocess.run(["git", "-C", tmp, "-c", "repack.writeBitmaps=false", "repack", "-a", "-d", "-q"],
                   check=True, env=env)
    subprocess.run(["git", "-C", tmp, "pack-refs", "--all"], check=True, env=env)
    os.rename(tmp, args.dest)


if __name__ == "__main__":
    main()
