/*
 * Runs git for worktrees, submodules and LFS and turns its listings into records. The two parsers
 * work on text alone; the functions beside them run git, pass its failure on unchanged and hand
 * the output to the parser. Commands whose output does not matter go through without_output. LFS
 * commands inside a repository go through run_git_lfs, so that a missing extension is reported in
 * one way. Nothing is cached: each call asks git again.
 */
#include "infrastructure/git_extras.h"

#include <utility>

#include "domain/text.h"
#include "infrastructure/git_remote.h"

namespace tarnbeck::infra {
namespace {

using domain::for_each_line;

// Drops the reason parse_commit_id gives for refusing a text, since the records only need to know
// whether there is an id.
std::optional<domain::ObjectId> object_id(std::string_view text) {
  auto id = domain::parse_commit_id(text);
  if (!id) return std::nullopt;
  return *id;
}

// Git prints such a flag alone or followed by a space and a reason: "locked" and "locked on a USB
// disk" both match, "lockedness" does not.
bool is_flag_line(std::string_view line, std::string_view flag) {
  return line == flag || (line.starts_with(flag) && line.substr(flag.size()).starts_with(' '));
}

std::expected<void, GitFailure> without_output(std::expected<std::string, GitFailure> run) {
  if (!run) return std::unexpected(std::move(run.error()));
  return {};
}

}  // namespace

std::vector<WorktreeRecord> parse_worktree_list(std::string_view output,
                                                std::string_view current_path) {
  std::vector<WorktreeRecord> worktrees;
  for_each_line(output, [&](std::string_view line) {
    constexpr std::string_view kWorktree = "worktree ";
    // This line opens a record; the attribute lines after it belong to that record until the next
    // one opens.
    if (line.size() >= kWorktree.size() && line.starts_with(kWorktree)) {
      WorktreeRecord record;
      record.path = std::string(line.substr(kWorktree.size()));
      record.is_current = record.path == current_path;
      // Must be read before the push_back below, while the list is still empty for the first
      // record.
      record.is_main = worktrees.empty();
      worktrees.push_back(std::move(record));
      return;
    }
    // An attribute line ahead of any worktree line has no record to go to, and back() on an empty
    // vector is undefined.
    if (worktrees.empty()) return;
    WorktreeRecord& current = worktrees.back();
    if (line.starts_with("HEAD ")) {
      // 45 is the 5 characters of "HEAD " plus 40 hexadecimal digits. Any other length leaves the
      // head absent but keeps the record.
      current.head = line.size() == 45 ? object_id(line.substr(5)) : std::nullopt;
    } else if (line.starts_with("branch ")) {
      std::string_view branch = line.substr(7);
      while (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
      current.branch = std::string(branch);
    } else if (is_flag_line(line, "locked")) {
      current.locked = true;
    } else if (is_flag_line(line, "prunable")) {
      current.prunable = true;
    }
  });
  return worktrees;
}

std::expected<std::vector<WorktreeRecord>, GitFailure> git_list_worktrees(std::string_view folder) {
  auto output = run_git(folder, {"worktree", "list", "--porcelain"});
  if (!output) return std::unexpected(std::move(output.error()));
  // Paths are compared as git writes them; on this system that is the path itself.
  return parse_worktree_list(*output, folder);
}

std::expected<void, GitFailure> git_add_worktree(std::string_view folder, std::string_view target,
                                                 std::string_view branch, bool create_branch) {
  GitArgs args{"worktree", "add"};
  if (create_branch) {
    // The "--" ends git's options, so a target starting with a dash is still read as a path. The
    // name after -b is that option's value and has to stand before it; in the other branch the
    // existing branch name follows the target as a plain argument.
    args.insert(args.end(), {"-b", std::string(branch), "--", std::string(target)});
  } else {
    args.insert(args.end(), {"--", std::string(target), std::string(branch)});
  }
  return without_output(run_git(folder, args));
}

std::expected<void, GitFailure> git_remove_worktree(std::string_view folder, std::string_view target,
                                                    bool force) {
  GitArgs args{"worktree", "remove"};
  if (force) args.emplace_back("--force");
  args.insert(args.end(), {"--", std::string(target)});
  auto removed = run_git(folder, args);
  // The dirty case is recognised by git's English wording, so it depends on the failure still
  // carrying git's text. Any other failure is passed on as it is below.
  if (!removed && removed.error() == GitFailure::failed &&
      removed.error().text().find("contains modified or untracked files") != std::string::npos) {
    return std::unexpected(GitFailure::worktreeDirty);
  }
  return without_output(std::move(removed));
}

std::vector<SubmoduleStatus> parse_submodule_status(std::string_view output) {
  std::vector<SubmoduleStatus> submodules;
  for_each_line(output, [&](std::string_view line) {
    if (line.empty()) return;
    SubmoduleStatus status;
    switch (line.front()) {
      case '-': status.state = SubmoduleState::notInitialized; break;
      case '+': status.state = SubmoduleState::modified; break;
      case 'U': status.state = SubmoduleState::conflict; break;
      default: status.state = SubmoduleState::upToDate; break;
    }
    // The first column is always the state, a space when up to date, so one character is cut from
    // every line. Output trimmed at its start would lose the first digit of the first id here,
    // leaving 39 characters and no id.
    const std::string_view rest = line.substr(1);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view token = rest.substr(0, space);
    // A token of another length leaves the id absent; the submodule is still listed.
    if (token.size() == 40) status.id = object_id(token);
    std::string_view path = rest.substr(space + 1);
    // Git appends the commit's description in parentheses.
    if (const std::size_t open = path.rfind(" ("); path.ends_with(")") && open != std::string_view::npos) {
      // The search runs from the end, so only the last group goes: "libs/a (old) (v1.2)" becomes
      // "libs/a (old)".
      path = path.substr(0, open);
    }
    status.path = std::string(path);
    submodules.push_back(std::move(status));
  });
  return submodules;
}

std::expected<std::vector<SubmoduleStatus>, GitFailure> git_submodule_status(std::string_view folder) {
  auto output = run_git(folder, {"submodule", "status"});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_submodule_status(*output);
}

// A submodule's name may differ from its path, and its address is stored under the name. The path
// is therefore first looked up among the declared ones to find the name, and only then is the
// address read. A failing lookup at any stage ends in none, so the caller cannot tell an error
// from an undeclared submodule.
std::optional<std::string> git_submodule_address(std::string_view folder,
                                                 std::string_view submodule_path) {
  // Records of "-z --get-regexp": the key, a line feed, the value, a NUL.
  auto declared = run_git(folder, {"config", "-z", "--file", ".gitmodules", "--get-regexp",
                                   "^submodule\\..*\\.path$"});
  if (!declared) return std::nullopt;
  std::optional<std::string> name;
  std::string_view records = *declared;
  while (!records.empty() && !name) {
    const std::size_t end = records.find('\0');
    const std::string_view record = records.substr(0, end);
    // The last record may lack its NUL. Without this case npos + 1 would wrap to 0 and the same
    // record would be read again for ever.
    records = end == std::string_view::npos ? std::string_view{} : records.substr(end + 1);
    const std::size_t break_at = record.find('\n');
    // The value is compared byte for byte, so "libs/zlib/" does not match a declared "libs/zlib".
    if (break_at == std::string_view::npos || record.substr(break_at + 1) != submodule_path) continue;
    std::string_view key = record.substr(0, break_at);
    constexpr std::string_view kPrefix = "submodule.", kSuffix = ".path";
    if (!key.starts_with(kPrefix) || !key.ends_with(kSuffix)) continue;
    // Only the two ends are cut, so dots and slashes inside the name survive:
    // "submodule.libs/z.lib.path" gives "libs/z.lib".
    key.remove_prefix(kPrefix.size());
    key.remove_suffix(kSuffix.size());
    name = std::string(key);
  }
  if (!name) return std::nullopt;
  const std::string key = "submodule." + *name + ".url";
  // The repository's configuration is asked first so that an address changed locally wins over the
  // declared one.
  auto address = run_git(folder, {"config", "--get", key});
  if (!address) address = run_git(folder, {"config", "--file", ".gitmodules", "--get", key});
  if (!address) return std::nullopt;
  std::string url(domain::trim_white_space(*address));
  if (url.starts_with("./") || url.starts_with("../")) {
    auto base = git_remote_url(folder, git_default_remote(folder, RemoteDirection::fetch));
    if (!base) return std::nullopt;
    return std::move(*base);
  }
  return url;
}

GitFailure lfs_run_failure(GitFailure failure) {
  if (failure == GitFailure::failed && failure.text().find("not a git command") != std::string::npos) {
    return {GitFailure::failed, std::string(kLfsMissingText)};
  }
  return failure;
}

std::expected<std::string, GitFailure> run_git_lfs(std::string_view folder, const GitArgs& args) {
  auto run = run_git(folder, args);
  if (!run) return std::unexpected(lfs_run_failure(std::move(run.error())));
  return run;
}

std::expected<void, GitFailure> git_lfs_install_if_missing(std::string_view folder) {
  auto configured = run_git(folder, {"config", "--get", "filter.lfs.clean"});
  // Only the presence of the setting counts; its value is not looked at.
  if (configured) return {};
  if (!failure_means_no(AnsweringRun::lfsFilterConfigured, configured.error())) {
    return std::unexpected(std::move(configured.error()));
  }
  return without_output(run_git_lfs(folder, {"lfs", "install", "--local", "--skip-repo"}));
}

std::expected<void, GitFailure> git_lfs_track(std::string_view folder, std::string_view pattern) {
  // Filters come first: tracking makes matching files name the LFS filter, which does nothing
  // until it is configured. If installing fails, no pattern is tracked.
  if (auto installed = git_lfs_install_if_missing(folder); !installed) return installed;
  return without_output(run_git_lfs(folder, {"lfs", "track", "--", std::string(pattern)}));
}

std::expected<void, GitFailure> git_lfs_untrack(std::string_view folder, std::string_view pattern) {
  // Needs no filters, so unlike tracking it installs nothing.
  return without_output(run_git_lfs(folder, {"lfs", "untrack", "--", std::string(pattern)}));
}

// Starts a git process on each call; only its success is used, not the version it prints.
bool git_lfs_available() { return run_git(std::nullopt, {"lfs", "version"}).has_value(); }

}  // namespace tarnbeck::infra
