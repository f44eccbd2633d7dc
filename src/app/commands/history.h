#pragma once
// The history-operation commands: merge_reference, rebase_onto, cherry_pick_commit,
// revert_commit and compare_branches (state HistoryService), and repository_operation,
// continue_operation, skip_operation and abort_operation (state RemoteService, which they do not
// use). The interactive rebase and reword (rewrite.cpp) and the conflict commands
// (conflicts.cpp) are history commands too. They are declared with the other commands in
// commands.h.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "domain/error_kind.h"
#include "domain/history_ops.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::app::commands {

// The "operation" argument: exactly one of "none", "merge", "rebase", "cherryPick", "revert".
struct OperationKindDto {
  domain::OperationKind kind = domain::OperationKind::none;
};

// Throws nlohmann::json::exception for anything else, which the argument reader turns into the
// shell's argument error.
void from_json(const nlohmann::json& json, OperationKindDto& dto);

// Rules shared by the history commands' files.
namespace history_rules {

// invalidPath for a `path` that is blank after trimming; any other path is used as received.
[[nodiscard]] std::expected<void, domain::ErrorKind> check_path(const std::string& path);

// A git-layer result as the command answers it.
template <class T>
[[nodiscard]] std::expected<T, domain::ErrorKind> reported(
    std::expected<T, infra::GitFailure> result) {
  if (!result) return std::unexpected(infra::error_from_git_failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace history_rules

}  // namespace tarnbeck::app::commands
