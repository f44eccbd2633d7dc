#pragma once
// The git side of branches, tags and stashes: one listing of every reference the interface
// draws, and the commands that change them. Names reach git without "--": every caller has
// checked them with the reference-name rule, which refuses a leading "-", so none can read as
// an option.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/repository_refs.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// Branches, remotes, tags and stashes, read by four git runs in that order; the first failing
// run is the answer and nothing partial is returned.
[[nodiscard]] std::expected<domain::RefListing, GitFailure> list_references(std::string_view folder);

using RefResult = std::expected<void, GitFailure>;

// "switch --no-guess": a name known only as a remote-tracking branch is refused.
[[nodiscard]] RefResult git_switch_branch(std::string_view folder, std::string_view name);
// Creates the local branch of `remote_branch` (such as origin/feature), tracking it, and
// switches to it.
[[nodiscard]] RefResult git_track_remote_branch(std::string_view folder,
                                                std::string_view remote_branch);
[[nodiscard]] RefResult git_rename_branch(std::string_view folder, std::string_view old_name,
                                          std::string_view new_name);
// -d lets git refuse a branch whose commits are merged nowhere; -D deletes it regardless.
[[nodiscard]] RefResult git_delete_branch(std::string_view folder, std::string_view name,
                                          bool force);
// A branch at `commit` (40 lowercase hexadecimal digits); with `switch_to` it becomes current
// in the same step, otherwise it is only created and never gets an upstream.
[[nodiscard]] RefResult git_create_branch(std::string_view folder, std::string_view name,
                                          std::string_view commit, bool switch_to);
// An annotated tag whose message is exactly `message` when there is one, else a lightweight
// tag.
[[nodiscard]] RefResult git_create_tag(std::string_view folder, std::string_view name,
                                       std::string_view commit,
                                       const std::optional<std::string>& message);
[[nodiscard]] RefResult git_delete_tag(std::string_view folder, std::string_view name);
// nothingToStash when git found nothing to save (it still exits with 0 then).
[[nodiscard]] RefResult git_stash_push(std::string_view folder,
                                       const std::optional<std::string>& message,
                                       bool include_untracked);
[[nodiscard]] RefResult git_stash_apply(std::string_view folder, std::uint32_t index,
                                        domain::StashAction action);

// A failed branch, tag or stash command: overwritten local changes, an unmerged branch, a
// name in use, a conflict, a missing identity, else the generic reading.
[[nodiscard]] GitFailure classify_ref_error(std::string_view text);

}  // namespace tarnbeck::infra
