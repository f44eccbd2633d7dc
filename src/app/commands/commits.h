#pragma once
// The commit commands: create_commit, last_commit_message, get_identity, set_identity,
// commit_details, file_diff and file_blame (declared with the other commands in commands.h), and
// the JSON forms of a commit's details and of a blame.

#include <nlohmann/json.hpp>

#include "infrastructure/git_commits.h"

namespace tarnbeck::app::commands {

// {id, shortId, parents (short ids), author {name, email}, authoredAt, committer, committedAt,
// subject, body, files [{path, oldPath, status, additions, deletions}], totalFiles}
[[nodiscard]] nlohmann::ordered_json commit_details_dto(const infra::CommitDetails& details);

// {kind: "lines", lines: [{commit, shortId, author, timestamp, summary, content}]}, or
// {kind: "binary"} or {kind: "tooLarge"}.
[[nodiscard]] nlohmann::ordered_json blame_dto(infra::BlameResult blame);

}  // namespace tarnbeck::app::commands
