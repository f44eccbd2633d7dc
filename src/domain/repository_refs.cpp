#include "domain/repository_refs.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#include "domain/history_ops.h"

namespace tarnbeck::domain {
namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kRemotesPrefix = "refs/remotes/";

// Calls `visit` with every line: a line ends at "\n", a "\r" before it is dropped, and a last
// line without "\n" counts.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    start = end + 1;
  }
}

// The first `N` NUL-separated fields; missing ones are empty, the last takes the rest.
template <std::size_t N>
std::array<std::string_view, N> split_fields(std::string_view line, std::size_t* count = nullptr) {
  std::array<std::string_view, N> fields{};
  std::size_t found = 0;
  while (found + 1 < N) {
    const std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) break;
    fields[found++] = line.substr(0, nul);
    line.remove_prefix(nul + 1);
  }
  fields[found++] = line;
  if (count) *count = found;
  return fields;
}

// A decimal with an optional leading "+" (and "-" when T is signed), the whole text or nothing.
template <class T>
std::optional<T> read_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<ObjectId> read_object_id(std::string_view text) {
  auto id = parse_commit_id(text);
  if (!id) return std::nullopt;
  return *id;
}

nlohmann::ordered_json ref_target_dto(const std::string& name, const ObjectId& target) {
  nlohmann::ordered_json dto;
  dto["name"] = name;
  dto["target"] = object_id_hex(target);
  dto["shortTarget"] = short_commit_id(target);
  return dto;
}

}  // namespace

TrackCounts parse_track_counts(std::string_view text) {
  TrackCounts counts;
  const auto read_piece = [&](std::string_view piece) {
    const auto count_after = [&](std::string_view word) -> std::optional<std::uint32_t> {
      if (!piece.starts_with(word)) return std::nullopt;
      return read_decimal<std::uint32_t>(piece.substr(word.size())).value_or(0);
    };
    if (auto ahead = count_after("ahead ")) {
      counts.ahead = *ahead;
    } else if (auto behind = count_after("behind ")) {
      counts.behind = *behind;
    }
  };
  while (!text.empty()) {
    const std::size_t comma = text.find(", ");
    read_piece(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 2);
  }
  return counts;
}

BranchListing parse_branch_listing(std::string_view output) {
  BranchListing listing;
  for_each_line(output, [&](std::string_view line) {
    const auto [name, object, symref, upstream, track, head] = split_fields<6>(line);
    const auto target = read_object_id(object);
    if (!target || name.size() < kHeadsPrefix.size()) return;
    if (name.starts_with(kHeadsPrefix)) {
      LocalBranchRef branch{.name = std::string(name.substr(kHeadsPrefix.size())),
                            .target = *target};
      if (!upstream.empty()) branch.upstream = std::string(upstream);
      const TrackCounts counts = parse_track_counts(track);
      branch.ahead = counts.ahead;
      branch.behind = counts.behind;
      branch.current = head == "*";
      listing.local.push_back(std::move(branch));
    } else if (name.starts_with(kRemotesPrefix) && symref.empty()) {
      listing.remote.push_back({std::string(name.substr(kRemotesPrefix.size())), *target});
    }
  });
  return listing;
}

std::vector<std::string> parse_remote_names(std::string_view output) {
  std::vector<std::string> names;
  for_each_line(output, [&](std::string_view line) { names.emplace_back(line); });
  return names;
}

std::vector<RemoteGroup> group_remote_branches(std::span<const std::string> remotes,
                                               std::vector<RemoteBranchRef> branches) {
  std::vector<RemoteGroup> groups;
  groups.reserve(remotes.size());
  // Keys view into `remotes` and into the branch names, both untouched until the groups fill.
  std::unordered_map<std::string_view, std::size_t> group_named;
  group_named.reserve(remotes.size() + 8);
  for (const std::string& remote : remotes) {
    group_named.emplace(remote, groups.size());
    groups.push_back({remote, {}});
  }
  const std::size_t listed = groups.size();

  // Each "/" in a branch name ends one candidate remote name; the last "/" gives the longest,
  // so a branch costs one lookup per slash whatever the number of remotes.
  const auto listed_remote_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t slash = name.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : name.rfind('/', slash - 1)) {
      const auto found = group_named.find(name.substr(0, slash));
      if (found != group_named.end() && found->second < listed) return found->second;
    }
    return std::nullopt;
  };

  std::vector<std::size_t> group_of;
  group_of.reserve(branches.size());
  for (const RemoteBranchRef& branch : branches) {
    const std::string_view name = branch.name;
    if (auto remote = listed_remote_of(name)) {
      group_of.push_back(*remote);
      continue;
    }
    const std::string_view first = name.substr(0, name.find('/'));
    const auto [found, added] = group_named.emplace(first, groups.size());
    if (added) groups.push_back({std::string(first), {}});
    group_of.push_back(found->second);
  }
  for (std::size_t i = 0; i < branches.size(); ++i) {
    groups[group_of[i]].branches.push_back(std::move(branches[i]));
  }
  return groups;
}

