#pragma once
// The commit graph commands: open_graph, graph_rows, search_commits and locate_commit (declared
// with the other commands in commands.h). Each needs GraphService registered as managed state.

#include <nlohmann/json.hpp>

#include "domain/graph.h"

namespace tarnbeck::app::commands {

// The "mode" argument of the four commands: {"kind": "all"} or {"kind": "branch", "branch": name}.
struct GraphModeDto {
  domain::GraphMode mode;
};

// Throws nlohmann::json::exception for anything else, which the argument reader turns into the
// shell's argument error.
void from_json(const nlohmann::json& json, GraphModeDto& dto);

}  // namespace tarnbeck::app::commands
