// The reference listing on a repository with many references, against the same four git runs
// made from a shell in the same iteration.

#include <benchmark/benchmark.h>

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

// What repository_refs does past its argument check: the listing and its JSON text.
void BM_RepositoryRefs(benchmark::State& state) {
  const std::string& repo = refs_repo();
  double ours = 0;
  double git = 0;
  std::size_t bytes = 0;
  std::size_t refs = 0;
  for (auto _ : state) {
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
    state.SetIterationTime(seconds);
    ours += seconds;
    bytes = text.size();
    refs = listing->local.size() + listing->tags.size() + listing->stashes.size();
    for (const auto& group : listing->remotes) refs += group.branches.size();

    const ChildRun shell = run_child({"sh", "-c", kShellRuns, repo});
    if (shell.status != 0) {
      state.SkipWithError("the shell's git runs failed");
      return;
    }
    git += shell.seconds;
  }
  state.counters["ratio"] = ours / git;
  state.counters["git_ms"] = 1000 * git / static_cast<double>(state.iterations());
  state.counters["refs"] = static_cast<double>(refs);
  state.counters["json_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_RepositoryRefs)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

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
