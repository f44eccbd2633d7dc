/*
 * Tests the workspace service and the functions built on it with real files, real git
 * repositories, threads and processes. A change goes through the service, which loads the file,
 * applies the change and saves it, so the tests check the result by reading the file back.
 * Repository records join the stored entry with what git reports, a link to the forge and the
 * icon; they are compared as ordered JSON, whose equality includes the order of the keys. Some
 * tests alter the PATH or git's global configuration for the whole process and restore them at the
 * end of a scope.
 */
#include "application/workspace_service.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "support/git_fixture.h"

namespace tarnbeck::application {
namespace {

namespace fs = std::filesystem;
using domain::ErrorKind;
using infra::RepositorySummary;
using test::GitRepo;
using test::TempDir;
using nlohmann::ordered_json;

// Answers false without root rights or when a change of owner fails, and the caller then skips.
// lchown changes a symbolic link itself and not its target. The folder comes last because the
// iterator lists what is in it but not the folder.
bool give_to_another_user(const fs::path& folder) {
  if (::geteuid() != 0) return false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return false;
  }
  return ::lchown(folder.c_str(), 65534, 65534) == 0;
}

// The isolated global configuration as it was, put back at the end of the scope.
class GlobalConfigGuard {
 public:
  GlobalConfigGuard() : saved_(test::read_file(test::isolated_global_config())) {}
  // Runs as well when a test returns early through ASSERT or GTEST_SKIP, so an entry added by a
  // test does not reach the next one.
  ~GlobalConfigGuard() { test::write_file(test::isolated_global_config(), saved_); }
  // Reads the file again at each call, while before() answers the copy taken at the start.
  std::string now() const { return test::read_file(test::isolated_global_config()); }
  const std::string& before() const { return saved_; }

 private:
  std::string saved_;
};

// Gives each test an empty temporary folder and a service whose configuration folder does not
// exist yet.
class WorkspaceServiceTest : public ::testing::Test {
 protected:
  fs::path file() const { return config / "workspace.json"; }
  // A missing file reads as the empty string here, so tests that compare bytes before and after
  // write the file first.
  std::string file_bytes() const { return fs::exists(file()) ? test::read_file(file()) : std::string(); }
  // Reads the disk without going through the service, so it shows what was really saved. value()
  // throws when the file can't be loaded, which fails the test.
  domain::Workspace stored() const { return infra::load_workspace(file()).value(); }
  std::string top(const GitRepo& repo) const { return fs::canonical(repo.path()).string(); }
  // A missing record is reported with its error text and answered as JSON null, so the test goes
  // on to its own comparison instead of stopping here.
  ordered_json record_json(const std::string& path) const {
    auto record = find_repository_record(service, path);
    EXPECT_TRUE(record) << (record ? "" : domain::error_message(record.error()));
    return record ? ordered_json(*record) : ordered_json();
  }

