#pragma once
// Rules for the folders users name for a new worktree or a clone, applied before anything
// touches the disk.

#include <expected>
#include <string>
#include <string_view>

#include "domain/error_kind.h"

namespace tarnbeck::domain {

// The trimmed target of a worktree; invalidPath when it is empty, would read as an option or
// holds a control character.
[[nodiscard]] std::expected<std::string, ErrorKind> check_worktree_target(std::string_view target);

// Whether `name`, untrimmed, may be the folder a clone creates: not empty, not "." or "..", not
// ".git" in any case, no leading "-", no final space or full stop, no control character and none
// of " * / : < > ? \ | (kept out everywhere, so a name works on every system).
[[nodiscard]] bool is_valid_clone_folder_name(std::string_view name);

}  // namespace tarnbeck::domain
