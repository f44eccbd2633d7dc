/*
 * Runs the commands that merge, rebase, cherry-pick, revert and compare, and those that read,
 * continue, skip or abort an operation in progress. Each body checks its arguments, calls git
 * through the infrastructure functions and passes the result through reported, which turns a git
 * failure into an ErrorKind. Cherry-pick and revert share one spawning helper, continue and skip
 * another. Continue, skip and abort all end in step_if_current, which reads the repository's state
 * before acting on it.
 */
#include "app/commands/history.h"

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/text.h"
#include "infrastructure/git_history_ops.h"

namespace tarnbeck::app::commands {

using application::HistoryService;
using application::RemoteService;
using domain::ErrorKind;
using domain::OperationKind;
using nlohmann::ordered_json;
using history_rules::check_path;
using history_rules::reported;

// A value that is no string and a string that names no operation end in the same exception. The
// type is tested first because get_ref would throw a different one. The dto is written only on
// success.
void from_json(const nlohmann::json& json, OperationKindDto& dto) {
  const auto kind = json.is_string() ? domain::parse_operation_kind(json.get_ref<const std::string&>())
                                     : std::nullopt;
  if (!kind) throw nlohmann::json::other_error::create(501, "opération inconnue", &json);
  dto.kind = *kind;
}

// Refuses an empty or all-blank path. The caller's string is not changed, so a path with outer
// spaces goes on to git with them.
std::expected<void, ErrorKind> history_rules::check_path(const std::string& path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(ErrorKind::invalidPath);
  return {};
}

namespace {

// The reference rule comes before the path rule, so a bad name is reported even with no path.
[[nodiscard]] std::expected<void, ErrorKind> check_reference_call(const std::string& path,
                                                                  const std::string& reference) {
  if (auto name = domain::check_ref_name_arg(reference); !name) return name;
  return check_path(path);
}

// Gives back the parsed id, so the git functions receive an ObjectId and not the caller's text.
// The id is judged before the path: a malformed id with a blank path is reported as a bad id.
[[nodiscard]] std::expected<domain::ObjectId, ErrorKind> check_commit_call(
    const std::string& path, const std::string& commit) {
  auto id = domain::parse_commit_id(commit);
  if (!id) return id;
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  return id;
}

ordered_json comparison_json(const infra::BranchComparison& comparison) {
  // Created as an array explicitly, because a default JSON value is null and a comparison without
  // commits would then send null instead of [].
  ordered_json commits = ordered_json::array();
  for (const auto& commit : comparison.commits) {
    // A braced list of pairs that each start with a string becomes a JSON object, so this appends
    // one object per commit.
    commits.push_back(ordered_json{{"summary", commit.summary}, {"body", commit.body}});
  }
  // The total is sent as its own number, not taken from the length of the commits array.
  return ordered_json{{"commits", std::move(commits)},
                      {"totalCommits", comparison.total_commits},
                      {"changedFiles", comparison.changed_files}};
}

using GitStep = std::expected<void, infra::GitFailure> (*)(std::string_view, OperationKind);

// Continue and skip act only on the operation the caller believes is in progress; any other
// reading is answered with null and nothing done, and the caller reads the state again.
std::expected<void, ErrorKind> step_if_current(const std::string& path, OperationKind requested,
                                               GitStep step) {
  if (auto checked = check_path(path); !checked) return checked;
  // The state is read afresh on each call, so the decision rests on the repository and not on what
  // the caller last saw.
  auto current = reported(infra::detect_operation(path));
  if (!current) return std::unexpected(std::move(current.error()));
  // With a rebase in progress and a merge requested, this returns success and the step is not run.
  if (*current != requested) return {};
  // Here the requested kind equals the detected one, so the step gets the operation that was
  // found.
  return reported(step(path, requested));
}

using CommitOperation = std::expected<void, infra::GitFailure> (*)(std::string_view,
                                                                  const domain::ObjectId&);

// Shared body of cherry-pick and revert, which differ only in the git function passed in. The
// function pointer is captured by value, so the body does not depend on this call's frame.
void spawn_commit_operation(std::unique_ptr<Invocation> call, CommitOperation operation) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("commit")),
                [operation](HistoryService&, const std::string& path,
                            const std::string& commit) -> std::expected<void, ErrorKind> {
                  // Both arguments are settled before git runs; a failed check leaves the
                  // repository untouched.
                  auto id = check_commit_call(path, commit);
                  if (!id) return std::unexpected(std::move(id.error()));
                  return reported(operation(path, *id));
                });
}

