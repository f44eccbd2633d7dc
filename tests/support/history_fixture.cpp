/*
 * Builds histories through GitRepo: one function commits rival changes to one file on two
 * branches, the other feeds git a generated stream, so many commits cost a single import run.
 */
#include "support/history_fixture.h"

namespace tarnbeck::test {

ConflictingBranches conflicting_branches(const std::filesystem::path& folder) {
  GitRepo repo = GitRepo::init(folder);
  const std::string base = repo.commit_file("file.txt", "base\n", "base");
  // Branching before main moves on leaves "other" at the base commit, so both tips get it as
  // parent.
  repo.branch("other");
  const std::string ours = repo.commit_file("file.txt", "ours\n", "ours");
  repo.checkout("other");
  const std::string theirs = repo.commit_file("file.txt", "theirs\n", "theirs");
  repo.checkout("main");
  return {std::move(repo), base, ours, theirs};
}

std::string import_commits(const GitRepo& repo, const std::string& branch, int count,
                           std::string_view prefix) {
  const std::string ref = "refs/heads/" + branch;
  const std::string start = repo.rev(ref);
  std::string stream;
  const auto data = [&stream](std::string_view text) {
    // Counts bytes without the newline added after the text: "7\n" gives "data 2".
    stream += "data " + std::to_string(text.size()) + "\n";
    stream += text;
    stream += '\n';
  };
  for (int i = 1; i <= count; ++i) {
    const std::string number = std::to_string(i);
    stream += "commit " + ref + "\n";
    stream += "committer Tarnbeck Test <test@tarnbeck.invalid> " +
              std::to_string(1800000000 + i) + " +0000\n";
    data(std::string(prefix) + " " + number + "\n");
    // Later commits need no parent line, as fast-import continues from the branch's tip within the
    // stream.
    if (i == 1) stream += "from " + start + "\n";
    stream += "M 644 inline " + std::string(prefix) + "-" + number + ".txt\n";
    data(number + "\n");
  }
  repo.git({"fast-import", "--quiet"}, stream);
  return repo.rev(ref);
}

}  // namespace tarnbeck::test
