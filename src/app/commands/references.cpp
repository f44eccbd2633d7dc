// Branches, tags and stashes of one repository. Each command checks its arguments in a fixed
// order before git runs: names first (the name rule is also what keeps a name from reading as
// an option), then commit ids, then the path. Names are handed on exactly as received.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/repository_refs.h"
#include "domain/text.h"
#include "infrastructure/git_refs.h"

namespace tarnbeck::domain {

// Any text but the three action names is refused like a mistyped argument.
void from_json(const nlohmann::json& json, StashAction& action) {
  // This function sits in StashAction's own namespace so that the JSON library finds it by
  // argument-dependent lookup. get_ref is reached for strings only; a number, null or object goes
  // straight to the refusal.
  const auto parsed = json.is_string() ? parse_stash_action(json.get_ref<const std::string&>())
                                       : std::nullopt;
  if (!parsed) {
    // An exception of the JSON library, so it travels the same way as a type mismatch. The value
    // is shown as JSON: a text keeps its quotes, a number has none.
    throw nlohmann::json::other_error::create(501, "action inconnue : " + json.dump(), &json);
  }
  action = *parsed;
}

}  // namespace tarnbeck::domain

namespace tarnbeck::app::commands {
namespace {

using application::ReferenceService;
using domain::ErrorKind;

using Outcome = std::expected<void, ErrorKind>;

// Trimming serves the test only. The path goes on untrimmed, because a folder name may really
// begin or end with a space.
[[nodiscard]] Outcome check_path(const std::string& path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(ErrorKind::invalidPath);
  return {};
}

// The commit id as git receives it: 40 lowercase digits.
[[nodiscard]] std::expected<std::string, ErrorKind> checked_commit(const std::string& text) {
  auto id = domain::parse_commit_id(text);
  if (!id) return std::unexpected(id.error());
  // Git gets the id written anew from its parsed value, not the text that was received.
  return domain::object_id_hex(*id);
}

// The last step of the commands that change the repository: success carries no value, and a git
// failure becomes the ErrorKind the command answers.
[[nodiscard]] Outcome from_git(const infra::RefResult& result) {
  if (!result) return std::unexpected(infra::error_from_git_failure(result.error()));
  return {};
}

// A trimmed message, none when nothing is left.
[[nodiscard]] std::optional<std::string> trimmed_message(const std::string& message) {
  // The view points into `message`, so the result below is a copy. "  wip " gives "wip", and a
  // message of spaces alone gives none.
  const std::string_view trimmed = domain::trim_white_space(message);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Ends the enclosing command body with the failure of a check, so a body reads as its steps.
#define TARNBECK_CHECK(expression)                                          \
  if (auto checked_ = (expression); !checked_) {                            \
    return std::unexpected(std::move(checked_.error()));                    \
  }

// A command of a path and one reference name, checked in that order: name, then path.
template <infra::RefResult (*Run)(std::string_view, std::string_view)>
void named_ref_command(std::unique_ptr<Invocation> call) {
  // `Run` is a template argument, so the lambda captures nothing and each git function gets its
  // own instance. The lambda's parameters follow the order of the descriptors, path first, while
  // the checks take the name first: with both bad, the name's error is answered.
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("name")),
                [](ReferenceService&, const std::string& path, const std::string& name) -> Outcome {
                  TARNBECK_CHECK(domain::check_ref_name_arg(name));
                  TARNBECK_CHECK(check_path(path));
                  return from_git(Run(path, name));
                });
}

}  // namespace

void repository_refs(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<ReferenceService>("references"), arg<std::string>("path")),
                [](ReferenceService&,
                   const std::string& path) -> std::expected<nlohmann::ordered_json, ErrorKind> {
                  TARNBECK_CHECK(check_path(path));
                  // Unlike the other commands this one answers data, so it cannot end in from_git
                  // and maps the failure itself.
                  auto listing = infra::list_references(path);
                  if (!listing) {
                    return std::unexpected(infra::error_from_git_failure(listing.error()));
                  }
                  // Answered as ordered_json, which keeps keys in the order they were inserted,
                  // where plain json would sort them.
                  return domain::to_repository_refs_dto(*listing);
                });
}

void create_branch(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("name"), arg<std::string>("start"), arg<bool>("switch")),
                [](ReferenceService&, const std::string& path, const std::string& name,
                   const std::string& start, bool switch_to) -> Outcome {
                  TARNBECK_CHECK(domain::check_ref_name_arg(name));
                  // Kept in a variable because the id is needed after the check. TARNBECK_CHECK
                  // works on a copy, so `commit` still holds its value when it is dereferenced
                  // below. `start` has to be a commit id; the name of a branch is not resolved
                  // here.
                  const auto commit = checked_commit(start);
                  TARNBECK_CHECK(commit);
                  TARNBECK_CHECK(check_path(path));
                  return from_git(infra::git_create_branch(path, name, *commit, switch_to));
                });
}

