/*
 * The path filters, the debouncer and the whole watcher are tested in turn. File events or direct
 * signals reach a debounce thread, which calls a ChangeSink once a burst has ended; Recorder is
 * that sink and notes path and time. ManualClock makes the debounce timing exact: a test signals
 * or advances, then waits for the thread to park before it looks. The watcher tests act on real
 * repositories in temporary folders, some with the steady clock and real sleeps, others with the
 * manual one, where file events still arrive in real time.
 */
#include "infrastructure/watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnbeck::infra {
namespace {

using namespace std::chrono_literals;
using time_point = DebounceClock::time_point;

// Time moves only when the test says so. The debounce thread polls it briefly while it sleeps;
// each sleep counts as a "park", which lets a test wait until the thread has dealt with what the
// test just did before it looks or moves time on.
class ManualClock final : public DebounceClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // `lock` is the caller's own and is held on entry. This returns after about a millisecond even
  // when the deadline lies far ahead, so the caller must look at `now()` again and loop.
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    {
      // Held only for the bookkeeping and released before the sleep, so that `advance` and `now`
      // are not blocked meanwhile.
      std::lock_guard own(mutex_);
      // A deadline already reached is no sleep and is not counted, so a park means that the thread
      // had nothing due.
      if (now_ >= deadline) return;
      ++parks_;
      last_deadline_ = deadline;
    }
    parked_.notify_all();
    // `advance` does not notify `wake`; this short real wait is what makes the thread notice that
    // time has moved.
    wake.wait_for(lock, 1ms);
  }

  // Only changes the number. The debounce thread may not have seen it when this returns, so
  // `settle` must follow before results are checked.
  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - time_point{});
  }

  // Waits until the debounce thread sleeps again, having seen every signal and time step made
  // before this call.
  void settle() { ASSERT_TRUE(park_after_now([](time_point) { return true; }, 5s)); }

  // Whether the debounce thread starts gathering a burst within `limit` of real time.
  bool burst_within(std::chrono::milliseconds limit) {
    // With nothing to gather the thread sleeps with the largest possible deadline, so any other
    // value means that a burst has begun.
    return park_after_now([](time_point deadline) { return deadline != time_point::max(); },
                          limit);
  }

 private:
  template <class Wanted>
  bool park_after_now(Wanted wanted, std::chrono::milliseconds limit) {
    // `before` is read under the lock that `wait_until` counts under, so a park cannot slip in
    // between reading it and starting to wait. Timing out gives false.
    std::unique_lock lock(mutex_);
    const auto before = parks_;
    return parked_.wait_for(lock, limit,
                            [&] { return parks_ > before && wanted(last_deadline_); });
  }

  // Guards the time, the park count and the last deadline, shared by the test and the debounce
  // thread; mutable because `now` is const.
  mutable std::mutex mutex_;
  std::condition_variable parked_;
  time_point now_{};
  std::size_t parks_ = 0;
  time_point last_deadline_{};
};

struct Call {
  std::string path;
  // Time since the clock's epoch, which for a new ManualClock is the start of the test.
  std::chrono::milliseconds at;
};

// Records sink calls with the time they happen on `clock`.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<DebounceClock> clock) : clock_(std::move(clock)) {}

  // The returned function keeps a plain pointer to this Recorder, so whatever calls it must be
  // destroyed first; the tests declare the watcher or debouncer after the recorder for that order.
  // It may run on another thread, hence the lock.
  ChangeSink sink() {
    return [this](const std::string& path) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({path, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock_->now() - time_point{})});
      }
      changed_.notify_all();
    };
  }

  // Returns a copy, so a test can go through it while further calls come in.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // `count` is the total since the Recorder was made, not the number of new calls, and more than
  // that also counts as reached.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }

 private:
  std::shared_ptr<DebounceClock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Paths are relative to the watched folder, and the empty one is that folder itself. The rows in
