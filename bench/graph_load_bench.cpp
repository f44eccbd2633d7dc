// Loading a commit graph (references, walk, build, row order) against git producing the same
// facts with `git log --topo-order` over the same references, on the same synthetic repository in
// the same run: on the machine as it is, with every core kept busy, and confined to one core.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "application/graph_service.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

struct LoadMemory {
  long peak_kib = -1;
  long held_bytes = -1;  // resident growth over a process that loaded a one-commit repository
};

// Measured in a process of its own, so nothing else is counted.
LoadMemory load_memory(const std::string& path) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const std::string& small = one_commit_repo();
  const pid_t pid = fork();
  if (pid == 0) {
    application::GraphService service;
    bool loaded = service.load_graph(small).has_value();
    const long before = resident_bytes();
    loaded = loaded && service.load_graph(path).has_value();
    const long held = resident_bytes() - before;
    if (write(pipe_ends[1], &held, sizeof held) != sizeof held) loaded = false;
    _exit(loaded ? 0 : 1);
  }
  close(pipe_ends[1]);
  LoadMemory memory;
  if (read(pipe_ends[0], &memory.held_bytes, sizeof memory.held_bytes) != sizeof(long))
    memory.held_bytes = -1;
  close(pipe_ends[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (status == 0) memory.peak_kib = usage.ru_maxrss;
  return memory;
}

// One spinning process per core, at normal priority, for the lifetime of this object.
class BackgroundLoad {
 public:
  BackgroundLoad() {
    for (unsigned k = 0; k < std::thread::hardware_concurrency(); ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (unsigned long spin = 0;; ++spin) benchmark::DoNotOptimize(spin);
      }
      children_.push_back(pid);
    }
  }
  ~BackgroundLoad() {
    for (const pid_t pid : children_) kill(pid, SIGKILL);
    for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

// This process (and what it starts) confined to the first `count` CPUs it may use.
class CpuConfinement {
 public:
  explicit CpuConfinement(unsigned count) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &set), ++taken;
    }
    sched_setaffinity(0, sizeof set, &set);
  }
  ~CpuConfinement() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// A cold load with a fresh service; its seconds, or a negative value on failure.
double cold_load_seconds(const std::string& path, std::size_t* commits = nullptr,
                         std::size_t* bytes = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto service = std::make_unique<application::GraphService>();
  const auto graph = service->load_graph(path);
  const double elapsed = seconds_since(start);
  if (!graph) return -1;
  if (commits) *commits = (*graph)->commits.size();
  if (bytes) *bytes = (*graph)->memory_bytes();
  return elapsed;
}

// Like for like: the references the graph shows, not every reference there is.
ChildRun git_log(const std::string& path) {
  return run_child({"git", "-C", path, "log", "--branches", "--tags", "--remotes", "HEAD",
                    "--topo-order", "--format=%H %P %an %ct %s"});
}

enum class Load { as_is, busy, one_core };

void load_against_git_log(benchmark::State& state, const std::string& path, Load load) {
  const LoadMemory memory = load_memory(path);
  double ours = 0, git = 0;
  long git_peak = 0;
  std::size_t commits = 0, bytes = 0;
  std::optional<BackgroundLoad> background;
  std::optional<CpuConfinement> confined;
  if (load == Load::busy) background.emplace();
  if (load == Load::one_core) confined.emplace(1);
  for (auto _ : state) {
    const double elapsed = cold_load_seconds(path, &commits, &bytes);
    if (elapsed < 0) {
      state.SkipWithError("load failed");
      return;
    }
    state.SetIterationTime(elapsed);
    ours += elapsed;
    const ChildRun log = git_log(path);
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
  state.counters["peak_MiB"] = static_cast<double>(memory.peak_kib) / 1024;
  state.counters["held_bytes_per_commit"] =
      static_cast<double>(memory.held_bytes) / static_cast<double>(commits);
  state.counters["git_peak_MiB"] = static_cast<double>(git_peak) / 1024;
}

void BM_LoadGraph_NoCommitGraph(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().plain, Load::as_is);
}
void BM_LoadGraph_WithCommitGraph(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().with_commit_graph, Load::as_is);
}
void BM_LoadGraph_LongTexts(benchmark::State& state) {
  load_against_git_log(state, long_texts_repo(), Load::as_is);
}
void BM_LoadGraph_BusyMachine(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().plain, Load::busy);
}
void BM_LoadGraph_OneCore(benchmark::State& state) {
  load_against_git_log(state, synthetic_repos().plain, Load::one_core);
}
BENCHMARK(BM_LoadGraph_NoCommitGraph)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraph_WithCommitGraph)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraph_LongTexts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraph_BusyMachine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraph_OneCore)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A cold load on the first N cores against the same load on one core, in the same iteration.
void BM_LoadGraph_Cores(benchmark::State& state) {
  const auto cores = static_cast<unsigned>(state.range(0));
  double one = 0, many = 0;
  for (auto _ : state) {
    double elapsed;
    {
      const CpuConfinement confined(1);
      one += cold_load_seconds(synthetic_repos().plain);
    }
    {
      const CpuConfinement confined(cores);
      elapsed = cold_load_seconds(synthetic_repos().plain);
    }
    if (elapsed < 0) {
      state.SkipWithError("load failed");
      return;
    }
    many += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["speedup"] = one / many;
}
BENCHMARK(BM_LoadGraph_Cores)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)
    ->Iterations(2)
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