// Shared body of continue and skip. The operation name is parsed while the arguments are read, so
// an unknown one never reaches step_if_current.
void spawn_operation_step(std::unique_ptr<Invocation> call, GitStep step) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path"),
                     arg<OperationKindDto>("operation")),
                [step](RemoteService&, const std::string& path, OperationKindDto operation) {
                  return step_if_current(path, operation.kind, step);
                });
}

}  // namespace

// Answers true when the merge did something and false when the reference was already merged.
// Failures of the checks or of git come back as errors, never as false.
void merge_reference(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("reference")),
                [](HistoryService&, const std::string& path,
                   const std::string& reference) -> std::expected<bool, ErrorKind> {
                  if (auto checked = check_reference_call(path, reference); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto merged = reported(infra::git_merge(path, reference));
                  if (!merged) return std::unexpected(std::move(merged.error()));
                  // Inverted on purpose: git's result says "nothing to do", the answer says
                  // "something changed".
                  return !merged->already_up_to_date;
                });
}

void rebase_onto(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("reference")),
                [](HistoryService&, const std::string& path,
                   const std::string& reference) -> std::expected<void, ErrorKind> {
                  // The check has the same result type as the command, so it is returned whole;
                  // merge_reference answers a bool and has to wrap the error again.
                  if (auto checked = check_reference_call(path, reference); !checked) return checked;
                  return reported(infra::git_rebase_onto(path, reference));
                });
}

// The id and path checks come from spawn_commit_operation; only the git function is chosen here.
void cherry_pick_commit(std::unique_ptr<Invocation> call) {
  spawn_commit_operation(std::move(call), infra::git_cherry_pick);
}

void revert_commit(std::unique_ptr<Invocation> call) {
  spawn_commit_operation(std::move(call), infra::git_revert);
}

void compare_branches(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("source"), arg<std::string>("target")),
                [](HistoryService&, const std::string& path, const std::string& source,
                   const std::string& target) -> std::expected<ordered_json, ErrorKind> {
                  // The source is checked alone, then check_reference_call takes the target and
                  // the path. With several bad arguments the first in the order source, target,
                  // path is reported.
                  if (auto name = domain::check_ref_name_arg(source); !name) {
                    return std::unexpected(name.error());
                  }
                  if (auto checked = check_reference_call(path, target); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto comparison = reported(infra::git_compare_branches(path, source, target));
                  if (!comparison) return std::unexpected(std::move(comparison.error()));
                  return comparison_json(*comparison);
                });
}

// Reads the state and changes nothing. The kind is answered as text, the same form in which
// continue, skip and abort take their operation argument.
void repository_operation(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path")),
                [](RemoteService&, const std::string& path) -> std::expected<std::string, ErrorKind> {
                  if (auto checked = check_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto kind = reported(infra::detect_operation(path));
                  if (!kind) return std::unexpected(std::move(kind.error()));
                  return std::string(domain::operation_kind_name(*kind));
                });
}

// Goes through step_if_current, so git continues only if the named operation is the one detected.
void continue_operation(std::unique_ptr<Invocation> call) {
  spawn_operation_step(std::move(call), infra::git_continue_operation);
}

// Bound by the same match as continue_operation: when another operation is detected, nothing is
// skipped and the call still succeeds.
void skip_operation(std::unique_ptr<Invocation> call) {
  spawn_operation_step(std::move(call), infra::git_skip_operation);
}

void abort_operation(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path"),
                     arg<OperationKindDto>("operation")),
                [](RemoteService&, const std::string& path,
                   OperationKindDto operation) -> std::expected<void, ErrorKind> {
                  // Checked here although step_if_current checks again, because the return for
                  // "none" below comes before that call. A blank path is therefore an error even
                  // when there is nothing to abort.
                  if (auto checked = check_path(path); !checked) return checked;
                  // Nothing to abort: not even git is asked.
                  if (operation.kind == OperationKind::none) return {};
                  // If the operation ended or changed since the caller read it, the kinds differ
                  // and the abort is not run.
                  return step_if_current(path, operation.kind, infra::git_abort_operation);
                });
}

}  // namespace tarnbeck::app::commands
