#pragma once
// The synthetic repositories the graph benchmarks run on, generated once and kept in a cache
// folder outside the source tree (TARNBECK_BENCH_CACHE, else $XDG_CACHE_HOME/tarnbeck-bench, else
// ~/.cache/tarnbeck-bench). TARNBECK_BENCH_COMMITS sets their size (default 1 000 000).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarnbeck::bench {

inline std::size_t synthetic_commits() {
  const char* value = std::getenv("TARNBECK_BENCH_COMMITS");
  return value ? std::stoul(value) : 1'000'000;
}

inline std::filesystem::path cache_folder() {
  if (const char* value = std::getenv("TARNBECK_BENCH_CACHE")) return value;
  if (const char* value = std::getenv("XDG_CACHE_HOME"))
    return std::filesystem::path(value) / "tarnbeck-bench";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / "tarnbeck-bench";
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peak_kib = 0;
};

// Runs a program with its output thrown away, timing it and reading its peak memory.
inline ChildRun run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    struct rusage usage {};
    wait4(pid, &run.status, 0, &usage);
    run.peak_kib = usage.ru_maxrss;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

inline void run_or_throw(const std::vector<std::string>& argv) {
  if (run_child(argv).status != 0) throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides of a comparison with git run with the settings every git run of ours gets, so only
// the work differs.
inline void same_git_settings() {
  setenv("LC_ALL", "C", 1);
  setenv("GIT_OPTIONAL_LOCKS", "0", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

// A repository made once in the cache folder by a generator script of this folder (`script`:
// its file name, then its options after the destination).
inline std::string generated_repo(const std::string& name, const std::vector<std::string>& script) {
  const std::filesystem::path folder = cache_folder() / name;
  if (!std::filesystem::exists(folder)) {
    std::filesystem::create_directories(cache_folder());
    const std::filesystem::path partial = cache_folder() / (name + ".partial");
    std::filesystem::remove_all(partial);
    std::vector<std::string> argv = {
        "python3", (std::filesystem::path(__FILE__).parent_path() / script.at(0)).string(),
        partial.string()};
    argv.insert(argv.end(), script.begin() + 1, script.end());
    run_or_throw(argv);
    std::filesystem::rename(partial, folder);
  }
  return folder.string();
}

// The repository without a commit-graph file, and a hard-linked copy that has one.
struct SyntheticRepos {
  std::string plain;
  std::string with_commit_graph;
};

inline const SyntheticRepos& synthetic_repos() {
  static const SyntheticRepos repos = [] {
    const std::filesystem::path folder = cache_folder();
    std::filesystem::create_directories(folder);
    const std::string name = "synthetic-" + std::to_string(synthetic_commits());
    const std::filesystem::path plain = folder / name;
    if (!std::filesystem::exists(plain)) {
      const auto script = std::filesystem::path(__FILE__).parent_path() / "make_synthetic_repo.py";
      run_or_throw(
          {"python3", script.string(), plain.string(), std::to_string(synthetic_commits())});
    }
    const std::filesystem::path graph = folder / (name + "-commit-graph");
    if (!std::filesystem::exists(graph)) {
      const std::filesystem::path partial = folder / (name + "-commit-graph.partial");
      std::filesystem::remove_all(partial);
      run_or_throw({"cp", "-al", plain.string(), partial.string()});
      run_or_throw({"git", "-C", partial.string(), "commit-graph", "write", "--reachable"});
      std::filesystem::rename(partial, graph);
    }
    return SyntheticRepos{plain.string(), graph.string()};
  }();
  return repos;
}

// A repository of one commit: what a load costs over nothing.
inline const std::string& one_commit_repo() {
  static const std::string path = generated_repo("synthetic-1", {"make_synthetic_repo.py", "1"});
  return path;
}

// A history of the same size with about 200 topics open at once (make_synthetic_repo.py --wide),
// for the widths of real histories with many long-lived topics.
inline const std::string& wide_synthetic_repo() {
  static const std::string path =
      generated_repo("synthetic-wide-" + std::to_string(synthetic_commits()),
                     {"make_synthetic_repo.py", std::to_string(synthetic_commits()), "--wide"});
  return path;
}

// A history with the text lengths of a real one: TARNBECK_BENCH_REPO when it names a repository
// (a clone of a large public history), else make_synthetic_repo.py --long-texts of
// TARNBECK_BENCH_LONG_TEXTS_COMMITS commits (default 80 000).
inline const std::string& long_texts_repo() {
  static const std::string path = [] {
    if (const char* given = std::getenv("TARNBECK_BENCH_REPO")) return std::string(given);
    const char* value = std::getenv("TARNBECK_BENCH_LONG_TEXTS_COMMITS");
    const std::string commits = value ? value : "80000";
    return generated_repo("synthetic-long-texts-" + commits,
                          {"make_synthetic_repo.py", commits, "--long-texts"});
  }();
  return path;
}

}  // namespace tarnbeck::bench