// pairs mark the borders: a lock file is dropped in .git and its refs but kept in a rebase folder,
// and HEADER shows that names are compared whole, not by their start.
TEST(WatchFilter, KeepsWorkingTreeAndGitStateChangesAndDropsGitBusyFiles) {
  struct Case {
    const char* path;
    bool relevant;
  };
  const Case cases[] = {
      {"", true},
      {"src/main.cpp", true},
      {"index.lock", true},            // only git's own folder is special
      {".gitignore", true},
      {".github/workflows/ci.yml", true},
      {"vendor/lib/.git/objects/ab/cd", true},
      {".git", false},
      {".git/HEAD", true},
      {".git/index", true},
      {".git/MERGE_HEAD", true},
      {".git/REVERT_HEAD", true},
      {".git/CHERRY_PICK_HEAD", true},
      {".git/packed-refs", true},
      {".git/refs", true},
      {".git/refs/heads/feature/login", true},
      {".git/refs/heads/main.lock", false},
      {".git/rebase-merge", true},
      {".git/rebase-merge/git-rebase-todo", true},
      {".git/rebase-apply/next.lock", true},
      {".git/HEAD.lock", false},
      {".git/index.lock", false},
      {".git/packed-refs.lock", false},
      {".git/ORIG_HEAD", false},
      {".git/FETCH_HEAD", false},
      {".git/config", false},
      {".git/objects/ab/cdef", false},
      {".git/logs/HEAD", false},
      {".git/logs/refs/heads/main", false},
      {".git/HEADER", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relevant_change(c.path), c.relevant) << c.path;
}

// This filter must agree with the one above: a folder left out gives no events at all, so nothing
// relevant may lie in it. Folders below refs stay in because a branch name may contain slashes.
TEST(WatchFilter, LeavesGitFoldersWithoutRelevantEventsUnwatched) {
  struct Case {
    const char* folder;
    bool watched;
  };
  const Case cases[] = {
      {"", true},           {"src", true},          {".git", true},
      {".git/refs", true},  {".git/refs/heads/feature", true},
      {".git/rebase-merge", true},                   {".git/rebase-apply", true},
      {".git/objects", false},                       {".git/objects/pack", false},
      {".git/logs", false}, {".git/logs/refs", false}, {".git/hooks", false},
      {".git/modules", false},                       {".git/lfs", false},
      {"sub/.git/objects", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_watched_folder(c.folder), c.watched) << c.folder;
}

class DebouncerTest : public ::testing::Test {
 protected:
  // Declared before `recorder`, which is built from it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Recorder recorder{clock};

  // Settling lets the thread reach its first sleep before the test acts. ADD_FAILURE is used
  // because a gtest ASSERT cannot stand in a function that returns a value.
  std::unique_ptr<ChangeDebouncer> start() {
    auto debouncer = ChangeDebouncer::start(recorder.sink(), "/repo", clock);
    if (!debouncer) {
      ADD_FAILURE() << debouncer.error();
      return nullptr;
    }
    clock->settle();
    return std::move(*debouncer);
  }
  // Waiting after the signal ties it to the current manual time. If the test moved time on first,
  // the thread might date the burst from the later moment.
  void signal(ChangeDebouncer& debouncer) {
    debouncer.signal();
    clock->settle();
  }
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    clock->settle();
  }
  std::vector<std::chrono::milliseconds> call_times() const {
    std::vector<std::chrono::milliseconds> times;
    for (const auto& call : recorder.calls()) {
      EXPECT_EQ(call.path, "/repo");
      times.push_back(call.at);
    }
    return times;
  }
};

// Both signals fall at 0, so nothing may fire at 299 ms and one call is due at 300. The further
// five seconds show that the burst is not repeated.
TEST_F(DebouncerTest, OneChangeFiresOnceAfterTheQuietPeriod) {
  auto debouncer = start();
  signal(*debouncer);
  signal(*debouncer);  // the several events of one save
  advance(299ms);
  EXPECT_TRUE(call_times().empty());
  advance(1ms);
  EXPECT_EQ(call_times(), std::vector{300ms});
  advance(5s);
  EXPECT_EQ(call_times().size(), 1u);
}

// Signals come at 0, 100 and so on to 4900 ms, so 300 ms of quiet do not occur until the end. A
// burst is cut off two seconds after its first signal: 0 gives 2000, the next starts at 2000 and
// gives 4000, and the last ends at 4900 + 300 = 5200.
TEST_F(DebouncerTest, ASteadyStreamFiresEveryTwoSecondsAndOnceAfterItStops) {
  auto debouncer = start();
  for (int step = 0; step < 60; ++step) {  // one change every 100 ms for five seconds
    if (step < 50) signal(*debouncer);
    advance(100ms);
  }
  EXPECT_EQ(call_times(), (std::vector{2000ms, 4000ms, 5200ms}));
}

TEST_F(DebouncerTest, DestructionDropsTheBurstBeingGathered) {
  auto debouncer = start();
  signal(*debouncer);
  advance(200ms);
  debouncer.reset();
  // Called on the clock directly: with the debouncer gone no thread is left to park, and settling
  // would fail after its timeout.
  clock->advance(1s);
  EXPECT_TRUE(call_times().empty());
}

// A real repository made by git, with the environment isolated from the user's own.
class RepositoryFolder {
 public:
  explicit RepositoryFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnbeck-watch-XXXXXX");
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer it may change.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    // The repository is one level below the unique folder. That outer folder serves as git's home,
    // and what tests put beside the repository is removed along with it.
    path = base_ + "/" + name;
    std::filesystem::create_directories(path);
    git("init -q -b main");
    write("README", "hello\n");
    git("add README");
    git("commit -q -m first");
  }
  // The error code form does not throw, which matters in a destructor; a failed removal is
  // ignored.
  ~RepositoryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // Runs git in another folder with the same environment (a linked worktree).
  struct Handle {
    std::string path;
    void git(const std::string& arguments) const {
      // The parent folder stands in for the home folder, so a worktree placed beside its
      // repository gets the same one.
      run_git_at(path, std::filesystem::path(path).parent_path().string(), arguments);
    }
  };

  void git(const std::string& arguments) const { run_git_at(path, base_, arguments); }

  // The text goes through a shell, so arguments may redirect, and callers must quote paths
  // themselves. A failing command is reported, but the ASSERT leaves only this function: the test
  // goes on.
  static void run_git_at(const std::string& path, const std::string& base,
                         const std::string& arguments) {
    const std::string command = "env HOME='" + base + "' XDG_CONFIG_HOME='" + base +
                                "' GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1"
                                " GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@example.com"
                                " GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@example.com"
                                " GIT_AUTHOR_DATE='2024-01-01T00:00:00Z'"
                                " GIT_COMMITTER_DATE='2024-01-01T00:00:00Z'"
                                " git -C '" + path + "' " + arguments + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Missing parent folders are created first, so one write may cause events for new folders as
  // well as for the file. The file is closed before this returns.
  void write(const std::string& relative, const std::string& text) const {
    const auto file = std::filesystem::path(path) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  std::string path;

 private:
  std::string base_;
};

TEST(RepositoryWatcher, OneSaveGivesOneCallAboutAQuietPeriodLater) {
  RepositoryFolder repo("one");
  auto clock = steady_debounce_clock();
  Recorder recorder(clock);
  RepositoryWatcher watcher(recorder.sink(), clock);
  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());

  // Taken before the write, so the measured delay cannot come out shorter than the real one.
  const auto saved = std::chrono::duration_cast<std::chrono::milliseconds>(
      clock->now() - time_point{});
  repo.write("src/main.c", "int main() {}\n");
  ASSERT_TRUE(recorder.wait_for_calls(1, 5s));
  std::this_thread::sleep_for(600ms);  // long enough for a wrong second call to show

  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, repo.path);
  EXPECT_GE(calls[0].at - saved, ChangeDebouncer::quiet_period);
  EXPECT_LT(calls[0].at - saved, 3s);  // generous: only guards against a stuck debounce
}

