#include "infrastructure/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/text.h"
#include "infrastructure/git_cli.h"

namespace tarnbeck::infra {

namespace {

class SteadyDebounceClock final : public DebounceClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    // An open-ended wait_until overflows inside the library; wait without a deadline instead.
    if (deadline == time_point::max()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, deadline);
    }
  }
};

std::pair<std::string_view, std::string_view> split_first(std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {path, {}};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined;
  joined.reserve(base.size() + 1 + name.size());
  joined.append(base).append("/").append(name);
  return joined;
}

void report_to_stderr(std::string_view text) {
  // One insertion, so that lines of other threads do not interleave with it.
  std::cerr << ("surveillance des fichiers : " + std::string(text) + '\n') << std::flush;
}

constexpr std::string_view watch_limit_text =
    "limite des surveillances inotify atteinte (fs.inotify.max_user_watches)";

std::string watch_error_text(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return "dossier introuvable : " + path;
    case ENOTDIR: return "ce chemin n'est pas un dossier : " + path;
    case EACCES: return "accès refusé : " + path;
    case ENOSPC: return std::string(watch_limit_text);
    case EMFILE: return "limite des instances inotify atteinte (fs.inotify.max_user_instances)";
    default: return path + " : " + std::system_category().message(error);
  }
}

// Creations, removals, content changes and the closing of a written file. Metadata changes,
// reads and opens are never asked for.
constexpr std::uint32_t change_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                        IN_MOVE_SELF;

// One folder tree watched for the repository, and where its events land in the repository's
// own layout: the working tree itself (prefix ""), or the git folder of a linked worktree or a
// submodule that lives elsewhere (prefix ".git"). From the folder git shares between worktrees
// only the references count: its HEAD and index belong to another working tree.
struct WatchRoot {
  std::string path;
  std::string prefix;
  bool references_only = false;

  std::string layout_path(std::string_view relative) const {
    if (prefix.empty()) return std::string(relative);
    return relative.empty() ? prefix : join(prefix, relative);
  }
  bool watches(std::string_view relative) const {
    const std::string layout = layout_path(relative);
    if (!is_watched_folder(layout)) return false;
    return !references_only || relative.empty() || split_first(relative).first == "refs";
  }
  bool reports(std::string_view relative) const {
    if (!is_relevant_change(layout_path(relative))) return false;
    if (!references_only) return true;
    const auto first = split_first(relative).first;
    return first == "refs" || first == "packed-refs";
  }
};

