#pragma once
// The long-lived services of the working tree, commits, references, history and remotes. Most
// hold nothing: every command reads the repository afresh through git.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnbeck::application {

struct CommitService {};

// Which sides' line counts the last reading of each repository's changes needed. The next
// reading starts those counts alongside its status instead of after it: a tree read again and
// again for the same few changes then pays for one pass over the files, not two in a row.
class CountedSides {
 public:
  struct Sides {
    bool staged = false;
    bool unstaged = false;
  };
  Sides last(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = sides_.find(path);
    return found == sides_.end() ? Sides{} : found->second;
  }
  void record(const std::string& path, Sides sides) {
    std::lock_guard lock(mutex_);
    sides_[path] = sides;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Sides> sides_;
};

struct WorkingTreeService {
  // The configuration file the identity commands read and write; none means git's global one.
  std::optional<std::filesystem::path> config_file;
  CountedSides counted_sides;
};

struct ReferenceService {};
struct HistoryService {};
struct ExtrasService {};

// The running network operations, each with the cancel flag its git run polls.
class RemoteService {
 public:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  // Registers `operation_id`, replacing an entry of the same id, and answers its flag.
  CancelFlag register_operation(const std::string& operation_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    operations_[operation_id] = flag;
    return flag;
  }

  // Removes the entry of `operation_id`, whoever registered it, and answers its flag (none when
  // there was no entry).
  CancelFlag unregister_operation(const std::string& operation_id) {
    std::lock_guard lock(mutex_);
    auto node = operations_.extract(operation_id);
    return node ? std::move(node.mapped()) : nullptr;
  }

  // Asks the operation to stop; an id that is not running is ignored.
  void cancel(const std::string& operation_id) {
    std::lock_guard lock(mutex_);
    if (auto it = operations_.find(operation_id); it != operations_.end()) it->second->store(true);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, CancelFlag> operations_;
};

}  // namespace tarnbeck::application