void switch_branch(std::unique_ptr<Invocation> call) {
  named_ref_command<infra::git_switch_branch>(std::move(call));
}

void track_remote_branch(std::unique_ptr<Invocation> call) {
  named_ref_command<infra::git_track_remote_branch>(std::move(call));
}

void rename_branch(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("name"), arg<std::string>("newName")),
                [](ReferenceService&, const std::string& path, const std::string& name,
                   const std::string& new_name) -> Outcome {
                  // The old name is checked first, so its error is the one answered when both are
                  // bad. Whether the old branch exists or the new name is taken is not looked up
                  // here; git's failure tells.
                  TARNBECK_CHECK(domain::check_ref_name_arg(name));
                  TARNBECK_CHECK(domain::check_ref_name_arg(new_name));
                  TARNBECK_CHECK(check_path(path));
                  return from_git(infra::git_rename_branch(path, name, new_name));
                });
}

void delete_branch(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("name"), arg<bool>("force")),
                [](ReferenceService&, const std::string& path, const std::string& name,
                   bool force) -> Outcome {
                  TARNBECK_CHECK(domain::check_ref_name_arg(name));
                  TARNBECK_CHECK(check_path(path));
                  // Nothing here looks at the state of the branch: `force` is passed on, and a
                  // refusal comes back through from_git.
                  return from_git(infra::git_delete_branch(path, name, force));
                });
}

void create_tag(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("name"), arg<std::string>("target"),
                     arg<std::string>("message")),
                [](ReferenceService&, const std::string& path, const std::string& name,
                   const std::string& target, const std::string& message) -> Outcome {
                  TARNBECK_CHECK(domain::check_ref_name_arg(name));
                  // As in create_branch, the id outlives its check, and a bad target is answered
                  // before a blank path.
                  const auto commit = checked_commit(target);
                  TARNBECK_CHECK(commit);
                  TARNBECK_CHECK(check_path(path));
                  // A message that is blank after trimming is passed as none, not as an empty
                  // text, so git_create_tag can tell the two cases apart by the optional alone.
                  return from_git(
                      infra::git_create_tag(path, name, *commit, trimmed_message(message)));
                });
}

void delete_tag(std::unique_ptr<Invocation> call) {
  named_ref_command<infra::git_delete_tag>(std::move(call));
}

void stash_save(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::string>("message"), arg<bool>("includeUntracked")),
                [](ReferenceService&, const std::string& path, const std::string& message,
                   bool include_untracked) -> Outcome {
                  // The path is the only argument that can be refused once all are read. A blank
                  // message is no error; it is passed as none.
                  TARNBECK_CHECK(check_path(path));
                  return from_git(
                      infra::git_stash_push(path, trimmed_message(message), include_untracked));
                });
}

// The entry is named by position and id: a stash saved or dropped since the user saw the list
// shifts positions, and then nothing runs.
void stash_apply(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ReferenceService>("references"), arg<std::string>("path"),
                     arg<std::uint32_t>("index"), arg<std::string>("id"),
                     arg<domain::StashAction>("action")),
                [](ReferenceService&, const std::string& path, std::uint32_t index,
                   const std::string& id, domain::StashAction action) -> Outcome {
                  // With a blank path and a malformed id, invalidPath is the one answered. Both
                  // are checked before the stashes are listed.
                  TARNBECK_CHECK(check_path(path));
                  const auto expected_id = domain::parse_commit_id(id);
                  TARNBECK_CHECK(expected_id);
                  // Read anew on each call, so the comparison below is with the stashes as they
                  // are now and not as the user saw them.
                  auto listing = infra::list_references(path);
                  if (!listing) {
                    return std::unexpected(infra::error_from_git_failure(listing.error()));
                  }
                  const auto& stashes = listing->stashes;
                  // Searched by the entry's own index, so the result does not depend on how the
                  // listing is ordered.
                  const auto entry = std::ranges::find(stashes, index, &domain::StashEntry::index);
                  // The end test has to come first, since `entry` is dereferenced after it.
                  // Example: the user picks position 1 holding B, with A at 0. A new stash moves A
                  // to 1 and B to 2, so position 1 now has A's id and the answer is staleStash. A
                  // position that no longer exists answers the same.
                  if (entry == stashes.end() || entry->id != *expected_id) {
                    return std::unexpected(ErrorKind::staleStash);
                  }
                  // Git is given the position; the id has done its work in the comparison above.
                  return from_git(infra::git_stash_apply(path, index, action));
                });
}

#undef TARNBECK_CHECK

}  // namespace tarnbeck::app::commands
