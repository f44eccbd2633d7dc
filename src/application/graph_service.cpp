#include "application/graph_service.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "infrastructure/history_walk.h"

namespace tarnbeck::application {

std::expected<std::shared_ptr<const domain::CommitGraph>, domain::ErrorKind>
GraphService::load_graph(const std::string& path) {
  // One opening serves both reads: each opening of some repositories costs the library memory
  // it never gives back.
  auto repository = infra::open_repository_checked(path);
  if (!repository) return std::unexpected(infra::error_from_git_failure(repository.error()));
  auto snapshot = infra::read_refs_snapshot(**repository);
  if (!snapshot) return std::unexpected(infra::error_from_git_failure(snapshot.error()));
  const std::uint64_t version = domain::graph_version(*snapshot);
  {
    std::lock_guard lock(mutex_);
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& graph) {
      return graph->path == path && graph->version == version;
    });
    if (hit != cache_.end()) {
      auto graph = *hit;
      cache_.erase(hit);
      cache_.push_back(graph);
      return graph;
    }
  }

  std::vector<domain::ObjectId> tips;
  tips.reserve(snapshot->refs.size());
  for (const domain::GraphRef& ref : snapshot->refs) tips.push_back(ref.target);
  auto walked = infra::walk_commits(**repository, tips, snapshot->head);
  repository->reset();
  if (!walked) return std::unexpected(infra::error_from_git_failure(walked.error()));
  auto graph = domain::build_commit_graph(path, std::move(*snapshot), std::move(*walked), version,
                                          std::min(infra::usable_cpus(), 8u));

  // Dropped graphs are released after the lock: freeing a large history takes a while.
  std::vector<std::shared_ptr<const domain::CommitGraph>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      if ((*it)->path == path) {
        dropped.push_back(std::move(*it));
        it = cache_.erase(it);
      } else {
        ++it;
      }
    }
    cache_.push_back(graph);
    if (cache_.size() > kCapacity) {
      dropped.push_back(std::move(cache_.front()));
      cache_.erase(cache_.begin());
    }
  }
  // The walk's scratch (its slots, the readers' arenas in their own heaps) and any replaced graph
  // are freed by now but would stay resident: hand them back for the rest of the session.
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
