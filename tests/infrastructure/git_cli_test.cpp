/*
 * Real git runs against temporary repositories, and the tests check both what the runners hand
 * back and how git was started. GitRecorder shows the arguments, environment, descriptors and
 * session of each run, while the probe alias makes git print or do whatever a test needs. The
 * runners differ in their results: run_git gives text, the capped one raw bytes up to a limit, and
 * the one with input a success flag with both outputs. Submodule retries, background runs and
 * leftover child processes have tests of their own.
 */
#include "infrastructure/git_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::GitRecorder;
using test::GitRepo;
using test::ScopedEnv;
using test::TempDir;

class GitCliTest : public ::testing::Test {
 protected:
  // Must be declared before repo, which is created inside it: members are built in this order and
  // destroyed in reverse.
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
};

// A git alias that runs a shell snippet: real git, any output we like.
GitArgs alias(const std::string& script) { return {"-c", "alias.probe=!" + script, "probe"}; }

TEST_F(GitCliTest, FixedEnvironmentAndLeadingArgumentsReachGit) {
  // The user's own settings of the fixed variables must not win.
  ScopedEnv locale("LC_ALL", "fr_FR.UTF-8");
  ScopedEnv editor("GIT_EDITOR", "vim");
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");
  ScopedEnv inherited("TARNBECK_INHERITED", "yes");
  GitRecorder recorder;

  ASSERT_TRUE(run_git(repo.str(), {"status", "--porcelain=v2", "--branch"}));
  test::RecordedCall call = recorder.last();
  // Turning core.fsmonitor off keeps git from starting a monitor that the repository's
  // configuration names. Both leading options belong to git itself and must stand before the
  // subcommand.
  EXPECT_THAT(call.argv, ElementsAre("-c", "core.fsmonitor=false", "-C", repo.str(), "status",
                                     "--porcelain=v2", "--branch"));
  // The fixed values keep messages in one language and git from waiting for a person: a prompt
  // fails at once, and the editor is the command "true", which exits without touching the message.
  // The last pair checks that other variables still pass through.
  for (auto [name, value] : {std::pair{"LC_ALL", "C"}, {"LANGUAGE", "C"},
                             {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"},
                             {"GIT_EDITOR", "true"}, {"GIT_MERGE_AUTOEDIT", "no"},
                             {"TARNBECK_INHERITED", "yes"}}) {
    EXPECT_EQ(call.var(name), value) << name;
  }
  EXPECT_EQ(call.stdin_target, "/dev/null");
  // Being the leader of its own session leaves git without a controlling terminal, so it or a
  // helper such as ssh cannot ask for a password there. It also gives the run a process group of
  // its own.
  EXPECT_EQ(call.session, call.pid);
  EXPECT_EQ(call.terminal, 0);
  // No working folder is chosen for git: only -C names the repository.
  EXPECT_EQ(call.cwd, std::filesystem::current_path().string());
}

TEST_F(GitCliTest, RepositoryChoosingVariablesStayBehindAndTransportOnesPass) {
  TempDir other;
  GitRepo elsewhere = GitRepo::init(other / "elsewhere");
  // The flag says whether the variable reaches git. GIT_DIRECTORY must pass although it begins
  // with GIT_DIR, so names are matched whole; the numbered GIT_CONFIG_KEY_ and GIT_CONFIG_VALUE_
  // variables are held back whatever their number.
  const std::pair<const char*, bool> variables[] = {
      {"GIT_DIR", false}, {"GIT_WORK_TREE", false}, {"GIT_INDEX_FILE", false},
      {"GIT_OBJECT_DIRECTORY", false}, {"GIT_ALTERNATE_OBJECT_DIRECTORIES", false},
      {"GIT_COMMON_DIR", false}, {"GIT_NAMESPACE", false}, {"GIT_CEILING_DIRECTORIES", false},
      {"GIT_DISCOVERY_ACROSS_FILESYSTEM", false}, {"GIT_PREFIX", false}, {"GIT_CONFIG", false},
      {"GIT_CONFIG_PARAMETERS", false}, {"GIT_CONFIG_COUNT", false}, {"GIT_CONFIG_KEY_0", false},
      {"GIT_CONFIG_VALUE_0", false}, {"GIT_CONFIG_KEY_12", false}, {"GIT_REPLACE_REF_BASE", false},
      {"GIT_SHALLOW_FILE", false}, {"GIT_GRAFT_FILE", false}, {"GIT_QUARANTINE_PATH", false},
      {"GIT_SSH_COMMAND", true}, {"GIT_SSL_CAINFO", true}, {"https_proxy", true},
      {"GIT_DIRECTORY", true},
      // The isolation's own settings, which the user may set on purpose too.
      {"GIT_CONFIG_GLOBAL", true}, {"GIT_CONFIG_NOSYSTEM", true},
  };
  // Each would break the run or move it to the other repository if git followed it.
  const std::string target = (other / "elsewhere" / ".git").string();
  // The pointers keep every setting in force until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> inherited;
  for (auto [name, passes] : variables) {
    // These two are left as the test environment set them, and pointing them at the other
    // repository would disturb git's configuration. The last loop still expects to see them, so
    // they must be set before the test runs.
    if (std::string_view(name) != "GIT_CONFIG_GLOBAL" && std::string_view(name) != "GIT_CONFIG_NOSYSTEM") {
      inherited.push_back(std::make_unique<ScopedEnv>(name, target));
    }
  }
  GitRecorder recorder;

  auto top = run_git(repo.str(), {"rev-parse", "--show-toplevel", "--is-bare-repository"});
  ASSERT_TRUE(top) << top.error().text();
  // The expected path is canonical because git prints the top level with symbolic links resolved,
  // and a temporary folder may lie behind one.
  EXPECT_EQ(*top, std::filesystem::canonical(repo.path()).string() + "\nfalse\n");
  const test::RecordedCall call = recorder.last();
  for (auto [name, passes] : variables) EXPECT_EQ(call.var(name).has_value(), passes) << name;
}

// JavaScriptCore and GLib open files without close-on-exec; git must not inherit them.
TEST_F(GitCliTest, GitGetsOnlyTheStandardDescriptors) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  GitRecorder recorder;
  // The outcomes are stored and asserted only after the close, since a failing ASSERT returns at
  // once and would leave the descriptor open. Each recorded list is read before the next run
  // replaces the last call.
  const bool ran = run_git(repo.str(), {"status"}).has_value();
  const std::vector<int> plain = recorder.last().descriptors;
  const bool with_input = run_git_with_input(repo.str(), {"hash-object", "--stdin"}, "x").has_value();
  const std::vector<int> piped = recorder.last().descriptors;
  ::close(leaked);
  ASSERT_TRUE(ran && with_input);
  EXPECT_THAT(plain, ElementsAre(0, 1, 2));
  EXPECT_THAT(piped, ElementsAre(0, 1, 2));
}

