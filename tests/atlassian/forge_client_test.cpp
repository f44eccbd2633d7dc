#include "atlassian/forge_client.h"

#include <gtest/gtest.h>

namespace tarnbeck::atlassian {
namespace {

using nlohmann::ordered_json;

std::string written(const ordered_json& value) { return value.dump(); }

TEST(ForgeRecords, AreWrittenInTheirFixedMemberOrderWithNullForAbsentValues) {
  const PullRequest bare{.id = 7, .title = "Titre", .source_branch = "feature", .url = ""};
  EXPECT_EQ(written(bare),
            R"({"id":7,"title":"Titre","sourceBranch":"feature","destinationBranch":"","author":"",)"
            R"("createdAt":null,"url":"","reviewers":[],"build":null})");
  const PullRequest full{.id = 18446744073709551615u,
                         .title = "t",
                         .source_branch = "a",
                         .destination_branch = "main",
                         .author = "ann",
                         .created_at = -5,
                         .url = "https://x.example/pr/1",
                         .reviewers = {{"bob", true}, {"cy", false}},
                         .build = PipelineState::inProgress};
  EXPECT_EQ(written(full),
            R"({"id":18446744073709551615,"title":"t","sourceBranch":"a","destinationBranch":"main",)"
            R"("author":"ann","createdAt":-5,"url":"https://x.example/pr/1",)"
            R"("reviewers":[{"name":"bob","approved":true},{"name":"cy","approved":false}],"build":"inProgress"})");

  EXPECT_EQ(written(HostedRepository{.workspace = "w", .slug = "s", .name = "n"}),
            R"({"workspace":"w","slug":"s","name":"n","project":null,"updatedAt":null,"httpsUrl":null,)"
            R"("sshUrl":null,"private":false})");
  EXPECT_EQ(written(HostedRepository{.workspace = "Org/P",
                                     .slug = "r",
                                     .name = "r",
                                     .project = "P",
                                     .updated_at = 1,
                                     .https_url = "https://h/r.git",
                                     .ssh_url = "git@h:r.git",
                                     .is_private = true}),
            R"({"workspace":"Org/P","slug":"r","name":"r","project":"P","updatedAt":1,)"
            R"("httpsUrl":"https://h/r.git","sshUrl":"git@h:r.git","private":true})");

  EXPECT_EQ(written(CommitStatus{.key = "ci", .name = "CI", .state = PipelineState::failed}),
            R"({"key":"ci","name":"CI","state":"failed","description":null,"url":null,"updatedAt":null})");

  const Pipeline run{.id = "{abc}", .build_number = 12, .state = PipelineState::successful};
  EXPECT_EQ(written(run),
            R"({"id":"{abc}","buildNumber":12,"name":null,"displayNumber":null,"pullRequest":null,)"
            R"("state":"successful","branch":null,"createdAt":null,"durationSeconds":null,"url":"","steps":[]})");
  Pipeline with_steps = run;
  with_steps.name = "build";
  with_steps.display_number = "#12";
  with_steps.pull_request = 3;
  with_steps.branch = "main";
  with_steps.created_at = 100;
  with_steps.duration_seconds = 60;
  with_steps.url = "https://x.example/run";
  with_steps.steps = {{"compile", PipelineState::stopped, 5}, {"test", PipelineState::pending, std::nullopt}};
  EXPECT_EQ(written(with_steps),
            R"({"id":"{abc}","buildNumber":12,"name":"build","displayNumber":"#12","pullRequest":3,)"
            R"("state":"successful","branch":"main","createdAt":100,"durationSeconds":60,)"
            R"("url":"https://x.example/run","steps":[{"name":"compile","state":"stopped","durationSeconds":5},)"
            R"({"name":"test","state":"pending","durationSeconds":null}]})");

  const std::vector<Member> members{{"{u1}", "Ann"}, {"u2", "Bob"}};
  EXPECT_EQ(written(members), R"([{"id":"{u1}","name":"Ann"},{"id":"u2","name":"Bob"}])");
  // Text from a service is written as text, escapes and all.
  EXPECT_EQ(written(Member{"<b>", "A\"\n"}), R"({"id":"<b>","name":"A\"\n"})");
}

TEST(RunNumberFromUrl, ReadsTheNumberAfterEachServiceMarker) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"https://github.example/o/r/actions/runs/12345/job/6", 12345},
      {"https://dev.example/org/proj/_build/results?view=logs&buildId=77", 77},
      {"https://dev.example/org/proj/_build/results?buildId=77&view=logs", 77},
      {"https://bitbucket.example/w/r/pipelines/results/42", 42},
      {"https://bitbucket.example/w/r/pipelines/results/42#step", 42},
      {"https://gitlab.example/g/p/-/pipelines/9?tab=jobs", 9},
      // The first marker of the list that occurs wins, wherever it stands.
      {"https://x.example/actions/runs/5/pipelines/results/6", 6},
      {"https://dev.example/_build/results?view=logs", std::nullopt},
      {"https://github.example/o/r/actions/runs/18446744073709551615", 18446744073709551615u},
      {"https://github.example/o/r/actions/runs/18446744073709551616", std::nullopt},
      {"https://github.example/o/r/actions/runs/", std::nullopt},
      {"https://github.example/o/r/actions/runs/12a", std::nullopt},
      {"https://github.example/o/r/actions/runs/-1", std::nullopt},
      {"https://github.example/o/r/commit/abc", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommitStatus status{.key = "k", .name = "n", .url = c.url};
    EXPECT_EQ(run_number_from_url(status), c.number) << c.url.value_or("(none)");
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