  TempDir dir;
  // Must stay between dir, which it is built from, and service, which is built from it.
  fs::path config = dir / "config";
  WorkspaceService service{config / "workspace.json", config / "repository-icons"};
};

TEST_F(WorkspaceServiceTest, SettersChangeOneFieldOfAFreshLoad) {
  EXPECT_TRUE(read_workspace(service));
  EXPECT_FALSE(fs::exists(file())) << "reading never creates the file";

  // The sizes are brought within their limits: 100 rises to 240, 1000 falls to 900 and 500 to 480.
  // The two flags are stored as given.
  ASSERT_TRUE(set_panels(service, {false, true, 100, 1000, 500}));
  EXPECT_EQ(stored().panels, (domain::StoredPanels{false, true, 240, 900, 480}));
  // An empty set of appearances is left out of the file altogether.
  EXPECT_FALSE(file_bytes().contains("appearances"));

  // Another writer's change is kept: each setter starts from what the file holds.
  domain::Workspace outside = stored();
  outside.repositories = {"/r/a", "/r/b"};
  ASSERT_TRUE(infra::save_workspace(file(), outside));
  // "/r/x" is not listed and the second "/r/b" is a repeat, so both are dropped. The order asked
  // for is kept, not the order of the repositories.
  ASSERT_TRUE(set_open_tabs(service, {"/r/b", "/r/x", "/r/b", "/r/a"}));
  EXPECT_EQ(stored().open_tabs, (std::vector<std::string>{"/r/b", "/r/a"}));
  // Set by the first call and still there after two later writes.
  EXPECT_EQ(stored().panels.right_width, 240u);

  const std::string before = file_bytes();
  // One blank entry refuses the whole list, unlike an unknown path, which is just dropped.
  EXPECT_EQ(set_open_tabs(service, {" ", "/r/a"}), std::unexpected(ErrorKind::invalidPath));
  EXPECT_EQ(file_bytes(), before);

  // An empty list is a valid request and clears the tabs.
  ASSERT_TRUE(set_open_tabs(service, {}));
  EXPECT_TRUE(stored().open_tabs.empty());
}

// Each setter changes a field of its own. If two of them loaded the same file and saved in turn,
// the later save would put the earlier one's field back to its default, and a check below would
// fail.
TEST_F(WorkspaceServiceTest, ConcurrentSettersAllLand) {
  domain::StoredNotifications notifications;
  notifications.keep_in_tray = true;
  std::vector<std::function<std::expected<void, ErrorKind>()>> setters = {
      [&] { return set_theme(service, domain::Theme::dark); },
      [&] { return set_automatic_updates(service, false); },
      [&] { return set_changes_grouping(service, domain::ChangesGrouping::nature); },
      [&] { return set_notifications(service, notifications); },
      [&] { return set_panels(service, {true, false, 300, 300, 300}); },
      [&] { return set_open_tabs(service, {}); },
  };
  for (int round = 0; round < 5; ++round) {
    // Without this, values left by the previous round would hide a lost change.
    std::filesystem::remove(file());
    std::vector<std::thread> threads;
    // The threads refer to elements of setters, which is not changed until they are joined.
    for (auto& setter : setters) threads.emplace_back([&setter] { ASSERT_TRUE(setter()); });
    for (auto& thread : threads) thread.join();
    const domain::Workspace workspace = stored();
    EXPECT_EQ(workspace.theme, domain::Theme::dark);
    EXPECT_FALSE(workspace.automatic_updates);
    EXPECT_EQ(workspace.changes_grouping, domain::ChangesGrouping::nature);
    EXPECT_EQ(workspace.notifications, notifications);
    EXPECT_EQ(workspace.panels, (domain::StoredPanels{true, false, 300, 300, 300}));
  }
}

// Two instances of the program share the configuration folder: every change of each lands. Each
// process runs two threads with a service of its own, so only the file lock orders them.
TEST_F(WorkspaceServiceTest, ChangesFromSeveralProcessesAllLand) {
  // 6 processes times 2 threads times 40 changes make 480 paths, no two alike.
  constexpr int kProcesses = 6, kThreads = 2, kChanges = 40;
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    // Forks before this test has started a thread, since a child gets a copy of the calling thread
    // alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<bool> failed = false;
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
          WorkspaceService own{file(), config / "repository-icons"};
          for (int change = 0; change < kChanges; ++change) {
            // The path names its writer, such as "/p0/t1/39", so no two writers add the same
            // entry.
            const std::string path = "/p" + std::to_string(process) + "/t" + std::to_string(thread) +
                                     "/" + std::to_string(change);
            auto added = own.update([&](domain::Workspace& w) { domain::add_repository_entry(w, path); });
            // A failed check in the child would be recorded in the child's memory and lost to the
            // parent. The flag becomes the exit code instead, which the parent reads with waitpid.
            if (!added) failed = true;
          }
        });
      }
      // The threads must finish before _exit ends the process. _exit runs no destructors, so
      // clean-up of the shared temporary folder stays with the parent.
      for (auto& thread : threads) thread.join();
      ::_exit(failed ? 1 : 0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an update failed";
  }
  std::vector<std::string> listed = stored().repositories;
  std::sort(listed.begin(), listed.end());
  // The right count and no duplicates together show that all 480 changes landed.
  EXPECT_EQ(listed.size(), std::size_t{kProcesses * kThreads * kChanges});
  EXPECT_EQ(std::unique(listed.begin(), listed.end()), listed.end());
  // The lock file stays in place; anything else here would be a temporary file left behind by a
  // save.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(config)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"workspace.json", "workspace.lock"}));
}

