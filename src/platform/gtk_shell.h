#pragma once
// The desktop shell on GTK 3 and WebKitGTK: windows by label, the app's pages served from
// memory under app://localhost/, IPC through a script message handler with reply, events by
// script evaluation, a small table of shell operations granted to the main window, and the
// single-instance guard of GtkApplication on the session bus.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/shell.h"

namespace tarnbeck::platform {

class GtkShell;

// A shell operation callable by the page as "shell:<name>". Answers exactly once.
struct ShellCall {
  std::string label;  // the calling window
  std::string name;   // "shell:<name>", as the page called it
  nlohmann::json arguments;  // always an object
  std::function<void(nlohmann::json)> resolve;
  std::function<void(std::string)> reject;  // a plain text

  // The argument `key` read as a command reads its own: absent gives `fallback`; a value of
  // another type rejects the call with a plain text and gives none (the operation then stops).
  template <class T>
  std::optional<T> argument(std::string_view key, T fallback) const {
    const auto found = arguments.find(key);
    if (found == arguments.end()) return fallback;
    auto value = app::detail::decode_value<T>(*found);
    if (!value) {
      reject(app::invalid_argument_text(name, key, value.error()));
      return std::nullopt;
    }
    return std::move(*value);
  }
};
using ShellOperation = std::function<void(GtkShell&, ShellCall)>;

// A plugin adds shell operations and may act once the application is ready.
struct ShellPlugin {
  std::string name;
  std::vector<std::pair<std::string, ShellOperation>> operations;
  std::function<void(GtkShell&)> on_ready;
};

struct ShellConfig {
  std::string identifier;
  std::vector<app::WindowSpec> windows;  // created, hidden or not, when the loop is ready
  bool devtools = false;
  // Operations the page of window "main" may call; every other operation is refused.
  std::vector<std::string> main_window_grants;
};

class GtkShell final : public app::Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void add_plugin(ShellPlugin plugin);
  const std::vector<std::string>& plugin_names() const { return plugin_names_; }
  void set_command_handler(app::CommandHandler handler) { command_handler_ = std::move(handler); }
  // Called when the window `label` is asked to close; true keeps it open.
  void set_close_handler(std::function<bool(std::string_view label)> handler) {
    close_handler_ = std::move(handler);
  }
  // Called once on the main loop after the configured windows exist; false stops the program.
  void set_setup_hook(std::function<bool(GtkShell&)> hook) { setup_hook_ = std::move(hook); }
  // Called on the main loop when the loop is about to end.
  void set_exit_hook(std::function<void()> hook) { exit_hook_ = std::move(hook); }
  // A second launch of the program: its arguments (without the program name) and folder.
  void set_second_instance_handler(
      std::function<void(std::vector<std::string> args, std::string cwd)> handler) {
    second_instance_handler_ = std::move(handler);
  }
  // The first launch's own arguments, once known.
  const std::vector<std::string>& arguments() const { return arguments_; }
  bool automation() const { return automation_; }

  // Runs the application; returns the exit code. A second launch forwards to the first one and
  // returns at once.
  int run(int argc, char** argv);

  // app::Shell
  app::StateRegistry& state() override { return state_; }
  void post(std::function<void()> task) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void create_window(const app::WindowSpec& spec) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void destroy_window(std::string_view label) override;
  void set_window_background(std::string_view label, std::uint32_t rgba) override;
  void evaluate_script(std::string_view label, std::string script) override;
  std::optional<std::string> window_theme(std::string_view label) override;
  void on_deep_link(std::function<void(const std::string& address)> listener) override;
  void exit(int code) override;
  void restart() override;

  // Main-loop only: the window of `label`, as a GtkWindow*, or null.
  void* native_window(std::string_view label) const;
  bool window_visible(std::string_view label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  app::StateRegistry state_;
  ShellConfig config_;
  std::vector<std::string> plugin_names_;
  std::map<std::string, ShellOperation, std::less<>> operations_;
  std::vector<std::function<void(GtkShell&)>> ready_callbacks_;
  app::CommandHandler command_handler_;
  std::function<bool(std::string_view)> close_handler_;
  std::function<bool(GtkShell&)> setup_hook_;
  std::function<void()> exit_hook_;
  std::function<void(std::vector<std::string>, std::string)> second_instance_handler_;
  std::vector<std::string> arguments_;
  bool automation_ = false;

  friend struct ShellAccess;
};

}  // namespace tarnbeck::platform
