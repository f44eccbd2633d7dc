/*
 * Lists a repository's references and changes its branches, tags and stashes by running git.
 * Listing gathers the output of four run_git calls before handing any of it to the domain parsers,
 * so a failure leaves nothing half built. The changing commands go through run_ref_git, which has
 * classify_ref_error read a failed exit; most use run_ref_command, which also drops the text of a
 * success. No state is kept between calls, so a listing describes the repository only as it was
 * when git was asked.
 */
#include "infrastructure/git_refs.h"

#include <initializer_list>
#include <utility>

#include "infrastructure/git_cli.h"

namespace tarnbeck::infra {
namespace {

// One run of a reference command with no extra environment, the failed exit read by
// classify_ref_error. Success gives git's text (error output, then standard output).
std::expected<std::string, GitFailure> run_ref_git(std::string_view folder, const GitArgs& args,
                                                   std::string_view input = {}) {
  auto run = run_git_with_input(folder, args, input);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->success) return std::unexpected(classify_ref_error(run->text));
  return std::move(run->text);
}

// For commands whose success says all there is to know. One that must read git's answer after
// success, like git_stash_push, calls run_ref_git directly.
RefResult run_ref_command(std::string_view folder, const GitArgs& args,
                          std::string_view input = {}) {
  auto run = run_ref_git(folder, args, input);
  if (!run) return std::unexpected(std::move(run.error()));
  return {};
}

}  // namespace

std::expected<domain::RefListing, GitFailure> list_references(std::string_view folder) {
  // Fields are separated by NUL bytes, which can't occur in a reference name. Their order is a
  // contract with parse_branch_listing, so a change here needs the same change there. The symref
  // field is filled only for symbolic references such as origin/HEAD.
  auto branches = run_git(
      folder, {"for-each-ref",
               "--format=%(refname)%00%(objectname)%00%(symref)%00%(upstream:short)%00"
               "%(upstream:track,nobracket)%00%(HEAD)",
               "refs/heads", "refs/remotes"});
  if (!branches) return std::unexpected(std::move(branches.error()));
  auto remotes = run_git(folder, {"remote"});
  if (!remotes) return std::unexpected(std::move(remotes.error()));
  // The last field is the object an annotated tag points to and is empty for a lightweight one.
  // The minus sign sorts the newest tags first.
  auto tags = run_git(folder, {"for-each-ref", "--sort=-creatordate",
                               "--format=%(refname:strip=2)%00%(objectname)%00%(*objectname)",
                               "refs/tags"});
  if (!tags) return std::unexpected(std::move(tags.error()));
  auto stashes = run_git(folder, {"stash", "list", "--no-show-signature", "--encoding=UTF-8",
                                  "--format=%H%x00%ct%x00%gs"});
  if (!stashes) return std::unexpected(std::move(stashes.error()));

  domain::BranchListing branch_listing = domain::parse_branch_listing(*branches);
  // Remote names are asked of git because a branch path does not show where they end: a remote's
  // name may itself contain a slash.
  const std::vector<std::string> remote_names = domain::parse_remote_names(*remotes);
  domain::RefListing listing;
  listing.local = std::move(branch_listing.local);
  listing.remotes = domain::group_remote_branches(remote_names, std::move(branch_listing.remote));
  listing.tags = domain::parse_tag_listing(*tags);
  listing.stashes = domain::parse_stash_list(*stashes);
  return listing;
}

RefResult git_switch_branch(std::string_view folder, std::string_view name) {
  return run_ref_command(folder, {"switch", "--no-guess", std::string(name)});
}

RefResult git_track_remote_branch(std::string_view folder, std::string_view remote_branch) {
  // No local name is given, so git derives it from the remote branch: origin/feature becomes
  // feature.
  return run_ref_command(folder, {"switch", "--track", std::string(remote_branch)});
}

RefResult git_rename_branch(std::string_view folder, std::string_view old_name,
                            std::string_view new_name) {
  return run_ref_command(folder, {"branch", "-m", std::string(old_name), std::string(new_name)});
}

RefResult git_delete_branch(std::string_view folder, std::string_view name, bool force) {
  // With -d, a refusal for unmerged commits comes back as branchNotMerged, which tells the caller
  // that only force would delete the branch.
  return run_ref_command(folder, {"branch", force ? "-D" : "-d", std::string(name)});
}

RefResult git_create_branch(std::string_view folder, std::string_view name,
                            std::string_view commit, bool switch_to) {
  // Switching can fail on local changes that would be overwritten, and then the branch is not
  // created either. The other form leaves the working tree and the current branch alone.
  if (switch_to) {
    return run_ref_command(folder,
                           {"switch", "--no-guess", "-c", std::string(name), std::string(commit)});
  }
  return run_ref_command(folder, {"branch", "--no-track", std::string(name), std::string(commit)});
}

RefResult git_create_tag(std::string_view folder, std::string_view name, std::string_view commit,
                         const std::optional<std::string>& message) {
  // The presence of a message decides, not its content: an empty string still asks for an
  // annotated tag. The message travels on standard input ("-F -"), so it never has to pass as an
  // argument.
  if (message) {
    return run_ref_command(folder, {"tag", "-a", "-F", "-", std::string(name), std::string(commit)},
                           *message);
  }
  return run_ref_command(folder, {"tag", std::string(name), std::string(commit)});
}

RefResult git_delete_tag(std::string_view folder, std::string_view name) {
  return run_ref_command(folder, {"tag", "-d", std::string(name)});
}

RefResult git_stash_push(std::string_view folder, const std::optional<std::string>& message,
                         bool include_untracked) {
  GitArgs args = {"stash", "push"};
  if (include_untracked) args.emplace_back("--include-untracked");
  if (message) {
    // The message is a separate argument right after -m, so git takes it as the value even when it
    // starts with "-".
    args.emplace_back("-m");
    args.push_back(*message);
  }
  auto text = run_ref_git(folder, args);
  if (!text) return std::unexpected(std::move(text.error()));
  // Git answers an empty stash with success and this sentence.
  if (text->find("No local changes to save") != std::string::npos) {
    return std::unexpected(GitFailure::nothingToStash);
  }
  return {};
}

// Git numbers stashes from the newest, starting at 0, so pushing or dropping one shifts the
// others. An index is good only for the listing it came from.
RefResult git_stash_apply(std::string_view folder, std::uint32_t index,
                          domain::StashAction action) {
  return run_ref_command(folder, {"stash", std::string(domain::stash_action_name(action)),
                                  domain::stash_entry_name(index)});
}

GitFailure classify_ref_error(std::string_view text) {
  struct Row {
    std::initializer_list<std::string_view> needles;
    GitFailure::Kind kind;
  };
  // Rows are tried from top to bottom and the first match wins, so their order decides for a text
  // that fits several. The texts within a row are alternatives, matched as exact, case-sensitive
  // parts of git's English messages.
  static const Row kRows[] = {
      {{"would be overwritten by"}, GitFailure::localChanges},
      {{"not fully merged"}, GitFailure::branchNotMerged},
      {{"already exists"}, GitFailure::nameInUse},
      {{"CONFLICT", "Merge conflict"}, GitFailure::refConflict},
      {{"Please tell me who you are", "empty ident name", "unable to auto-detect email address"},
       GitFailure::missingIdentity},
  };
  for (const Row& row : kRows) {
    for (std::string_view needle : row.needles) {
      if (text.find(needle) != std::string_view::npos) return row.kind;
    }
  }
  // For example, "not a git repository" matches no row and is left to the generic reading.
  return classify_git_error(text);
}

}  // namespace tarnbeck::infra
