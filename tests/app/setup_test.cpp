/*
 * Runs the application's set-up against a fake shell and an environment given as a map, then
 * checks the registered services, the painted background and the files left in the configuration
 * folder. Tests whose set-up succeeds first put an in-memory credential store in the shell's
 * state, and afterwards call finish() on the registered Startup so that the splash thread can end.
 * Two tests start from a saved workspace with two tabs and follow the background walk through the
 * graph service's cache and its count of owners.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "app/startup.h"
#include "application/graph_service.h"
#include "application/services.h"
#include "application/workspace_service.h"
#include "atlassian/hosting_service.h"
#include "infrastructure/credential_store.h"
#include "infrastructure/watcher.h"
#include "domain/graph_layout.h"
#include "support/fake_shell.h"
#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::app {
namespace {

// The map is captured by copy, so the reader may outlive the argument. A missing name gives no
// value while a name set to "" gives an empty string, a difference the folder lookup depends on.
EnvironmentReader table(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ConfigDir, ComesFromTheEnvironmentOrThePerUserFolder) {
  // CONFIG_DIR wins over HOME and is taken as it stands, without having to exist.
  EXPECT_EQ(*resolve_config_dir(table({{"CONFIG_DIR", "/nowhere/yet"}, {"HOME", "/home/u"}})),
            "/nowhere/yet");
  // Set but empty still counts as set, so the result is an empty path and not a failure.
  EXPECT_EQ(*resolve_config_dir(table({{"CONFIG_DIR", ""}})), "");
  EXPECT_EQ(*resolve_config_dir(table({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/home/u"}})),
            "/x/com.halvorne.tarnbeck");
  // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config under HOME.
  EXPECT_EQ(*resolve_config_dir(table({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}})),
            "/home/u/.config/com.halvorne.tarnbeck");
  EXPECT_FALSE(resolve_config_dir(table({})));
}

TEST(Backdrop, FollowsTheSavedThemeThenTheWindow) {
  struct Case {
    std::string saved;
    std::optional<std::string> window;
    std::uint32_t rgba;
    bool dark;
  };
  // The first two rows give the window the opposite theme to show that a saved "dark" or "light"
  // overrules it. Only "system" follows the window, and without a window theme it ends up light.
  for (const auto& c : std::vector<Case>{{"dark", "light", 0x0B0C0FFF, true},
                                         {"light", "dark", 0xE7E9EEFF, false},
                                         {"system", "dark", 0x0B0C0FFF, true},
                                         {"system", "light", 0xE7E9EEFF, false},
                                         {"system", std::nullopt, 0xE7E9EEFF, false}}) {
    auto backdrop = backdrop_for(c.saved, c.window);
    EXPECT_EQ(backdrop.rgba, c.rgba) << c.saved;
    EXPECT_EQ(backdrop.splash_dark, c.dark) << c.saved;
  }
}

TEST(AppSetup, RegistersStartupAndPaintsTheBackdrop) {
  testing::FakeShell shell;
  shell.theme = "dark";
  // The explicit type argument registers the store under its base type, the one looked up later.
  // Being managed before the set-up, it also comes first in the list below.
  shell.state().manage<infra::CredentialStore>(std::make_shared<infra::MemoryCredentialStore>());
  // The folder does not exist and set-up still succeeds; with no saved theme to read, the window's
  // dark one decides the background.
  ASSERT_TRUE(app_setup(shell, table({{"CONFIG_DIR", "/does/not/exist"}})));
  // The comparison covers the order of registration as well as the types.
  EXPECT_EQ(shell.state().registered_types(),
            (std::vector<std::type_index>{typeid(infra::CredentialStore), typeid(Startup),
                                          typeid(StartupSink),
                                          typeid(application::WorkspaceService),
                                          typeid(atlassian::HostingService),
                                          typeid(atlassian::OAuthRedirectState),
                                          typeid(application::GraphService),
                                          typeid(application::CommitService),
                                          typeid(application::WorkingTreeService),
                                          typeid(application::ReferenceService),
                                          typeid(application::RemoteService),
                                          typeid(application::HistoryService),
                                          typeid(application::ExtrasService),
                                          typeid(infra::RepositoryWatcher)}));
  EXPECT_EQ(shell.deep_link_listener, nullptr) << "no account service, no listener";
  auto painted = shell.calls_of("background");
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].label, "main");
  // The shell records the colour as decimal text, hence the conversion.
  EXPECT_EQ(painted[0].detail, std::to_string(0x0B0C0FFFu));
  // Let the detached splash thread find start-up over and leave.
  shell.state().get<Startup>()->finish();
}

TEST(AppSetup, RemovesTheTemporaryFilesOfAKilledWorkspaceSave) {
  test::TempDir config;
  // Old enough to count as abandoned; the file written without this date further down is the one
  // that must survive for being recent.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  // Only the first two may go: "notes" is not the hexadecimal part of a temporary name, and the
  // last file does not belong to the workspace.
  for (const char* name : {"workspace.00000000000000aa.tmp", "workspace.00000000000000bb.tmp",
                           "workspace.notes.tmp", "atlassian.00000000000000cc.tmp"}) {
    // The temporary stream closes at the end of this statement, so no late write can undo the date
    // set next.
    std::ofstream(config / name) << "{";
    std::filesystem::last_write_time(config / name, old);
  }
  // A save running in another process right now.
  std::ofstream(config / "workspace.00000000000000dd.tmp") << "{";
  testing::FakeShell shell;
  shell.state().manage<infra::CredentialStore>(std::make_shared<infra::MemoryCredentialStore>());
  ASSERT_TRUE(app_setup(shell, table({{"CONFIG_DIR", config.path().string()}})));
  shell.state().get<Startup>()->finish();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"atlassian.00000000000000cc.tmp", "workspace.00000000000000dd.tmp",
                                            "workspace.notes.tmp"}));
}

// Waits for a condition that a background task brings about, failing after a minute.
template <class Condition>
bool eventually(Condition condition) {
  // A steady clock keeps the limit right when the system time changes. The condition is tested
  // before the deadline, so one that already holds returns without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A workspace whose two restored tabs are a history of 3 001 commits and one of a single commit.
struct RestoredTabs {
  // Declared first because the repositories are created inside it, and so destroyed last.
  test::TempDir dir;
  test::GitRepo first = test::GitRepo::init(dir / "first");
  test::GitRepo second = test::GitRepo::init(dir / "second");

  RestoredTabs() {
    first.commit_file("a.txt", "1\n", "first");
    // With the commit above this makes 3,001, a history long enough for the walk to take
    // noticeable time.
    test::import_commits(first, "main", 3000, "step");
    second.commit_file("a.txt", "1\n", "first");
    // Writes to the same folder that the tests later pass as CONFIG_DIR, which is how the set-up
    // finds these tabs.
    application::WorkspaceService service(config() / "workspace.json", config() / "icons");
    EXPECT_TRUE(application::add_existing_repository(service, first.str()));
    EXPECT_TRUE(application::add_existing_repository(service, second.str()));
    EXPECT_TRUE(application::set_open_tabs(service, {first.str(), second.str()}));
  }
  std::filesystem::path config() const { return dir / "config"; }
};

TEST(AppSetup, WalksAndLaysOutTheFirstRestoredTabAloneAndLetsItsGraphGoWithTheProgram) {
  RestoredTabs tabs;
  // Observes the graph without keeping it alive. It is checked after the block, when the local
  // pointers and the shell with its services are gone; if it has not expired, something else still
  // holds the graph.
  std::weak_ptr<const domain::CommitGraph> kept;
  {
    testing::FakeShell shell;
    shell.state().manage<infra::CredentialStore>(std::make_shared<infra::MemoryCredentialStore>());
    ASSERT_TRUE(app_setup(shell, table({{"CONFIG_DIR", tabs.config().string()}})));
    shell.state().get<Startup>()->finish();
    // This pointer and the shell's state are two owners, so a count of 2 below means the
    // background task has let go.
    auto graphs = shell.state().get<application::GraphService>();
    ASSERT_TRUE(eventually([&] { return graphs->find_cached_graph(tabs.first.str()) != nullptr; }));
    // The walk's task holds the service until it has settled.
    ASSERT_TRUE(eventually([&] { return graphs.use_count() == 2; }));
    const auto cached = graphs->find_cached_graph(tabs.first.str());
    EXPECT_EQ(cached->commits.size(), 3001u);
    {
      // The views have their own mutex, since layouts can be added to a graph that is already
      // shared.
      std::lock_guard lock(cached->views.mutex);
      ASSERT_EQ(cached->views.entries.size(), 1u);
      EXPECT_EQ(cached->views.entries[0].first, domain::GraphMode::all()) << "the view a tab opens with";
    }
    EXPECT_EQ(graphs->find_cached_graph(tabs.second.str()), nullptr) << "one history at most";
    const auto opened = graphs->load_graph(tabs.first.str());
    ASSERT_TRUE(opened.has_value());
    // Compares pointers, not contents: an equal graph from a second walk would fail.
    EXPECT_EQ(*opened, cached) << "the page's open is not walked again";
    kept = cached;
  }
  EXPECT_TRUE(kept.expired());
}

TEST(AppSetup, AFirstOpenDuringTheWalkOfTheRestoredTabSharesIt) {
  RestoredTabs tabs;
  testing::FakeShell shell;
  shell.state().manage<infra::CredentialStore>(std::make_shared<infra::MemoryCredentialStore>());
  ASSERT_TRUE(app_setup(shell, table({{"CONFIG_DIR", tabs.config().string()}})));
  shell.state().get<Startup>()->finish();
  auto graphs = shell.state().get<application::GraphService>();
  // Called without waiting, so the walk may not have begun, may be running or may be done; the
  // result must be the same in each case.
  const auto opened = graphs->load_graph(tabs.first.str());
  ASSERT_TRUE(opened.has_value());
  // Once the task has let go it can no longer replace the cached graph, so the comparison below is
  // final.
  ASSERT_TRUE(eventually([&] { return graphs.use_count() == 2; }));
  EXPECT_EQ(graphs->find_cached_graph(tabs.first.str()), *opened) << "one graph, so one walk";
}

TEST(AppSetup, FailsBeforeRegisteringAnythingWithoutAConfigurationFolder) {
  testing::FakeShell shell;
  // With an empty environment there is no folder to resolve, and the failure must leave the state
  // untouched.
  EXPECT_FALSE(app_setup(shell, table({})));
  EXPECT_TRUE(shell.state().registered_types().empty());
}

}  // namespace
}  // namespace tarnbeck::app
