#include "atlassian/github_rest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/forge_requests.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;
using test::FakeService;
using test::request_targets;
using test::RecordedRequest;
using test::ScriptedAnswer;

std::string pull_json(std::uint64_t number, json requested = json::array()) {
  return json{{"number", number},
              {"title", "PR " + std::to_string(number)},
              {"head", {{"ref", "feature-" + std::to_string(number)}}},
              {"base", {{"ref", "main"}}},
              {"user", {{"login", "ann"}}},
              {"created_at", "2024-03-05T10:20:30Z"},
              {"html_url", "https://example.test/pull/" + std::to_string(number)},
              {"requested_reviewers", std::move(requested)}}
      .dump();
}

std::string review(const char* login, const char* state) {
  return json{{"user", {{"login", login}}}, {"state", state}}.dump();
}

class GitHubRestTest : public ::testing::Test {
 protected:
  FakeService service_;
  GitHubRestClient client_{service_.url(), build_github_agent()};
  HttpAuth auth_{HttpAuth::Bearer{"tok"}};
};

TEST_F(GitHubRestTest, RepositoriesPageOnAFullPageAndLeaveOutArchivedAndOddlyNamedOnes) {
  std::string page = "[";
  for (int i = 0; i < 100; ++i) {
    json item{{"owner", {{"login", "ann"}}}, {"name", "repo" + std::to_string(i)}, {"private", false}};
    if (i == 0) item = {{"owner", {{"login", "ann"}}}, {"name", "first"}, {"pushed_at", "2024-03-05T10:20:30Z"},
                        {"updated_at", "2020-01-01T00:00:00Z"}, {"clone_url", "https://example.test/ann/first.git"},
                        {"ssh_url", "git@example.test:ann/first.git"}};
    if (i == 1) item = {{"owner", {{"login", "ann"}}}, {"name", "old"}, {"archived", true}};
    if (i == 2) item = {{"owner", {{"login", "bad--owner"}}}, {"name", "x"}};
    if (i == 3) item = {{"owner", {{"login", "ann"}}}, {"name", "plain"}, {"updated_at", "2024-03-05T10:20:30Z"},
                        {"clone_url", "http://example.test/ann/plain.git"}, {"private", false}};
    page += (i ? "," : "") + item.dump();
  }
  page += "]";
  const std::string path = "/user/repos?affiliation=owner,collaborator,organization_member&sort=pushed&direction=desc";
  service_.on("GET", path + "&per_page=100&page=1", {.body = page});
  service_.on("GET", path + "&per_page=100&page=2", {.body = "[]"});

  const auto repositories = client_.list_repositories(auth_, std::nullopt);
  ASSERT_TRUE(repositories.has_value());
  ASSERT_EQ(repositories->size(), 98u);
  const HostedRepository& first = repositories->at(0);
  EXPECT_EQ(first.workspace, "ann");
  EXPECT_EQ(first.slug, "first");
  EXPECT_EQ(first.name, "first");
  EXPECT_EQ(first.updated_at, 1709634030);
  EXPECT_EQ(first.https_url, "https://example.test/ann/first.git");
  EXPECT_EQ(first.ssh_url, "git@example.test:ann/first.git");
  EXPECT_TRUE(first.is_private);  // absent counts as private
  EXPECT_EQ(repositories->at(1).slug, "plain");
  EXPECT_EQ(repositories->at(1).updated_at, 1709634030);
  EXPECT_EQ(repositories->at(1).https_url, std::nullopt);
  EXPECT_FALSE(repositories->at(1).is_private);
  EXPECT_EQ(request_targets(service_),
            (std::vector<std::string>{"GET " + path + "&per_page=100&page=1", "GET " + path + "&per_page=100&page=2"}));
  EXPECT_EQ(service_.requests().at(0).header("Authorization"), "Bearer tok");
}

