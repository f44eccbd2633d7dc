// Laying out, paging and searching the commit graph of the synthetic repository.

#include <benchmark/benchmark.h>

#include <memory>

#include "application/graph_service.h"
#include "domain/graph_layout.h"
#include "domain/graph_rows.h"
#include "synthetic_repo.h"

namespace tarnbeck::bench {
namespace {

// Each call uses a service of its own, so the graph comes from a cold load and carries no texts
// folded by an earlier search. The shared pointer keeps the graph alive once the service is gone;
// a failed load gives null.
std::shared_ptr<const domain::CommitGraph> fresh_graph(const std::string& path) {
  application::GraphService service;
  auto graph = service.load_graph(path);
  return graph ? *graph : nullptr;
}
std::shared_ptr<const domain::CommitGraph> fresh_graph() {
  return fresh_graph(synthetic_repos().plain);
}

// Loaded on the first call and kept until the process ends. The benchmarks reach it through
// all_view before their loops start, so the load is not timed.
const domain::CommitGraph& shared_graph() {
  static const auto graph = fresh_graph();
  return *graph;
}

// Its rows refer to commits of shared_graph, so the two must be passed together.
const domain::GraphView& all_view() {
  static const auto view = *domain::graph_view(shared_graph(), domain::GraphMode::all());
  return *view;
}

// Times the layout alone: every iteration lays out a newly loaded graph, with the clock stopped
// while it is loaded and released.
void first_layout(benchmark::State& state, const domain::GraphMode& mode,
                  const std::string& path = synthetic_repos().plain) {
  std::size_t rows = 0, bytes = 0, lanes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = fresh_graph(path);
    state.ResumeTiming();
    const auto view = domain::graph_view(*graph, mode);
    if (!view) {
      state.SkipWithError("no view");
      return;
    }
    rows = (*view)->row_count();
    bytes = (*view)->memory_bytes();
    lanes = (*view)->lane_count();
    state.PauseTiming();
    // Dropped here because at the end of the scope the clock would be running again.
    graph.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows);
  state.counters["lanes"] = static_cast<double>(lanes);
}

void BM_Layout_All(benchmark::State& state) { first_layout(state, domain::GraphMode::all()); }
void BM_Layout_BranchMain(benchmark::State& state) {
  first_layout(state, domain::GraphMode::of_branch("main"));
}
// The history has as many commits as the one in BM_Layout_All, so the gap between the two shows
// the cost of many open lanes.
void BM_Layout_All_Wide(benchmark::State& state) {
  first_layout(state, domain::GraphMode::all(), wide_synthetic_repo());
}
// The count is fixed because paused time does not count towards the library's minimum time: left
// to choose, it could ask for many more slow loads.
BENCHMARK(BM_Layout_All)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_All_Wide)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_BranchMain)->Iterations(3)->Unit(benchmark::kMillisecond);

// One page of 128 rows as the command answers it (JSON text). The argument is where it starts, in
// thousandths of the history.
void BM_Page128(benchmark::State& state) {
  const domain::GraphView& view = all_view();
  const std::uint64_t rows = view.row_count();
  // The cap keeps the last page full: with 1 000 000 rows, argument 500 starts at 500 000, while
  // 1000 gives 1 000 000 and is cut to 999 872. The subtraction is unsigned, so the view needs at
  // least 128 rows.
  const std::uint64_t offset =
      std::min(rows - 128, rows * static_cast<std::uint64_t>(state.range(0)) / 1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(domain::graph_rows_page(shared_graph(), view, offset, 128));
  }
  state.counters["offset"] = static_cast<double>(offset);
}
BENCHMARK(BM_Page128)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Page128_Wide(benchmark::State& state) {
  // Static, since the function is entered again for each argument and each trial of the iteration
  // count.
  static const auto graph = fresh_graph(wide_synthetic_repo());
  static const auto view = *domain::graph_view(*graph, domain::GraphMode::all());
  const std::uint64_t rows = view->row_count();
  const std::uint64_t offset =
      std::min(rows - 128, rows * static_cast<std::uint64_t>(state.range(0)) / 1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(domain::graph_rows_page(*graph, *view, offset, 128));
  }
  state.counters["lanes"] = static_cast<double>(view->lane_count());
}
BENCHMARK(BM_Page128_Wide)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

void search(benchmark::State& state, std::string_view query) {
  const domain::GraphView& view = all_view();
  domain::commit_search_match(shared_graph(), view, query);  // folds texts once per graph
  std::uint64_t total = 0;
  for (auto _ : state) total = domain::commit_search_match(shared_graph(), view, query).total;
  state.counters["matches"] = static_cast<double>(total);
}
// The first search of a graph also folds the case of its non-ASCII texts.
void BM_Search_FirstOfAGraph(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = fresh_graph();
    // Laid out while the clock is stopped, leaving only the search and its folding in the measured
    // part.
    const auto view = *domain::graph_view(*graph, domain::GraphMode::all());
    state.ResumeTiming();
    benchmark::DoNotOptimize(domain::commit_search_match(*graph, *view, "fix"));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Search_FirstOfAGraph)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Search_Often(benchmark::State& state) { search(state, "fix"); }
void BM_Search_Never(benchmark::State& state) { search(state, "zzqqxx"); }
void BM_Search_TwoTerms(benchmark::State& state) { search(state, "sombre RAP"); }
BENCHMARK(BM_Search_Often)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Never)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_TwoTerms)->Unit(benchmark::kMillisecond);

void BM_Locate_Root(benchmark::State& state) {
  const domain::GraphView& view = all_view();
  // The last row's commit is turned into its id before the loop, so only the way back from id to
  // row is timed.
  const auto root = shared_graph().commits.id(view.commit_of(view.row_count() - 1));
  for (auto _ : state) benchmark::DoNotOptimize(domain::locate_row(shared_graph(), view, root));
}
BENCHMARK(BM_Locate_Root)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbeck::bench
