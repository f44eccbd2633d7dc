#pragma once
// The setup hook: where the program keeps its files, the hidden window's backdrop, start-up
// state and splash, then every long-lived service registered under its type.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell.h"

namespace tarnbeck::app {

// Reads one environment variable; none when unset. Replaceable in tests.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// `CONFIG_DIR` when set (unchanged, even empty), else the per-user configuration folder named by
// the application identifier; a failure text when neither can be found.
std::expected<std::filesystem::path, std::string> resolve_config_dir(const EnvironmentReader& env);

// What start-up and closing need of the saved workspace: the theme ("dark", "light" or
// "system") and whether closing keeps the program in the notification area.
struct WorkspaceHints {
  std::string theme = "system";
  bool keep_in_tray = false;
};
WorkspaceHints read_workspace_hints(const std::filesystem::path& workspace_file);

struct Backdrop {
  std::uint32_t rgba;
  bool splash_dark;
};
// The colour painted behind the page before it draws, from the saved theme ("dark", "light",
// "system") and the window's own theme when the saved one is "system".
Backdrop backdrop_for(const std::string& saved_theme, const std::optional<std::string>& window_theme);

// `app_setup`. Starts the splash thread. Returns a failure text when the configuration folder
// cannot be resolved; nothing is registered then.
std::expected<void, std::string> app_setup(Shell& shell, const EnvironmentReader& env);

}  // namespace tarnbeck::app