TEST_F(GitCliTest, RunWithoutRepositoryHasNoFolderOption) {
  GitRecorder recorder;
  auto version = run_git(std::nullopt, {"--version"});
  ASSERT_TRUE(version);
  EXPECT_THAT(*version, StartsWith("git version "));
  EXPECT_THAT(recorder.last().argv, ElementsAre("-c", "core.fsmonitor=false", "--version"));
}

TEST_F(GitCliTest, InputRunnerPipesInputAndCallerPairsWinOverFixedOnes) {
  GitRecorder recorder;
  auto run = run_git_with_input(repo.str(), {"hash-object", "--stdin"}, "hello\n",
                                {{"GIT_EDITOR", "my-editor"}, {"TARNBECK_PAIR", "1"}});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->success);
  // The blob id depends on every input byte, so a lost or added line break would give a different
  // one.
  EXPECT_EQ(run->text, "ce013625030ba8dba906f756967f9e9ca394464a\n");
  test::RecordedCall call = recorder.last();
  EXPECT_EQ(call.var("GIT_EDITOR"), "my-editor");
  EXPECT_EQ(call.var("TARNBECK_PAIR"), "1");
  EXPECT_EQ(call.var("LC_ALL"), "C");
  EXPECT_THAT(call.stdin_target, StartsWith("pipe:"));
}

TEST_F(GitCliTest, InputRunnerTextIsErrorThenOutputUntouched) {
  auto run = run_git_with_input(repo.str(), alias("printf 'out\\n'; printf 'err\\n' >&2; exit 3"),
                                "", {});
  // For this runner a non-zero exit is a result with success false, not an error. Error output
  // comes first in the text even though the script printed it second.
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->success);
  EXPECT_EQ(run->text, "err\nout\n");
}

