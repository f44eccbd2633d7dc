#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "app/fake_invocation.h"

namespace tarnbeck::app {
namespace {

using nlohmann::json;
using testing::make_call;

struct RecordingStartup : StartupSink {
  void report_progress(Shell&, double fraction, std::string label) override {
    progress.emplace_back(fraction, std::move(label));
  }
  void ready(Shell&) override { ++ready_calls; }
  std::vector<std::pair<double, std::string>> progress;
  int ready_calls = 0;
};

// Dispatches one call; the answer is null when the dispatcher dropped it.
std::shared_ptr<testing::Answer> dispatch(Shell& shell, std::string name,
                                          json arguments = json::object()) {
  auto [call, answer] = make_call(shell, std::move(name), std::move(arguments));
  if (!ipc_dispatcher(std::move(call))) {
    EXPECT_EQ(answer->count, 0);
    return nullptr;
  }
  return answer;
}

std::string rejection_text(const testing::Answer& answer) {
  EXPECT_FALSE(answer.resolved);
  const json value = json::parse(answer.text);
  EXPECT_TRUE(value.is_string()) << answer.text;
  return value.is_string() ? value.get<std::string>() : std::string();
}

TEST(Dispatcher, TableHoldsEveryCommandOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 118u);
  std::set<std::string_view> names;
  for (const CommandEntry& entry : table) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  }
  EXPECT_NE(find_command("lfs_pull"), nullptr);
  EXPECT_NE(find_command("complete_bitbucket_authorization"), nullptr);
  EXPECT_NE(find_command("working_changes"), nullptr);
}

TEST(Dispatcher, MatchesOnlyExactNames) {
  testing::FakeShell shell;
  const std::string longest = "complete_bitbucket_authorization";
  const char* refused[] = {
      "",
      "lfs_pul",                                     // a prefix
      "Lfs_pull",                                    // letter case
      "LFS_PULL",
      "lfs_pull ",                                   // trailing space
      " lfs_pull",
      "lfs_pulx",
      "complete_bitbucket_authorizatio",             // 31 bytes
      "complete_bitbucket_authorizations",           // 33 bytes
      "plugin:window|close",
  };
  for (const char* name : refused) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_EQ(dispatch(shell, name), nullptr) << name;
  }
  EXPECT_EQ(find_command(std::string_view("open_graph\0", 11)), nullptr);
  EXPECT_EQ(find_command(std::string(200, 'a')), nullptr);
}

TEST(Dispatcher, CommandsNotBuiltYetSayStraightThatTheyAreUnavailable) {
  testing::FakeShell shell;
  for (const CommandEntry& entry : command_table()) {
    if (entry.function != nullptr) continue;
    auto answer = dispatch(shell, std::string(entry.name));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->count, 1) << entry.name;
    EXPECT_EQ(rejection_text(*answer), "commande pas encore disponible : " + std::string(entry.name));
  }
}

TEST(Dispatcher, UpdatesSupportedReadsTheManagedStateOnly) {
  testing::FakeShell missing;
  auto unregistered = dispatch(missing, "updates_supported");
  EXPECT_NE(rejection_text(*unregistered).find("support"), std::string::npos);

  for (bool supported : {true, false}) {
    testing::FakeShell shell;
    shell.state().manage(std::make_shared<UpdatesSupport>(UpdatesSupport{supported}));
    auto answer = dispatch(shell, "updates_supported", {{"support", !supported}});
    ASSERT_EQ(answer->count, 1);
    EXPECT_TRUE(answer->resolved);
    EXPECT_EQ(answer->text, supported ? "true" : "false");
  }
}

TEST(Dispatcher, StartupCommandsReachTheStartupState) {
  testing::FakeShell shell;
  EXPECT_NE(rejection_text(*dispatch(shell, "startup_ready")).find("startup"), std::string::npos);

  auto startup = std::make_shared<RecordingStartup>();
  shell.state().manage<StartupSink>(startup);
  // A valid fraction without its label changes nothing.
  auto partial = dispatch(shell, "startup_progress", {{"fraction", 0.35}});
  EXPECT_NE(rejection_text(*partial).find("label"), std::string::npos);
  auto mistyped = dispatch(shell, "startup_progress", {{"fraction", "0.35"}, {"label", "x"}});
  EXPECT_NE(rejection_text(*mistyped).find("fraction"), std::string::npos);
  EXPECT_TRUE(startup->progress.empty());

  auto answer = dispatch(shell, "startup_progress", {{"fraction", 1.7}, {"label", "Recherche de Git…"}});
  EXPECT_TRUE(answer->resolved);
  EXPECT_EQ(answer->text, "null");
  ASSERT_EQ(startup->progress.size(), 1u);
  EXPECT_EQ(startup->progress[0], std::make_pair(1.7, std::string("Recherche de Git…")));

  EXPECT_EQ(dispatch(shell, "startup_ready")->text, "null");
  EXPECT_EQ(startup->ready_calls, 1);
}

}  // namespace
}  // namespace tarnbeck::app
