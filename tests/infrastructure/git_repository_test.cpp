#include "infrastructure/git_repository.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "domain/checks.h"
#include "infrastructure/history_walk.h"
#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempDir;
using namespace std::string_literals;

// Hands a folder and everything in it to another user, so git sees dubious ownership. Only
// root can; the caller skips otherwise.
bool give_to_another_user(const fs::path& folder) {
  if (::geteuid() != 0) return false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return false;
  }
  return ::lchown(folder.c_str(), 65534, 65534) == 0;
}

using Discovered = std::expected<std::optional<std::string>, GitFailure>;

TEST(RepositoryParsers, StatusCounts) {
  const std::string porcelain =
      "# branch.oid 1234567890123456789012345678901234567890\n"
      "# branch.head main\n"
      "# branch.upstream origin/main\n"
      "# branch.ab +3 -1\r\n"
      "1 .M N... 100644 100644 100644 aaaa bbbb a.txt\n"
      "2 R. N... 100644 100644 100644 aaaa bbbb R100 new.txt\told.txt\n"
      "\n"
      "? untracked.txt\n";
  EXPECT_EQ(parse_status_counts(porcelain), (StatusCounts{true, "main", 3, 1, 3}));
  EXPECT_EQ(parse_status_counts("# branch.oid (initial)\n# branch.head trunk\n"),
            (StatusCounts{false, "trunk", 0, 0, 0}));
  EXPECT_EQ(parse_status_counts("# branch.oid abc\n# branch.head (detached)\n# branch.ab +7\n"),
            (StatusCounts{true, std::nullopt, 7, 0, 0}));
}

TEST(RepositoryParsers, SignedCountsAndLastCommit) {
  const std::pair<std::string, std::uint32_t> counts[] = {
      {"+12", 12}, {"--5", 5}, {"-0", 0}, {"x", 0}, {"", 0}, {"+", 0},
      {"4294967295", 4294967295u}, {"4294967296", 0}, {"1x", 0},
  };
  for (const auto& [text, count] : counts) EXPECT_EQ(parse_signed_count(text), count) << text;

  EXPECT_EQ(parse_last_commit("1700000000\0Fix  the   thing  \n"s), (LastCommit{"Fix  the   thing", 1700000000}));
  EXPECT_EQ(parse_last_commit("-5\0old"s), (LastCommit{"old", -5}));
  EXPECT_EQ(parse_last_commit("+5\0\n"s), (LastCommit{"", 5}));
  for (const std::string& bad : {"1700000000 no separator\n"s, "x1\0s"s, "\0s"s, "+-5\0s"s,
                                 "99999999999999999999\0s"s}) {
    EXPECT_EQ(parse_last_commit(bad), std::nullopt) << bad;
  }
}

TEST(RepositoryParsers, RemoteUrls) {
  const std::string listing =
      "remote.origin.url git@example.com:team/app.git\n"
      "remote.up.stream.url  https://example.com/a b \r\n"
      "remote..url /srv/empty-name\n"
      "remote.x.pushurl skipped\n"
      "remote.url short\n"
      "nospace\n"
      "branch.main.url skipped\n";
  EXPECT_EQ(parse_remote_urls(listing),
            (std::vector<RemoteAddress>{{"origin", "git@example.com:team/app.git"},
                                        {"up.stream", "https://example.com/a b"},
                                        {"", "/srv/empty-name"}}));
}