TEST(RepositoryWatcher, GitBusyFilesAreSilentButWhatGitFinishesIsSeen) {
  RepositoryFolder repo("busy");
  auto clock = steady_debounce_clock();
  Recorder recorder(clock);
  RepositoryWatcher watcher(recorder.sink(), clock);
  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());

  // Writes an object and touches no reference, index or HEAD.
  repo.git("hash-object -w --stdin </dev/null");           // the object store only
  repo.write(".git/objects/pack/tmp_pack_x", "data");
  repo.write(".git/logs/refs/heads/main", "reflog line\n");
  repo.write(".git/index.lock", "");
  repo.write(".git/refs/heads/topic.lock", "0000\n");
  repo.write(".git/ORIG_HEAD", "0000\n");
  // Silence is checked against a sleep: this cannot fail spuriously, only miss a fault.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(recorder.calls().empty());

  // Git finishes an update the same way: it writes the lock file and renames it. The old name is
  // ignored, and the new one is a reference, so this must be seen.
  std::filesystem::rename(repo.path + "/.git/refs/heads/topic.lock",
                          repo.path + "/.git/refs/heads/topic");
  ASSERT_TRUE(recorder.wait_for_calls(1, 5s));
  // Git refuses to change the index while this file exists, so the `git add` below would fail.
  std::filesystem::remove(repo.path + "/.git/index.lock");

  // Each step of a commit and a checkout is seen on its own: the index, the branch, HEAD.
  repo.write("second", "x\n");
  ASSERT_TRUE(recorder.wait_for_calls(2, 5s));
  // Waiting for a call after each step keeps the steps in separate bursts; run together they could
  // merge into one, and the counts would not be reached.
  repo.git("add second");
  ASSERT_TRUE(recorder.wait_for_calls(3, 5s));
  repo.git("commit -q -m second");
  ASSERT_TRUE(recorder.wait_for_calls(4, 5s));
  repo.git("symbolic-ref HEAD refs/heads/topic");
  EXPECT_TRUE(recorder.wait_for_calls(5, 5s));
}

