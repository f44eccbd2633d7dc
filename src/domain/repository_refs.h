#pragma once
// The references of one repository as the interface draws them: local branches with their
// upstream state, remote-tracking branches grouped by remote, tags and stash entries. The
// readers take git's output as text and skip every line they cannot read, so one odd
// reference never hides the others.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/checks.h"

namespace tarnbeck::domain {

struct LocalBranchRef {
  std::string name;  // below refs/heads/
  ObjectId target{};
  std::optional<std::string> upstream;  // git's short form, such as origin/main
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool current = false;
  friend bool operator==(const LocalBranchRef&, const LocalBranchRef&) = default;
};

struct RemoteBranchRef {
  std::string name;  // below refs/remotes/: remote, "/", branch
  ObjectId target{};
  friend bool operator==(const RemoteBranchRef&, const RemoteBranchRef&) = default;
};

struct RemoteGroup {
  std::string remote;
  std::vector<RemoteBranchRef> branches;
  friend bool operator==(const RemoteGroup&, const RemoteGroup&) = default;
};

struct TagRef {
  std::string name;  // below refs/tags/
  ObjectId target{};  // the tagged commit for an annotated tag
  friend bool operator==(const TagRef&, const TagRef&) = default;
};

struct StashEntry {
  std::uint32_t index = 0;  // N of stash@{N}
  ObjectId id{};
  std::int64_t timestamp = 0;  // committer time, seconds since the epoch
  std::string message;  // the reflog subject, as git wrote it
  friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

struct RefListing {
  std::vector<LocalBranchRef> local;
  std::vector<RemoteGroup> remotes;
  std::vector<TagRef> tags;
  std::vector<StashEntry> stashes;
};

// The output of for-each-ref over refs/heads and refs/remotes, six NUL-separated fields a line
// (name, object, symbolic target, upstream, track text, HEAD marker), split into local and
// remote-tracking branches. Symbolic remote references such as origin/HEAD are left out.
struct BranchListing {
  std::vector<LocalBranchRef> local;
  std::vector<RemoteBranchRef> remote;
};
[[nodiscard]] BranchListing parse_branch_listing(std::string_view output);

struct TrackCounts {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  friend bool operator==(const TrackCounts&, const TrackCounts&) = default;
};
// "ahead 3, behind 2", "behind 5", "gone", ""; a count that does not fit stays 0.
[[nodiscard]] TrackCounts parse_track_counts(std::string_view text);

// One entry per output line of `git remote`, unchanged.
[[nodiscard]] std::vector<std::string> parse_remote_names(std::string_view output);

// One group per listed remote, in order, even when empty; each branch joins the longest
// listed remote that prefixes it followed by "/". Branches no listed remote claims form groups
// named by their first component, appended in the order of their first branch.
[[nodiscard]] std::vector<RemoteGroup> group_remote_branches(std::span<const std::string> remotes,
                                                             std::vector<RemoteBranchRef> branches);

// for-each-ref over refs/tags with name, object and peeled object, NUL-separated.
[[nodiscard]] std::vector<TagRef> parse_tag_listing(std::string_view output);

// stash list with id, committer time and subject, NUL-separated. A line's index is its line
// number, counted over skipped lines too, so it stays the N git means by stash@{N}.
[[nodiscard]] std::vector<StashEntry> parse_stash_list(std::string_view output);

enum class StashAction : std::uint8_t { apply, pop, drop };

// "apply", "pop" or "drop"; none for any other text.
[[nodiscard]] std::optional<StashAction> parse_stash_action(std::string_view text);
[[nodiscard]] std::string_view stash_action_name(StashAction action);
// "stash@{N}".
[[nodiscard]] std::string stash_entry_name(std::uint32_t index);

// The answer of the listing command, keys in their fixed order.
[[nodiscard]] nlohmann::ordered_json to_repository_refs_dto(const RefListing& listing);

}  // namespace tarnbeck::domain
