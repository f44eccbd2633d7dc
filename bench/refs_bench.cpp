// The reference listing on a repository with many references, against the same four git runs
// made from a shell in the same iteration.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_error.h"
#include "domain/repository_refs.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_refs.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {

std::size_t refs_repo_commits() {
  const char* value = std::getenv("TARNBECK_BENCH_REFS_COMMITS");
  return value ? std::stoul(value) : 20'000;
}

// Generated once next to the graph repositories: see make_synthetic_repo.py --many-refs.
const std::string& refs_repo() {
  static const std::string repo = [] {
    const std::filesystem::path folder = cache_folder();
    std::filesystem::create_directories(folder);
    const std::filesystem::path path =
        folder / ("synthetic-refs-" + std::to_string(refs_repo_commits()));
    if (!std::filesystem::exists(path)) {
      const auto script = std::filesystem::path(__FILE__).parent_path() / "make_synthetic_repo.py";
      run_or_throw({"python3", script.string(), path.string(), std::to_string(refs_repo_commits()),
                    "--many-refs"});
    }
    return path.string();
  }();
  return repo;
}

// The listing's four runs with the environment our runner gives git.
constexpr const char* kShellRuns =
    "export LC_ALL=C LANGUAGE=C GIT_OPTIONAL_LOCKS=0 GIT_TERMINAL_PROMPT=0; "
    "g() { git -c core.fsmonitor=false -C \"$0\" \"$@\" >/dev/null; }; "
    "g for-each-ref '--format=%(refname)%00%(objectname)%00%(symref)%00%(upstream:short)%00"
    "%(upstream:track,nobracket)%00%(HEAD)' refs/heads refs/remotes && "
    "g remote && "
    "g for-each-ref --sort=-creatordate '--format=%(refname:strip=2)%00%(objectname)%00"
    "%(*objectname)' refs/tags && "
    "g stash list --no-show-signature --encoding=UTF-8 '--format=%H%x00%ct%x00%gs'";

// CPU seconds of this process and of every child it has waited for: git's work on a shared
// machine shows less noise there than in wall time.
double cpu_seconds() {
  const auto total = [](int who) {
    struct rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

// What repository_refs does past its argument check: the listing and its JSON text.
void BM_RepositoryRefs(benchmark::State& state) {
  const std::string& repo = refs_repo();
  double ours = 0;
  double git = 0;
  double ours_cpu = 0;
  double git_cpu = 0;
  double ours_best = 1e9;
  double git_best = 1e9;
  std::size_t bytes = 0;
  std::size_t refs = 0;
  // One untimed round of each first, so neither side pays for cold caches.
  (void)infra::list_references(repo);
  (void)run_child({"sh", "-c", kShellRuns, repo});
  bool shell_first = false;
  for (auto _ : state) {
    const auto run_shell = [&] {
      const double cpu = cpu_seconds();
      const ChildRun shell = run_child({"sh", "-c", kShellRuns, repo});
      git_cpu += cpu_seconds() - cpu;
      git += shell.seconds;
      git_best = std::min(git_best, shell.seconds);
      return shell.status == 0;
    };
    // Alternating the order spreads the machine's other load over both sides.
    if (shell_first && !run_shell()) {
      state.SkipWithError("the shell's git runs failed");
      return;
    }
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto listing = infra::list_references(repo);
    if (!listing) {
      state.SkipWithError(listing.error().text().c_str());
      return;
    }
    const std::string text = app::write_json(domain::to_repository_refs_dto(*listing));
    benchmark::DoNotOptimize(text.data());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours_cpu += cpu_seconds() - cpu;
    state.SetIterationTime(seconds);
    ours += seconds;
    ours_best = std::min(ours_best, seconds);
    bytes = text.size();
    refs = listing->local.size() + listing->tags.size() + listing->stashes.size();
    for (const auto& group : listing->remotes) refs += group.branches.size();
    if (!shell_first && !run_shell()) {
      state.SkipWithError("the shell's git runs failed");
      return;
    }
    shell_first = !shell_first;
  }
  state.counters["ratio"] = ours / git;
  state.counters["cpu_ratio"] = ours_cpu / git_cpu;
  // The fastest round of each side: the least disturbed by other load.
  state.counters["best_ratio"] = ours_best / git_best;
  state.counters["git_ms"] = 1000 * git / static_cast<double>(state.iterations());
  state.counters["refs"] = static_cast<double>(refs);
  state.counters["json_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_RepositoryRefs)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The readers and the grouping alone, on the same output, without git.
void BM_RepositoryRefs_ParseOnly(benchmark::State& state) {
  const std::string& repo = refs_repo();
  const auto branches = infra::run_git(
      repo, {"for-each-ref",
             "--format=%(refname)%00%(objectname)%00%(symref)%00%(upstream:short)%00"
             "%(upstream:track,nobracket)%00%(HEAD)",
             "refs/heads", "refs/remotes"});
  const auto remotes = infra::run_git(repo, {"remote"});
  const auto tags = infra::run_git(
      repo, {"for-each-ref", "--sort=-creatordate",
             "--format=%(refname:strip=2)%00%(objectname)%00%(*objectname)", "refs/tags"});
  if (!branches || !remotes || !tags) {
    state.SkipWithError("git failed");
    return;
  }
  for (auto _ : state) {
    domain::BranchListing listing = domain::parse_branch_listing(*branches);
    const auto names = domain::parse_remote_names(*remotes);
    domain::RefListing refs;
    refs.local = std::move(listing.local);
    refs.remotes = domain::group_remote_branches(names, std::move(listing.remote));
    refs.tags = domain::parse_tag_listing(*tags);
    const std::string text = app::write_json(domain::to_repository_refs_dto(refs));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_RepositoryRefs_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbeck::bench
