// rebase_candidates, run_interactive_rebase and reword_commit (state HistoryService): the
// commits a rewrite would touch, and carrying out a plan only once it matches the history the
// user was shown.

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/history.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/history_ops.h"
#include "domain/names.h"
#include "domain/text.h"
#include "infrastructure/git_history_ops.h"
#include "infrastructure/git_rewrite.h"

namespace tarnbeck::app::commands {
namespace {

using application::HistoryService;
using domain::ErrorKind;
using domain::ObjectId;
using history_rules::check_path;
using history_rules::reported;
using infra::RebaseAction;
using nlohmann::ordered_json;

// One step as the interface sends it; the commit is checked by the command, in its order.
struct RebaseStepDto {
  // Kept as text: interactive_rebase parses it, so a malformed id gets a domain error and not the
  // argument error that a throw in from_json leads to.
  std::string commit;
  // Empty when the key is missing or null. Only a reword must have one, but a message sent with
  // another action is passed on too.
  std::optional<std::string> message;
  RebaseAction action = RebaseAction::pick;
};

// The match is exact and case-sensitive, so "Pick" gives nullopt; the caller decides what an
// unknown action means.
std::optional<RebaseAction> parse_rebase_action(std::string_view text) {
  static constexpr std::pair<std::string_view, RebaseAction> kActions[] = {
      {"pick", RebaseAction::pick},     {"reword", RebaseAction::reword},
      {"squash", RebaseAction::squash}, {"fixup", RebaseAction::fixup},
      {"drop", RebaseAction::drop},
  };
  for (const auto& [name, action] : kActions) {
    if (text == name) return action;
  }
  return std::nullopt;
}

// Found by the argument reader; anything but the three keys' types throws, which the reader
// turns into the shell's argument error. Other keys are ignored.
[[maybe_unused]] void from_json(const nlohmann::json& json, RebaseStepDto& dto) {
  const auto action = parse_rebase_action(json.at("action").get_ref<const std::string&>());
  // Must not fall back on the default action: a misspelt "drop" would then keep the commit as a
  // pick.
  if (!action) throw nlohmann::json::other_error::create(501, "action inconnue", &json);
  dto.action = *action;
  dto.commit = json.at("commit").get_ref<const std::string&>();
  const auto message = json.find("message");
  // A null message counts as a missing one, while a number or an object reaches get_ref and
  // throws.
  if (message != json.end() && !message->is_null()) {
    dto.message = message->get_ref<const std::string&>();
  } else {
    dto.message.reset();
  }
}

// The head goes out with the commits because the caller has to send it back: plan_matching_head
// compares it with the current one before anything is rewritten. Commits keep the plan's order,
// which is newest first, the reverse of the order that steps run in.
ordered_json candidates_json(const infra::RewritePlan& plan) {
  ordered_json commits = ordered_json::array();
  for (const infra::RewriteCandidate& commit : plan.commits) {
    commits.push_back(ordered_json{{"id", domain::object_id_hex(commit.id)},
                                   {"shortId", domain::short_commit_id(commit.id)},
                                   {"subject", commit.subject},
                                   {"body", commit.body},
                                   {"author", commit.author},
                                   {"timestamp", commit.timestamp},
                                   {"pushed", commit.pushed},
                                   {"isMerge", commit.is_merge}});
  }
  return ordered_json{{"head", domain::object_id_hex(plan.head)}, {"commits", std::move(commits)}};
}

// Squash and fixup meld into an earlier kept commit; a reword needs a message that is not
// blank (it is passed on untrimmed).
std::expected<void, ErrorKind> check_step_actions(const std::vector<RebaseStepDto>& steps) {
  // An empty plan is refused here, before any history is read.
  if (steps.empty()) return std::unexpected(ErrorKind::invalidRebasePlan);
  // Tells whether an earlier step leaves a commit to meld into. The plan drop, squash is refused,
  // since nothing is kept before the squash; pick, drop, squash passes and melds into the pick.
  bool kept = false;
  for (const RebaseStepDto& step : steps) {
    switch (step.action) {
      case RebaseAction::pick: kept = true; break;
      case RebaseAction::reword:
        if (!step.message || domain::trim_white_space(*step.message).empty()) {
          return std::unexpected(ErrorKind::invalidRebasePlan);
        }
        kept = true;
        break;
      case RebaseAction::squash:
      case RebaseAction::fixup:
        if (!kept) return std::unexpected(ErrorKind::invalidRebasePlan);
        break;
      // A drop neither sets nor clears the flag, so a plan made of drops alone passes this check.
      case RebaseAction::drop: break;
    }
  }
  return {};
}

// The steps form a single line of commits and have no way to express a second parent, so both
// rewrites refuse a range that contains a merge.
bool has_merge(const infra::RewritePlan& plan) {
  return std::ranges::any_of(plan.commits, &infra::RewriteCandidate::is_merge);
}

// Every candidate named exactly once: the same set and as many steps as candidates.
bool names_every_candidate(const infra::RewritePlan& plan,
                           const std::vector<infra::RebaseStep>& steps) {
  std::set<ObjectId> named;
  for (const auto& step : steps) named.insert(step.commit);
  std::set<ObjectId> candidates;
  for (const auto& commit : plan.commits) candidates.insert(commit.id);
  // The sets ignore order, so reordered steps are accepted. The count catches repeats: for
  // candidates A and B, the steps A, B, B give equal sets, but 3 steps do not match 2 commits.
  return named == candidates && steps.size() == plan.commits.size();
}

// The private rebase folder is emptied when a plan starts, so no plan may start while an
// operation is stopped: a stopped rebase still needs its message files.
std::expected<void, ErrorKind> check_no_operation(const std::string& path) {
  // If the state cannot be determined, the error is returned and the plan does not start; not
  // knowing is treated no better than a stopped operation.
  auto current = reported(infra::detect_operation(path));
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current != domain::OperationKind::none) return std::unexpected(ErrorKind::operationConflict);
  return {};
}

std::expected<infra::RewritePlan, ErrorKind> plan_matching_head(const std::string& path,
                                                                const ObjectId& from,
                                                                const ObjectId& head) {
  auto plan = reported(infra::plan_history_rewrite(path, from));
  if (!plan) return plan;
  // The user decided on the basis of the head that was displayed. If a commit was made since, the
  // plan would cover a different range, so it is refused and the history has to be read again.
  if (plan->head != head) return std::unexpected(ErrorKind::staleHistory);
  return plan;
}

// Runs the cheap checks on the input first, then those that read the repository. The order also
// settles which error is reported when several things are wrong.
std::expected<void, ErrorKind> interactive_rebase(const std::string& path, const std::string& from,
                                                  const std::string& head,
                                                  const std::vector<RebaseStepDto>& dtos) {
  std::vector<infra::RebaseStep> steps;
  steps.reserve(dtos.size());
  for (const RebaseStepDto& dto : dtos) {
    // Step ids are parsed before the path is checked, so a malformed commit is reported even when
    // the path is wrong as well.
    auto commit = domain::parse_commit_id(dto.commit);
    if (!commit) return std::unexpected(commit.error());
    steps.push_back({.commit = *commit, .message = dto.message, .action = dto.action});
  }
  if (auto checked = check_path(path); !checked) return checked;
  auto from_id = domain::parse_commit_id(from);
  if (!from_id) return std::unexpected(from_id.error());
  auto head_id = domain::parse_commit_id(head);
  if (!head_id) return std::unexpected(head_id.error());
  if (auto actions = check_step_actions(dtos); !actions) return actions;

  auto plan = plan_matching_head(path, *from_id, *head_id);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (has_merge(*plan)) return std::unexpected(ErrorKind::rebaseOverMerge);
  // The head matches by now, but the steps still come from outside: a missing, foreign or repeated
  // commit is answered as stale history too.
  if (!names_every_candidate(*plan, steps)) return std::unexpected(ErrorKind::staleHistory);
  // Checked last, right before the run that empties the rebase folder, to keep the time short in
  // which another operation could begin.
  if (auto idle = check_no_operation(path); !idle) return idle;
  // The base comes from the plan just computed here, not from the caller, so it belongs to the
  // same history as the verified steps.
  return reported(infra::run_interactive_rebase_plan(path, plan->onto, steps));
}

std::expected<void, ErrorKind> reword(const std::string& path, const std::string& commit,
                                      const std::string& head, const std::string& subject,
                                      const std::string& body) {
  if (auto checked = check_path(path); !checked) return checked;
  auto commit_id = domain::parse_commit_id(commit);
  if (!commit_id) return std::unexpected(commit_id.error());
  auto head_id = domain::parse_commit_id(head);
  if (!head_id) return std::unexpected(head_id.error());
  // Composed before the history is read, so an empty message is refused without planning a
  // rewrite.
  const auto message = domain::compose_commit_message(subject, body);
  if (!message) return std::unexpected(ErrorKind::emptyMessage);

  // The commit itself is the start of the range, so the plan holds it and what was built on top of
  // it, up to HEAD.
  auto plan = plan_matching_head(path, *commit_id, *head_id);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Amending only the message leaves staged changes out of HEAD.
  if (*commit_id == plan->head) return reported(infra::git_reword_head(path, *message));

  // Comes after the HEAD case on purpose: amending replays no commits, so a merge at HEAD can
  // still be reworded, while a merge further down the range cannot.
  if (has_merge(*plan)) return std::unexpected(ErrorKind::rebaseOverMerge);
  if (auto idle = check_no_operation(path); !idle) return idle;
  std::string new_message = *message;
  // Only the rebase steps take the message without its last line break; the amend above passes it
  // complete.
  new_message.pop_back();  // the line break that compose_commit_message ends with
  std::vector<infra::RebaseStep> steps;
  steps.reserve(plan->commits.size());
  // Walks the plan backwards because steps run oldest first. With commits C, B, A and A to be
  // reworded, the steps are reword A, pick B, pick C.
  for (auto candidate = plan->commits.rbegin(); candidate != plan->commits.rend(); ++candidate) {
    if (candidate->id == *commit_id) {
      steps.push_back({.commit = candidate->id, .message = new_message,
                       .action = RebaseAction::reword});
    } else {
      steps.push_back({.commit = candidate->id, .action = RebaseAction::pick});
    }
  }
  // The steps were built from the plan itself, one for each commit, so they need neither
  // check_step_actions nor names_every_candidate.
  return reported(infra::run_interactive_rebase_plan(path, plan->onto, steps));
}

}  // namespace

