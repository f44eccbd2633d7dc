#pragma once
// A shell with the history commands' services, and calls through the real command table.
//
//   class MyCommands : public tarnbeck::app::HistoryCommandTest {};
//   Outcome outcome = call("read_conflict", {{"path", repo.str()}, {"file", "a.txt"}});
//   outcome.code();  // "staleDiff", or "" for an answer or a plain-text refusal

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "application/services.h"
#include "support/git_fixture.h"

namespace tarnbeck::app {

struct Outcome {
  bool resolved = false;
  std::string text;
  nlohmann::json value() const { return nlohmann::json::parse(text); }
  // The code of a CommandError; empty for an answer or a plain-text refusal.
  std::string code() const {
    const nlohmann::json parsed = value();
    return !resolved && parsed.is_object() ? parsed.value("code", "") : "";
  }
};

class HistoryCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.state().manage(std::make_shared<application::HistoryService>());
    shell.state().manage(std::make_shared<application::RemoteService>());
  }

  Outcome call(const std::string& name, nlohmann::json arguments) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    EXPECT_TRUE(answer->wait(std::chrono::seconds(30)));
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }

  test::TempDir dir;
  testing::FakeShell shell;
};

}  // namespace tarnbeck::app