TEST_F(WorkspaceServiceTest, UnreadableFileIsSetAsideAndReplacedByDefaults) {
  fs::create_directories(config);
  // Valid JSON, but the theme is written with a capital, and one bad value makes the whole file
  // unreadable.
  test::write_file(file(), "{\"version\": 1, \"repositories\": [], \"openTabs\": [], \"theme\": \"Dark\"}");
  auto loaded = service.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, domain::Workspace{});
  // The old file is moved aside, and loading does not write a new one.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(config / "workspace.illisible.json"));

  // "null" parses as JSON but is no workspace. This time a setter meets the bad file; since the
  // first name is taken, the copy gets the suffix -2 and the earlier one is kept.
  test::write_file(file(), "null");
  ASSERT_TRUE(set_theme(service, domain::Theme::light));
  EXPECT_EQ(stored().theme, domain::Theme::light);
  EXPECT_EQ(test::read_file(config / "workspace.illisible-2.json"), "null");
}

TEST_F(WorkspaceServiceTest, StorageFailuresCarryTheSystemText) {
  fs::create_directories(file());  // a folder where the file should be
  auto read = read_workspace(service);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ErrorKind(ErrorKind::storage, "Is a directory (os error 21)"));
  // A setter loads before it saves, so it stops at the same error.
  EXPECT_EQ(set_theme(service, domain::Theme::dark).error(), read.error());
}

TEST(SummaryBatches, AtMostEightAtOnceAndInListOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i) paths.push_back("/repo/" + std::to_string(i));

  // Guards the counters below, which the readers change from several threads.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  // Stays true once set, so a reader that wakes after others have left, when running is below 8
  // again, still stops waiting.
  bool full = false;
  int seen_by_ninth = -1;
  const auto reader = [&](const std::string& path) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    if (running == 8) full = true;
    changed.notify_all();
    // The ninth path doesn't wait, as no other reader comes to join it; it notes how many are
    // running, itself included. The others wait at most five seconds, so a narrower batch fails
    // the test instead of hanging it.
    if (path == "/repo/8") {
      seen_by_ninth = running;
    } else {
      // The first eight wait for one another, so the batch is really eight wide.
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return full; });
    }
    --running;
    lock.unlock();
    // Thrown after the count is lowered and the lock released, so the failure doesn't disturb the
    // other readers.
    if (path == "/repo/3") throw std::runtime_error("boom");
    RepositorySummary summary;
    summary.path = path;
    summary.state = RepositorySummary::missing;
    return summary;
  };
  const std::vector<RepositorySummary> summaries = read_summaries(paths, reader);
  EXPECT_EQ(most, 8);
  EXPECT_EQ(seen_by_ninth, 1) << "the ninth starts only once the first batch has ended";
  ASSERT_EQ(summaries.size(), 9u);
  // The readers of a batch end in no fixed order, yet the results stand in the order of the paths.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(summaries[i].path, paths[i]);
  // An exception costs one entry: it becomes unreadable with a fixed text, without the "boom", and
  // keeps its path.
  EXPECT_EQ(summaries[3].state, RepositorySummary::unreadable);
  EXPECT_EQ(summaries[3].message, "la lecture du dépôt a échoué");
  EXPECT_EQ(summaries[4].state, RepositorySummary::missing);

  int calls = 0;
  // An empty list gives an empty result without calling the reader.
  EXPECT_TRUE(read_summaries({}, [&](const std::string&) { ++calls; return RepositorySummary{}; }).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(WorkspaceServiceTest, RecordsOnRealRepositories) {
  // Three states to tell apart: a repository without commits, a folder whose repository is deleted
  // below, and one with a detached HEAD and two remotes.
  GitRepo fresh = GitRepo::init(dir / "fresh");
  GitRepo gone = GitRepo::init(dir / "gone");
  GitRepo private_origin = GitRepo::init(dir / "private");
  private_origin.commit_file("a.txt", "a\n", "one");
  private_origin.git({"remote", "add", "origin", "git@git.example.com:team/private.git"});
  private_origin.git({"remote", "add", "upstream", "https://github.com/Owner/Repo"});
  private_origin.git({"checkout", "-q", "--detach"});

  for (const GitRepo* repo : {&fresh, &gone, &private_origin}) ASSERT_TRUE(add_repository(service, repo->str()));
  fs::remove_all(dir / "gone" / ".git");  // the folder stays, the repository is gone

  // Without a commit the repository still counts as available, with its branch name and a null
  // lastCommit.
  const ordered_json expected_fresh = ordered_json::parse(R"({
    "path": ")" + top(fresh) + R"(", "name": "fresh", "folderName": "fresh", "displayName": null, "icon": null,
    "state": {"kind": "available", "branch": "main", "ahead": 0, "behind": 0, "changedFiles": 0, "lastCommit": null},
    "forge": null})");
  EXPECT_EQ(record_json(top(fresh)), expected_fresh);
  EXPECT_EQ(record_json(top(gone))["state"], ordered_json::parse(R"({"kind": "missing"})"));
  EXPECT_EQ(record_json(top(gone))["forge"], nullptr);

  const ordered_json detached = record_json(top(private_origin));
  // A detached HEAD has no branch to name, but its last commit is still reported.
  EXPECT_EQ(detached["state"]["branch"], nullptr);
  EXPECT_EQ(detached["state"]["lastCommit"]["message"], "one");
  // The host of origin belongs to no known forge, so the link comes from upstream. Owner and
  // repository keep their capitals.
  EXPECT_EQ(detached["forge"], ordered_json::parse(R"({"forge": "github", "remote": "upstream",
      "workspace": "Owner", "slug": "Repo", "webUrl": "https://github.com/Owner/Repo"})"));

  // Records are found by the exact stored path; one trailing slash is enough to miss.
  EXPECT_EQ(find_repository_record(service, top(fresh) + "/").error(),
            ErrorKind(ErrorKind::storage, "le dépôt ajouté est introuvable"));
}