TEST_F(GitCliTest, InputRunnerWithEmptyInputClosesInputAtOnce) {
  // hash-object reads until end of input, so a pipe left open would hang the run even with nothing
  // to send.
  auto run = run_git_with_input(repo.str(), {"hash-object", "--stdin"}, "", {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->text, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");  // the empty blob
}

TEST_F(GitCliTest, LargePatchThroughInputRunnerCompletes) {
  std::string patch =
      "diff --git a/big.txt b/big.txt\nnew file mode 100644\n--- /dev/null\n+++ b/big.txt\n";
  constexpr int kLines = 300000;
  // The count must equal the number of lines that follow, or git rejects the patch as corrupt.
  patch += "@@ -0,0 +1," + std::to_string(kLines) + " @@\n";
  for (int line = 0; line < kLines; ++line) {
    patch += "+line " + std::to_string(line) + " of a patch that is larger than any pipe\n";
  }
  // A pipe holds far less than this, so the writer has to wait until git reads. The test would
  // hang if the runner and git ever waited for each other.
  ASSERT_GT(patch.size(), 10u * 1024 * 1024);
  auto run = run_git_with_input(repo.str(), {"apply", "--cached", "-"}, patch, {});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->success) << run->text;
  EXPECT_EQ(repo.git({"ls-files"}), "big.txt\n");
}

TEST_F(GitCliTest, MissingGitIsReportedByEveryRunner) {
  TempDir empty;
  // PATH now names an empty folder, so no git can be found. The fixture has already created the
  // repository, which itself needs git.
  ScopedEnv path("PATH", empty.str());
  EXPECT_EQ(run_git(repo.str(), {"status"}).error(), GitFailure::gitMissing);
  EXPECT_EQ(run_git_submodule_fallback(repo.str(), {"status"}).error(), GitFailure::gitMissing);
  EXPECT_EQ(run_git_capped(repo.str(), {"status"}, 10).error(), GitFailure::gitMissing);
  EXPECT_EQ(run_git_with_input(repo.str(), {"status"}, "x", {}).error(), GitFailure::gitMissing);
}

TEST_F(GitCliTest, FailedExitIsClassified) {
  TempDir plain;
  // Git also searches the parent folders, so this holds only while the temporary folder lies
  // outside any repository.
  EXPECT_EQ(run_git(plain.str(), {"status"}).error(), GitFailure::notRepository);
  auto unknown = run_git(repo.str(), {"rev-parse", "--verify", "no-such-branch"});
  ASSERT_FALSE(unknown);
  // Comparing with a GitFailure that has a text checks the message too, here without the line
  // break git prints after it. Comparing with the bare kind, as elsewhere, checks only the kind.
  EXPECT_EQ(unknown.error(), GitFailure(GitFailure::failed, "fatal: Needed a single revision"));
}

TEST_F(GitCliTest, OutputTextKeepsEverythingButBrokenBytes) {
  repo.commit_file("f.txt", "  caf\xC3\xA9 \xFF\xFE end\n\n", "bytes");
  auto text = run_git(repo.str(), {"show", "HEAD:f.txt"});
  ASSERT_TRUE(text);
  // Each of the two broken bytes becomes its own U+FFFD, and leading spaces and final line breaks
  // stay. The capped runner below returns the same content byte for byte.
  EXPECT_EQ(*text, "  caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end\n\n");
  auto raw = run_git_capped(repo.str(), {"show", "HEAD:f.txt"}, 1024);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, "  caf\xC3\xA9 \xFF\xFE end\n\n");
}