TEST(RepositoryParsers, SafeDirectorySuggestion) {
  const std::string advice = "fatal: detected dubious ownership in repository at '/srv/x'\n"
                             "To add an exception for this directory, call:\n\n"
                             "\tgit config --global --add safe.directory ";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {advice + "/srv/x\n", "/srv/x"},
      {advice + "'C:/Users/ann/it'\\''s'\r\n", "C:/Users/ann/it's"},
      {advice + "'/srv/wow'\\!'/x'\n", "/srv/wow!/x"},
      {advice + "%(prefix)///srv/share/x\n", "%(prefix)///srv/share/x"},
      {advice + "'\n", "'"},
      {advice + "''\n", std::nullopt},
      {advice + "   \n", std::nullopt},
      {"fatal: not a git repository\n", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(safe_directory_suggestion(text), value) << text;
}

TEST(RepositoryDiscovery, FindsTheTopLevel) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  fs::create_directories(dir / "repo" / "sub" / "deeper");
  fs::create_directories(dir / "plain");

  const std::string top = fs::canonical(repo.path()).string();
  EXPECT_EQ(discover_toplevel((dir / "repo" / "sub" / "deeper").string()), Discovered{top});
  EXPECT_EQ(discover_toplevel((dir / "plain").string()), Discovered{std::nullopt});

  test::GitRecorder recorder;
  EXPECT_EQ(discover_toplevel((dir / "absent").string()), Discovered{std::nullopt});
  EXPECT_TRUE(recorder.calls().empty());
}

