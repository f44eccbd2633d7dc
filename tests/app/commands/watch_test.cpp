#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/fake_invocation.h"
#include "infrastructure/watcher.h"

namespace tarnbeck::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class WatchRepositoryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnbeck-watch-cmd-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    shell.state().manage(watcher);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::shared_ptr<testing::Answer> call(json arguments) {
    auto [invocation, answer] = testing::make_call(shell, "watch_repository", std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));  // through the command table
    EXPECT_TRUE(answer->wait());
    return answer;
  }
  void touch(const std::string& name) { std::ofstream(folder + "/" + name) << "x"; }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return changes;
  }
  bool wait_for_changes(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return changes.size() >= count; });
  }

  std::string folder;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> changes;
  testing::FakeShell shell;  // owns the watcher from here on, so it goes before what the sink uses
  std::shared_ptr<infra::RepositoryWatcher> watcher =
      std::make_shared<infra::RepositoryWatcher>([this](const std::string& path) {
        {
          std::lock_guard lock(mutex);
          changes.push_back(path);
        }
        changed.notify_all();
      });
};

TEST_F(WatchRepositoryCommand, APathStartsTheWatchAndABlankOneStopsIt) {
  auto answer = call({{"path", folder}});
  EXPECT_TRUE(answer->resolved);
  EXPECT_EQ(answer->text, "null");
  touch("a");
  ASSERT_TRUE(wait_for_changes(1));
  EXPECT_EQ(recorded(), std::vector{folder});

  EXPECT_EQ(call({{"path", " \t\u3000"}})->text, "null");
  touch("b");
  std::this_thread::sleep_for(600ms);  // a change would have been reported by now
  EXPECT_EQ(recorded().size(), 1u);

  call({{"path", folder}});
  EXPECT_EQ(call(json::object())->text, "null");  // left out: nothing to watch
  touch("c");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(WatchRepositoryCommand, AWatchThatCannotStartIsWrittenOutAndStillAnswersNull) {
  const std::string absent = folder + "/absent";
  ::testing::internal::CaptureStderr();
  auto answer = call({{"path", absent}});
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer->resolved);
  EXPECT_EQ(answer->text, "null");
  EXPECT_EQ(written, "surveillance des fichiers indisponible : dossier introuvable : " + absent + "\n");

  auto refused = call({{"path", 42}});
  EXPECT_FALSE(refused->resolved);
}

}  // namespace
}  // namespace tarnbeck::app
