// The working-tree commands against git on the same large tree, in the same run.
//
// BM_WorkingChanges: working_changes (status, the unstaged side's line counts, parse and JSON)
// on 100 000 tracked files in 5 000 folders with 100 modified and 1 000 untracked files, against
// `git status --porcelain=v2 -z --untracked-files=all --find-renames`; the parts are timed apart.
// BM_ApplyLines10MiB: apply_lines staging every line of a 10 MiB diff (the diff read again, its
// fingerprint checked, the patch built and applied), against `git diff` of the file and `git
// apply --cached` of the same patch read from a file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands/working_tree.h"
#include "domain/checks.h"
#include "domain/text.h"
#include "domain/working_tree.h"
#include "infrastructure/git_working_tree.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {

namespace fs = std::filesystem;

const std::string& large_working_tree() {
  static const std::string path = generated_repo("working-tree-100000", {"make_working_tree.py"});
  return path;
}

void BM_WorkingChanges(benchmark::State& state) {
  same_git_settings();
  const std::string& path = large_working_tree();
  const std::vector<std::string> git_status = {
      "git", "-c", "core.fsmonitor=false", "-C", path, "status", "--porcelain=v2", "-z",
      "--untracked-files=all", "--find-renames"};
  // As the program reads it again and again: warm caches on both sides, and the sides to count
  // known from the reading before.
  application::CountedSides counted;
  (void)app::commands::read_working_changes(path, counted);
  double ours = 0, git = 0, status = 0, numstat = 0, parse = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto changes = app::commands::read_working_changes(path, counted);
    if (!changes) {
      state.SkipWithError(changes.error().text().c_str());
      return;
    }
    const std::string json = app::commands::working_changes_dto(*changes).dump();
    const double elapsed = seconds_since(start);
    benchmark::DoNotOptimize(json);
    state.SetIterationTime(elapsed);
    ours += elapsed;
    entries = changes->total_staged + changes->total_unstaged;

    const ChildRun reference = run_child(git_status);
    if (reference.status != 0) {
      state.SkipWithError("git status failed");
      return;
    }
    git += reference.seconds;

    start = std::chrono::steady_clock::now();
    auto output = infra::run_git_submodule_fallback(path, infra::status_arguments());
    status += seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto counts = infra::working_tree_numstat(path, infra::DiffSide::unstaged);
    numstat += seconds_since(start);
    if (!output || !counts) {
      state.SkipWithError("git failed");
      return;
    }
    start = std::chrono::steady_clock::now();
    infra::StatusChanges sides = infra::parse_status_records(*output);
    infra::attach_line_counts(sides.unstaged, *counts);
    app::commands::WorkingChanges parsed{std::move(sides.staged), std::move(sides.unstaged), 0, 0};
    benchmark::DoNotOptimize(app::commands::working_changes_dto(parsed).dump());
    parse += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / git;
  state.counters["git_ms"] = 1000 * git / n;
  state.counters["status_ms"] = 1000 * status / n;
  state.counters["numstat_ms"] = 1000 * numstat / n;
  state.counters["parse_json_ms"] = 1000 * parse / n;
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WorkingChanges)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A committed file of ten lines followed, in the working tree, by enough new lines for a 10 MiB
// diff.
struct LargeDiff {
  std::string path;
  std::string patch_file;
  std::vector<domain::LineRefDto> lines;
  std::string patch;
};

const LargeDiff& large_diff() {
  static const LargeDiff diff = [] {
    const fs::path folder = cache_folder() / "apply-lines-10MiB";
    const std::string path = folder.string();
    if (!fs::exists(folder / "big.txt")) {
      fs::remove_all(folder);
      run_or_throw({"git", "init", "-q", "-b", "main", path});
      std::ofstream base(folder / "big.txt", std::ios::binary);
      for (int i = 1; i <= 10; ++i) base << "base line " << i << "\n";
      base.close();
      run_or_throw({"git", "-C", path, "add", "big.txt"});
      run_or_throw({"git", "-C", path, "-c", "user.name=Bench", "-c", "user.email=bench@example.com",
                    "commit", "-q", "-m", "base"});
      std::ofstream grown(folder / "big.txt", std::ios::binary | std::ios::app);
      for (int i = 0; i < 240'000; ++i) {
        grown << "appended line " << i << " with some text to read\n";
      }
    }
    // A run stopped half-way leaves the lines staged.
    run_or_throw({"git", "-C", path, "read-tree", "HEAD"});
    LargeDiff result;
    result.path = path;
    const auto read = infra::working_tree_file_diff(path, infra::DiffSide::unstaged, "big.txt",
                                                    std::nullopt, infra::kFullOutputLimit);
    if (!read || !read->text || read->diff.hunks.empty()) throw std::runtime_error("no diff");
    for (std::uint32_t i = 0; i < read->diff.hunks[0].lines.size(); ++i) {
      if (read->diff.hunks[0].lines[i].kind == infra::DiffLineKind::added) result.lines.push_back({0, i});
    }
    result.patch = *domain::build_selection_patch(*read->text, result.lines, domain::LineActionDto::stage);
    result.patch_file = (folder.parent_path() / "apply-lines-10MiB.patch").string();
    std::ofstream(result.patch_file, std::ios::binary) << result.patch;
    return result;
  }();
  return diff;
}

