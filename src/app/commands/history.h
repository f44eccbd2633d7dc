#pragma once
// The history-operation commands: merge_reference, rebase_onto, cherry_pick_commit,
// revert_commit and compare_branches (state HistoryService), and repository_operation,
// continue_operation, skip_operation and abort_operation (state RemoteService, which they do not
// use). They are declared with the other commands in commands.h.

#include <nlohmann/json.hpp>

#include "domain/history_ops.h"

namespace tarnbeck::app::commands {

// The "operation" argument: exactly one of "none", "merge", "rebase", "cherryPick", "revert".
struct OperationKindDto {
  domain::OperationKind kind = domain::OperationKind::none;
};

// Throws nlohmann::json::exception for anything else, which the argument reader turns into the
// shell's argument error.
void from_json(const nlohmann::json& json, OperationKindDto& dto);

}  // namespace tarnbeck::app::commands
