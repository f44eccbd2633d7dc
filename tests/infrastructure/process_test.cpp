/*
 * Real programs are started through Child::spawn and their output, exit status and surroundings
 * are checked. `start` spawns, and `run` adds `collect`, which feeds the input and gathers both
 * outputs; either throws on failure, which ends the test as failed. Tests that must act while the
 * child is alive keep the Child and call `kill_group` or `wait` themselves. Several read /proc, so
 * they need Linux.
 */
#include "infrastructure/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The script travels as one argument after -c, so it needs no quoting here; the last member, the
// added environment, stays empty.
ProcessSpec shell(std::string script) { return {"sh", {"-c", std::move(script)}, {}}; }

Child start(const ProcessSpec& spec, StdinMode stdin_mode = StdinMode::null) {
  auto child = Child::spawn(spec, stdin_mode);
  if (!child) throw std::runtime_error("spawn: " + child.error().message);
  return std::move(*child);
}

Collected run(const ProcessSpec& spec, const CollectOptions& options = {},
              StdinMode stdin_mode = StdinMode::null) {
  // The child lives only until this function returns, so callers that need its pid or descriptors
  // use `start` and `collect` instead.
  Child child = start(spec, stdin_mode);
  auto collected = collect(child, options);
  if (!collected) throw std::runtime_error("collect: " + collected.error());
  return std::move(*collected);
}

// Fields 5 to 7 of /proc/<pid>/stat: process group, session, controlling terminal.
struct ProcStat {
  long pid, group, session, terminal;
};

ProcStat parse_stat(const std::string& stat) {
  ProcStat parsed{};
  parsed.pid = std::stol(stat);
  // The command name in field 2 may itself hold spaces or brackets, so counting starts after the
  // last ')'. From "42 (cat) R 1 42 42 0" this leaves the state, the parent, then the three fields
  // wanted.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  char state;
  long parent;
  fields >> state >> parent >> parsed.group >> parsed.session >> parsed.terminal;
  return parsed;
}

// Numbered lines make a lost, doubled or swapped block change the text, which a repeated byte
// would hide. The loop may run past `size`, and the resize cuts it to the exact length.
std::string big_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + " of a large input\n";
  }
  text.resize(size);
  return text;
}

