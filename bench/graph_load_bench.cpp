// Loading a commit graph (references, walk, build, row order) against git producing the same
// facts with `git log --all --topo-order`, on the same synthetic repository in the same run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "application/graph_service.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak memory of a load in a process of its own, so nothing else is counted.
long load_peak_kib(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    application::GraphService service;
    _exit(service.load_graph(path).has_value() ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return status == 0 ? usage.ru_maxrss : -1;
}

void load_against_git_log(benchmark::State& state, const std::string& path) {
  const long our_peak = load_peak_kib(path);
  double ours = 0, git = 0;
  long git_peak = 0;
  std::size_t commits = 0, bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto service = std::make_unique<application::GraphService>();
    const auto graph = service->load_graph(path);
    const double elapsed = seconds_since(start);
    if (!graph) {
      state.SkipWithError(graph.error().text().c_str());
      return;
    }
    commits = (*graph)->commits.size();
    bytes = (*graph)->memory_bytes();
    state.SetIterationTime(elapsed);
    ours += elapsed;
    const ChildRun log =
        run_child({"git", "-C", path, "log", "--all", "--topo-order", "--format=%H %P %an %ct %s"});
    if (log.status != 0) {
      state.SkipWithError("git log failed");
      return;
    }
    git += log.seconds;
    git_peak = std::max(git_peak, log.peak_kib);
  }
  state.counters["ratio"] = ours / git;
  state.counters["git_ms"] = 1000 * git / static_cast<double>(state.iterations());
  state.counters["commits"] = static_cast<double>(commits);
  state.counters["bytes_per_commit"] = static_cast<double>(bytes) / static_cast<double>(commits);
  state.counters["peak_MiB"] = static_cast<double>(our_peak) / 1024;
  state.counters["git_peak_MiB"] = static_cast<double>(git_peak) / 1024;
}

void BM_LoadGraph_NoCommitGraph(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().plain);
}
void BM_LoadGraph_WithCommitGraph(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().with_commit_graph);
}
BENCHMARK(BM_LoadGraph_NoCommitGraph)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraph_WithCommitGraph)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reopening an unchanged repository: references, peeling, HEAD and version, then the hit.
void BM_LoadGraph_CacheHit(benchmark::State& state) {
  application::GraphService service;
  const auto first = service.load_graph(synthetic_repos().plain);
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    const auto again = service.load_graph(synthetic_repos().plain);
    if (!again || *again != *first) state.SkipWithError("not a cache hit");
  }
  state.counters["refs"] = static_cast<double>((*first)->refs.size());
}
BENCHMARK(BM_LoadGraph_CacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbeck::bench
