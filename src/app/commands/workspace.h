#pragma once
// What the workspace commands share with other commands that pick paths in native dialogs.

#include <expected>
#include <optional>
#include <string>

#include "app/command_error.h"

namespace tarnbeck::app::commands {

// A path chosen in a native dialog as the text the interface receives: refused with
// invalidPath when it is not valid UTF-8 (Linux file names are bytes) or when the dialog could
// not give a local path.
[[nodiscard]] std::expected<std::optional<std::string>, CommandError> picked_path_to_string(
    std::expected<std::optional<std::string>, std::string> picked);

}  // namespace tarnbeck::app::commands
