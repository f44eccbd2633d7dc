#include "application/graph_service.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "infrastructure/history_walk.h"

namespace tarnbeck::application {

namespace {

// Each of the walk's reader threads allocates from a malloc arena of its own, and glibc hands
// the free top of such an arena back only once it exceeds the trim threshold, which otherwise
// climbs to twice the largest block ever freed (64 MiB at most): after a load every reader's
// arena kept about a megabyte resident that malloc_trim cannot reach. The trim threshold is
// fixed at its default so that this memory goes back as the walk's scratch is freed, and the
// mapping threshold where the moving one would settle, so that growing vectors keep reusing
// heap memory rather than mapping and faulting in fresh pages each time (that cost a load of
// 80 000 commits a seventh of its time).
void return_freed_arena_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
  });
}

}  // namespace

GraphService::GraphService()
    : prepared_(std::async(std::launch::async, infra::prepare_history_reading)) {}

GraphService::Loaded GraphService::load_graph(const std::string& path) {
  return_freed_arena_memory();
  // One opening serves both reads: each opening of some repositories costs the library memory
  // it never gives back.
  auto repository = infra::open_repository_checked(path);
  if (!repository) return std::unexpected(infra::error_from_git_failure(repository.error()));
  auto snapshot = infra::read_refs_snapshot(**repository);
  if (!snapshot) return std::unexpected(infra::error_from_git_failure(snapshot.error()));
  const std::uint64_t version = domain::graph_version(*snapshot);
  std::promise<Loaded> promise;
  {
    std::unique_lock lock(mutex_);
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& graph) {
      return graph->path == path && graph->version == version;
    });
    if (hit != cache_.end()) {
      auto graph = *hit;
      cache_.erase(hit);
      cache_.push_back(graph);
      return graph;
    }
    const auto running = std::find_if(walking_.begin(), walking_.end(), [&](const Walking& w) {
      return w.path == path && w.version == version;
    });
    if (running != walking_.end()) {
      auto result = running->result;
      lock.unlock();
      repository->reset();
      return result.get();
    }
    walking_.push_back({path, version, promise.get_future().share()});
  }
  // Whatever way this walk ends, its waiters get the same outcome and the next caller walks anew.
  const auto forget = [&] {
    std::erase_if(walking_, [&](const Walking& w) { return w.path == path && w.version == version; });
  };
  const auto settle = [&](Loaded outcome, const std::shared_ptr<const domain::CommitGraph>& cached) {
    std::vector<std::shared_ptr<const domain::CommitGraph>> dropped;
    {
      std::lock_guard lock(mutex_);
      forget();
      if (cached) {
        for (auto it = cache_.begin(); it != cache_.end();) {
          if ((*it)->path == path) {
            dropped.push_back(std::move(*it));
            it = cache_.erase(it);
          } else {
            ++it;
          }
        }
        cache_.push_back(cached);
        if (cache_.size() > kCapacity) {
          dropped.push_back(std::move(cache_.front()));
          cache_.erase(cache_.begin());
        }
      }
    }
    promise.set_value(outcome);
    return dropped;
  };

  std::shared_ptr<const domain::CommitGraph> graph;
  try {
    std::vector<domain::ObjectId> tips;
    tips.reserve(snapshot->refs.size());
    for (const domain::GraphRef& ref : snapshot->refs) tips.push_back(ref.target);
    auto walked = infra::walk_commits(**repository, tips, snapshot->head);
    repository->reset();
    if (!walked) {
      Loaded failed = std::unexpected(infra::error_from_git_failure(walked.error()));
      settle(failed, nullptr);
      return failed;
    }
    graph = domain::build_commit_graph(path, std::move(*snapshot), std::move(*walked), version,
                                       std::min(infra::usable_cpus(), 8u));
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      forget();
    }
    promise.set_exception(std::current_exception());
    throw;
  }

  // Dropped graphs are released after the lock: freeing a large history takes a while.
  auto dropped = settle(graph, graph);
  // The walk's scratch (its slots, what the readers allocated) and any replaced graph are freed
  // by now, but free chunks inside the main heap would stay resident: hand them back.
  dropped.clear();
  malloc_trim(0);
  return graph;
}

std::shared_ptr<const domain::CommitGraph> GraphService::find_cached_graph(
    const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& graph : cache_) {
    if (graph->path == path) return graph;
  }
  return nullptr;
}

}  // namespace tarnbeck::application