std::vector<TagRef> parse_tag_listing(std::string_view output) {
  std::vector<TagRef> tags;
  for_each_line(output, [&](std::string_view line) {
    std::size_t count = 0;
    const auto [name, object, peeled] = split_fields<3>(line, &count);
    if (count < 2) return;
    const auto target = read_object_id(count == 3 && !peeled.empty() ? peeled : object);
    if (target) tags.push_back({std::string(name), *target});
  });
  return tags;
}

std::vector<StashEntry> parse_stash_list(std::string_view output) {
  std::vector<StashEntry> entries;
  std::uint32_t index = 0;
  for_each_line(output, [&](std::string_view line) {
    const std::uint32_t position = index++;
    std::size_t count = 0;
    const auto [id_text, time_text, message] = split_fields<3>(line, &count);
    if (count < 3) return;
    const auto id = read_object_id(id_text);
    const auto time = read_decimal<std::int64_t>(time_text);
    if (!id || !time) return;
    entries.push_back({position, *id, *time, std::string(message)});
  });
  return entries;
}

std::optional<StashAction> parse_stash_action(std::string_view text) {
  if (text == "apply") return StashAction::apply;
  if (text == "pop") return StashAction::pop;
  if (text == "drop") return StashAction::drop;
  return std::nullopt;
}

std::string_view stash_action_name(StashAction action) {
  switch (action) {
    case StashAction::apply: return "apply";
    case StashAction::pop: return "pop";
    case StashAction::drop: return "drop";
  }
  return "apply";
}

std::string stash_entry_name(std::uint32_t index) {
  return "stash@{" + std::to_string(index) + "}";
}

nlohmann::ordered_json to_repository_refs_dto(const RefListing& listing) {
  using nlohmann::ordered_json;
  ordered_json local = ordered_json::array();
  for (const LocalBranchRef& branch : listing.local) {
    ordered_json dto;
    dto["name"] = branch.name;
    dto["target"] = object_id_hex(branch.target);
    dto["shortTarget"] = short_commit_id(branch.target);
    dto["upstream"] = branch.upstream ? ordered_json(*branch.upstream) : ordered_json(nullptr);
    dto["ahead"] = branch.ahead;
    dto["behind"] = branch.behind;
    dto["isCurrent"] = branch.current;
    local.push_back(std::move(dto));
  }
  ordered_json remotes = ordered_json::array();
  for (const RemoteGroup& group : listing.remotes) {
    ordered_json branches = ordered_json::array();
    for (const RemoteBranchRef& branch : group.branches) {
      branches.push_back(ref_target_dto(branch.name, branch.target));
    }
    ordered_json dto;
    dto["remote"] = group.remote;
    dto["branches"] = std::move(branches);
    remotes.push_back(std::move(dto));
  }
  ordered_json tags = ordered_json::array();
  for (const TagRef& tag : listing.tags) tags.push_back(ref_target_dto(tag.name, tag.target));
  ordered_json stashes = ordered_json::array();
  for (const StashEntry& entry : listing.stashes) {
    ordered_json dto;
    dto["index"] = entry.index;
    dto["id"] = object_id_hex(entry.id);
    dto["message"] = entry.message;
    dto["timestamp"] = entry.timestamp;
    stashes.push_back(std::move(dto));
  }
  ordered_json refs;
  refs["local"] = std::move(local);
  refs["remotes"] = std::move(remotes);
  refs["tags"] = std::move(tags);
  refs["stashes"] = std::move(stashes);
  return refs;
}

}  // namespace tarnbeck::domain
