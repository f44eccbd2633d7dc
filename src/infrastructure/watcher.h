#pragma once
// Watches one repository folder and reports settled bursts of the changes that matter to the
// interface: anything in the working tree, and the few entries under ".git" that mark a commit,
// a checkout, a reference update or a history operation in progress. Git's own busy files (lock
// files, the object store, reference logs) never cause a report.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarnbeck::infra {

// Called with the watched path, exactly as it was given, once per settled burst; runs on the
// debounce thread.
using ChangeSink = std::function<void(const std::string& path)>;

// Time source of the debounce, so that tests can step time instead of sleeping.
class DebounceClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~DebounceClock() = default;
  virtual time_point now() const = 0;
  // Waits on `wake`, whose mutex `lock` holds, until it is notified or `deadline` has passed on
  // this clock (`time_point::max()`: no deadline). May return early: callers re-check.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          time_point deadline) = 0;
};

[[nodiscard]] std::shared_ptr<DebounceClock> steady_debounce_clock();

// `relative_path` is "/"-separated from the watched folder, empty for the folder itself.
// Relevant: the folder itself, anything outside ".git", and below ".git" only HEAD, index,
// MERGE_HEAD, packed-refs, REVERT_HEAD, CHERRY_PICK_HEAD, the rebase folders and references
// that are not lock files.
[[nodiscard]] bool is_relevant_change(std::string_view relative_path);
// Folders below ".git" whose events can never be relevant are not watched at all.
[[nodiscard]] bool is_watched_folder(std::string_view relative_path);

// Gathers change signals into bursts on its own thread: a burst ends once `quiet_period` passes
// without a signal, or `longest_wait` after its first signal while signals keep coming; the sink
// then runs once. Destruction drops a burst still being gathered and joins the thread.
class ChangeDebouncer {
 public:
  static constexpr std::chrono::milliseconds quiet_period{300};
  static constexpr std::chrono::milliseconds longest_wait{2000};

  [[nodiscard]] static std::expected<std::unique_ptr<ChangeDebouncer>, std::string> start(
      ChangeSink sink, std::string path, std::shared_ptr<DebounceClock> clock);
  ~ChangeDebouncer();
  ChangeDebouncer(const ChangeDebouncer&) = delete;
  ChangeDebouncer& operator=(const ChangeDebouncer&) = delete;

  // Callable from any thread.
  void signal();

 private:
  ChangeDebouncer(ChangeSink sink, std::string path, std::shared_ptr<DebounceClock> clock);
  void run();

  ChangeSink sink_;
  std::string path_;
  std::shared_ptr<DebounceClock> clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t pending_ = 0;
  bool closed_ = false;
  std::thread thread_;
};

// The one watch of the application, moved by `start_watch`. Thread-safe.
class RepositoryWatcher {
 public:
  explicit RepositoryWatcher(ChangeSink sink,
                             std::shared_ptr<DebounceClock> clock = steady_debounce_clock());
  ~RepositoryWatcher();
  RepositoryWatcher(const RepositoryWatcher&) = delete;
  RepositoryWatcher& operator=(const RepositoryWatcher&) = delete;

  // The same path as the running watch keeps it (and its pending burst); another path replaces
  // it; no path stops it. On failure the error text is returned and nothing is watched.
  [[nodiscard]] std::expected<void, std::string> start_watch(const std::optional<std::string>& path);

 private:
  struct Watch;

  ChangeSink sink_;
  std::shared_ptr<DebounceClock> clock_;
  std::mutex mutex_;
  std::unique_ptr<Watch> current_;
};

}  // namespace tarnbeck::infra
