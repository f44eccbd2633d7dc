#pragma once
// A shell and an invocation that record what the command layer does with them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "support/fake_shell.h"

namespace tarnbeck::testing {

// Shared between the invocation (which the command layer owns and may destroy) and the test.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool resolved = false;
  std::string text;  // the first answer

  // Waits for the first answer; false when none came in time.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return count > 0; });
  }
  nlohmann::json json() {
    std::lock_guard lock(mutex);
    return nlohmann::json::parse(text);
  }
};

class FakeInvocation : public app::Invocation {
 public:
  FakeInvocation(app::Shell& shell, std::string name, nlohmann::json arguments,
                 std::optional<std::string> raw_body = std::nullopt)
      : shell_(shell), name_(std::move(name)), arguments_(std::move(arguments)),
        raw_body_(std::move(raw_body)) {}

  std::string_view name() const override { return name_; }
  const nlohmann::json& arguments() const override { return arguments_; }
  std::optional<std::string_view> raw_body() const override {
    if (!raw_body_) return std::nullopt;
    return std::string_view(*raw_body_);
  }
  app::Shell& shell() override { return shell_; }
  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(std::string json_text) override { record(false, std::move(json_text)); }

  std::shared_ptr<Answer> answer = std::make_shared<Answer>();

 private:
  void record(bool resolved, std::string text) {
    std::lock_guard lock(answer->mutex);
    if (answer->count++ == 0) {
      answer->resolved = resolved;
      answer->text = std::move(text);
    }
    answer->changed.notify_all();
  }

  app::Shell& shell_;
  std::string name_;
  nlohmann::json arguments_;
  std::optional<std::string> raw_body_;
};

// Builds an invocation and keeps its answer slot for the test.
inline std::pair<std::unique_ptr<FakeInvocation>, std::shared_ptr<Answer>> make_call(
    app::Shell& shell, std::string name, nlohmann::json arguments = nlohmann::json::object(),
    std::optional<std::string> raw_body = std::nullopt) {
  auto call = std::make_unique<FakeInvocation>(shell, std::move(name), std::move(arguments),
                                               std::move(raw_body));
  auto answer = call->answer;
  return {std::move(call), answer};
}

}  // namespace tarnbeck::testing
