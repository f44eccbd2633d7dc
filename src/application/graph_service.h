#pragma once
// The commit graphs of the repositories the interface has open: at most four, least recently
// used first out. A graph is walked again only when the fingerprint of its references and HEAD
// changed.

#include <cstddef>
#include <expected>
#include <future>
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

  // Starts setting up the history reader on a thread of its own, so that the first load does
  // not wait for it.
  GraphService();

  using Loaded = std::expected<std::shared_ptr<const domain::CommitGraph>, domain::ErrorKind>;

  // The current graph of the repository at `path` (used byte for byte as the key): the cached
  // one when references and HEAD are unchanged, else a freshly walked one that replaces it.
  // Callers that ask while that walk is still running wait for it rather than walk again.
  [[nodiscard]] Loaded load_graph(const std::string& path);

  // Whatever graph is cached for `path`, without reading the repository; null when none.
  std::shared_ptr<const domain::CommitGraph> find_cached_graph(const std::string& path) const;

 private:
  // Guards only the list: never held while a repository is read, walked or laid out.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const domain::CommitGraph>> cache_;  // least recently used first
  // Walks in progress. A refresh during a slow first load used to start a second full walk of
  // the same history, and each one slowed the other on a busy machine.
  struct Walking {
    std::string path;
    std::uint64_t version;
    std::shared_future<Loaded> result;
  };
  std::vector<Walking> walking_;
  std::future<void> prepared_;  // waited for when the service goes
};

}  // namespace tarnbeck::application
