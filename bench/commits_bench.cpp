// The commit inspection commands against the git runs they stand for, in the same run.
//
// BM_CommitDetails100000: commit_details of the first commit of the 100 000-file tree (every
// file added: read_commit_details and the JSON answer) against the three git runs it makes (the
// header, the name-status and the numstat lists), started as processes of their own.
// BM_FileBlame5000: file_blame of a file changed by each of 5 000 commits (the capped blame run,
// its parse and the JSON answer) against `git blame --porcelain` of the same file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commits.h"
#include "domain/checks.h"
#include "infrastructure/git_commits.h"
#include "infrastructure/git_diff.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {


std::string first_line(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-C", path};
  full.insert(full.end(), args.begin(), args.end());
  auto output = infra::run_git(std::nullopt, full);
  if (!output) throw std::runtime_error(output.error().text());
  return output->substr(0, output->find('\n'));
}

std::vector<std::string> git_in(const std::string& path, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-C", path};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void BM_CommitDetails100000(benchmark::State& state) {
  same_git_settings();
  const std::string path = generated_repo("working-tree-100000", {"make_working_tree.py"});
  const std::string root = first_line(path, {"rev-list", "--max-parents=0", "HEAD"});
  const domain::ObjectId id = *domain::parse_commit_id(root);
  std::vector<std::vector<std::string>> runs = {
      git_in(path, {"log", "-1", "--no-show-signature", "--encoding=UTF-8",
                    "--format=%P%x00%an%x00%ae%x00%at%x00%cn%x00%ce%x00%ct%x00%s%x00%b", root})};
  for (const char* mode : {"--name-status", "--numstat"}) {
    std::vector<std::string> args = {"diff-tree", "-r", "-z", mode};
    args.insert(args.end(), infra::kCommonDiffOptions.begin(), infra::kCommonDiffOptions.end());
    args.insert(args.end(), {"--root", "--no-commit-id", root});
    runs.push_back(git_in(path, args));
  }
  (void)infra::read_commit_details(path, id);  // warm the caches of both sides
  double ours = 0, git = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto details = infra::read_commit_details(path, id);
    if (!details) {
      state.SkipWithError(details.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(app::commands::commit_details_dto(*details).dump());
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    ours += elapsed;
    total = details->total_files;

    for (const auto& run : runs) {
      const ChildRun reference = run_child(run);
      if (reference.status != 0) {
        state.SkipWithError("git failed");
        return;
      }
      git += reference.seconds;
    }
  }
  state.counters["ratio"] = ours / git;
  state.counters["git_ms"] = 1000 * git / static_cast<double>(state.iterations());
  state.counters["total_files"] = static_cast<double>(total);
}
BENCHMARK(BM_CommitDetails100000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FileBlame5000(benchmark::State& state) {
  same_git_settings();
  const std::string path = generated_repo("blame-5000", {"make_blame_repo.py", "--commits", "5000"});
  const std::vector<std::string> reference_run =
      git_in(path, {"--literal-pathspecs", "blame", "--porcelain", "--no-textconv",
                    "--encoding=UTF-8", "--", "src/blamed.txt"});
  (void)infra::read_blame(path, std::nullopt, "src/blamed.txt");
  double ours = 0, git = 0, parse = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto blame = infra::read_blame(path, std::nullopt, "src/blamed.txt");
    if (!blame || blame->kind != infra::BlameKind::lines) {
      state.SkipWithError("blame failed");
      return;
    }
    lines = blame->lines.size();
    benchmark::DoNotOptimize(app::commands::blame_dto(std::move(*blame)).dump());
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    ours += elapsed;

    const ChildRun reference = run_child(reference_run);
    if (reference.status != 0) {
      state.SkipWithError("git blame failed");
      return;
    }
    git += reference.seconds;

    // The share of reading the porcelain text and writing the answer, apart from git's run.
    const auto porcelain = infra::run_git_capped(path, {reference_run.begin() + 5, reference_run.end()},
                                                 infra::kFullOutputLimit);
    const auto parse_start = std::chrono::steady_clock::now();
    infra::BlameResult parsed{infra::BlameKind::lines, infra::parse_blame(porcelain->bytes)};
    benchmark::DoNotOptimize(app::commands::blame_dto(std::move(parsed)).dump());
    parse += seconds_since(parse_start);
  }
  state.counters["ratio"] = ours / git;
  state.counters["git_ms"] = 1000 * git / static_cast<double>(state.iterations());
  state.counters["parse_json_ms"] = 1000 * parse / static_cast<double>(state.iterations());
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_FileBlame5000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbeck::bench