TEST_F(WorkspaceServiceTest, NineRealRepositoriesInListOrder) {
  std::vector<std::string> listed;
  // Counts from 8 down to 0, so the repositories are added in the reverse of their names and a
  // result sorted by name would fail.
  for (int i = 9; i-- > 0;) {
    GitRepo repo = GitRepo::init(dir / ("r" + std::to_string(i)));
    repo.commit_file("f.txt", std::to_string(i), "commit " + std::to_string(i));
    listed.push_back(top(repo));
    ASSERT_TRUE(add_repository(service, repo.str()));
  }
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  const auto counting = [&](const std::string& path) {
    const int now = ++running;
    // Raises most to now unless another thread has stored a higher value. When the exchange fails,
    // seen is reloaded and the comparison is made again.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
    RepositorySummary summary = infra::repository_summary(path);
    --running;
    return summary;
  };
  auto snapshot = read_workspace(service, counting);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->repositories.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(snapshot->repositories[i].path, listed[i]);
    // The first entry is r8, whose commit is "commit 8"; the last, at i = 8, is r0 with "commit
    // 0".
    EXPECT_EQ(snapshot->repositories[i].summary.last_commit->message, "commit " + std::to_string(8 - i));
  }
  // Just an upper bound, since real reads may end before the next begins. SummaryBatches checks
  // the exact width.
  EXPECT_LE(most, 8);
}

TEST_F(WorkspaceServiceTest, OriginWinsOverOtherRemotes) {
  GitRepo repo = GitRepo::init(dir / "repo");
  // Added first and on a known forge too, so neither the order of adding nor the forge can explain
  // why origin is chosen.
  repo.git({"remote", "add", "upstream", "git@github.com:someone/app.git"});
  repo.git({"remote", "add", "origin", "https://gitlab.com/group/sub/app.git"});
  ASSERT_TRUE(add_repository(service, repo.str()));
  // The last part of the path, without ".git", is the slug; all before it, here "group/sub", is
  // the workspace.
  EXPECT_EQ(record_json(top(repo))["forge"], ordered_json::parse(R"({"forge": "gitlab", "remote": "origin",
      "workspace": "group/sub", "slug": "app", "webUrl": "https://gitlab.com/group/sub/app"})"));
}