TEST(RepositoryWatcher, ALinkedWorktreeIsSeenThroughItsOwnGitFolder) {
  RepositoryFolder repo("main");
  repo.git("branch topic");
  repo.git("branch other");
  // Placed beside the main repository, so it is cleaned up with it.
  const std::string linked = (std::filesystem::path(repo.path).parent_path() / "linked").string();
  repo.git("worktree add -q '" + linked + "' topic");
  RepositoryFolder::Handle worktree{linked};
  auto clock = steady_debounce_clock();
  Recorder recorder(clock);
  RepositoryWatcher watcher(recorder.sink(), clock);
  ASSERT_TRUE(watcher.start_watch(linked).has_value());

  // Changes of the main working tree's own state are not this worktree's.
  repo.git("checkout -q other");
  // HEAD and the index of the main tree are its own; a linked worktree has separate ones and
  // shares only the references, which a checkout does not move.
  repo.write("elsewhere.txt", "x\n");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(recorder.calls().empty());

  // A commit made in the worktree: its index, then its branch in the shared references.
  worktree.git("commit -q --allow-empty -m inside");
  ASSERT_TRUE(recorder.wait_for_calls(1, 5s));
  // Longer than the quiet period, so a second burst from the same commit can still be counted here
  // and is not taken for the switch below.
  std::this_thread::sleep_for(400ms);
  const auto after_commit = recorder.calls().size();
  // Possible only because the main tree went over to `other`: git refuses a branch that another
  // worktree has checked out.
  worktree.git("switch -q main");
  EXPECT_TRUE(recorder.wait_for_calls(after_commit + 1, 5s));
  EXPECT_EQ(recorder.calls().back().path, linked);
}

class WatcherWithManualClock : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Recorder recorder{clock};
  // Declared last and so destroyed first, while the recorder its sink points to still exists.
  RepositoryWatcher watcher{recorder.sink(), clock};

  // Lets the pending burst settle and fire. A late event of the same writes (the notification
  // thread may still be reading them) only moves the end of the burst on by one more step.
  void finish_burst() {
    const auto before = recorder.calls().size();
    // Ten steps of 300 ms make three seconds, more than the two after which a burst is cut off, so
    // the loop reaches a call even if events keep coming.
    for (int step = 0; step < 10 && recorder.calls().size() == before; ++step) {
      clock->advance(ChangeDebouncer::quiet_period);
      clock->settle();
    }
  }
  std::vector<std::string> called_paths() const {
    std::vector<std::string> paths;
    for (const auto& call : recorder.calls()) paths.push_back(call.path);
    return paths;
  }
};

