#pragma once
// The history read straight from the repository's files: references and HEAD for the graph
// loader, and the breadth-first walk of every commit reachable from them. libgit2 opens the
// repository and lists references; commit objects come from the pack reader (libgit2 serves
// whatever no pack lists), several at a time, and are parsed here.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"
#include "domain/graph.h"
#include "infrastructure/git_failure.h"

struct git_repository;

namespace tarnbeck::infra {

struct RepositoryCloser {
  void operator()(git_repository* repository) const;
};
using RepositoryHandle = std::unique_ptr<git_repository, RepositoryCloser>;

// The repository at exactly `path`: no search upwards, so a folder inside a work tree is not a
// repository. notRepository when neither `path`/.git nor `path`/HEAD exists; unsafeRepository
// when the owner check refuses it; failed with the library's text for any other refusal.
[[nodiscard]] std::expected<RepositoryHandle, GitFailure> open_repository_checked(
    const std::string& path);

// The shown references (local, remote without their */HEAD, tags), peeled to commits in reading
// order, HEAD's commit and the branch HEAD names. References that do not lead to a commit are
// left out.
[[nodiscard]] std::expected<domain::RefsSnapshot, GitFailure> read_refs_snapshot(
    const std::string& path);

// Every commit reachable from the tips (reference targets in order, then HEAD), breadth-first,
// each once, stopping at the shallow boundary. Any unreadable or malformed commit fails the
// whole walk.
[[nodiscard]] std::expected<domain::WalkedCommits, GitFailure> walk_commits(
    const std::string& path, std::span<const domain::ObjectId> tips,
    const std::optional<domain::ObjectId>& head);

// The same two reads over a repository already open, so that one load opens it once.
[[nodiscard]] std::expected<domain::RefsSnapshot, GitFailure> read_refs_snapshot(
    git_repository& repository);
// `readers` threads read commits, the calling one included; 0 takes one per usable CPU.
[[nodiscard]] std::expected<domain::WalkedCommits, GitFailure> walk_commits(
    git_repository& repository, std::span<const domain::ObjectId> tips,
    const std::optional<domain::ObjectId>& head, unsigned readers = 0);

// Sets the library up for the reads above, once per process; they do so themselves when it was
// not done. The set-up takes about 10 ms (the library loads the system's certificates), so a
// program calls this ahead of its first load.
void prepare_history_reading();

// The CPUs this process may run on: its affinity mask, lowered by a cgroup CPU quota.
unsigned usable_cpus();

// "refs/heads/x/y" gives "x/y"; anything not under refs/heads/ gives none.
std::optional<std::string> local_branch_name(std::string full_name);

// What the walk reads from one commit object, before texts are decoded.
struct ParsedCommit {
  std::vector<domain::ObjectId> parents;
  std::string_view author;   // name part of the author line, white space trimmed, raw bytes
  std::string_view summary;  // first message line without its line end, raw bytes
  std::int64_t time = 0;     // committer seconds; 0 when unreadable
};

// Parses a raw commit object into `out` (whose parent list is reused); the error is a text in
// the library's manner.
[[nodiscard]] std::expected<void, std::string> parse_commit(std::string_view raw,
                                                            ParsedCommit& out);

}  // namespace tarnbeck::infra