TEST_F(GitHubRestTest, ReviewersAreDecidedByTheLastCountingReviewOfEachLogin) {
  service_.on("GET", "/repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=100&page=1",
              {.body = "[" + pull_json(1, json::array({{{"login", "alice"}}, {{"login", "carl"}}})) + "," +
                       pull_json(2) + "," + pull_json(3, json::array({{{"login", "dana"}}})) + "," +
                       R"({"number":4,"head":{"ref":" "}})" + "]"});
  service_.on("GET", "/repos/o/r/pulls/1/reviews",
              {.body = "[" + review("alice", "APPROVED") + "," + review("alice", "DISMISSED") + "," +
                       review("carl", "APPROVED") + "]"});
  service_.on("GET", "/repos/o/r/pulls/2/reviews",
              {.body = "[" + review("bob", "APPROVED") + "," + review("bob", "COMMENTED") + "]"});
  service_.on("GET", "/repos/o/r/pulls/3/reviews", {.status = 403});

  const auto pulls = client_.list_pull_requests(auth_, "o", "r");
  ASSERT_TRUE(pulls.has_value());
  ASSERT_EQ(pulls->size(), 3u);  // no head branch: left out
  const PullRequest& first = pulls->at(0);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.title, "PR 1");
  EXPECT_EQ(first.source_branch, "feature-1");
  EXPECT_EQ(first.destination_branch, "main");
  EXPECT_EQ(first.author, "ann");
  EXPECT_EQ(first.created_at, 1709634030);
  EXPECT_EQ(first.url, "https://example.test/pull/1");
  ASSERT_EQ(first.reviewers.size(), 2u);
  EXPECT_EQ(first.reviewers[0].name, "alice");
  EXPECT_FALSE(first.reviewers[0].approved);
  EXPECT_TRUE(first.reviewers[1].approved);
  ASSERT_EQ(pulls->at(1).reviewers.size(), 1u);  // an approver who was not requested
  EXPECT_EQ(pulls->at(1).reviewers[0].name, "bob");
  EXPECT_TRUE(pulls->at(1).reviewers[0].approved);
  ASSERT_EQ(pulls->at(2).reviewers.size(), 1u);
  EXPECT_FALSE(pulls->at(2).reviewers[0].approved);
  EXPECT_EQ(service_.requests().at(1).target, "/repos/o/r/pulls/1/reviews?per_page=100&page=1");

  service_.on("GET", "/repos/o/r/pulls/2/reviews", {.status = 401});
  EXPECT_EQ(client_.list_pull_requests(auth_, "o", "r").error(), ClientError(ClientError::unauthorized));
}

TEST_F(GitHubRestTest, PullRequestListStopsAtTwoPagesAndTwentyReviewRequests) {
  service_.on("GET", "/repos/o/r/pulls", [](const RecordedRequest& request) {
    const std::uint64_t first = request.target.ends_with("page=1") ? 1 : 101;
    std::string page = "[";
    for (std::uint64_t n = first; n < first + 100; ++n) page += (n == first ? "" : ",") + pull_json(n);
    return ScriptedAnswer{.body = page + "]"};
  });
  const auto pulls = client_.list_pull_requests(auth_, "o", "r");
  ASSERT_TRUE(pulls.has_value());
  EXPECT_EQ(pulls->size(), 200u);
  const auto seen = request_targets(service_);
  ASSERT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen[1], "GET /repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=100&page=2");
  EXPECT_EQ(seen.back(), "GET /repos/o/r/pulls/20/reviews?per_page=100&page=1");
}