TEST(GitText, ReplacesEveryInvalidByte) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // The replacement goes byte by byte, not once per broken sequence: the surrogate's three bytes
  // give three marks. The last case states its length of 8 because a view made from the bare
  // literal would stop at the NUL.
  const Case cases[] = {
      {"plain ascii\n", "plain ascii\n"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // 3 and 4 bytes
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                                    // a real U+FFFD
      {"a\x80z", "a\xEF\xBF\xBDz"},                                        // lone continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // surrogate
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},                      // cut short
      {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(git_text(c.bytes), c.text) << c.bytes;
}

TEST_F(GitCliTest, CappedRunnerAtTheLimit) {
  constexpr std::size_t kSize = 70000;
  repo.commit_file("blob.bin", std::string(kSize, 'x'), "blob");
  struct Case {
    std::size_t limit;
    bool too_large;
  };
  // The limit itself is still allowed: 70000 bytes fit a limit of 70000 but not one of 69999.
  // Going over is a result with too_large set and no bytes, not an error.
  for (Case c : {Case{kSize, false}, Case{kSize + 1, false}, Case{kSize - 1, true}}) {
    auto capped = run_git_capped(repo.str(), {"show", "HEAD:blob.bin"}, c.limit);
    ASSERT_TRUE(capped) << "limit " << c.limit;
    EXPECT_EQ(capped->too_large, c.too_large) << "limit " << c.limit;
    EXPECT_EQ(capped->bytes.size(), c.too_large ? 0 : kSize) << "limit " << c.limit;
  }
}

TEST_F(GitCliTest, CappedRunnerShowsTheOutputInPiecesAsItIsRead) {
  // Larger than one read, so that it comes in more than one piece.
  std::string content;
  for (int i = 0; content.size() < 600000; ++i) content += "line " + std::to_string(i) + "\n";
  repo.commit_file("big.txt", content, "big");
  std::string seen;
  int pieces = 0;
  auto capped = run_git_capped(repo.str(), {"show", "HEAD:big.txt"}, content.size(),
                               [&](std::string_view piece) {
                                 seen += piece;
                                 ++pieces;
                               });
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->bytes, content);
  EXPECT_EQ(seen, content);
  // Without this check a runner that collected everything and then called back once would pass as
  // well.
  EXPECT_GT(pieces, 1);
}

TEST_F(GitCliTest, CappedRunnerClassifiesFailures) {
  auto capped = run_git_capped(repo.str(), {"show", "HEAD:missing"}, 1024);
  ASSERT_FALSE(capped);
  // A failing git is an error here, not an empty result, so a missing file cannot be taken for an
  // empty one.
  EXPECT_EQ(capped.error(), GitFailure::failed);
  EXPECT_THAT(capped.error().text(), StartsWith("fatal: "));
}

TEST_F(GitCliTest, SubmoduleFallbackRetriesOnceWithSubmodulesIgnored) {
  TempDir other;
  GitRepo sub = GitRepo::init(other / "sub");
  sub.commit("sub");
  repo.commit("root");
  // Git refuses to clone submodules from a local path by default, hence the setting for this one
  // command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "--quiet", "add", sub.str(), "sub"});
  repo.commit("add sub");
  // The submodule's folder stays, but its .git file now points at nothing, which makes status fail
  // in the outer repository.
  std::filesystem::remove_all(repo.path() / ".git" / "modules" / "sub");

  const GitArgs status = {"status", "--porcelain=v2", "--branch"};
  auto plain = run_git(repo.str(), status);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), GitFailure::failed) << "a broken submodule is not a missing repository";

  // Created after the plain run, so that only the calls of the fallback are counted.
  GitRecorder recorder;
  auto retried = run_git_submodule_fallback(repo.str(), status);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_THAT(*retried, HasSubstr("# branch.head main"));
  auto calls = recorder.calls();
  // Asserted first, because the lines below read calls[1]. The retry is the same command with one
  // option added at the end.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv.back(), "--ignore-submodules=all");
  EXPECT_EQ(calls[1].argv.size(), calls[0].argv.size() + 1);
}

TEST_F(GitCliTest, SubmoduleFallbackReturnsTheRetrysFailure) {
  // The appended option reaches the alias as its first argument.
  auto result = run_git_submodule_fallback(
      repo.str(), alias("f() { if [ \"$1\" = --ignore-submodules=all ]; then echo second >&2; "
                        "else echo 'fatal: .git/modules/x is broken' >&2; fi; exit 1; }; f"));
  // The first run's message names .git/modules, which sets off the retry. The second run sees the
  // option and prints "second", and that failure is the one returned.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GitFailure(GitFailure::failed, "second"));
}