TEST(ForgeLinks, AzureAddressesArePercentEncoded) {
  // The slash between organisation and project stays a separator, while each part is encoded byte
  // by byte: a space gives %20, and é, two bytes in UTF-8, gives %C3%A9.
  EXPECT_EQ(forge_web_url({"origin", "My Org/Projet été", "Dépôt", atlassian::Forge::azure}),
            "https://dev.azure.com/My%20Org/Projet%20%C3%A9t%C3%A9/_git/D%C3%A9p%C3%B4t");
  // Without a slash in the workspace there is no project, so that part is empty and two slashes
  // meet.
  EXPECT_EQ(forge_web_url({"origin", "Org", "Repo", atlassian::Forge::azure}), "https://dev.azure.com/Org//_git/Repo");
  EXPECT_EQ(forge_web_url({"origin", "team", "app", atlassian::Forge::bitbucket}), "https://bitbucket.org/team/app");
  // A local path leads to no forge, so origin is passed over for the next remote; with no other
  // remote there is no link.
  EXPECT_EQ(forge_link({{"origin", "/srv/private.git"}, {"fork", "git@bitbucket.org:team/app.git"}})->remote, "fork");
  EXPECT_EQ(forge_link({{"origin", "/srv/private.git"}}), std::nullopt);
}

TEST_F(WorkspaceServiceTest, IconsAndNames) {
  // The lengths cover the padding: one byte over a group of three, as in "a" and "abcd", ends in
  // two equal signs, and three bytes need none.
  EXPECT_EQ(icon_data_url("", false), "data:image/png;base64,");
  EXPECT_EQ(icon_data_url("a", true), "data:image/svg+xml;base64,YQ==");
  EXPECT_EQ(icon_data_url("abcd", false), "data:image/png;base64,YWJjZA==");
  // These bytes need the character "/", which shows the standard Base64 alphabet and not the one
  // meant for URLs.
  EXPECT_EQ(icon_data_url("\xff\xfe\xfd", false), "data:image/png;base64,//79");

  GitRepo site = GitRepo::init(dir / "site");
  GitRepo tool = GitRepo::init(dir / "tool");
  ASSERT_TRUE(add_repository(service, site.str()));
  ASSERT_TRUE(add_repository(service, tool.str()));
  fs::create_directories(config / "repository-icons");
  // Written straight into the icon folder, so this test does not depend on the import.
  test::write_file(config / "repository-icons" / "00000000000000aa.svg", "<svg/>");
  ASSERT_TRUE(service.update([&](domain::Workspace& workspace) {
    domain::set_appearance(workspace, top(site), {"Site", domain::ImageIcon{"00000000000000aa.svg", true}});
    domain::set_appearance(workspace, top(tool), {std::nullopt, domain::BuiltinIcon::bolt});
  }));

  ordered_json record = record_json(top(site));
  EXPECT_EQ(record["name"], "Site");
  EXPECT_EQ(record["displayName"], "Site");
  EXPECT_EQ(record["folderName"], "site");
  EXPECT_EQ(record["icon"], ordered_json::parse(
      R"({"kind": "image", "file": "00000000000000aa.svg", "src": "data:image/svg+xml;base64,PHN2Zy8+"})"));
  EXPECT_EQ(record_json(top(tool))["icon"], ordered_json::parse(R"({"kind": "builtin", "name": "bolt"})"));

  // The stored appearance still names the file. The record answers a null icon and keeps the
  // display name instead of failing.
  fs::remove(config / "repository-icons" / "00000000000000aa.svg");
  record = record_json(top(site));
  EXPECT_EQ(record["icon"], nullptr);
  EXPECT_EQ(record["name"], "Site");
  EXPECT_TRUE(stored().appearances.contains(top(site))) << "a missing icon file changes nothing stored";
}