// Changes nothing in the repository. Its answer supplies the head and the commits that
// run_interactive_rebase expects to get back.
void rebase_candidates(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("from")),
                [](HistoryService&, const std::string& path,
                   const std::string& from) -> std::expected<ordered_json, ErrorKind> {
                  auto from_id = domain::parse_commit_id(from);
                  if (!from_id) return std::unexpected(from_id.error());
                  if (auto checked = check_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto plan = reported(infra::plan_history_rewrite(path, *from_id));
                  if (!plan) return std::unexpected(std::move(plan.error()));
                  return candidates_json(*plan);
                });
}

// The steps must be listed oldest first and name each candidate once, dropped commits included:
// leaving one out is refused, not read as a drop.
void run_interactive_rebase(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("from"), arg<std::string>("head"),
                     arg<std::vector<RebaseStepDto>>("steps")),
                [](HistoryService&, const std::string& path, const std::string& from,
                   const std::string& head, const std::vector<RebaseStepDto>& steps) {
                  return interactive_rebase(path, from, head, steps);
                });
}

// Takes the head that the user was shown, like the rebase, since rewording an older commit also
// replaces the commits after it.
void reword_commit(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("commit"), arg<std::string>("head"),
                     arg<std::string>("subject"), arg<std::string>("body")),
                [](HistoryService&, const std::string& path, const std::string& commit,
                   const std::string& head, const std::string& subject, const std::string& body) {
                  return reword(path, commit, head, subject, body);
                });
}

}  // namespace tarnbeck::app::commands
