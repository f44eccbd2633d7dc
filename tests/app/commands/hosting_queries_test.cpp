/*
 * Checks the read-only hosting commands, from pull requests, builds and pipelines to members and
 * Jira issues, by scripting the answers of the services and comparing both the command's answer
 * and the requests it made. Connecting an account takes a stored secret and a saved account
 * record, which the fixtures supply directly through the service. Three things are told apart
 * throughout: input refused before a request goes out, failures of a secondary request that merely
 * leave a field empty, and refused authorization, which fails the whole command. Scripted answers
 * stay in force until replaced, so later steps of a test build on earlier ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands/hosting_fixture.h"
#include "atlassian/connections.h"
#include "atlassian/hosting_queries.h"

namespace tarnbeck::app {
namespace {

using atlassian::AccountMethod;
using atlassian::OAuthProvider;
using atlassian::PipelineState;
using nlohmann::json;
using test::ScriptedAnswer;

// Full targets with their query, so these tests also fix the sort order and page sizes the client
// asks for.
constexpr const char* kPulls = "/github/repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=100&page=1";
constexpr const char* kRuns = "/github/repos/o/r/actions/runs?per_page=50";

// The id doubles as the run number. Without a branch the field is left out altogether, as opposed
// to being null.
json run(std::uint64_t id, std::optional<std::string> branch, const char* conclusion) {
  json value{{"id", id}, {"run_number", id}, {"status", "completed"}, {"conclusion", conclusion}};
  if (branch) value["head_branch"] = *branch;
  return value;
}

std::string runs(std::initializer_list<json> items) { return json{{"workflow_runs", json(items)}}.dump(); }

json pull(std::uint64_t number, const char* branch) {
  return {{"number", number}, {"head", {{"ref", branch}}}, {"base", {{"ref", "main"}}}};
}

const json kGitHubRepository{{"forge", "github"}, {"workspace", "o"}, {"slug", "r"}};

// Takes the first value by copy, so shared constants such as kGitHubRepository stay unchanged; on
// equal keys the second value wins.
json with(json arguments, const json& more) {
  arguments.update(more);
  return arguments;
}

class HostingQueries : public HostingCommandTest {
 protected:
  // Both halves are needed: an account record without its secret still counts as not connected.
  void connect_github() {
    ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::github, "tok"));
    ASSERT_TRUE(atlassian::save_github_account(*service, {"ann", AccountMethod::apiToken}));
  }
  void connect_gitlab() {
    ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::gitlab, "tok"));
    ASSERT_TRUE(atlassian::save_gitlab_account(*service, {"ann", AccountMethod::apiToken}));
  }
  // The statuses of GitHub pull request 5: one commit status whose address is `url`.
  void github_statuses(const std::string& url, const char* state = "success") {
    // The pull request yields the commit abc1234, and the other three answers are looked up by it.
    // Runs and check runs are empty, which leaves the commit status as the single source.
    fake.on("GET", "/github/repos/o/r/pulls/5", {.body = R"({"head":{"sha":"abc1234"}})"});
    fake.on("GET", "/github/repos/o/r/actions/runs?head_sha=abc1234&per_page=20", {.body = runs({})});
    fake.on("GET", "/github/repos/o/r/commits/abc1234/check-runs?per_page=100&page=1", {.body = R"({"check_runs":[]})"});
    json status{{"context", "ci"}, {"state", state}};
    // An empty address leaves the field out, giving a status that links nowhere.
    if (!url.empty()) status["target_url"] = url;
    fake.on("GET", "/github/repos/o/r/commits/abc1234/status", {.body = json{{"statuses", {status}}}.dump()});
  }
  // After a failure this returns a null value. Indexing a null json that is not const gives null
  // again, so the caller's checks fail one by one without an exception.
  json builds(const std::string& branch = "b") {
    const auto outcome =
        call("pull_request_builds", with(kGitHubRepository, {{"pullRequest", 5}, {"branch", branch}}));
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    return outcome.resolved ? outcome.value() : json();
  }
};

// The header depends on the service and on the stored method: API tokens for Azure and Bitbucket
// go out as Basic, the GitHub account of this test as Bearer.
TEST_F(HostingQueries, SelectionAuthorizesPerServiceAndStoredMethod) {
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::azure, "tok"));
  ASSERT_TRUE(atlassian::save_azure_account(*service, {"org", "Ann", AccountMethod::apiToken}));
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::bitbucket, "bbtok"));
  ASSERT_TRUE(atlassian::save_bitbucket_account(*service, {"ann@example.com", "Ann", AccountMethod::apiToken}));
  // A device-flow GitHub account: its secret is the bearer token, never refreshed.
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::github, "ghtok"));
  ASSERT_TRUE(atlassian::save_github_account(*service, {"ann", AccountMethod::oauth}));

  struct Case {
    const char* forge;
    const char* workspace;
    const char* slug;
    std::string authorization;
  };
  // Bitbucket's Basic header is built from the e-mail address, not from the display name "Ann"
  // that is stored beside it.
  for (const Case& c : {Case{"azure", "org/proj", "repo", "Basic OnRvaw=="},
                        Case{"bitbucket", "ws", "repo", atlassian::basic_auth_header("ann@example.com", "bbtok")},
                        Case{"github", "o", "r", "Bearer ghtok"}}) {
    // Remembers where this command's requests begin, so requests()[before] is its first one. No
    // answers are scripted, since what was sent is all that matters here.
    const std::size_t before = requests().size();
    call("pull_requests", {{"forge", c.forge}, {"workspace", c.workspace}, {"slug", c.slug}});
    ASSERT_GT(requests().size(), before) << c.forge;
    EXPECT_EQ(requests()[before].header("Authorization"), c.authorization) << c.forge;
  }
  // A request to a token endpoint would show up in the targets; none may appear, as these accounts
  // have nothing to refresh.
  for (const auto& target : targets()) EXPECT_EQ(target.find("token"), std::string::npos) << target;
}

// For a browser connection the stored secret is a refresh token, which must be exchanged for an
// access token before the first query.
TEST_F(HostingQueries, ABrowserConnectionUsesOneRefreshedTokenAndAQueryRefusalForgetsNothing) {
  service->oauth_settings.gitlab_authorize_base = fake.url("/gitlab-auth");
  service->oauth_settings.gitlab_client_id = "gid";
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::gitlab, "refresh"));
  ASSERT_TRUE(atlassian::save_gitlab_account(*service, {"Ann", AccountMethod::oauth}));
  // The hour of validity lets the second query reuse "acc" without another exchange.
  fake.on("POST", "/gitlab-auth/oauth/token", {.body = R"({"access_token":"acc","expires_in":3600})"});
  fake.on("GET", "/gitlab/api/v4/projects?membership=true&archived=false&order_by=last_activity_at&sort=desc&per_page=100&page=1",
          {.status = 401});

  // The service refuses the query itself both times, although the exchange succeeded.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("hosted_repositories", {{"forge", "gitlab"}}).code(), "unauthorized");
  EXPECT_EQ(targets().front(), "POST /gitlab-auth/oauth/token");
  std::size_t token_requests = 0;
  for (const auto& request : requests()) {
    if (request.method == "POST") ++token_requests;
    else EXPECT_EQ(request.header("Authorization"), "Bearer acc");
  }
  EXPECT_EQ(token_requests, 1u) << "the cached access token serves the second query";
  // A refused query is no reason to disconnect: the refresh token and the account record both
  // survive it.
  EXPECT_EQ(stored("gitlab"), "refresh");
  EXPECT_FALSE(call("atlassian_settings").value()["gitlab"].is_null());
}

TEST_F(HostingQueries, ArgumentAndCoordinateFailuresComeBeforeAnyRequest) {
  connect_github();
  // The service name must match exactly, so another case, a leading space, a number and null are
  // refused while the arguments are read.
  for (const json& forge : {json("GitHub"), json(3), json(" github"), json(nullptr)}) {
    expect_argument_failure("pull_requests", {{"forge", forge}, {"workspace", "o"}, {"slug", "r"}});
    expect_argument_failure("hosted_repositories", {{"forge", forge}});
  }
  // The refusal quotes the value received and lists the accepted names.
  const auto refused = call("hosted_repositories", {{"forge", "GitHub"}});
  EXPECT_NE(refused.value().get<std::string>().find("« GitHub »"), std::string::npos) << refused.text;
  EXPECT_NE(refused.value().get<std::string>().find("bitbucket, gitlab, github ou azure"), std::string::npos);

  for (const json& number : {json(-1), json(1.5), json("12")}) {
    expect_argument_failure("pull_request_statuses", with(kGitHubRepository, {{"pullRequest", number}}));
  }
  // These values are readable as arguments but are not sound references, so the refusal now
  // carries a code, still without a request.
  EXPECT_EQ(code_without_request("pull_requests", {{"forge", "azure"}, {"workspace", "Org"}, {"slug", "r"}}),
            "invalidReference");
  EXPECT_EQ(code_without_request("workspace_members", {{"forge", "github"}, {"workspace", "-o"}, {"slug", "r"}}),
            "invalidReference");

  // Zero passes the argument reader, unlike -1 or 1.5, and it is left to the service to say that
  // no such pull request exists.
  fake.on("GET", "/github/repos/o/r/pulls/0", {.status = 404});
  EXPECT_EQ(call("pull_request_statuses", with(kGitHubRepository, {{"pullRequest", 0}})).code(), "notFound");
  EXPECT_EQ(targets().back(), "GET /github/repos/o/r/pulls/0");
}

TEST_F(HostingQueries, NoAccountOrNoStoredSecretIsNotConnected) {
  EXPECT_EQ(code_without_request("hosted_repositories", {{"forge", "azure"}}), "notConnected");
  // The account exists but no secret was stored for it.
  ASSERT_TRUE(atlassian::save_gitlab_account(*service, {"Ann", AccountMethod::apiToken}));
  EXPECT_EQ(code_without_request("hosted_repositories", {{"forge", "gitlab"}}), "notConnected");
  EXPECT_EQ(code_without_request("jira_projects", json::object()), "notConnected");
}

// Keeps one query waiting at the fake and runs other commands meanwhile. If a lock were held
// across the request, they would have to wait for the slow one.
TEST_F(HostingQueries, NoLockOfTheServiceIsHeldWhileAQueryWaitsForItsService) {
  connect_github();
  fake.on("GET", kPulls, {.body = "[]", .delay = std::chrono::seconds(3)});
  // Dispatched by hand because call() would wait for the answer.
  auto [slow, slow_answer] = testing::make_call(*shell, "pull_requests", kGitHubRepository);
  // The loop that follows waits until the fake has received the request, so the slow query is
  // surely under way before the other commands start.
  ASSERT_TRUE(ipc_dispatcher(std::move(slow)));
  while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Settings, secrets and a second query of the same account all go ahead meanwhile.
  EXPECT_TRUE(call("set_link_issues", {{"enabled", false}}).resolved);
  fake.on("GET", "/github/repos/o/r/pulls/5", {.status = 404});
  EXPECT_EQ(call("pull_request_statuses", with(kGitHubRepository, {{"pullRequest", 5}})).code(), "notFound");
  // A zero wait merely polls. The delay of three seconds must outlast the commands above, or this
  // check would find the slow query already finished.
  EXPECT_FALSE(slow_answer->wait(std::chrono::milliseconds(0))) << "the slow query is still waiting";
  EXPECT_TRUE(slow_answer->wait());
}

// The command receives no workspace, so the organisation in the request can come from nowhere but
// the saved account.
TEST_F(HostingQueries, HostedRepositoriesOfAzureAreThoseOfTheStoredOrganisation) {
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::azure, "tok"));
  ASSERT_TRUE(atlassian::save_azure_account(*service, {"my-org", "Ann", AccountMethod::apiToken}));
  fake.on("GET", "/azure/my-org/_apis/git/repositories?api-version=7.1", {.body = R"({"value":[]})"});
  const auto outcome = call("hosted_repositories", {{"forge", "azure"}});
  EXPECT_EQ(outcome.text, "[]");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /azure/my-org/_apis/git/repositories?api-version=7.1"});
}

// Runs are listed newest first and the first one on the same branch counts. Pull requests 1 and 2
// share branch "b" and both get run 13, "failed", not the older run 12. Branch "c" has no run, and
// "main" does not match "Main", so 3 and 4 get null. Run 14 has no branch and matches none of
// them.
TEST_F(HostingQueries, EachPullRequestGetsTheNewestRunOfItsBranch) {
  connect_github();
  fake.on("GET", kPulls, {.body = json{pull(1, "b"), pull(2, "b"), pull(3, "c"), pull(4, "main")}.dump()});
  fake.on("GET", kRuns,
          {.body = runs({run(14, std::nullopt, "success"), run(13, "b", "failure"), run(12, "b", "success"),
                         run(11, "Main", "success")})});
  const auto outcome = call("pull_requests", kGitHubRepository);
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  std::vector<json> builds;
  for (const json& pull_request : outcome.value()) builds.push_back(pull_request["build"]);
  EXPECT_EQ(builds, (std::vector<json>{"failed", "failed", nullptr, nullptr}));
}

// Build states are an extra to the list of pull requests: when the runs cannot be read, the list
// still comes back with null builds. A 401 is different, because it means the account itself is
// refused.
TEST_F(HostingQueries, OnlyARefusedAuthorizationOfTheRunListFailsThePullRequests) {
  connect_github();
  fake.on("GET", kPulls, {.body = json{pull(1, "b")}.dump()});
  // Covers refused access, a missing resource, rate limiting and a connection that breaks off.
  for (const ScriptedAnswer& answer : {ScriptedAnswer{.status = 403}, ScriptedAnswer{.status = 404},
                                       ScriptedAnswer{.status = 429}, ScriptedAnswer{.body = "{}", .drop = true}}) {
    fake.on("GET", kRuns, answer);
    const auto outcome = call("pull_requests", kGitHubRepository);
    ASSERT_TRUE(outcome.resolved) << answer.status << " " << outcome.text;
    EXPECT_TRUE(outcome.value()[0]["build"].is_null());
  }
  fake.on("GET", kRuns, {.status = 401});
  EXPECT_EQ(call("pull_requests", kGitHubRepository).code(), "unauthorized");
  // With no pull requests there is nothing to match a run to, yet the 401 must still surface.
  fake.on("GET", kPulls, {.body = "[]"});
  EXPECT_EQ(call("pull_requests", kGitHubRepository).code(), "unauthorized");
  EXPECT_EQ(targets().back(), std::string("GET ") + kRuns) << "runs are asked for without pull requests too";
}

// The address in the status ends in run 123, so that run is shown although run 200 is newer on the
// same branch.
TEST_F(HostingQueries, AStatusNamingARunChoosesThatRunOverNewerOnes) {
  connect_github();
  github_statuses("https://ci.example/o/r/actions/runs/123");
  fake.on("GET", kRuns, {.body = runs({run(200, "b", "failure"), run(123, "b", "success")})});
  fake.on("GET", "/github/repos/o/r/actions/runs/123/jobs?filter=latest&per_page=100&page=1",
          {.body = R"({"jobs":[{"id":1,"name":"build","status":"in_progress"}]})"});
  json answer = builds();
  EXPECT_EQ(answer["pipeline"]["id"], "123");
  // The job gives no times, so its duration is null.
  EXPECT_EQ(answer["pipeline"]["steps"], json::parse(R"([{"name":"build","state":"inProgress","durationSeconds":null}])"));
  EXPECT_EQ(answer["overall"], "successful") << "the statuses decide, not the run";
  EXPECT_EQ(answer["statuses"].size(), 1u);

  // The named run is not listed: no run, though runs exist on the branch.
  fake.on("GET", kRuns, {.body = runs({run(200, "b", "failure")})});
  // Falling back to run 200 would show a build the status does not speak of. The pipeline is
  // therefore null, while the overall state still comes from the status.
  answer = builds();
  EXPECT_TRUE(answer["pipeline"].is_null());
  EXPECT_EQ(answer["overall"], "successful");
}

// With no statuses at all, the newest run on the branch is taken: run 9 belongs to another branch,
// so it is 8 and not the older 7. Its failure then becomes the overall state.
TEST_F(HostingQueries, WithoutARunNumberTheBranchChoosesAndTheRunsStateIsTheOverallOne) {
  connect_github();
  fake.on("GET", "/github/repos/o/r/pulls/5", {.body = R"({"head":{"sha":"abc1234"}})"});
  fake.on("GET", "/github/repos/o/r/actions/runs?head_sha=abc1234&per_page=20", {.body = runs({})});
  fake.on("GET", "/github/repos/o/r/commits/abc1234/check-runs?per_page=100&page=1", {.body = R"({"check_runs":[]})"});
  fake.on("GET", "/github/repos/o/r/commits/abc1234/status", {.body = R"({"statuses":[]})"});
  fake.on("GET", kRuns, {.body = runs({run(9, "other", "success"), run(8, "b", "failure"), run(7, "b", "success")})});
  const std::string jobs = "/github/repos/o/r/actions/runs/8/jobs?filter=latest&per_page=100&page=1";
  // A 403 on the jobs costs the steps alone; the run and its state are kept. The 401 further down
  // fails the whole command.
  fake.on("GET", jobs, {.status = 403});
  json answer = builds();
  EXPECT_EQ(answer["pipeline"]["id"], "8");
  EXPECT_EQ(answer["pipeline"]["steps"], json::array()) << "steps that cannot be read are none";
  EXPECT_EQ(answer["overall"], "failed");

  fake.on("GET", jobs, {.status = 401});
  EXPECT_EQ(call("pull_request_builds", with(kGitHubRepository, {{"pullRequest", 5}, {"branch", "b"}})).code(),
            "unauthorized");

  // The 401 scripted for the jobs is still in force but does no harm: without a run on the branch,
  // no jobs are asked for.
  answer = builds("nowhere");
  EXPECT_TRUE(answer["pipeline"].is_null());
  EXPECT_TRUE(answer["overall"].is_null());
}

// The list and the merge request carry the pipeline without a duration, so a duration in the
// answer proves that the single pipeline was read as well.
TEST_F(HostingQueries, AFinishedGitLabRunTakesItsDurationFromThePipelineAlone) {
  connect_gitlab();
  // The slash between group and project is encoded, because GitLab takes the whole path as one
  // segment.
  const std::string project = "/gitlab/api/v4/projects/grp%2Frepo";
  const json pipeline{{"id", 31}, {"iid", 3}, {"status", "success"}, {"ref", "b"},
                      {"web_url", "https://gitlab.test/grp/repo/-/pipelines/31"}};
  fake.on("GET", project + "/merge_requests/5", {.body = json{{"iid", 5}, {"head_pipeline", pipeline}}.dump()});
  // The list form of GitLab's pipelines has no duration; only the single pipeline's answer does.
  fake.on("GET", project + "/pipelines?order_by=id&sort=desc&per_page=50", {.body = json::array({pipeline}).dump()});
  fake.on("GET", project + "/pipelines/31/jobs?include_retried=false&per_page=100&page=1", {.body = "[]"});
  // A copy, so that the list and the merge request keep answering without the duration.
  json alone = pipeline;
  alone["duration"] = 75.4;
  fake.on("GET", project + "/pipelines/31", {.body = alone.dump()});

  const json repository{{"forge", "gitlab"}, {"workspace", "grp"}, {"slug", "repo"}};
  const auto listed = call("recent_pipelines", repository);
  ASSERT_TRUE(listed.resolved) << listed.text;
  EXPECT_TRUE(listed.value()[0]["durationSeconds"].is_null()) << "never a made-up one";
  const auto outcome = call("pull_request_builds", with(repository, {{"pullRequest", 5}, {"branch", "b"}}));
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  // 75.4 seconds are given as whole seconds, 75.
  EXPECT_EQ(outcome.value()["pipeline"]["durationSeconds"], 75);
}

// Neither source can be read, the first with 404 and the second with 500, and the command still
// succeeds. Comparing the text also fixes the order of the keys.
TEST_F(HostingQueries, UnreadableStatusesOrRunsGiveNone) {
  connect_github();
  fake.on("GET", "/github/repos/o/r/pulls/5", {.status = 404});
  fake.on("GET", kRuns, {.status = 500});
  EXPECT_EQ(call("pull_request_builds", with(kGitHubRepository, {{"pullRequest", 5}, {"branch", "b"}})).text,
            R"({"statuses":[],"pipeline":null,"overall":null})");
}

// One failure outweighs a running and a successful build. Unfinished work outweighs stopped, and
// stopped outweighs successful.
TEST(OverallBuildState, FollowsTheOrderOfPrecedence) {
  using S = PipelineState;
  struct Case {
    std::vector<S> states;
    std::optional<S> overall;
  };
  // No states give no overall state, which differs from success. A pending build is reported as
  // inProgress even when it stands alone.
  for (const Case& c : std::initializer_list<Case>{
           {{}, std::nullopt},
           {{S::successful}, S::successful},
           {{S::successful, S::pending}, S::inProgress},
           {{S::successful, S::stopped}, S::stopped},
           {{S::stopped, S::pending}, S::inProgress},
           {{S::inProgress, S::failed, S::successful}, S::failed},
           {{S::pending}, S::inProgress},
       }) {
    EXPECT_EQ(atlassian::overall_build_state(c.states), c.overall) << c.states.size();
  }
}

// A run id becomes part of the request path, so its form is checked first, and the form depends on
// the service.
TEST_F(HostingQueries, RunIdsAreCheckedBeforeAnyRequest) {
  connect_github();
  // A leading zero, nothing at all, 21 digits (more than a 64-bit number can have), a letter and a
  // sign.
  for (const std::string& id : {std::string("0123"), std::string(""), std::string(21, '1'), std::string("12a"),
                                std::string("-1")}) {
    EXPECT_EQ(code_without_request("pipeline_detail", with(kGitHubRepository, {{"pipeline", id}})), "invalidReference")
        << id;
    EXPECT_EQ(code_without_request("pipeline_steps", with(kGitHubRepository, {{"pipeline", id}})), "invalidReference")
        << id;
  }
  // A plain number is a run id for GitHub but not for Bitbucket, which takes a UUID in braces.
  EXPECT_EQ(code_without_request("pipeline_steps", {{"forge", "bitbucket"}, {"workspace", "ws"}, {"slug", "r"},
                                                    {"pipeline", "42"}}),
            "invalidReference");
  // The form is accepted here, so the command gets as far as the missing Bitbucket account.
  EXPECT_EQ(code_without_request("pipeline_steps", {{"forge", "bitbucket"}, {"workspace", "ws"}, {"slug", "r"},
                                                    {"pipeline", "{12345678-1234-1234-1234-123456789abc}"}}),
            "notConnected");

  // The detail is put together from two requests, the run and its jobs.
  fake.on("GET", "/github/repos/o/r/actions/runs/42", {.body = run(42, "b", "success").dump()});
  fake.on("GET", "/github/repos/o/r/actions/runs/42/jobs?filter=latest&per_page=100&page=1",
          {.body = R"({"jobs":[{"id":2,"name":"test","status":"queued"}]})"});
  const auto detail = call("pipeline_detail", with(kGitHubRepository, {{"pipeline", "42"}}));
  ASSERT_TRUE(detail.resolved) << detail.text;
  EXPECT_EQ(detail.value()["steps"][0]["name"], "test");
  // GitHub's "queued" becomes "pending".
  EXPECT_EQ(call("pipeline_steps", with(kGitHubRepository, {{"pipeline", "42"}})).value()[0]["state"], "pending");
}

// A 404 on the runs means a repository without builds and gives an empty list, whereas a 403 is
// reported as a failure.
TEST_F(HostingQueries, RecentPipelinesAreAtMostTwentyAndNoneWithoutBuilds) {
  connect_github();
  fake.on("GET", kRuns, {.status = 404});
  EXPECT_EQ(call("recent_pipelines", kGitHubRepository).text, "[]");
  std::vector<json> many;
  // The id is unsigned; the loop ends when it reaches 0, before it could wrap around.
  for (std::uint64_t id = 25; id >= 1; --id) many.push_back(run(id, "b", "success"));
  fake.on("GET", kRuns, {.body = json{{"workflow_runs", many}}.dump()});
  const json listed = call("recent_pipelines", kGitHubRepository).value();
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front()["id"], "25");
  // Of the runs 25 down to 1 the first twenty are kept, so the last one is 6.
  EXPECT_EQ(listed.back()["id"], "6");
  fake.on("GET", kRuns, {.status = 403});
  EXPECT_EQ(call("recent_pipelines", kGitHubRepository).code(), "forbidden");
}

// Names are compared in lower case by code point, so "Bob" follows "adam", and "Émile" comes after
// "zz" because é lies beyond z. The connected account, id 7, is left out.
TEST_F(HostingQueries, MembersAreSortedByLowerCaseCodePointsWithoutTheAccountOrNeighbouringTwins) {
  connect_gitlab();
  fake.on("GET", "/gitlab/api/v4/user", {.body = R"({"id":7})"});
  fake.on("GET", "/gitlab/api/v4/projects/grp%2Frepo/members/all?per_page=100&page=1",
          {.body = R"([{"id":1,"name":"zoé"},{"id":7,"name":"Me"},{"id":2,"name":"Émile"},{"id":3,"name":"adam"},
                       {"id":3,"name":"adam"},{"id":4,"name":"Bob"},{"id":4,"name":"zz"}])"});
  const json repository{{"forge", "gitlab"}, {"workspace", "grp"}, {"slug", "repo"}};
  const auto outcome = call("workspace_members", repository);
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  std::vector<std::string> names;
  for (const json& member : outcome.value()) names.push_back(member["id"].get<std::string>() + ":" + member["name"].get<std::string>());
  // The two entries of id 3 end up side by side and become one. The two of id 4 have different
  // names, are separated by "zoé" after sorting, and both stay.
  EXPECT_EQ(names, (std::vector<std::string>{"3:adam", "4:Bob", "1:zoé", "4:zz", "2:Émile"}));

  // Default reviewers also leave out the account but keep the order of the service: zed stays
  // before ann.
  fake.on("GET", "/gitlab/api/v4/projects/grp%2Frepo/approval_rules",
          {.body = R"([{"eligible_approvers":[{"id":9,"name":"zed"},{"id":7,"name":"Me"},{"id":1,"name":"ann"}]}])"});
  EXPECT_EQ(call("default_reviewers", repository).text, R"([{"id":"9","name":"zed"},{"id":"1","name":"ann"}])");

  // Without the account's id it could not be left out of the list, so the command fails.
  fake.on("GET", "/gitlab/api/v4/user", {.status = 503});
  EXPECT_EQ(call("workspace_members", repository).code(), "service") << "the account must be known";
}

// No Jira account is connected, so reading it first would give notConnected. The invalidReference
// shows that the key is checked earlier.
TEST_F(HostingQueries, JiraIssueKeysAreCheckedBeforeTheAccountIsRead) {
  // Refused are a zero number, a project key of one letter, lower case, leading zeros and a
  // missing hyphen.
  for (const char* key : {"PROJ-0", "P-12", "proj-12", "PROJ-0012", "PROJ12"}) {
    EXPECT_EQ(code_without_request("jira_issue", {{"key", key}}), "invalidReference") << key;
  }
  EXPECT_EQ(code_without_request("jira_issue", {{"key", "AB_1-7"}}), "notConnected");
}

// Starts with a Jira account that uses an API token and whose site is the fake server itself.
class JiraQueries : public HostingQueries {
 protected:
  // The base constructor has already built the service, so the account can be stored at once.
  void SetUp() override {
    ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::jira, "tok"));
    ASSERT_TRUE(atlassian::save_jira_account(*service, {.site = site(), .email = "ann@example.com",
                                                        .display_name = "Ann", .method = AccountMethod::apiToken}));
  }
  // The fake's port is known only while the test runs, so the address is put together on demand.
  std::string site() const { return "http://127.0.0.1:" + std::to_string(fake.port()) + "/jira"; }
  // The exact target of a page, used both to script answers and to check which pages were asked
  // for.
  static std::string page(std::size_t start) {
    return "/jira/rest/api/3/project/search?startAt=" + std::to_string(start) + "&maxResults=100";
  }
};

TEST_F(JiraQueries, AnIssueIsReadOnTheSiteWithBasic) {
  fake.on("GET", "/jira/rest/api/3/issue/AB_1-7", {.body = R"({"key":"AB_1-7","fields":{"summary":"Fix"}})"});
  const auto outcome = call("jira_issue", {{"key", "AB_1-7"}});
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  EXPECT_EQ(outcome.value()["summary"], "Fix");
  // With an API token the request goes straight to the site's own address, signed with the
  // account's e-mail and the stored token.
  EXPECT_EQ(requests().at(0).header("Authorization"), atlassian::basic_auth_header("ann@example.com", "tok"));
  fake.on("GET", "/jira/rest/api/3/issue/AB_1-7", {.status = 404});
  EXPECT_EQ(call("jira_issue", {{"key", "AB_1-7"}}).code(), "notFound");
}

// Saving again replaces the account from SetUp with a browser one. Requests are then addressed by
// the gateway base and the cloud id, not by the site.
TEST_F(JiraQueries, ABrowserAccountGoesThroughTheGatewayWithItsAccessToken) {
  ASSERT_TRUE(atlassian::save_jira_account(*service, {.site = "https://example.atlassian.net", .cloud_id = "abc-1",
                                                      .display_name = "Ann", .method = AccountMethod::oauth}));
  // The access token is still good for an hour, so the first recorded request is already the query
  // and not a refresh.
  ASSERT_TRUE(atlassian::store_token_set(*service, OAuthProvider::jira, {.access_token = "acc", .expires_in = 3600}));
  fake.on("GET", "/gateway/ex/jira/abc-1/rest/api/3/project/search?startAt=0&maxResults=100",
          {.body = R"({"values":[{"key":"X"}],"isLast":true})"});
  EXPECT_EQ(call("jira_projects").text, R"(["X"])");
  EXPECT_EQ(requests().at(0).header("Authorization"), "Bearer acc");
}

TEST_F(JiraQueries, ProjectPagesStopAtTheirEndOrAfterTwenty) {
  // Keys are trimmed and duplicates kept, while a key that is a number and an entry without a key
  // are passed over.
  fake.on("GET", page(0), {.body = R"({"values":[{"key":" ABC "},{"key":"ABC"},{"key":5},{}],"isLast":true})"});
  EXPECT_EQ(call("jira_projects").text, R"(["ABC","ABC"])");
  EXPECT_EQ(requests().size(), 1u);

  // Answers the targets without a script of their own with one more project and a promise of more,
  // so nothing but the client's own limit can end the list.
  fake.otherwise([](const test::RecordedRequest&) {
    return ScriptedAnswer{.body = R"({"values":[{"key":"K"}],"isLast":false})"};
  });
  fake.on("GET", page(0), {.body = R"({"values":[{"key":"A"}],"isLast":false})"});
  const auto endless = call("jira_projects");
  // Twenty pages of one key each. The request of the first part is still recorded, which makes 21.
  EXPECT_EQ(endless.value().size(), 20u);
  EXPECT_EQ(requests().size(), 21u);
  // The start moves on by the number of projects received, here one a page, so the twentieth page
  // starts at 19.
  EXPECT_EQ(targets().back(), "GET " + page(19));

  // An empty page would leave the start where it was, so it ends the list even though isLast is
  // false.
  fake.on("GET", page(1), {.body = R"({"values":[],"isLast":false})"});
  EXPECT_EQ(call("jira_projects").text, R"(["A"])") << "an empty page ends the list";
  // A failure on a later page fails the command; a partial list would look complete.
  fake.on("GET", page(1), {.status = 429});
  EXPECT_EQ(call("jira_projects").code(), "rateLimited") << "earlier pages are dropped";
}

// The next page must start after the projects received, not after the 100 asked for. Moving on by
// 100 would miss P50 to P99.
TEST_F(JiraQueries, ASiteThatCapsItsPagesYieldsEveryKeyOnce) {
  // Asked for 100, the site answers at most 50 projects a page, as a site may.
  fake.on("GET", "/jira/rest/api/3/project/search", [](const test::RecordedRequest& request) {
    const std::string_view target = request.target;
    // 8 is the length of "startAt=", so the position is that of the first digit.
    const std::size_t at = target.find("startAt=") + 8;
    const std::size_t start = std::stoul(std::string(target.substr(at, target.find('&', at) - at)));
    json values = json::array();
    // The upper bound stops at 120, so the pages hold 50, 50 and 20 projects.
    for (std::size_t i = start; i < std::min<std::size_t>(start + 50, 120); ++i) values.push_back({{"key", "P" + std::to_string(i)}});
    return ScriptedAnswer{.body = json{{"startAt", start}, {"maxResults", 50}, {"total", 120}, {"isLast", start + 50 >= 120},
                                       {"values", values}}.dump()};
  });
  const auto outcome = call("jira_projects");
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  std::vector<std::string> keys = outcome.value();
  ASSERT_EQ(keys.size(), 120u);
  // unique compares neighbours, so the keys must be sorted for it to find a repeated one.
  std::ranges::sort(keys);
  EXPECT_EQ(std::ranges::unique(keys).begin(), keys.end()) << "every key once";
  // The page starting at 100 reports isLast, since 150 is past 120, and no fourth request follows.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + page(0), "GET " + page(50), "GET " + page(100)}));
}

}  // namespace
}  // namespace tarnbeck::app