TEST_F(WorkspaceServiceTest, CustomizingRepositories) {
  GitRepo a = GitRepo::init(dir / "a");
  GitRepo b = GitRepo::init(dir / "b");
  ASSERT_TRUE(add_repository(service, a.str()));
  ASSERT_TRUE(add_repository(service, b.str()));
  test::write_file(dir / "x.svg", "<svg id='x'/>");
  test::write_file(dir / "y.svg", "<svg id='y'/>");
  test::write_file(dir / "tmp-survives", "");
  // Copies the image into the icon folder under a new name and answers that name with the data to
  // show. No repository uses it yet.
  auto x = import_repository_icon(service, (dir / "x.svg").string());
  ASSERT_TRUE(x);
  EXPECT_EQ(ordered_json(*x), ordered_json::parse(
      R"({"file": ")" + x->file + R"(", "src": "data:image/svg+xml;base64,PHN2ZyBpZD0neCcvPg=="})"));
  const fs::path icons = config / "repository-icons";
  test::write_file(icons / "0123456789abcdef.tmp", "half written");

  const IconChoice image_x{IconChoice::Kind::image, x->file};
  // The spaces around the name are trimmed before it is stored.
  auto customized = customize_repository(service, top(a), "  Alpha  ", image_x);
  ASSERT_TRUE(customized) << domain::error_message(customized.error());
  EXPECT_EQ(ordered_json(*customized)["displayName"], "Alpha");
  EXPECT_EQ(ordered_json(*customized)["icon"]["src"], x->src);
  // Imported after A's clean-up, which would have removed it as unused.
  auto y = import_repository_icon(service, (dir / "y.svg").string());
  ASSERT_TRUE(y);
  ASSERT_TRUE(customize_repository(service, top(b), "", {IconChoice::Kind::image, y->file}));
  // The clean-up after customising B spares X because A still uses it: it looks at all the
  // repositories, not just the one being changed.
  EXPECT_TRUE(fs::exists(icons / x->file) && fs::exists(icons / y->file));

  // A built-in icon for A leaves X unused; Y stays with B, the temporary file is not an icon.
  customized = customize_repository(service, top(a), "Alpha", {IconChoice::Kind::builtin, "rocket"});
  ASSERT_TRUE(customized);
  EXPECT_EQ(ordered_json(*customized)["icon"], ordered_json::parse(R"({"kind": "builtin", "name": "rocket"})"));
  EXPECT_FALSE(fs::exists(icons / x->file));
  EXPECT_TRUE(fs::exists(icons / y->file));
  EXPECT_TRUE(fs::exists(icons / "0123456789abcdef.tmp"));

  // Blank name and the default icon remove the appearance altogether.
  customized = customize_repository(service, top(a), "   ", {});
  ASSERT_TRUE(customized);
  EXPECT_EQ(ordered_json(*customized), ordered_json::parse(R"({"displayName": null, "icon": null})"));
  EXPECT_FALSE(stored().appearances.contains(top(a)));

  // One refused call and the code it must give; what labels the row in a failure message.
  struct Refusal {
    const char* what;
    std::string path;
    std::string name;
    IconChoice icon;
    ErrorKind::Code code;
  };
  std::string accented;
  // Each é takes two bytes, so 81 letters make 162 bytes.
  for (int i = 0; i < 81; ++i) accented += "é";
  // A reference of the wrong form, such as "Rocket" or a file name in capitals, gives
  // invalidReference. One of the right form that leads to nothing gives notFound, and so does a
  // repository that is not listed.
  const Refusal refusals[] = {
      {"blank path", "  ", "", {}, ErrorKind::invalidPath},
      {"81 accented letters", top(a), accented, {}, ErrorKind::invalidDisplayName},
      {"line break", top(a), "a\nb", {}, ErrorKind::invalidDisplayName},
      {"capitalised built-in", top(a), "", {IconChoice::Kind::builtin, "Rocket"}, ErrorKind::invalidReference},
      {"upper-case file name", top(a), "", {IconChoice::Kind::image, "0123456789ABCDEF.png"},
       ErrorKind::invalidReference},
      {"image not in the folder", top(a), "", {IconChoice::Kind::image, "0123456789abcdef.png"},
       ErrorKind::notFound},
      {"repository not listed", (dir / "elsewhere").string(), "Name", {}, ErrorKind::notFound},
  };
  const std::string before = file_bytes();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    auto refused = customize_repository(service, r.path, r.name, r.icon);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), r.code);
  }
  EXPECT_EQ(file_bytes(), before);
  // Takes off the last é, two bytes, which leaves 80 letters in 160 bytes. A limit counted in
  // bytes would refuse this name.
  accented.resize(accented.size() - 2);
  EXPECT_TRUE(customize_repository(service, top(a), accented, {})) << "80 letters outside ASCII are fine";
}

