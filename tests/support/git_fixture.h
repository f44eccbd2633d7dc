#pragma once
// Test kit for code that runs git on real repositories.
//
// Isolation. Linking this file isolates the whole test process once, before the first test runs
// or on first use of any helper below, whichever comes first: HOME and XDG_CONFIG_HOME point
// into a private temporary root, GIT_CONFIG_GLOBAL at a file there (init.defaultBranch=main;
// git's own refusal of the file transport for submodules stays), GIT_CONFIG_NOSYSTEM=1, author
// and committer names, e-mails and dates are fixed, GIT_CEILING_DIRECTORIES stops discovery at
// the root, and variables that would redirect git (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, ...)
// are removed.
// Code under test inherits all of it. The root and everything in it are removed at exit.
//
//   TempDir dir;                                   // an empty folder, removed at scope end
//   GitRepo repo = GitRepo::init(dir / "repo");    // git init (extra init arguments optional)
//   repo.write("src/a.txt", "one\n");              // parent folders are created
//   std::string id = repo.commit_all("first");     // add -A, commit; returns the full id
//   repo.branch("topic");  repo.tag("v1");  repo.checkout("topic");
//   std::string out = repo.git({"log", "--format=%s"});  // stdout; throws on a non-zero exit
//   GitResult r = repo.try_git({"merge", "nope"});      // never throws: exit_code, out, err
//   run_git_in(std::nullopt, {"--version"});             // the same without a repository
//
// Commits made through GitRepo get dates one minute apart from a fixed start, so ids are the
// same on every run and history has a clear order. The kit's own git runs use LC_ALL=C.
//
//   ScopedEnv path("PATH", dir.path().string());   // set (std::nullopt: unset) and restore
//
//   GitRecorder recorder;                           // a fake git first on PATH
//   ... code that runs git ...
//   RecordedCall call = recorder.last();            // argv, env, stdin, session, fds
//
// The fake git writes down exactly what it received and then execs the real git, so the code
// under test still works. A failing helper throws std::runtime_error with git's error text;
// GoogleTest reports it as a failure of the test.

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {
// Readable failures in test messages: kind name and text.
void PrintTo(const GitFailure& failure, std::ostream* out);
}  // namespace tarnbeck::infra

namespace tarnbeck::test {

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// Applies the isolation described above; idempotent.
void isolate_git_environment();
// The isolated home folder and global configuration file.
const std::filesystem::path& isolated_home();
const std::filesystem::path& isolated_global_config();

class TempDir {
 public:
  TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Sets or unsets one environment variable of the test process until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets one key in the isolated global git configuration until the end of the scope, for the
// code under test too, which passes no variable that would carry it. Used for
// protocol.file.allow=always where a test's submodules come from local paths: git refuses that
// transport for submodules otherwise, and the refusal must stay visible everywhere else.
class ScopedGlobalConfig {
 public:
  ScopedGlobalConfig(const std::string& key, const std::string& value);
  ScopedGlobalConfig(const ScopedGlobalConfig&) = delete;
  ScopedGlobalConfig& operator=(const ScopedGlobalConfig&) = delete;
  ~ScopedGlobalConfig();

 private:
  std::string previous_;
};

struct GitResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

// Runs git with the kit's settings, in `folder` (through -C) when given.
GitResult try_git_in(const std::optional<std::filesystem::path>& folder, const Args& args,
                     std::string_view input = {}, const Env& env = {});
// The same, throwing unless git exits with 0; returns standard output.
std::string run_git_in(const std::optional<std::filesystem::path>& folder, const Args& args,
                       std::string_view input = {}, const Env& env = {});

void write_file(const std::filesystem::path& file, std::string_view content);
std::string read_file(const std::filesystem::path& file);

class GitRepo {
 public:
  // Creates the folder if needed and runs git init there.
  static GitRepo init(const std::filesystem::path& folder, const Args& init_args = {});
  // An existing repository, such as a clone.
  static GitRepo open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  void write(const std::filesystem::path& relative, std::string_view content) const;
  std::string read(const std::filesystem::path& relative) const;
  void remove(const std::filesystem::path& relative) const;

  // Commits what is staged (empty commits allowed) / everything in the working tree.
  std::string commit(std::string_view message);
  std::string commit_all(std::string_view message);
  // write + commit_all in one step.
  std::string commit_file(const std::filesystem::path& relative, std::string_view content,
                          std::string_view message);

  void branch(const std::string& name, const std::string& start = "HEAD") const;
  void tag(const std::string& name, const std::string& target = "HEAD") const;
  void checkout(const std::string& name) const;
  // The full id that `revision` names.
  std::string rev(const std::string& revision = "HEAD") const;

  std::string git(const Args& args, std::string_view input = {}, const Env& env = {}) const;
  GitResult try_git(const Args& args, std::string_view input = {}, const Env& env = {}) const;

 private:
  explicit GitRepo(std::filesystem::path path) : path_(std::move(path)) {}
  Env next_commit_dates();

  std::filesystem::path path_;
  int commits_ = 0;
};

struct RecordedCall {
  std::vector<std::string> argv;        // what followed the program name
  std::map<std::string, std::string> env;
  std::string stdin_target;             // what descriptor 0 was: "/dev/null", "pipe:[...]", ...
  std::string cwd;
  pid_t pid = 0;
  pid_t process_group = 0;
  pid_t session = 0;
  int terminal = 0;                     // the controlling terminal's device number, 0 for none
  std::vector<int> descriptors;         // open and inherited by git (not close-on-exec), sorted

  // The value of `name`, or std::nullopt when git did not get it.
  std::optional<std::string> var(const std::string& name) const;
};

// Puts a recording `git` first on PATH for its lifetime.
class GitRecorder {
 public:
  GitRecorder();
  GitRecorder(const GitRecorder&) = delete;
  GitRecorder& operator=(const GitRecorder&) = delete;

  // Every call so far, oldest first.
  std::vector<RecordedCall> calls() const;
  // The most recent call; throws when there was none.
  RecordedCall last() const;

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace tarnbeck::test
