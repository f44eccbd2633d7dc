#pragma once
// What the application needs of the desktop shell. The GTK/WebKit shell in platform/ implements
// it; tests use fakes. Every operation may be called from any thread: the shell marshals window
// and web-view work onto its main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.h"

namespace tarnbeck::app {

struct WindowSpec {
  std::string label;
  std::string page;   // asset path served by the shell, such as "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool decorations = true;
  bool resizable = true;
  bool centered = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool minimizable = true;
  bool maximizable = true;
  // Backdrop painted on the window and its web view before the page draws, as 0xRRGGBBAA.
  std::optional<std::uint32_t> background;
  // Runs before the page's own scripts.
  std::string init_script;
  // Called on the main loop each time the page has finished loading.
  std::function<void()> on_load;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual StateRegistry& state() = 0;

  // Queues `task` on the main loop.
  virtual void post(std::function<void()> task) = 0;

  // Sends `event` with `payload` to every web view.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Windows by label. Operations on a label that has no window do nothing.
  virtual void create_window(const WindowSpec& spec) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  // Backdrop painted before the page draws, as 0xRRGGBBAA.
  virtual void set_window_background(std::string_view label, std::uint32_t rgba) = 0;
  // Runs `script` in the window's web view; nothing comes back.
  virtual void evaluate_script(std::string_view label, std::string script) = 0;
  // The desktop's colour scheme as the window sees it: "dark" or "light"; none when unknown.
  virtual std::optional<std::string> window_theme(std::string_view label) = 0;

  // Addresses of the program's own scheme ("tarnbeck://..."), from this launch or a later one,
  // go to `listener` on the main loop; addresses received before it was set are handed over.
  virtual void on_deep_link(std::function<void(const std::string& address)> listener) = 0;

  // Asks the main loop to end with `code`.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// One call of a back-end command from the web view. Answered exactly once: the first answer
// wins and later ones are ignored. Answers may be given from any thread.
class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual std::string_view name() const = 0;
  // The argument object (camelCase keys); an empty object when the call carried a raw body.
  virtual const nlohmann::json& arguments() const = 0;
  // The call's raw body, when it sent bytes instead of an argument object.
  virtual std::optional<std::string_view> raw_body() const = 0;
  virtual Shell& shell() = 0;
  // `json_text` must be one serialised JSON value.
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string json_text) = 0;
};

// The handler the shell calls for every invocation that is not one of its own operations.
// Returns false when the name is not a command; the shell then rejects the call itself.
using CommandHandler = std::function<bool(std::unique_ptr<Invocation>)>;

}  // namespace tarnbeck::app
