#pragma once
// The commit graphs of the repositories the interface has open: at most four, least recently
// used first out. A graph is walked again only when the fingerprint of its references and HEAD
// changed.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/error_kind.h"
#include "domain/graph.h"

namespace tarnbeck::application {

class GraphService {
 public:
  static constexpr std::size_t kCapacity = 4;

  // The current graph of the repository at `path` (used byte for byte as the key): the cached
  // one when references and HEAD are unchanged, else a freshly walked one that replaces it.
  [[nodiscard]] std::expected<std::shared_ptr<const domain::CommitGraph>, domain::ErrorKind>
  load_graph(const std::string& path);

  // Whatever graph is cached for `path`, without reading the repository; null when none.
  std::shared_ptr<const domain::CommitGraph> find_cached_graph(const std::string& path) const;

 private:
  // Guards only the list: never held while a repository is read, walked or laid out.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const domain::CommitGraph>> cache_;  // least recently used first
};

}  // namespace tarnbeck::application