TEST_F(WorkspaceServiceTest, AddingRepositories) {
  GitRepo repo = GitRepo::init(dir / "repo");
  fs::create_directories(dir / "repo" / "src");
  // Any folder inside the repository will do: the path stored is the top level, not the one given.
  auto first = add_existing_repository(service, (dir / "repo" / "src").string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, top(repo));
  // Adding a listed repository again is no error. It answers the same record and leaves one entry.
  auto second = add_existing_repository(service, repo.str());
  ASSERT_TRUE(second);
  EXPECT_EQ(ordered_json(*second), ordered_json(*first));
  EXPECT_EQ(stored().repositories, std::vector<std::string>{top(repo)});

  fs::create_directories(dir / "plain");
  EXPECT_EQ(add_existing_repository(service, (dir / "plain").string()).error(), ErrorKind::notRepository);
  EXPECT_EQ(add_existing_repository(service, (dir / "absent").string()).error(), ErrorKind::notRepository);
}

TEST_F(WorkspaceServiceTest, CreatingRepositories) {
  GitRepo outer = GitRepo::init(dir / "outer");
  fs::create_directories(dir / "outer" / "inner");
  // A folder inside another repository gets a repository of its own; being within outer does not
  // make it an existing one.
  auto nested = create_repository(service, (dir / "outer" / "inner").string(), false);
  ASSERT_TRUE(nested) << domain::error_message(nested.error());
  EXPECT_EQ(nested->path, fs::canonical(dir / "outer" / "inner").string());
  EXPECT_TRUE(fs::exists(dir / "outer" / "inner" / ".git"));

  fs::create_directories(dir / "hidden");
  test::write_file(dir / "hidden" / ".env", "x");
  // A hidden file is enough to make the folder count as not empty.
  EXPECT_EQ(create_repository(service, (dir / "hidden").string(), false).error(), ErrorKind::directoryNotEmpty);
  auto allowed = create_repository(service, (dir / "hidden").string(), true);
  ASSERT_TRUE(allowed);
  // The .env file was there before and git does not track it, so it is the one changed file.
  EXPECT_EQ(allowed->state.changed_files, 1u);

  // The folder must exist beforehand; it is not created along with the repository.
  auto absent = create_repository(service, (dir / "absent").string(), false);
  EXPECT_EQ(absent.error(), ErrorKind(ErrorKind::git, "No such file or directory (os error 2)"));

  // The same top level named another way is still the existing repository, and git init does
  // not run again.
  fs::create_symlink(dir / "outer", dir / "alias");
  // Starts recording after the repositories above were created, so their own init calls don't
  // appear.
  test::GitRecorder recorder;
  for (const fs::path& same : {dir / "outer", dir / "alias", fs::path((dir / "outer").string() + "/"),
                               dir / "outer" / "inner" / ".."}) {
    // Allowing a folder that isn't empty does not lift the refusal of an existing repository.
    for (const bool allow : {false, true}) {
      EXPECT_EQ(create_repository(service, same.string(), allow).error(), ErrorKind::alreadyRepository) << same;
    }
  }
  for (const auto& call : recorder.calls()) {
    EXPECT_EQ(std::find(call.argv.begin(), call.argv.end(), "init"), call.argv.end());
  }
  // The two are inner and hidden: a refused creation adds nothing to the list, not even the
  // repository it found.
  EXPECT_EQ(stored().repositories.size(), 2u);
}

TEST_F(WorkspaceServiceTest, TrustingRepositories) {
  // Trusting a repository writes to git's global configuration, which other tests in this process
  // share.
  GlobalConfigGuard config_guard;
  GitRepo own = GitRepo::init(dir / "own");
  // Adds the repository and answers its record, just as for one that needed trust.
  auto trusted = trust_repository(service, own.str());
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->path, top(own));
  EXPECT_EQ(config_guard.now(), config_guard.before()) << "a repository git opens needs no trust";

  EXPECT_EQ(trust_repository(service, (dir / "absent").string()).error(), ErrorKind::notRepository);
  fs::create_directories(dir / "plain");
  EXPECT_EQ(trust_repository(service, (dir / "plain").string()).error(), ErrorKind::notRepository);

  GitRepo theirs = GitRepo::init(dir / "theirs");
  theirs.commit_file("a.txt", "a\n", "one");
  // The checks above need no root rights and have already run; the rest is skipped without them.
  if (!give_to_another_user(theirs.path())) GTEST_SKIP() << "changing a folder's owner needs root";
  EXPECT_EQ(add_existing_repository(service, theirs.str()).error(), ErrorKind::unsafeRepository);
  // Adding it the normal way was just refused, so the entry is written directly to see how a
  // listed repository of another user is reported.
  ASSERT_TRUE(service.update([&](domain::Workspace& workspace) {
    domain::add_repository_entry(workspace, top(theirs));
  }));
  EXPECT_EQ(record_json(top(theirs))["state"], ordered_json::parse(R"({"kind": "unsafe"})"));

  trusted = trust_repository(service, theirs.str());
  ASSERT_TRUE(trusted) << domain::error_message(trusted.error());
  EXPECT_EQ(trusted->path, top(theirs));
  EXPECT_EQ(trusted->state.state, RepositorySummary::available);
  // The entry names this one folder by its canonical path.
  EXPECT_NE(config_guard.now().find("directory = " + top(theirs)), std::string::npos) << config_guard.now();
}