// Recursive inotify watches of the repository's folder trees and their notification thread.
// Calls `on_change` for every event that passes the filter.
class FolderWatch {
 public:
  static std::expected<std::unique_ptr<FolderWatch>, std::string> open(
      std::vector<WatchRoot> roots, std::function<void()> on_change) {
    std::unique_ptr<FolderWatch> watch(new FolderWatch(std::move(roots), std::move(on_change)));
    const std::string& main_path = watch->roots_.front().path;
    watch->inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->inotify_fd_ < 0) return std::unexpected(watch_error_text(errno, main_path));
    watch->stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->stop_fd_ < 0) return std::unexpected(watch_error_text(errno, main_path));
    for (std::size_t root = 0; root < watch->roots_.size(); ++root) {
      auto added = watch->add_tree(root, "", false);
      if (!added && root == 0) return std::unexpected(added.error());
      if (!added) report_to_stderr("dossier git non surveillé : " + added.error());
    }
    try {
      watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return std::unexpected("impossible de démarrer le fil de surveillance");
    }
    return watch;
  }

  ~FolderWatch() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (inotify_fd_ >= 0) ::close(inotify_fd_);  // also drops every watch of the instance
  }

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  struct Folder {
    std::size_t root;
    std::string relative;  // to its root, "/"-separated; empty for the root itself
  };

  FolderWatch(std::vector<WatchRoot> roots, std::function<void()> on_change)
      : roots_(std::move(roots)), on_change_(std::move(on_change)) {}

  std::string absolute(std::size_t root, std::string_view relative) const {
    const std::string& base = roots_[root].path;
    return relative.empty() ? base : base + "/" + std::string(relative);
  }

  // Watches `start` and every folder below it that is worth watching. The watch is placed
  // before a folder is listed, so an entry made in between is either listed or reported. With
  // `report_contents`, entries found by the listing count as just created: they may have been
  // made before their folder was watched.
  std::expected<void, std::string> add_tree(std::size_t root, const std::string& start,
                                            bool report_contents) {
    const WatchRoot& where = roots_[root];
    bool found_relevant = false;
    std::vector<std::string> pending{start};
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      const std::string path = absolute(root, relative);
      // A root may be a symbolic link to the repository; links below it are not followed.
      const std::uint32_t flags = change_events | IN_ONLYDIR | IN_EXCL_UNLINK |
                                  (relative.empty() ? 0u : std::uint32_t{IN_DONT_FOLLOW});
      const int descriptor = inotify_add_watch(inotify_fd_, path.c_str(), flags);
      if (descriptor < 0) {
        const int error = errno;
        if (relative.empty() || error == ENOSPC) {
          return std::unexpected(watch_error_text(error, path));
        }
        continue;  // gone already, unreadable, or a link: nothing to watch there
      }
      folders_[descriptor] = Folder{root, relative};

      DIR* listing = ::opendir(path.c_str());
      if (listing == nullptr) continue;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = join(relative, name);
        if (report_contents && !found_relevant && where.reports(child)) found_relevant = true;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat status {};
          is_folder = ::lstat(absolute(root, child).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (is_folder && where.watches(child)) pending.push_back(std::move(child));
      }
      ::closedir(listing);
    }
    if (found_relevant) on_change_();
    return {};
  }

  // A folder moved away keeps its watches on the moved inodes; drop them so that its later
  // events are not reported under its old path.
  void forget_tree(std::size_t root, const std::string& relative) {
    const std::string prefix = relative + "/";
    for (auto it = folders_.begin(); it != folders_.end();) {
      const Folder& folder = it->second;
      if (folder.root == root && (folder.relative == relative || folder.relative.starts_with(prefix))) {
        inotify_rm_watch(inotify_fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // After the first listing, a folder that cannot be watched no longer fails the watch: the
  // rest keeps working and the loss is written out once.
  void add_later(std::size_t root, const std::string& relative, bool report_contents) {
    auto added = add_tree(root, relative, report_contents);
    if (!added && !loss_reported_) {
      loss_reported_ = true;
      report_to_stderr("des dossiers ne sont plus surveillés : " + added.error());
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost, folders created meanwhile among them: look again and refresh.
      report_to_stderr("file d'événements saturée, dossiers relus");
      for (std::size_t root = 0; root < roots_.size(); ++root) add_later(root, "", false);
      on_change_();
      return;
    }
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    const Folder folder = found->second;
    const WatchRoot& where = roots_[folder.root];
    const std::string relative = event.len > 0 ? join(folder.relative, event.name) : folder.relative;
    if (event.mask & IN_ISDIR) {
      if (event.mask & IN_MOVED_FROM) forget_tree(folder.root, relative);
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && where.watches(relative)) {
        add_later(folder.root, relative, true);
      }
    }
    if ((event.mask & change_events) && where.reports(relative)) on_change_();
  }

  void run() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    std::array<pollfd, 2> waits{pollfd{inotify_fd_, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
    while (true) {
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        report_to_stderr(std::string("attente interrompue : ") +
                         std::system_category().message(errno));
        return;
      }
      if (waits[1].revents != 0) return;
      while (true) {
        const ssize_t length = ::read(inotify_fd_, buffer.data(), buffer.size());
        if (length <= 0) break;  // EAGAIN: drained
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
          handle(*event);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
  }

  const std::vector<WatchRoot> roots_;  // the working tree first
  std::function<void()> on_change_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  // Touched by the opening thread, then only by the notification thread.
  std::unordered_map<int, Folder> folders_;
  bool loss_reported_ = false;
  std::thread thread_;
};

// The folder trees of the repository at `path`. A linked worktree's ".git" is a file naming
// its own git folder (inside the main repository's), and its references live in the folder the
// worktrees share; an ordinary repository keeps everything in its own ".git".
std::vector<WatchRoot> watch_roots(const std::string& path) {
  std::vector<WatchRoot> roots{WatchRoot{path, "", false}};
  struct stat status {};
  if (::lstat((path + "/.git").c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return roots;
  auto folders = run_git(path, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"});
  if (!folders) return roots;
  std::vector<std::string> lines;
  domain::for_each_line(*folders, [&](std::string_view line) { lines.emplace_back(line); });
  if (lines.size() != 2) return roots;
  roots.push_back(WatchRoot{lines[0], ".git", false});
  if (lines[1] != lines[0]) roots.push_back(WatchRoot{lines[1], ".git", true});
  return roots;
}

}  // namespace

std::shared_ptr<DebounceClock> steady_debounce_clock() {
  return std::make_shared<SteadyDebounceClock>();
}

bool is_relevant_change(std::string_view relative_path) {
  if (relative_path.empty()) return true;
  const auto [first, rest] = split_first(relative_path);
  if (first != ".git") return true;
  const auto [second, below] = split_first(rest);
  static constexpr std::array<std::string_view, 8> exact_names{
      "HEAD",        "index",        "MERGE_HEAD",   "packed-refs",
      "REVERT_HEAD", "rebase-merge", "rebase-apply", "CHERRY_PICK_HEAD"};
  if (std::ranges::find(exact_names, second) != exact_names.end()) return true;
  if (second == "refs") return !relative_path.ends_with(".lock");
  return false;
}

bool is_watched_folder(std::string_view relative_path) {
  const auto [first, rest] = split_first(relative_path);
  if (first != ".git" || rest.empty()) return true;
  const auto second = split_first(rest).first;
  return second == "refs" || second == "rebase-merge" || second == "rebase-apply";
}

ChangeDebouncer::ChangeDebouncer(ChangeSink sink, std::string path,
                                 std::shared_ptr<DebounceClock> clock)
    : sink_(std::move(sink)), path_(std::move(path)), clock_(std::move(clock)) {}

std::expected<std::unique_ptr<ChangeDebouncer>, std::string> ChangeDebouncer::start(
    ChangeSink sink, std::string path, std::shared_ptr<DebounceClock> clock) {
  std::unique_ptr<ChangeDebouncer> debouncer(
      new ChangeDebouncer(std::move(sink), std::move(path), std::move(clock)));
  try {
    debouncer->thread_ = std::thread([raw = debouncer.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return std::unexpected("impossible de démarrer le fil de regroupement des changements");
  }
  return debouncer;
}

ChangeDebouncer::~ChangeDebouncer() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChangeDebouncer::signal() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  wake_.notify_all();
}

void ChangeDebouncer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (pending_ == 0 && !closed_) {
      clock_->wait_until(lock, wake_, DebounceClock::time_point::max());
    }
    if (closed_) return;
    pending_ = 0;
    const auto first = clock_->now();
    const auto latest = first + longest_wait;
    auto deadline = std::min(first + quiet_period, latest);
    while (true) {
      if (closed_) return;  // a dropped watch loses the burst it was gathering
      if (pending_ > 0) {
        pending_ = 0;
        const auto now = clock_->now();
        if (now >= latest) break;
        deadline = std::min(now + quiet_period, latest);
        continue;
      }
      if (clock_->now() >= deadline) break;
      clock_->wait_until(lock, wake_, deadline);
    }
    // Signals that arrive while the sink runs wait in `pending_` and open the next burst.
    lock.unlock();
    try {
      sink_(path_);
    } catch (...) {
      // A report that cannot be delivered is dropped; the watch carries on.
    }
    lock.lock();
  }
}

struct RepositoryWatcher::Watch {
  std::string path;
  // Declared first so that it outlives the folder watch, whose thread signals it.
  std::unique_ptr<ChangeDebouncer> debouncer;
  std::unique_ptr<FolderWatch> folders;
};

RepositoryWatcher::RepositoryWatcher(ChangeSink sink, std::shared_ptr<DebounceClock> clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

RepositoryWatcher::~RepositoryWatcher() = default;

std::expected<void, std::string> RepositoryWatcher::start_watch(
    const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  if (path && current_ && current_->path == *path) return {};
  current_.reset();
  if (!path) return {};

  auto debouncer = ChangeDebouncer::start(sink_, *path, clock_);
  if (!debouncer) return std::unexpected(debouncer.error());
  auto folders = FolderWatch::open(watch_roots(*path), [raw = debouncer->get()] { raw->signal(); });
  if (!folders) return std::unexpected(folders.error());
  current_ = std::make_unique<Watch>(Watch{*path, std::move(*debouncer), std::move(*folders)});
  return {};
}

}  // namespace tarnbeck::infra