TEST(Process, LargeInputIsWrittenWhileBothOutputsAreDrained) {
  // tee answers every block on both pipes as it reads: a runner that writes all input before
  // reading, or reads one stream to its end first, stalls here.
  const std::string input = big_text(10 * 1024 * 1024);
  CollectOptions options;
  options.input = input;
  Collected result = run({"tee", {"/dev/stderr"}, {}}, options, StdinMode::pipe);
  EXPECT_TRUE(result.status.success());
  EXPECT_EQ(result.output.size(), input.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of ten megabytes.
  EXPECT_TRUE(result.output == input);
  EXPECT_TRUE(result.error_output == input);
}

TEST(Process, ChildThatIgnoresItsInputEndsTheWritingQuietly) {
  // The write fails with EPIPE; SIGPIPE is ignored, so this test process survives it.
  const std::string input = big_text(4 * 1024 * 1024);
  CollectOptions options;
  options.input = input;
  Collected result = run(shell("exit 7"), options, StdinMode::pipe);
  EXPECT_EQ(result.status.code, 7);
}

TEST(Process, InputIsNullDeviceUnlessPiped) {
  // The link behind descriptor 0 names what the child really has as its input.
  EXPECT_EQ(run({"readlink", {"/proc/self/fd/0"}, {}}).output, "/dev/null\n");
  // An empty input closes the pipe at once: the child sees the end instead of waiting.
  Collected piped = run({"wc", {"-c"}, {}}, {}, StdinMode::pipe);
  EXPECT_EQ(piped.output, "0\n");
}

TEST(Process, ChildLeadsItsOwnSessionWithoutTerminal) {
  Child child = start({"cat", {"/proc/self/stat"}, {}});
  auto collected = collect(child);
  ASSERT_TRUE(collected);
  ProcStat stat = parse_stat(collected->output);
  // cat reads its own entry through /proc/self. Group and session equal to its pid mean that it
  // leads both, and 0 means no controlling terminal.
  EXPECT_EQ(stat.pid, child.pid());
  EXPECT_EQ(stat.group, child.pid());
  EXPECT_EQ(stat.session, child.pid());
  EXPECT_EQ(stat.terminal, 0);
}

TEST(Process, ChildGetsSigpipeAtItsDefault) {
  Collected result = run({"grep", {"SigIgn", "/proc/self/status"}, {}});
  // SigIgn is a hexadecimal mask in which signal n is bit n - 1, so SIGPIPE, 13, is 0x1000. An
  // ignored signal stays ignored across exec, which is how the parent's setting could reach the
  // child.
  unsigned long long ignored = std::stoull(result.output.substr(result.output.find(':') + 1),
                                           nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << result.output;
}

TEST(Process, ParentEndsAreNotInheritedByOtherChildren) {
  // cat waits for input, so its pipes are still open in this process while the second child
  // starts.
  Child holder = start({"cat", {}, {}}, StdinMode::pipe);
  // The shell's own descriptors; ls's listing would show the one ls opens for the folder.
  Collected listing = run(shell("ls /proc/$$/fd"));
  for (int fd : {holder.input().get(), holder.output().get(), holder.error_output().get(),
                 holder.exit_fd()}) {
    if (fd < 0) continue;
    // Newlines on both sides make the match exact: without them descriptor 3 would be found in 13.
    EXPECT_THAT("\n" + listing.output, Not(HasSubstr("\n" + std::to_string(fd) + "\n")))
        << "descriptor " << fd;
  }
  // Closing our end gives cat the end of its input, and it exits with 0 by itself.
  holder.input().reset();
  EXPECT_TRUE(collect(holder)->status.success());
}

TEST(Process, ArgumentsAndEnvironmentArriveAsGiven) {
  test::ScopedEnv inherited("TARNBECK_INHERITED", "kept");
  test::ScopedEnv replaced("TARNBECK_REPLACED", "old");
  // printf repeats its format for each argument, so every one gets a line, the empty one too. A
  // shell in between would have expanded $HOME and the star.
  Collected args = run({"printf", {"[%s]\n", "a b", "", "it's \"quoted\"", "$HOME", "*", "-x"}, {}});
  EXPECT_EQ(args.output, "[a b]\n[]\n[it's \"quoted\"]\n[$HOME]\n[*]\n[-x]\n");

  // A name given twice takes its later value, and a given name replaces the inherited one.
  ProcessSpec env{"env", {}, {{"TARNBECK_REPLACED", "new"}, {"TARNBECK_ADDED", "1"},
                              {"TARNBECK_ADDED", "2"}}};
  // The leading newline lets the first variable match "\nNAME=" like the others.
  std::string out = "\n" + run(env).output;
  EXPECT_THAT(out, HasSubstr("\nTARNBECK_INHERITED=kept\n"));
  EXPECT_THAT(out, HasSubstr("\nTARNBECK_REPLACED=new\n"));
  EXPECT_THAT(out, Not(HasSubstr("TARNBECK_REPLACED=old")));
  EXPECT_THAT(out, HasSubstr("\nTARNBECK_ADDED=2\n"));
  EXPECT_THAT(out, Not(HasSubstr("TARNBECK_ADDED=1")));
}

TEST(Process, ExitCodesAndSignalsAreReported) {
  ExitStatus code = run(shell("echo out; echo err >&2; exit 3")).status;
  EXPECT_EQ(code.code, 3);
  EXPECT_EQ(code.signal, 0);
  EXPECT_FALSE(code.success());
  // The shell signals itself, so the status carries a signal rather than an exit code.
  ExitStatus signalled = run(shell("kill -TERM $$")).status;
  EXPECT_EQ(signalled.signal, SIGTERM);
  EXPECT_FALSE(signalled.success());
}

TEST(Process, StartFailuresTellAMissingProgramApart) {
  auto missing = Child::spawn({"tarnbeck-no-such-program", {}, {}}, StdinMode::null);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);

  test::TempDir dir;
  // The file exists but has no execute permission, so the start fails for a reason other than a
  // missing program.
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  auto refused = Child::spawn({(dir / "not-executable").string(), {}, {}}, StdinMode::null);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().not_found);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(Process, DescendantsHoldingThePipesDoNotHangTheReader) {
  // The shell exits at once; the background sleep keeps both pipes open behind it.
  Child child = start(shell("sleep 60 & echo started; echo note >&2"));
  // Collecting on a second thread turns a hang into a failure after 20 seconds.
  auto pending = std::async(std::launch::async, [&] { return collect(child); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Killing the sleep closes the pipes, so `collect` can return; the future's destructor waits
    // for it and would otherwise block here.
    child.kill_group();
    FAIL() << "collect did not return while the pipes stayed open";
  }
  auto collected = pending.get();
  child.kill_group();  // the sleep stayed in the group
  ASSERT_TRUE(collected);
  EXPECT_TRUE(collected->status.success());
  EXPECT_EQ(collected->output, "started\n");
  EXPECT_EQ(collected->error_output, "note\n");
}

TEST(Process, KillingTheGroupStopsTheWholeTree) {
  Child child = start(shell("sleep 60 & sleep 60 & echo ready; wait"));
  // The descriptor is taken out of the child so that this test alone reads the pipe.
  UniqueFd output = std::move(child.output());
  char buffer[64];
  // "ready" is printed after both sleeps were started; killing earlier might find no descendants.
  // The read also empties the pipe, so what comes next is its end.
  ASSERT_GT(read(output.get(), buffer, sizeof buffer), 0);

  child.kill_group();
  EXPECT_EQ(child.wait().signal, SIGKILL);
  // The pipe reaches its end only once every process holding it is gone.
  pollfd watch{output.get(), POLLIN, 0};
  // The limit of 20 seconds is well under the sleeps' 60, so they cannot pass the test by ending
  // naturally.
  ASSERT_EQ(poll(&watch, 1, 20000), 1) << "a descendant survived";
  EXPECT_EQ(read(output.get(), buffer, sizeof buffer), 0);
}

TEST(Process, DestroyingARunningChildStopsAndReapsIt) {
  pid_t pid;
  {
    Child child = start({"sleep", {"60"}, {}});
    pid = child.pid();
  }
  // Reaped: the process is gone entirely, not left as a zombie of ours.
  EXPECT_EQ(kill(pid, 0), -1);
  // Signal 0 only asks whether the process exists, and a zombie still does.
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, OutputLimitIsExactAndBoundsWhatIsHeld) {
  constexpr std::size_t kSize = 100000;
  const ProcessSpec spec{"head", {"-c", std::to_string(kSize), "/dev/zero"}, {}};
  struct Case {
    std::size_t limit;
    bool too_large;
  };
  // The limit itself is allowed: 100000 bytes pass at 100000 and fail at 99999.
  for (Case c : {Case{kSize, false}, Case{kSize + 1, false}, Case{kSize - 1, true}}) {
    CollectOptions options;
    options.output_limit = c.limit;
    Collected result = run(spec, options);
    EXPECT_EQ(result.output_too_large, c.too_large) << "limit " << c.limit;
    if (!c.too_large) {
      EXPECT_EQ(result.output.size(), kSize);
      // One byte beyond the limit is enough to tell a full output from one that is too long.
      EXPECT_LE(result.output.capacity(), c.limit + 1);
    }
  }
}

TEST(Process, OutputLimitStopsAnEndlessWriter) {
  CollectOptions options;
  options.output_limit = 4096;
  Collected result = run({"cat", {"/dev/zero"}, {}}, options);
  // The writer has no end of its own, so going over the limit must kill it, and what was gathered
  // is dropped.
  EXPECT_TRUE(result.output_too_large);
  EXPECT_TRUE(result.output.empty());
  EXPECT_EQ(result.status.signal, SIGKILL);
}

}  // namespace
}  // namespace tarnbeck::infra