void BM_ApplyLines10MiB(benchmark::State& state) {
  same_git_settings();
  const LargeDiff& diff = large_diff();
  const std::vector<std::string> reset = {"git", "-C", diff.path, "read-tree", "HEAD"};
  // The diff as apply_lines reads it again, printed to nowhere.
  std::vector<std::string> git_diff = {"git", "-c", "core.fsmonitor=false", "-C", diff.path,
                                       "--literal-pathspecs", "-c", "diff.suppressBlankEmpty=false",
                                       "diff", "-U3", "--src-prefix=a/", "--dst-prefix=b/"};
  git_diff.insert(git_diff.end(), infra::kCommonDiffOptions.begin(), infra::kCommonDiffOptions.end());
  git_diff.insert(git_diff.end(), {"--", "big.txt"});
  double ours = 0, git = 0, git_apply = 0, read = 0, patch = 0, apply = 0;
  for (auto _ : state) {
    run_or_throw(reset);
    // What working_diff handed the interface before the user chose the lines.
    const auto shown = infra::working_tree_file_diff(diff.path, infra::DiffSide::unstaged, "big.txt",
                                                     std::nullopt, infra::kFullOutputLimit);
    const std::string fingerprint = domain::stable_hash(*shown->text);

    auto start = std::chrono::steady_clock::now();
    auto applied = app::commands::apply_selected_lines(diff.path, "big.txt",
                                                       domain::LineActionDto::stage, diff.lines,
                                                       fingerprint);
    const double elapsed = seconds_since(start);
    if (!applied) {
      state.SkipWithError(applied.error().text().c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    ours += elapsed;

    run_or_throw(reset);
    const ChildRun printed = run_child(git_diff);
    const ChildRun reference =
        run_child({"git", "-C", diff.path, "apply", "--whitespace=nowarn", "--cached", diff.patch_file});
    if (printed.status != 0 || reference.status != 0) {
      state.SkipWithError("git diff or git apply failed");
      return;
    }
    git += printed.seconds + reference.seconds;
    git_apply += reference.seconds;

    // The parts of ours apart: the diff read again with its fingerprint, the patch, the apply.
    run_or_throw(reset);
    start = std::chrono::steady_clock::now();
    domain::StableHash hash;
    const auto again = infra::working_tree_file_diff_bytes(
        diff.path, infra::DiffSide::unstaged, "big.txt", std::nullopt, infra::kFullOutputLimit,
        [&hash](std::string_view piece) { hash.write(piece); });
    if (!again || again->too_large || !domain::is_valid_utf8(again->bytes) ||
        hash.finish() != fingerprint) {
      state.SkipWithError("diff changed");
      return;
    }
    read += seconds_since(start);
    start = std::chrono::steady_clock::now();
    const auto built = domain::build_selection_patch(again->bytes, diff.lines, domain::LineActionDto::stage);
    patch += seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (!built || !infra::git_apply_patch(diff.path, *built, domain::LineActionDto::stage)) {
      state.SkipWithError("apply failed");
      return;
    }
    apply += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / git;
  state.counters["apply_only_ratio"] = ours / git_apply;
  state.counters["git_ms"] = 1000 * git / n;
  state.counters["git_apply_ms"] = 1000 * git_apply / n;
  state.counters["read_hash_ms"] = 1000 * read / n;
  state.counters["patch_ms"] = 1000 * patch / n;
  state.counters["apply_ms"] = 1000 * apply / n;
  state.counters["patch_MiB"] = static_cast<double>(diff.patch.size()) / (1024 * 1024);
}
BENCHMARK(BM_ApplyLines10MiB)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbeck::bench