TEST_F(WatcherWithManualClock, FoldersCreatedAfterTheStartAreWatchedToo) {
  RepositoryFolder repo("tree");
  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());

  // The inner folder and its file may well exist before the outer one is watched.
  std::filesystem::create_directories(repo.path + "/new/deep");
  repo.write("new/deep/first.txt", "1");
  // File events arrive in real time whatever the manual clock says, so the test waits for the
  // burst to begin before it moves time.
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  ASSERT_EQ(called_paths().size(), 1u);

  // Only a watch on the inner folder itself can report this file.
  repo.write("new/deep/second.txt", "2");
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  EXPECT_EQ(called_paths().size(), 2u);

  // A folder moved in from outside, and one renamed inside, are watched under their new name.
  const std::string outside = repo.path + "/../outside";
  // This lies beside the repository, outside the watched tree, and so causes no event until it is
  // moved in.
  std::filesystem::create_directories(outside + "/inner");
  std::filesystem::rename(outside, repo.path + "/moved");
  std::filesystem::rename(repo.path + "/new", repo.path + "/renamed");
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  repo.write("moved/inner/file", "3");
  repo.write("renamed/deep/third.txt", "3");
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  // One call for the new folders, one for the second file, one for the two moves and one for the
  // writes under the new names.
  EXPECT_EQ(called_paths().size(), 4u);
}

TEST_F(WatcherWithManualClock, TheSamePathKeepsTheWatchAndAnotherDropsItsPendingBurst) {
  RepositoryFolder first("first");
  RepositoryFolder second("second");
  ASSERT_TRUE(watcher.start_watch(first.path).has_value());

  first.write("a.txt", "a");
  ASSERT_TRUE(clock->burst_within(5s));
  ASSERT_TRUE(watcher.start_watch(first.path).has_value());  // not a restart: the burst stays
  finish_burst();
  EXPECT_EQ(called_paths(), std::vector{first.path});

  first.write("b.txt", "b");
  ASSERT_TRUE(clock->burst_within(5s));
  ASSERT_TRUE(watcher.start_watch(second.path).has_value());
  // Beyond both the quiet period and the two-second cut-off, so a burst left over from the first
  // folder would have fired by now.
  clock->advance(3s);
  clock->settle();
  EXPECT_EQ(called_paths(), std::vector{first.path});

  first.write("c.txt", "c");
  second.write("d.txt", "d");
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  // The write to the first folder adds no call, and the one new entry names the second.
  EXPECT_EQ(called_paths(), (std::vector{first.path, second.path}));
}

TEST_F(WatcherWithManualClock, NoPathOrAFailedStartLeavesNothingWatched) {
  RepositoryFolder repo("stop");
  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());
  // No path is a valid request: it ends the watch and succeeds.
  ASSERT_TRUE(watcher.start_watch(std::nullopt).has_value());
  repo.write("a.txt", "a");
  EXPECT_FALSE(clock->burst_within(500ms));

  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());
  // A start that fails has already given up the previous watch, which the silent write to b.txt
  // below confirms.
  const auto missing = watcher.start_watch(repo.path + "/absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find(repo.path + "/absent"), std::string::npos) << missing.error();
  EXPECT_FALSE(watcher.start_watch(repo.path + "/README").has_value());  // a file
  repo.write("b.txt", "b");
  EXPECT_FALSE(clock->burst_within(500ms));

  // After both failures the same watcher can be started again, and the single call recorded at the
  // end belongs to this last watch.
  ASSERT_TRUE(watcher.start_watch(repo.path).has_value());
  repo.write("c.txt", "c");
  ASSERT_TRUE(clock->burst_within(5s));
  finish_burst();
  EXPECT_EQ(called_paths(), std::vector{repo.path});
}

}  // namespace
}  // namespace tarnbeck::infra
