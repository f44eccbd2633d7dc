/*
 * Checks reading and writing of git configuration values, in a named file or in the global
 * configuration. Values are written and read back through real git runs, while a recorder shows
 * the exact arguments. The last test makes the second of the two identity writes fail to show that
 * they are separate steps.
 */
#include "infrastructure/git_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::GitRecorder;
using test::TempDir;
namespace fs = std::filesystem;

TEST(GitConfig, ReadsAndWritesANamedFileWithoutARepository) {
  TempDir dir;
  const fs::path file = dir / "config";
  auto unset = git_read_config_value(file, "user.name");
  ASSERT_TRUE(unset) << unset.error().text();
  EXPECT_EQ(*unset, "");

  // Starts after the first read, so the four recorded calls are two writes and two reads, the name
  // before the address each time.
  GitRecorder recorder;
  ASSERT_TRUE(git_write_identity(file, {"  Ann Lee", "ann@example.com"}));
  auto identity = git_read_identity(file);
  ASSERT_TRUE(identity);
  // Only the end of a value is trimmed.
  EXPECT_EQ(identity->name, "  Ann Lee");
  EXPECT_EQ(identity->email, "ann@example.com");

  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_THAT(calls[0].argv, ElementsAre("-c", "core.fsmonitor=false", "config", "--file",
                                         file.string(), "user.name", "  Ann Lee"));
  // With --default "", git prints an empty value for an unset key instead of failing, which is why
  // the first read above succeeds.
  EXPECT_THAT(calls[2].argv, ElementsAre("-c", "core.fsmonitor=false", "config", "--file",
                                         file.string(), "--default", "", "--get", "user.name"));
  EXPECT_EQ(calls[3].argv.back(), "user.email");
}

TEST(GitConfig, WithoutAFileItIsTheGlobalConfiguration) {
  TempDir dir;
  const fs::path global = dir / "global";
  // Git takes this file as the --global one, so the test leaves the user's own configuration
  // alone.
  test::ScopedEnv variable("GIT_CONFIG_GLOBAL", global.string());
  ASSERT_TRUE(git_config(std::nullopt, {"user.name", "Bo"}));
  EXPECT_THAT(test::read_file(global), HasSubstr("name = Bo"));
  GitRecorder recorder;
  auto name = git_read_config_value(std::nullopt, "user.name");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Bo");
  EXPECT_THAT(recorder.last().argv, ElementsAre("-c", "core.fsmonitor=false", "config", "--global",
                                                "--default", "", "--get", "user.name"));
}

TEST(GitConfig, AFailingAddressLeavesTheNameWritten) {
  TempDir dir;
  const fs::path file = dir / "config";
  const std::string real_git = test::run_git_in(std::nullopt, {"--exec-path"});
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // Fails for arguments that mention user.email and hands the rest to the real git. That one is
  // called by its full path, since a plain "git" would find this script again.
  test::write_file(bin / "git",
                   "#!/bin/sh\n"
                   "case \"$*\" in *user.email*) echo 'error: could not lock config file' >&2; exit 255;; esac\n"
                   "exec '" + real_git.substr(0, real_git.find('\n')) + "/git' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  {
    test::ScopedEnv path("PATH", bin.string());
    auto written = git_write_identity(file, {"Ann", "ann@example.com"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GitFailure(GitFailure::failed, "error: could not lock config file"));
  }
  // Read outside the block, because the script would also reject a read of user.email.
  EXPECT_EQ(*git_read_config_value(file, "user.name"), "Ann");
  EXPECT_EQ(*git_read_config_value(file, "user.email"), "");
}

}  // namespace
}  // namespace tarnbeck::infra