TEST_F(GitHubRestTest, StatusesJoinWorkflowRunsOtherChecksAndCommitStatuses) {
  service_.on("GET", "/repos/o/r/pulls/7", {.body = R"({"head":{"sha":"abcdef1"}})"});
  service_.on("GET", "/repos/o/r/actions/runs?head_sha=abcdef1&per_page=20", {.body = R"({"workflow_runs":[
      {"id":11,"run_number":4,"workflow_id":900,"name":"CI","display_title":"Fix","status":"completed",
       "conclusion":"success","html_url":"https://example.test/runs/11","updated_at":"2024-03-05T10:20:30Z"},
      {"id":12,"status":"queued","html_url":"http://example.test/runs/12"},
      {"name":"no id"}]})"});
  service_.on("GET", "/repos/o/r/commits/abcdef1/check-runs?per_page=100&page=1", {.body = R"({"check_runs":[
      {"name":"build","app":{"slug":"github-actions"},"status":"completed","conclusion":"failure"},
      {"name":"lint","app":{"slug":"linter"},"status":"completed","conclusion":"timed_out",
       "output":{"title":"3 issues"},"details_url":"http://example.test/d","html_url":"https://example.test/h",
       "started_at":"2024-03-05T10:20:00Z"},
      {"app":{"slug":"linter"},"status":"in_progress"}]})"});
  service_.on("GET", "/repos/o/r/commits/abcdef1/status", {.body = R"({"statuses":[
      {"context":"deploy","state":"error","description":"down","target_url":"https://example.test/t",
       "updated_at":"2024-03-05T10:20:30Z"},
      {"context":"docs","state":"success"},{"context":"other"},{"state":"failure"}]})"});

  const auto statuses = client_.list_pull_request_statuses(auth_, "o", "r", 7);
  ASSERT_TRUE(statuses.has_value());
  std::vector<std::string> keys;
  for (const CommitStatus& status : *statuses) keys.push_back(status.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actions:900", "actions:0", "check:lint", "status:deploy", "status:docs",
                                            "status:other"}));
  const CommitStatus& run = statuses->at(0);
  EXPECT_EQ(run.name, "CI #4");
  EXPECT_EQ(run.state, PipelineState::successful);
  EXPECT_EQ(run.description, "Fix");
  EXPECT_EQ(run.url, "https://example.test/runs/11");
  EXPECT_EQ(run.updated_at, 1709634030);
  EXPECT_EQ(statuses->at(1).name, "Workflow #12");
  EXPECT_EQ(statuses->at(1).url, std::nullopt);
  const CommitStatus& lint = statuses->at(2);
  EXPECT_EQ(lint.state, PipelineState::failed);
  EXPECT_EQ(lint.description, "3 issues");
  EXPECT_EQ(lint.url, "https://example.test/h");
  EXPECT_EQ(lint.updated_at, 1709634000);
  EXPECT_EQ(statuses->at(3).state, PipelineState::failed);
  EXPECT_EQ(statuses->at(4).state, PipelineState::successful);
  EXPECT_EQ(statuses->at(5).state, PipelineState::pending);
  EXPECT_EQ(service_.requests().size(), 4u);

  service_.on("GET", "/repos/o/r/commits/abcdef1/status", {.status = 500});
  EXPECT_EQ(client_.list_pull_request_statuses(auth_, "o", "r", 7).error(),
            ClientError(ClientError::service, "le service a répondu 500"));
}

TEST_F(GitHubRestTest, AHeadThatIsNotACommitIdEndsTheStatusesAfterOneRequest) {
  for (const char* sha : {"abcdef", "abcdefg", "../../x"}) {
    FakeService service;
    GitHubRestClient client{service.url(), build_http_agent()};
    service.on("GET", "/repos/o/r/pulls/7", {.body = json{{"head", {{"sha", sha}}}}.dump()});
    const auto statuses = client.list_pull_request_statuses(auth_, "o", "r", 7);
    ASSERT_TRUE(statuses.has_value()) << sha;
    EXPECT_TRUE(statuses->empty()) << sha;
    EXPECT_EQ(service.requests().size(), 1u) << sha;
  }
}

TEST(GitHubRunState, StatusAndConclusionGiveTheState) {
  struct Case {
    const char* status;
    const char* conclusion;
    PipelineState state;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"in_progress", "failure", PipelineState::inProgress},
           {"completed", "success", PipelineState::successful},
           {"completed", "neutral", PipelineState::successful},
           {"completed", "startup_failure", PipelineState::failed},
           {"completed", "action_required", PipelineState::failed},
           {"completed", "stale", PipelineState::stopped},
           {"completed", "skipped", PipelineState::stopped},
           {"completed", "", PipelineState::pending},
           {"completed", "Success", PipelineState::pending},
           {"queued", "success", PipelineState::pending},
           {"", "success", PipelineState::pending},
       }) {
    json run = json::object();
    if (*c.status) run["status"] = c.status;
    if (*c.conclusion) run["conclusion"] = c.conclusion;
    EXPECT_EQ(GitHubRestClient::run_state(run), c.state) << c.status << " " << c.conclusion;
  }
}