TEST(RepositoryDiscovery, InitCreatesNestedRepositoriesAndEmptiness) {
  TempDir dir;
  GitRepo outer = GitRepo::init(dir / "outer");
  const fs::path inner = dir / "outer" / "inner";
  fs::create_directories(inner);
  EXPECT_EQ(is_folder_empty(inner.string()).value(), true);

  auto created = init_repository(inner.string());
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(*created, fs::canonical(inner).string());
  EXPECT_EQ(is_folder_empty(inner.string()).value(), false);

  auto missing = is_folder_empty((dir / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(normalize_toplevel(" \n").error(), GitFailure(GitFailure::failed, "le chemin du dépôt est vide"));
}

TEST(RepositoryDiscovery, InitInAFolderOfAnotherUserAnswersTheFolder) {
  TempDir dir;
  const fs::path folder = dir / "theirs";
  fs::create_directories(folder);
  if (!give_to_another_user(folder)) GTEST_SKIP() << "changing a folder's owner needs root";
  auto created = init_repository(folder.string());
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(*created, folder.string());
}

// Started from a hook or a terminal, the program may inherit variables that name another
// repository, its index, objects or configuration; no git run and no library open follows them.
TEST(InheritedRepositoryVariables, ChooseNoRepository) {
  TempDir dir;
  GitRepo mine = GitRepo::init(dir / "mine");
  mine.write("a.txt", "a\n");
  const std::string mine_id = mine.commit_all("in mine");
  GitRepo other = GitRepo::init(dir / "other", {"--initial-branch=elsewhere"});
  other.write("b.txt", "b\n");
  other.commit_all("in other");
  fs::create_directories(dir / "plain");
  const fs::path other_git = dir / "other" / ".git";

  {
    test::ScopedEnv git_dir("GIT_DIR", other_git.string());
    test::ScopedEnv work_tree("GIT_WORK_TREE", (dir / "other").string());
    test::ScopedEnv index("GIT_INDEX_FILE", (other_git / "index").string());
    test::ScopedEnv objects("GIT_OBJECT_DIRECTORY", (other_git / "objects").string());
    test::ScopedEnv count("GIT_CONFIG_COUNT", "1");
    test::ScopedEnv key("GIT_CONFIG_KEY_0", "core.bare");
    test::ScopedEnv value("GIT_CONFIG_VALUE_0", "true");

    const RepositorySummary summary = repository_summary(mine.str());
    EXPECT_EQ(summary.state, RepositorySummary::available) << summary.message;
    EXPECT_EQ(summary.branch, "main");
    ASSERT_TRUE(summary.last_commit);
    EXPECT_EQ(summary.last_commit->message, "in mine");

    EXPECT_EQ(discover_toplevel((dir / "plain").string()), Discovered{std::nullopt});
    auto created = init_repository((dir / "plain").string());
    ASSERT_TRUE(created) << created.error().text();

    const auto snapshot = read_refs_snapshot(mine.str());
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    EXPECT_EQ(snapshot->current_branch, "main");
    ASSERT_TRUE(snapshot->head);
    EXPECT_EQ(domain::object_id_hex(*snapshot->head), mine_id);
  }
  EXPECT_TRUE(fs::exists(dir / "plain" / ".git" / "HEAD"));
}

TEST(RepositorySummaries, ReadsTheStates) {
  TempDir dir;
  GitRepo fresh = GitRepo::init(dir / "fresh");
  fresh.write("new.txt", "x\n");
  RepositorySummary summary = repository_summary(fresh.str());
  EXPECT_EQ(summary.state, RepositorySummary::available);
  EXPECT_EQ(summary.branch, "main");
  EXPECT_EQ(summary.changed_files, 1u);
  EXPECT_EQ(summary.last_commit, std::nullopt);
  EXPECT_TRUE(summary.remotes.empty());

  GitRepo upstream = GitRepo::init(dir / "upstream");
  upstream.commit_file("a.txt", "1\n", "first");
  upstream.commit_file("a.txt", "2\n", "second");
  test::run_git_in(dir.path(), {"clone", "-q", upstream.str(), "clone"});
  GitRepo clone = GitRepo::open(dir / "clone");
  upstream.commit_file("a.txt", "3\n", "third");
  clone.git({"fetch", "-q"});
  clone.commit_file("b.txt", "b\n", "Local   work  ");
  clone.commit_file("c.txt", "c\n", "More");
  clone.git({"remote", "add", "mirror", "https://example.com/m.git"});
  clone.write("a.txt", "changed\n");
  clone.write("u.txt", "untracked\n");

  summary = repository_summary(clone.str());
  EXPECT_EQ(summary.state, RepositorySummary::available);
  EXPECT_EQ(summary.path, clone.str());
  EXPECT_EQ(summary.branch, "main");
  EXPECT_EQ(summary.ahead, 2u);
  EXPECT_EQ(summary.behind, 1u);
  EXPECT_EQ(summary.changed_files, 2u);
  ASSERT_TRUE(summary.last_commit);
  EXPECT_EQ(summary.last_commit->message, "More");
  EXPECT_GT(summary.last_commit->timestamp, 0);
  EXPECT_EQ(summary.remotes, (std::vector<RemoteAddress>{{"origin", upstream.str()},
                                                         {"mirror", "https://example.com/m.git"}}));

  clone.git({"checkout", "-q", "--detach", "HEAD~1"});
  summary = repository_summary(clone.str());
  EXPECT_EQ(summary.branch, std::nullopt);
  EXPECT_EQ(summary.last_commit->message, "Local   work");
}

TEST(RepositorySummaries, FailuresBecomeStates) {
  TempDir dir;
  fs::create_directories(dir / "plain");
  GitRepo gone = GitRepo::init(dir / "gone");
  fs::remove_all(dir / "gone" / ".git");

  EXPECT_EQ(repository_summary((dir / "absent").string()).state, RepositorySummary::missing);
  EXPECT_EQ(repository_summary((dir / "plain").string()).state, RepositorySummary::missing);
  EXPECT_EQ(repository_summary(gone.str()).state, RepositorySummary::missing);

  GitRepo repo = GitRepo::init(dir / "repo");
  {
    test::ScopedEnv path("PATH", (dir / "empty-path").string());
    const RepositorySummary summary = repository_summary(repo.str());
    EXPECT_EQ(summary.state, RepositorySummary::unreadable);
    EXPECT_EQ(summary.message, "Git est introuvable");
  }

  // Any other failure keeps git's words.
  GitRepo broken = GitRepo::init(dir / "broken");
  broken.commit_file("a.txt", "a\n", "one");
  test::write_file(dir / "broken" / ".git" / "index", "garbage");
  const RepositorySummary summary = repository_summary(broken.str());
  EXPECT_EQ(summary.state, RepositorySummary::unreadable);
  EXPECT_NE(summary.message.find("index file"), std::string::npos) << summary.message;
}

TEST(RepositorySummaries, FolderOfAnotherUserIsUnsafe) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "theirs");
  repo.commit_file("a.txt", "a\n", "one");
  if (!give_to_another_user(repo.path())) GTEST_SKIP() << "changing a folder's owner needs root";
  EXPECT_EQ(repository_summary(repo.str()).state, RepositorySummary::unsafe);
  EXPECT_EQ(discover_toplevel(repo.str()).error(), GitFailure::unsafeRepository);
}

}  // namespace
}  // namespace tarnbeck::infra
