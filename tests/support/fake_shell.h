/*
 * Implements the application's shell interface by noting requests instead of carrying them out.
 * Window, script, event and exit operations go through `record` into one ordered list, which tests
 * read as copies; events, scripts and created windows are also kept whole in public fields.
 * Writers append under a private mutex, so a test that reads those fields directly must wait until
 * other threads have finished calling.
 */
#pragma once
// A shell that records what the application asks of it, for tests without a display.

#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace tarnbeck::testing {

class FakeShell : public app::Shell {
 public:
  struct Call {
    std::string operation;
    std::string label;
    std::string detail;  // script, event payload...
    bool operator==(const Call&) const = default;
  };

  app::StateRegistry& state() override { return registry; }
  // Runs the task on the calling thread before returning, so a caller must not hold a plain mutex
  // that the task also takes.
  void post(std::function<void()> task) override { task(); }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // `record` takes the same non-recursive mutex, so it has to finish before the lock below.
    // Another thread's call may land between the two appends.
    record("emit", std::string(event), payload.dump());
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void create_window(const app::WindowSpec& spec) override {
    record("create", spec.label, spec.page);
    std::lock_guard lock(mutex);
    created.push_back(spec);
  }
  void show_window(std::string_view label) override { record("show", std::string(label)); }
  void hide_window(std::string_view label) override { record("hide", std::string(label)); }
  void focus_window(std::string_view label) override { record("focus", std::string(label)); }
  void destroy_window(std::string_view label) override { record("destroy", std::string(label)); }
  void set_window_background(std::string_view label, std::uint32_t rgba) override {
    record("background", std::string(label), std::to_string(rgba));
  }
  void evaluate_script(std::string_view label, std::string script) override {
    // `record` gets a copy of the script, because the original is moved away afterwards.
    record("script", std::string(label), script);
    std::lock_guard lock(mutex);
    scripts.emplace_back(std::string(label), std::move(script));
  }
  std::optional<std::string> window_theme(std::string_view) override { return theme; }
  void on_deep_link(std::function<void(const std::string&)> listener) override {
    deep_link_listener = std::move(listener);
  }
  // Returns to the caller, unlike a real exit, so the code after it still runs.
  void exit(int code) override { record("exit", "", std::to_string(code)); }
  void restart() override { record("restart", ""); }

  std::vector<Call> calls_snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<Call> calls_of(std::string_view operation) {
    std::vector<Call> out;
    for (auto& call : calls_snapshot())
      if (call.operation == operation) out.push_back(call);
    return out;
  }

  app::StateRegistry registry;
  std::optional<std::string> theme;
  std::vector<app::WindowSpec> created;
  std::function<void(const std::string&)> deep_link_listener;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, std::string>> scripts;

 private:
  void record(std::string operation, std::string label, std::string detail = {}) {
    std::lock_guard lock(mutex);
    calls.push_back({std::move(operation), std::move(label), std::move(detail)});
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

}  // namespace tarnbeck::testing