TEST(GitHubRuns, ARunBecomesAPipelineWithADurationOnlyOnceFinished) {
  const json finished = json::parse(R"({"id":55,"name":"CI","status":"completed","conclusion":"cancelled",
      "head_branch":"main","pull_requests":[{"number":8}],"created_at":"2024-03-05T10:00:00Z",
      "run_started_at":"2024-03-05T10:00:10Z","updated_at":"2024-03-05T10:01:00Z",
      "html_url":"https://example.test/runs/55"})");
  const auto pipeline = GitHubRestClient::pipeline_from_run(finished);
  ASSERT_TRUE(pipeline.has_value());
  EXPECT_EQ(pipeline->id, "55");
  EXPECT_EQ(pipeline->build_number, 55u);  // no run number
  EXPECT_EQ(pipeline->name, "CI");
  EXPECT_EQ(pipeline->pull_request, 8u);
  EXPECT_EQ(pipeline->state, PipelineState::stopped);
  EXPECT_EQ(pipeline->branch, "main");
  EXPECT_EQ(pipeline->created_at, 1709632800);
  EXPECT_EQ(pipeline->duration_seconds, 50u);
  EXPECT_EQ(pipeline->url, "https://example.test/runs/55");

  json running = finished;
  running["status"] = "in_progress";
  EXPECT_EQ(GitHubRestClient::pipeline_from_run(running)->duration_seconds, std::nullopt);
  json backwards = finished;
  backwards["updated_at"] = "2024-03-05T10:00:00Z";
  EXPECT_EQ(GitHubRestClient::pipeline_from_run(backwards)->duration_seconds, std::nullopt);
  EXPECT_EQ(GitHubRestClient::pipeline_from_run(json::parse(R"({"id":"55"})")), std::nullopt);
}

TEST_F(GitHubRestTest, RunsAndJobsAreReadAtTheirAddresses) {
  service_.on("GET", "/repos/o/r/actions/runs?per_page=50",
              {.body = R"({"workflow_runs":[{"id":2,"run_number":9},{"name":"no id"},{"id":1}]})"});
  service_.on("GET", "/repos/o/r/actions/runs/12%2F3", {.body = R"({"name":"no id"})"});
  service_.on("GET", "/repos/o/r/actions/runs/5/jobs?filter=latest&per_page=100&page=1", {.body = R"({"jobs":[
      {"id":30,"name":"c","status":"completed","conclusion":"success",
       "started_at":"2024-03-05T10:00:00Z","completed_at":"2024-03-05T10:00:42Z"},
      {"name":"no id","status":"in_progress"},
      {"id":10,"name":"a","started_at":"2024-03-05T10:00:00Z","completed_at":"2024-03-05T09:00:00Z"},
      {"id":20}]})"});

  const auto pipelines = client_.list_pipelines(auth_, "o", "r");
  ASSERT_TRUE(pipelines.has_value());
  ASSERT_EQ(pipelines->size(), 2u);
  EXPECT_EQ(pipelines->at(0).build_number, 9u);
  EXPECT_EQ(pipelines->at(1).id, "1");

  EXPECT_EQ(client_.fetch_pipeline(auth_, "o", "r", "12/3").error(),
            ClientError(ClientError::service, "réponse illisible du service"));

  const auto steps = client_.list_pipeline_steps(auth_, "o", "r", "5");
  ASSERT_TRUE(steps.has_value());
  std::vector<std::string> names;
  for (const PipelineStep& step : *steps) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Job", "c", "no id"}));
  EXPECT_EQ(steps->at(0).duration_seconds, std::nullopt);  // completed before it started
  EXPECT_EQ(steps->at(2).duration_seconds, 42u);
  EXPECT_EQ(steps->at(2).state, PipelineState::successful);
  EXPECT_EQ(steps->at(3).state, PipelineState::inProgress);
  EXPECT_EQ(service_.requests().size(), 3u);
}

