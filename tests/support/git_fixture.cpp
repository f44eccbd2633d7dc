/*
 * Gives tests throwaway git repositories and runs the real git on them, cut off from the user's
 * own settings. `isolate_git_environment` works once per process: it creates a root folder with
 * its own home and global configuration and sets the variables that git processes inherit.
 * `GitRepo` builds on `run_git_in`, which throws when git fails, and `try_git_in`, which returns
 * the exit code. `GitRecorder` puts a script named git first on PATH that notes how it was started
 * and then becomes the real git; `calls` reads the notes back.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "infrastructure/process.h"

namespace tarnbeck::infra {

// GoogleTest finds this function through the argument's namespace, so it has to stay in the one
// that declares GitFailure.
void PrintTo(const GitFailure& failure, std::ostream* out) {
  *out << git_failure_name(failure.kind());
  if (!failure.text().empty()) *out << "(\"" << failure.text() << "\")";
}

}  // namespace tarnbeck::infra

namespace tarnbeck::test {
namespace fs = std::filesystem;
namespace {

// A commit id covers its dates, names and addresses, so fixed values give the same ids on every
// run for the same content and parents.
constexpr long kFirstCommitTime = 1700000000;  // 2023-11-14, UTC
constexpr const char* kName = "Tarnbeck Test";
constexpr const char* kEmail = "test@tarnbeck.invalid";

// Variables that would point git at another repository, configuration or helper.
constexpr const char* kRedirecting[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_PREFIX",
    "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG_SYSTEM",
    "GIT_QUARANTINE_PATH", "GIT_REFLOG_ACTION", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_SSH",
    "GIT_SSH_COMMAND", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR", "GIT_PAGER", "GIT_TRACE",
    "GIT_TRACE2", "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF", "GIT_LITERAL_PATHSPECS",
    "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS",
};

// Lives in the static variable of `isolation`, so the root is removed when the process exits. The
// path is empty if isolation never ran, and the error code keeps a failed removal from throwing
// out of the destructor.
struct Isolation {
  fs::path root;
  fs::path home;
  fs::path global_config;
  ~Isolation() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

Isolation& isolation() {
  static Isolation instance;
  return instance;
}

fs::path make_temp_dir(const fs::path& parent, const std::string& prefix) {
  // mkdtemp writes the name it chose over the six X characters, which makes this string both its
  // argument and the result.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " +
                             std::system_category().message(errno));
  }
  return pattern;
}

void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// Registered at load, so the isolation holds from the first test on.
class IsolatedGitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { isolate_git_environment(); }
};
// The initializer runs before main, so no test program has to register the environment itself.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new IsolatedGitEnvironment);

std::string describe(const Args& args) {
  std::string text = "git";
  for (const auto& arg : args) text += " " + arg;
  return text;
}

std::string trim_newline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "name=value" entries separated by NUL bytes, as /proc/<pid>/environ holds them.
std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    // A last part without a closing NUL still counts. The bytes a, NUL, NUL, b, NUL give "a", ""
    // and "b": empty arguments survive, and the final NUL adds no part.
    if (end == std::string::npos) end = data.size();
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (entry.empty()) continue;
    fs::path candidate = fs::path(entry) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted text is closed, an escaped
      // quote added and the text opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void isolate_git_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    Isolation& state = isolation();
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    state.root = make_temp_dir(tmp && *tmp ? tmp : "/tmp", "tarnbeck-tests-");
    state.home = state.root / "home";
    fs::create_directories(state.home / ".config");
    state.global_config = state.home / ".gitconfig";
    // Fixes the name of the first branch, which would otherwise depend on the default of the
    // installed git.
    write_file(state.global_config,
               "[init]\n\tdefaultBranch = main\n");

    // Clearing comes before the new values. Among those, GIT_CEILING_DIRECTORIES stops git's
    // search for a repository at the root, so a plain temporary folder is not taken for part of a
    // repository further up.
    for (const char* name : kRedirecting) unsetenv(name);
    set("HOME", state.home.string());
    set("XDG_CONFIG_HOME", (state.home / ".config").string());
    set("GIT_CONFIG_GLOBAL", state.global_config.string());
    set("GIT_CONFIG_NOSYSTEM", "1");
    set("GIT_CEILING_DIRECTORIES", state.root.string());
    set("GIT_AUTHOR_NAME", kName);
    set("GIT_AUTHOR_EMAIL", kEmail);
    set("GIT_COMMITTER_NAME", kName);
    set("GIT_COMMITTER_EMAIL", kEmail);
    // Seconds since the epoch and an offset from UTC. This date holds for git runs that pass none;
    // `GitRepo::commit` passes its own.
    std::string date = std::to_string(kFirstCommitTime) + " +0000";
    set("GIT_AUTHOR_DATE", date);
    set("GIT_COMMITTER_DATE", date);
  });
}

const fs::path& isolated_home() {
  // Isolating first makes sure the returned reference names a filled path; the object behind it
  // lasts until the process exits.
  isolate_git_environment();
  return isolation().home;
}

const fs::path& isolated_global_config() {
  isolate_git_environment();
  return isolation().global_config;
}

TempDir::TempDir() {
  // The folder is made under the isolated root, so the root has to exist first.
  isolate_git_environment();
  // Canonical, so paths compare equal to what git reports (no symbolic links in between).
  path_ = fs::canonical(make_temp_dir(isolation().root, "t-"));
}

// A moved-from path has no guaranteed value. Emptying it explicitly keeps the other object's
// destructor from removing the folder that now belongs here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  // Isolation must not come later than this: it would overwrite the value set here, and the
  // destructor would bring back one from before it. Passing no value unsets the variable for the
  // scope.
  isolate_git_environment();
  // Stays empty for an unset variable, so the destructor can tell unset from set to an empty
  // string. Two scopes for one name must end in reverse order.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedGlobalConfig::ScopedGlobalConfig(const std::string& key, const std::string& value)
    : previous_(read_file(isolated_global_config())) {
  run_git_in(std::nullopt, {"config", "--global", key, value});
}

ScopedGlobalConfig::~ScopedGlobalConfig() { write_file(isolated_global_config(), previous_); }

GitResult try_git_in(const std::optional<fs::path>& folder, const Args& args,
                     std::string_view input, const Env& env) {
  isolate_git_environment();
  infra::ProcessSpec spec;
  spec.program = "git";
  // Without a folder git runs in the current directory, which is enough for commands such as
  // `config --global`.
  if (folder) spec.args = {"-C", folder->string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // Messages stay untranslated, so tests can compare them, and git fails instead of asking for a
  // password on the terminal.
  spec.env = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
  spec.env.insert(spec.env.end(), env.begin(), env.end());

  // Empty input counts as no input: a pipe is opened only when there is something to write.
  auto child = infra::Child::spawn(spec, input.empty() ? infra::StdinMode::null
                                                       : infra::StdinMode::pipe);
  // An exception here means that git could not be started; a git that ran and failed is reported
  // through the exit code.
  if (!child) throw std::runtime_error("cannot start git: " + child.error().message);
  infra::CollectOptions options;
  options.input = input;
  auto collected = infra::collect(*child, options);
  if (!collected) throw std::runtime_error("reading git's output: " + collected.error());
  return {collected->status.code, std::move(collected->output),
          std::move(collected->error_output)};
}

std::string run_git_in(const std::optional<fs::path>& folder, const Args& args,
                       std::string_view input, const Env& env) {
  GitResult result = try_git_in(folder, args, input, env);
  if (!result.ok()) {
    throw std::runtime_error(describe(args) + " exited with " + std::to_string(result.exit_code) +
                             ": " + result.err);
  }
  // A member of a local object is not moved on return by itself, so without the explicit move the
  // output would be copied.
  return std::move(result.out);
}

void write_file(const fs::path& file, std::string_view content) {
  // A bare file name has an empty parent path, for which there is nothing to create.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream content;
  // An empty file inserts nothing and sets the fail bit on `content`, but str() still gives the
  // empty string, so that case is no error.
  content << stream.rdbuf();
  return content.str();
}

GitRepo GitRepo::init(const fs::path& folder, const Args& init_args) {
  fs::create_directories(folder);
  Args args = {"init", "--quiet"};
  args.insert(args.end(), init_args.begin(), init_args.end());
  run_git_in(folder, args);
  // canonical fails on a path that does not exist, so the folder is created first.
  return GitRepo(fs::canonical(folder));
}

GitRepo GitRepo::open(const fs::path& folder) { return GitRepo(fs::canonical(folder)); }

void GitRepo::write(const fs::path& relative, std::string_view content) const {
  write_file(path_ / relative, content);
}

std::string GitRepo::read(const fs::path& relative) const { return read_file(path_ / relative); }

// Takes files and whole folders, and a missing path is no error. The index keeps the entry until
// something like `commit_all` stages the removal.
void GitRepo::remove(const fs::path& relative) const { fs::remove_all(path_ / relative); }

Env GitRepo::next_commit_dates() {
  // Commits are dated a minute apart, which gives them a definite order by date. With `commits_`
  // at 2 the date is 1700000000 + 120 = 1700000120 and the counter moves to 3; it advances even if
  // the commit then fails.
  std::string date = std::to_string(kFirstCommitTime + 60L * commits_++) + " +0000";
  return {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
}

std::string GitRepo::commit(std::string_view message) {
  // The message goes through standard input, so leading dashes and line breaks need no care.
  // Nothing has to be staged, but git refuses an empty message, which ends in an exception.
  git({"commit", "--quiet", "--allow-empty", "-F", "-"}, message, next_commit_dates());
  return rev();
}

std::string GitRepo::commit_all(std::string_view message) {
  // Stages new, changed and deleted files alike.
  git({"add", "-A"});
  return commit(message);
}

std::string GitRepo::commit_file(const fs::path& relative, std::string_view content,
                                 std::string_view message) {
  write(relative, content);
  return commit_all(message);
}

void GitRepo::branch(const std::string& name, const std::string& start) const {
  git({"branch", name, start});
}

void GitRepo::tag(const std::string& name, const std::string& target) const {
  git({"tag", name, target});
}

void GitRepo::checkout(const std::string& name) const { git({"checkout", "--quiet", name}); }

std::string GitRepo::rev(const std::string& revision) const {
  // --verify makes git fail, and this call throw, unless the revision names a single object. The
  // line break is cut so that ids compare equal.
  return trim_newline(git({"rev-parse", "--verify", revision}));
}

std::string GitRepo::git(const Args& args, std::string_view input, const Env& env) const {
  return run_git_in(path_, args, input, env);
}

GitResult GitRepo::try_git(const Args& args, std::string_view input, const Env& env) const {
  return try_git_in(path_, args, input, env);
}

std::optional<std::string> RecordedCall::var(const std::string& name) const {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

GitRecorder::GitRecorder() {
  // Looked up before PATH changes; afterwards the search would find the script itself, which would
  // then start itself over and over.
  std::optional<fs::path> real_git = find_on_path("git");
  if (!real_git) throw std::runtime_error("git is not on PATH");
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "calls");
  // Quoted because the path of a temporary folder may hold spaces or quotes. The script ends in
  // exec, so git keeps the process id under which the notes were taken.
  std::string log = shell_quote((dir_ / "calls").string());
  // $$ is the process the runner started (the kernel runs this script in it), so /proc/$$
  // shows exactly the environment, input and session that git would have had.
  write_file(dir_ / "bin" / "git",
             "#!/bin/sh\n"
             "call=" + log + "/$(date +%s%N)-$$\n"
             "printf '%s\\0' \"$@\" > \"$call.argv\"\n"
             "cat /proc/$$/environ > \"$call.env\"\n"
             "readlink /proc/$$/fd/0 > \"$call.stdin\"\n"
             "cat /proc/$$/stat > \"$call.stat\"\n"
             "pwd -P > \"$call.cwd\"\n"
             // From a child, so the shell holds nothing extra; the name of the folder the shell
             // itself had open while expanding the pattern is gone by then and gives nothing.
             "grep -H '^flags:' /proc/$$/fdinfo/* > \"$call.fds\" 2>/dev/null\n"
             "exec " + shell_quote(real_git->string()) + " \"$@\"\n");
  // The file was written without the right to execute, and a PATH search passes over such files.
  fs::permissions(dir_ / "bin" / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // PATH changes last, when the script is ready. An unset or empty PATH adds no colon, since an
  // empty entry would mean the current folder.
  path_.emplace("PATH", (dir_ / "bin").string() + (path && *path ? std::string(":") + path : ""));
}

std::vector<RecordedCall> GitRecorder::calls() const {
  std::vector<fs::path> stems;
  for (const auto& entry : fs::directory_iterator(dir_ / "calls")) {
    // One run leaves several files with the same stem; taking only the .argv file counts each run
    // once.
    if (entry.path().extension() == ".argv") stems.push_back(entry.path().parent_path() /
                                                             entry.path().stem());
  }
  // Names start with the time in nanoseconds, all of the same width.
  std::sort(stems.begin(), stems.end());
  std::vector<RecordedCall> calls;
  for (const auto& stem : stems) {
    RecordedCall call;
    // Holds the arguments without the program's name, because "$@" leaves that out.
    call.argv = split_nul(read_file(stem.string() + ".argv"));
    for (const auto& entry : split_nul(read_file(stem.string() + ".env"))) {
      // Split at the first '=', since values may hold more: A=b=c gives the name A and the value
      // b=c.
      std::size_t equals = entry.find('=');
      if (equals != std::string::npos) call.env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    call.stdin_target = trim_newline(read_file(stem.string() + ".stdin"));
    call.cwd = trim_newline(read_file(stem.string() + ".cwd"));
    // "/proc/<pid>/fdinfo/<fd>:flags:\t<octal>"; git inherits those without O_CLOEXEC.
    std::istringstream fd_lines(read_file(stem.string() + ".fds"));
    for (std::string line; std::getline(fd_lines, line);) {
      // In "/proc/812/fdinfo/3:flags:\t0100000" the number between the last slash and the next
      // colon is descriptor 3, and the text after the tab is read as octal.
      const std::size_t name = line.rfind('/') + 1, colon = line.find(':', name);
      const unsigned long flags = std::stoul(line.substr(line.rfind('\t') + 1), nullptr, 8);
      if ((flags & O_CLOEXEC) == 0) call.descriptors.push_back(std::stoi(line.substr(name, colon - name)));
    }
    std::sort(call.descriptors.begin(), call.descriptors.end());
    // pid (comm) state ppid pgrp session tty_nr ...; comm may hold spaces and parentheses.
    std::string stat = read_file(stem.string() + ".stat");
    // Starting after the last ')' makes the state the first field read, whatever the command's
    // name contains.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent >> call.process_group >> call.session >> call.terminal;
    // stol stops at the first space, so the whole line yields just the leading process id.
    call.pid = static_cast<pid_t>(std::stol(stat));
    calls.push_back(std::move(call));
  }
  return calls;
}

RecordedCall GitRecorder::last() const {
  std::vector<RecordedCall> all = calls();
  // back() on an empty vector is undefined, so a git that never ran has to be caught first.
  if (all.empty()) throw std::runtime_error("git was not run");
  return std::move(all.back());
}

}  // namespace tarnbeck::test