TEST_F(GitCliTest, SubmoduleFallbackRunsOnceForOtherFailures) {
  GitRecorder recorder;
  auto result = run_git_submodule_fallback(repo.str(), {"rev-parse", "--verify", "nope"});
  ASSERT_FALSE(result);
  // This message says nothing about submodules, so running again could not help.
  EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST_F(GitCliTest, BackgroundRunsOverlapTheCallerAndStopOnRequest) {
  // The background run waits for a file that only the caller's own run creates.
  BackgroundGitRun waiting(
      repo.str(), alias("i=0; while [ ! -f flag ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); "
                        "done; [ -f flag ] && echo overlapped"));
  // Git runs shell aliases from the top of the repository, so both scripts see the same flag file.
  // The waiting loop gives up after 3000 steps of 0.01 seconds, about 30 seconds, so a runner that
  // did not overlap would fail the test instead of hanging it.
  ASSERT_TRUE(run_git(repo.str(), alias("touch flag")));
  auto overlapped = waiting.result();
  ASSERT_TRUE(overlapped) << overlapped.error().text();
  EXPECT_EQ(*overlapped, "overlapped\n");

  // Failures come back classified, with the broken-submodule retry.
  BackgroundGitRun retried(
      repo.str(), alias("f() { if [ \"$1\" = --ignore-submodules=all ]; then echo second >&2; "
                        "else echo 'fatal: .git/modules/x is broken' >&2; fi; exit 1; }; f"));
  EXPECT_EQ(retried.result().error(), GitFailure(GitFailure::failed, "second"));

  // A stopped run, and one left unfinished, leave no process behind.
  for (const bool by_stop : {true, false}) {
    // The file of the earlier pass must go, or the wait below would end at once with the old
    // process id.
    std::filesystem::remove(repo.path() / "pid");
    std::optional<BackgroundGitRun> sleeping;
    // The id is written under another name and then renamed, so the test cannot read a
    // half-written file. With exec the sleep takes over the shell's process, so $$ stays its id.
    sleeping.emplace(repo.str(), alias("echo $$ > pid.part; mv pid.part pid; exec sleep 60"));
    for (int i = 0; i < 3000 && !std::filesystem::exists(repo.path() / "pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream pid_file(repo.path() / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    if (by_stop) {
      sleeping->stop();
      EXPECT_FALSE(sleeping->result());
    }
    // Destroys the run in both passes; when by_stop is false this alone has to end the process.
    sleeping.reset();
    // Killed with its group; whoever inherits it reaps it in its own time.
    const auto running = [pid] {
      // The state letter stands two characters after the last closing bracket; searching from the
      // end copes with a program name that contains one. No text means the process is gone, and Z
      // means it has ended but was not yet reaped.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      return !text.empty() && text.substr(text.rfind(')') + 2, 1) != "Z";
    };
    for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running()) << (by_stop ? "stopped" : "dropped");
  }
}

TEST_F(GitCliTest, LiteralPathsAreNeitherPatternsNorOptions) {
  // "a.txt" is never passed to git: it would be staged only if "*.txt" were taken as a pattern.
  // Likewise "-n" would turn the add into a dry run if it were read as an option.
  for (const char* name : {"*.txt", "a.txt", "-n", ":(glob)x"}) repo.write(name, "x\n");
  const std::vector<std::string> paths = {"*.txt", "-n", ":(glob)x"};
  GitArgs args = with_literal_paths({"add"}, paths);
  // The literal switch is an option of git itself and goes before the subcommand, while the two
  // dashes end the options so that "-n" is read as a path.
  EXPECT_THAT(args, ElementsAre("--literal-pathspecs", "add", "--", "*.txt", "-n", ":(glob)x"));
  ASSERT_TRUE(run_git(repo.str(), args));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "*.txt\n-n\n:(glob)x\n");
}

TEST_F(GitCliTest, GitEndingWithChildrenHoldingThePipesDoesNotHang) {
  // The alias's shell leaves a background sleep behind that holds git's output pipes.
  auto pending = std::async(std::launch::async, [&] {
    // The script prints the id of the sleep, so that the test can end it afterwards.
    return run_git(repo.str(), alias("sleep 60 & echo $!"));
  });
  // 20 seconds is well under the 60 of the sleep, so a runner that waits for the pipes to close
  // fails here.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = pending.get();
  ASSERT_TRUE(result);
  kill(static_cast<pid_t>(std::stol(*result)), SIGKILL);
}

}  // namespace
}  // namespace tarnbeck::infra