TEST_F(GitHubRestTest, DefaultReviewersComeFromTheFirstCodeOwnersFileThatAnswers) {
  // "# owners\r\ndocs/ @alice @org/team a@b.c\n*.md @Alice @bob-2 @-x # @carol\n", wrapped as the
  // contents API does.
  service_.on("GET", "/repos/o/r/contents/CODEOWNERS",
              {.body = R"({"content":"IyBvd25lcnMNCmRvY3MvIEBhbGljZS\nBAb3JnL3RlYW0gYUBiLmMKKi5tZCBAQWxpY2UgQGJvYi0yIEAteCAjIEBjYXJvbAo=\n"})"});
  const auto members = client_.list_default_reviewers(auth_, "o", "r");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ(members->at(0).id, "alice");
  EXPECT_EQ(members->at(0).name, "alice");
  EXPECT_EQ(members->at(1).id, "bob-2");
  EXPECT_EQ(request_targets(service_), (std::vector<std::string>{"GET /repos/o/r/contents/.github/CODEOWNERS",
                                                         "GET /repos/o/r/contents/CODEOWNERS"}));

  struct Case {
    ScriptedAnswer first;
    std::optional<ClientError> error;
    std::size_t requests;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{.status = 403}, std::nullopt, 1},
           {{.status = 500}, ClientError(ClientError::service, "le service a répondu 500"), 1},
           {{.body = R"({"content":"QGFsaWNl!"})"}, std::nullopt, 1},  // not Base64: empty
           {{.body = R"({"content":"gA=="})"}, std::nullopt, 1},       // not UTF-8: empty
       }) {
    FakeService service;
    GitHubRestClient client{service.url(), build_http_agent()};
    service.on("GET", "/repos/o/r/contents/.github/CODEOWNERS", c.first);
    service.on("GET", "/repos/o/r/contents/CODEOWNERS", {.body = R"({"content":"KiBAYWxpY2U="})"});
    const auto result = client.list_default_reviewers(auth_, "o", "r");
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << c.first.status;
      EXPECT_TRUE(result->empty()) << c.first.body;
    }
    EXPECT_EQ(service.requests().size(), c.requests) << c.first.status << c.first.body;
  }

  FakeService none;
  GitHubRestClient client{none.url(), build_http_agent()};
  EXPECT_TRUE(client.list_default_reviewers(auth_, "o", "r")->empty());
  EXPECT_EQ(request_targets(none).back(), "GET /repos/o/r/contents/docs/CODEOWNERS");
}

TEST_F(GitHubRestTest, CreatingRequestsOnlyValidReviewersAndSurvivesTheirRefusal) {
  service_.on("POST", "/repos/o/r/pulls", {.status = 201, .body = pull_json(42)});
  service_.on("POST", "/repos/o/r/pulls/42/requested_reviewers", {.status = 422, .body = R"({"message":"no"})"});
  const NewPullRequestDto request{.title = "T",
                                  .description = "d",
                                  .source_branch = "feat",
                                  .destination_branch = "main",
                                  .reviewers = {"alice", "bad--name", "-x"},
                                  .close_source_branch = true,
                                  .draft = true};
  const auto created = client_.open_pull_request(auth_, "o", "r", request);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->id, 42u);
  EXPECT_TRUE(created->reviewers.empty());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"base":"main","body":"d","draft":true,"head":"feat","title":"T"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"reviewers":["alice"]})");

  service_.on("POST", "/repos/o/r/pulls/42/requested_reviewers",
              {.status = 201, .body = pull_json(42, json::array({{{"login", "alice"}}}))});
  const auto with_reviewers = client_.open_pull_request(auth_, "o", "r", request);
  ASSERT_EQ(with_reviewers->reviewers.size(), 1u);
  EXPECT_EQ(with_reviewers->reviewers[0].name, "alice");

  FakeService bare;
  GitHubRestClient client{bare.url(), build_http_agent()};
  bare.on("POST", "/repos/o/r/pulls", {.status = 201, .body = R"({"number":42})"});
  EXPECT_EQ(client.open_pull_request(auth_, "o", "r", {.reviewers = {"-x"}}).error(),
            ClientError(ClientError::service, "réponse illisible du service"));
  EXPECT_EQ(bare.requests().size(), 1u);
}