TEST_F(WorkspaceServiceTest, RemovingRepositories) {
  GitRepo a = GitRepo::init(dir / "a");
  GitRepo b = GitRepo::init(dir / "b");
  ASSERT_TRUE(add_repository(service, a.str()));
  ASSERT_TRUE(add_repository(service, b.str()));
  const fs::path icons = config / "repository-icons";
  fs::create_directories(icons);
  test::write_file(icons / "00000000000000aa.png", "a");
  test::write_file(icons / "00000000000000bb.png", "b");
  ASSERT_TRUE(service.update([&](domain::Workspace& workspace) {
    // Opens both tabs and gives each repository an image, so the removal has a tab, an appearance
    // and an icon file to take away and the same three to leave alone.
    domain::keep_known_tabs(workspace, {top(a), top(b)});
    domain::set_appearance(workspace, top(a), {std::nullopt, domain::ImageIcon{"00000000000000aa.png", false}});
    domain::set_appearance(workspace, top(b), {std::nullopt, domain::ImageIcon{"00000000000000bb.png", false}});
  }));

  ASSERT_TRUE(remove_repository(service, top(a)));
  const domain::Workspace workspace = stored();
  EXPECT_EQ(workspace.repositories, std::vector<std::string>{top(b)});
  EXPECT_EQ(workspace.open_tabs, std::vector<std::string>{top(b)});
  EXPECT_FALSE(workspace.appearances.contains(top(a)));
  EXPECT_FALSE(fs::exists(icons / "00000000000000aa.png"));
  EXPECT_TRUE(fs::exists(icons / "00000000000000bb.png"));

  const std::string before = file_bytes();
  // Removing a path that is not listed succeeds and leaves the file as it was; a blank path is an
  // error.
  EXPECT_TRUE(remove_repository(service, "/not/listed"));
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(remove_repository(service, " \t").error(), ErrorKind::invalidPath);
}

TEST_F(WorkspaceServiceTest, GitStatus) {
  const GitStatus real = git_status();
  EXPECT_TRUE(real.available);
  ASSERT_TRUE(real.version);
  EXPECT_FALSE(real.version->starts_with("git version"));
  EXPECT_EQ(ordered_json(real).begin().key(), "available");

  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  test::write_file(bin / "git", "#!/bin/sh\necho 'git version 2.45.1.windows.1'\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  {
    test::ScopedEnv path("PATH", bin.string());
    // All that follows "git version " is kept, not just the numbers.
    EXPECT_EQ(git_status().version, "2.45.1.windows.1");
  }
  // Needs the real git, so it has to come after the scope above has restored PATH and before the
  // next line takes it away.
  GitRepo repo = GitRepo::init(dir / "repo");
  ASSERT_TRUE(add_repository(service, repo.str()));
  // This folder doesn't exist, so no git can be found from here to the end of the test.
  test::ScopedEnv path("PATH", (dir / "nothing").string());
  EXPECT_EQ(ordered_json(git_status()), ordered_json::parse(R"({"available": false, "version": null})"));
  // Without git the record is still answered: the failure is told in its state and the call itself
  // succeeds.
  EXPECT_EQ(record_json(top(repo))["state"],
            ordered_json::parse(R"({"kind": "unreadable", "message": "Git est introuvable"})"));
}

}  // namespace
}  // namespace tarnbeck::application