TEST_F(GitHubRestTest, AccountNameFallsBackAndTheIdNeedsALogin) {
  service_.on("GET", "/user", {.body = R"({"login":" ann ","name":"Ann"})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "ann");
  EXPECT_EQ(client_.fetch_account_id(auth_, "ignored"), "ann");
  service_.on("GET", "/user", {.body = R"({"name":"Ann"})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "Ann");
  EXPECT_EQ(client_.fetch_account_id(auth_, "").error(), ClientError(ClientError::service, "compte sans identifiant"));
  service_.on("GET", "/user", {.body = R"({"login":""})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "Compte GitHub");
  service_.on("GET", "/user", {.status = 401});
  EXPECT_EQ(client_.fetch_account_name(auth_).error(), ClientError(ClientError::unauthorized));
}

TEST_F(GitHubRestTest, RequestsNameTheMediaTypeAndApiVersionAndRateLimitRefusalsReadAsSuch) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // GitHub's own refusals: the primary limit, a secondary one with and without "retry-after",
  // and a plain lack of permission, which also carries the rate-limit fields.
  const std::string primary = R"({"message":"API rate limit exceeded for user ID 1.","documentation_url":"https://docs.github.com/rest/overview/rate-limits-for-the-rest-api"})";
  const std::string secondary = R"({"message":"You have exceeded a secondary rate limit. Please wait a few minutes before you try again."})";
  const std::string denied = R"({"message":"Resource not accessible by integration"})";
  const struct {
    int status;
    Headers headers;
    std::string body;
    ClientError::Kind expected;
  } cases[] = {
      {403, {{"x-ratelimit-limit", "5000"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000000"}},
       primary, ClientError::rateLimited},
      {403, {{"Retry-After", "60"}, {"x-ratelimit-remaining", "4990"}}, secondary, ClientError::rateLimited},
      {403, {{"x-ratelimit-remaining", "4990"}}, secondary, ClientError::rateLimited},
      {429, {{"retry-after", "30"}}, secondary, ClientError::rateLimited},
      {403, {{"x-ratelimit-remaining", "4990"}}, denied, ClientError::forbidden},
  };
  for (const auto& c : cases) {
    service_.on("GET", "/user", {.status = c.status, .body = c.body, .headers = c.headers});
    const auto answer = client_.fetch_account_name(auth_);
    ASSERT_FALSE(answer.has_value()) << c.body;
    EXPECT_EQ(answer.error().kind(), c.expected) << c.status << " " << c.body;
  }
  const RecordedRequest seen = service_.requests().at(0);
  EXPECT_EQ(seen.header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen.header("X-GitHub-Api-Version"), "2022-11-28");

  // Posts too.
  service_.on("POST", "/repos/o/r/pulls", {.status = 403, .body = primary, .headers = {{"x-ratelimit-remaining", "0"}}});
  const auto created = client_.open_pull_request(auth_, "o", "r", {.title = "t", .source_branch = "f", .destination_branch = "main"});
  EXPECT_EQ(created.error(), ClientError(ClientError::rateLimited));
  EXPECT_EQ(service_.requests().back().header("X-GitHub-Api-Version"), "2022-11-28");

  // Another service's 403 stays a refusal whatever it carries.
  service_.on("GET", "/other", {.status = 403, .body = primary, .headers = {{"x-ratelimit-remaining", "0"}}});
  EXPECT_EQ(get_json(*build_http_agent(), service_.url("/other"), auth_).error(), ClientError(ClientError::forbidden));
}

TEST_F(GitHubRestTest, MembersAreAssigneesWithValidLogins) {
  service_.on("GET", "/repos/my%20org/r/assignees?per_page=100&page=1",
              {.body = R"([{"login":"ann"},{"login":"bad--name"},{"id":3},{"login":"ann"}])"});
  const auto members = client_.list_members(auth_, "my org", "r");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);  // no de-duplication
  EXPECT_EQ(members->at(1).id, "ann");
}

}  // namespace
}  // namespace tarnbeck::atlassian
