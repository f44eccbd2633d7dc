/*
 * Checks a GitLab REST client against a scripted fake service: a test registers answers by method
 * and address, calls the client, then compares the parsed result and often the exact requests
 * sent. The fixture gives each of its tests a service, client and bearer token of its own, so
 * recorded requests start from zero. Registering an answer again for the same address replaces the
 * earlier one, and several tests use this to go from a success to a failure. State mapping and
 * pipeline parsing are called directly on literal JSON, with no service involved.
 */
#include "atlassian/gitlab_rest.h"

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

// The workspace "group/sub" and the slug "app" are joined and their slashes written as %2F, so the
// whole project path fills one segment of the address.
constexpr std::string_view kProject = "/api/v4/projects/group%2Fsub%2Fapp";

std::string project_path(std::string_view rest) { return std::string(kProject) + std::string(rest); }

// Returns text rather than a JSON value, because callers paste it into hand-built arrays or send
// it as a whole body. Only the iid and the reviewers vary between the merge requests built here.
std::string merge_request(std::uint64_t iid, json reviewers = json::array()) {
  return json{{"iid", iid},
              {"title", "MR"},
              {"source_branch", "feature"},
              {"target_branch", "main"},
              {"author", {{"name", "Ann"}}},
              {"web_url", "http://gitlab.test/mr"},
              {"reviewers", std::move(reviewers)}}
      .dump();
}

// Members are initialised in declaration order, and client_ takes its base address from service_,
// so service_ has to stay first.
class GitLabRestTest : public ::testing::Test {
 protected:
  FakeService service_;
  GitLabRestClient client_{service_.url("/api/v4"), build_http_agent()};
  HttpAuth auth_{HttpAuth::Bearer{"tok"}};
};

// Page 1 holds exactly 100 items, the page size asked for, so the client must go on to page 2.
// Items 1 to 4 are unusable, which leaves 96, and the single item of page 2 brings the total to
// 97.
TEST_F(GitLabRestTest, ProjectsPageOnFullPagesAndKeepOnlyUsableOnes) {
  std::string page = "[";
  for (int i = 0; i < 100; ++i) {
    json item{{"path_with_namespace", "group/p" + std::to_string(i)}, {"visibility", "public"}};
    // The padded " public " still counts as public, so surrounding blanks are ignored, while the
    // "Public" of item 5 reads as private because letter case matters.
    if (i == 0) item = {{"path_with_namespace", "group/sub/app"}, {"name", "App"}, {"visibility", " public "},
                        {"last_activity_at", "2024-03-05T10:20:30Z"},
                        {"http_url_to_repo", "https://gitlab.test/group/sub/app.git"},
                        {"ssh_url_to_repo", "git@gitlab.test:group/sub/app.git"}};
    // This item and the next three must be dropped: a name ending in .git, one with a space, a
    // last part of 129 characters and a path with no group in front of it.
    if (i == 1) item = {{"path_with_namespace", "group/old.git"}};
    if (i == 2) item = {{"path_with_namespace", "group/with space"}};
    if (i == 3) item = {{"path_with_namespace", "group/" + std::string(129, 'a')}};
    if (i == 4) item = {{"path_with_namespace", "alone"}};
    // The clone address here is plain http. The project is kept, but its https_url stays unset.
    if (i == 5) item = {{"path_with_namespace", "group/p5"}, {"visibility", "Public"},
                        {"http_url_to_repo", "http://gitlab.test/group/p5.git"}};
    if (i == 6) item = {{"path_with_namespace", "group/p6"}, {"visibility", "internal"}};
    page += (i ? "," : "") + item.dump();
  }
  page += "]";
  const std::string path = "/api/v4/projects?membership=true&archived=false&order_by=last_activity_at&sort=desc";
  service_.on("GET", path + "&per_page=100&page=1", {.body = page});
  service_.on("GET", path + "&per_page=100&page=2", {.body = R"([{"path_with_namespace":"group/last"}])"});

  const auto repositories = client_.list_repositories(auth_, std::nullopt);
  ASSERT_TRUE(repositories.has_value());
  ASSERT_EQ(repositories->size(), 97u);
  const HostedRepository& app = repositories->at(0);
  // The path is cut at its last slash, so nested groups stay together in the workspace.
  EXPECT_EQ(app.workspace, "group/sub");
  EXPECT_EQ(app.slug, "app");
  EXPECT_EQ(app.name, "App");
  EXPECT_EQ(app.project, std::nullopt);
  EXPECT_EQ(app.updated_at, 1709634030);
  EXPECT_EQ(app.https_url, "https://gitlab.test/group/sub/app.git");
  EXPECT_EQ(app.ssh_url, "git@gitlab.test:group/sub/app.git");
  EXPECT_FALSE(app.is_private);
  // With items 1 to 4 gone, index 1 is item 5. It has no name of its own, so the last part of its
  // path is used instead.
  EXPECT_EQ(repositories->at(1).name, "p5");
  EXPECT_TRUE(repositories->at(1).is_private);
  EXPECT_EQ(repositories->at(1).https_url, std::nullopt);
  EXPECT_TRUE(repositories->at(2).is_private);  // internal
  EXPECT_TRUE(repositories->back().is_private);  // no visibility
  EXPECT_EQ(service_.requests().size(), 2u);  // 1 item on page 2 ends it
}

TEST_F(GitLabRestTest, APublicProjectReadsPublicFromTheProjectFormThatHasAVisibility) {
  // GitLab's simple form of a project has no "visibility"; only the full form carries it.
  service_.on("GET", "/api/v4/projects", [](const RecordedRequest& request) {
    json project{{"id", 1}, {"name", "App"}, {"path_with_namespace", "group/app"}, {"last_activity_at", "2024-03-05T10:20:30Z"},
                 {"http_url_to_repo", "https://gitlab.test/group/app.git"}};
    // The answer depends on the request: if the client asked for the simple form, visibility would
    // be missing, the project would read as private and the last expectation would fail.
    if (request.target.find("simple=true") == std::string::npos) project["visibility"] = "public";
    return ScriptedAnswer{.body = json::array({project}).dump()};
  });
  const auto repositories = client_.list_repositories(auth_, std::nullopt);
  ASSERT_TRUE(repositories.has_value());
  ASSERT_EQ(repositories->size(), 1u);
  EXPECT_FALSE(repositories->at(0).is_private);
}

TEST_F(GitLabRestTest, MergeRequestsTakeApprovalsOfTheFirstTwentyOnly) {
  // Of the 23 items, the one without an iid and the one with a blank source branch are dropped.
  // That leaves 21, one more than the number whose approvals are fetched. The reviewer that has
  // only an id is dropped as well.
  std::string page = "[" + merge_request(1, json::array({{{"name", "Bea"}}, {{"name", "Carl"}}, {{"id", 3}}})) +
                     R"(,{"source_branch":"x"},{"iid":99,"source_branch":" "})";
  for (std::uint64_t iid = 2; iid <= 21; ++iid) page += "," + merge_request(iid);
  service_.on("GET", project_path("/merge_requests"), {.body = page + "]"});
  service_.on("GET", project_path("/merge_requests/1/approvals"),
              {.body = R"({"approved_by":[{"user":{"name":"Carl"}},{"user":{"name":"Dee"}},{"user":{}}]})"});
  // A 403 on one approvals request does not fail the listing; that merge request is still
  // returned.
  service_.on("GET", project_path("/merge_requests/2/approvals"), {.status = 403});
  // This answer is here to expose a stray request: if number 21 were asked, Z would appear among
  // its reviewers.
  service_.on("GET", project_path("/merge_requests/21/approvals"), {.body = R"({"approved_by":[{"user":{"name":"Z"}}]})"});

  const auto pulls = client_.list_pull_requests(auth_, "group/sub", "app");
  ASSERT_TRUE(pulls.has_value());
  ASSERT_EQ(pulls->size(), 21u);
  const PullRequest& first = pulls->at(0);
  EXPECT_EQ(first.title, "MR");
  EXPECT_EQ(first.source_branch, "feature");
  EXPECT_EQ(first.destination_branch, "main");
  EXPECT_EQ(first.author, "Ann");
  EXPECT_EQ(first.url, "http://gitlab.test/mr");
  // Bea and Carl come from the merge request itself. Carl is also in approved_by, so he is marked
  // rather than added twice, and Dee, who approved without being a reviewer, is appended as
  // approved.
  ASSERT_EQ(first.reviewers.size(), 3u);
  EXPECT_FALSE(first.reviewers[0].approved);
  EXPECT_TRUE(first.reviewers[1].approved);
  EXPECT_EQ(first.reviewers[2].name, "Dee");
  EXPECT_TRUE(first.reviewers[2].approved);
  EXPECT_TRUE(pulls->at(20).reviewers.empty());  // the 21st is never asked
  const auto seen = request_targets(service_);
  // One listing request plus 20 for approvals makes 21.
  ASSERT_EQ(seen.size(), 21u);  // 23 items end the paging at once
  EXPECT_EQ(seen[0], "GET " + project_path("/merge_requests?state=opened&order_by=updated_at&per_page=100&page=1"));
  EXPECT_EQ(seen[1], "GET " + project_path("/merge_requests/1/approvals"));
  EXPECT_EQ(seen.back(), "GET " + project_path("/merge_requests/20/approvals"));

  // Unlike the 403 above, a 401 on a single approvals request fails the whole listing.
  service_.on("GET", project_path("/merge_requests/2/approvals"), {.status = 401});
  EXPECT_EQ(client_.list_pull_requests(auth_, "group/sub", "app").error(), ClientError(ClientError::unauthorized));
}

TEST_F(GitLabRestTest, StatusesAreTheHeadPipelineThenTheCommitsOwnStatuses) {
  // The sha mixes upper and lower case, and the status address below must repeat it unchanged.
  service_.on("GET", project_path("/merge_requests/5"), {.body = R"({"sha":"0123abcDEF",
      "head_pipeline":{"id":77,"status":"canceling","web_url":"https://gitlab.test/p/77","updated_at":"2024-03-05T10:20:30Z"}})"});
  // Two of the four entries survive. The build entry, whose target is a job page, and the entry
  // without a name are left out, so the result is the pipeline, sonar and ext.
  service_.on("GET", project_path("/repository/commits/0123abcDEF/statuses?all=false&per_page=100&page=1"), {.body = R"([
      {"name":"build","status":"success","target_url":"https://gitlab.test/g/-/jobs/5"},
      {"name":"sonar","status":"failed","description":"quality","target_url":"https://sonar.test/x",
       "created_at":"2024-03-05T10:00:00Z"},
      {"name":"ext","status":"running","target_url":"http://ext.test","finished_at":"2024-03-05T10:20:30Z"},
      {"status":"success"}])"});

  const auto statuses = client_.list_pull_request_statuses(auth_, "group/sub", "app", 5);
  ASSERT_TRUE(statuses.has_value());
  ASSERT_EQ(statuses->size(), 3u);
  const CommitStatus& head = statuses->at(0);
  EXPECT_EQ(head.key, "gitlab-ci");
  EXPECT_EQ(head.name, "Pipeline #77");
  EXPECT_EQ(head.state, PipelineState::stopped);
  EXPECT_EQ(head.description, std::nullopt);
  EXPECT_EQ(head.url, "https://gitlab.test/p/77");
  EXPECT_EQ(head.updated_at, 1709634030);
  EXPECT_EQ(statuses->at(1).key, "sonar");
  EXPECT_EQ(statuses->at(1).description, "quality");
  EXPECT_EQ(statuses->at(1).url, "https://sonar.test/x");
  // Sonar has no finished_at, so its created_at is taken: 10:00:00Z is 1709632800. The ext entry
  // has a finished_at and uses that.
  EXPECT_EQ(statuses->at(1).updated_at, 1709632800);
  EXPECT_EQ(statuses->at(2).state, PipelineState::inProgress);
  // An http target is not kept as a link, but the status itself stays in the list.
  EXPECT_EQ(statuses->at(2).url, std::nullopt);
  EXPECT_EQ(statuses->at(2).updated_at, 1709634030);

  // The merge request still answers with its head pipeline, yet a failed status request turns the
  // whole call into an error instead of returning the pipeline alone.
  service_.on("GET", project_path("/repository/commits/0123abcDEF/statuses?all=false&per_page=100&page=1"),
              {.status = 404});
  EXPECT_EQ(client_.list_pull_request_statuses(auth_, "group/sub", "app", 5).error(),
            ClientError(ClientError::notFound));

  // A separate service starts with no recorded requests, so the count at the end shows that a
  // six-character sha triggers no status request. The null head pipeline adds nothing either, and
  // the result is an empty list, not an error.
  FakeService short_sha;
  GitLabRestClient client{short_sha.url("/api/v4"), build_http_agent()};
  short_sha.on("GET", project_path("/merge_requests/5"), {.body = R"({"sha":"abcdef","head_pipeline":null})"});
  const auto none = client.list_pull_request_statuses(auth_, "group/sub", "app", 5);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(short_sha.requests().size(), 1u);
}

// The match is exact and case-sensitive, and a status that is not recognised falls back to
// pending: "Success" with a capital, "manual" and null all end there.
TEST(GitLabStates, TheWholeStatusTextDecides) {
  for (const auto& [status, state] : std::initializer_list<std::pair<json, PipelineState>>{
           {"running", PipelineState::inProgress},
           {"success", PipelineState::successful},
           {"failed", PipelineState::failed},
           {"canceled", PipelineState::stopped},
           {"canceling", PipelineState::stopped},
           {"skipped", PipelineState::stopped},
           {"Success", PipelineState::pending},
           {"manual", PipelineState::pending},
           {nullptr, PipelineState::pending},
       }) {
    EXPECT_EQ(GitLabRestClient::status_state(json{{"status", status}}), state) << status;
  }
}

TEST(GitLabPipelines, RefsOfMergeRequestsNameThePullRequestAndDurationsRound) {
  struct Case {
    json ref;
    std::optional<std::uint64_t> pull_request;
    std::optional<std::string> branch;
  };
  // A number after the prefix ties the pipeline to a merge request, and the branch is then left
  // unset. "+7" parses as 7, and the trailing /head is optional. When the number is missing,
  // malformed or, like 99999999999999999999, too large for 64 bits, the whole ref is kept as the
  // branch.
  for (const Case& c : std::initializer_list<Case>{
           {"refs/merge-requests/42/head", 42, std::nullopt},
           {"refs/merge-requests/+7", 7, std::nullopt},
           {"refs/merge-requests/x/head", std::nullopt, "refs/merge-requests/x/head"},
           {"refs/merge-requests/", std::nullopt, "refs/merge-requests/"},
           {"refs/merge-requests/99999999999999999999/head", std::nullopt,
            "refs/merge-requests/99999999999999999999/head"},
           {"main", std::nullopt, "main"},
           {nullptr, std::nullopt, std::nullopt},
       }) {
    const auto pipeline = GitLabRestClient::pipeline_from_json(json{{"id", 3u}, {"ref", c.ref}});
    ASSERT_TRUE(pipeline.has_value());
    EXPECT_EQ(pipeline->pull_request, c.pull_request) << c.ref;
    EXPECT_EQ(pipeline->branch, c.branch) << c.ref;
  }

  // Halves round up, so 12.5 gives 13 and 0.5 gives 1. Negative durations give no value, even
  // -0.5, which could otherwise round to zero. 1e30 is clamped to the largest 64-bit value, and
  // text such as "12" is not read as a number.
  for (const auto& [duration, seconds] : std::initializer_list<std::pair<json, std::optional<std::uint64_t>>>{
           {12u, 12}, {12.5, 13}, {12.4, 12}, {0.5, 1}, {-3, std::nullopt}, {-0.5, std::nullopt},
           {1e30, UINT64_MAX}, {"12", std::nullopt}, {nullptr, std::nullopt},
       }) {
    EXPECT_EQ(GitLabRestClient::pipeline_from_json(json{{"id", 3u}, {"duration", duration}})->duration_seconds, seconds)
        << duration;
  }
  // An id given as text is refused, and without a usable id there is no pipeline at all.
  EXPECT_EQ(GitLabRestClient::pipeline_from_json(json{{"id", "3"}}), std::nullopt);
}

TEST_F(GitLabRestTest, PipelinesAndJobsAreReadAtTheirAddresses) {
  // The listing is a single request for up to 50 pipelines, with no page number. The entry without
  // an id is dropped.
  service_.on("GET", project_path("/pipelines?order_by=id&sort=desc&per_page=50"), {.body = R"([
      {"id":9,"status":"success","created_at":"2024-03-05T10:20:30Z","web_url":"https://gitlab.test/p/9","ref":"main"},
      {"status":"failed"}])"});
  service_.on("GET", project_path("/pipelines/9"), {.body = R"({"id":9})"});
  // The slash in the id "1/2" is sent as %2F so that it stays inside one segment. The answer
  // carries no id, so the call reports an unreadable response.
  service_.on("GET", project_path("/pipelines/1%2F2"), {.body = R"({"status":"failed"})"});
  service_.on("GET", project_path("/pipelines/9/jobs?include_retried=false&per_page=100&page=1"), {.body = R"([
      {"id":7,"name":"seven","duration":1.5},{"id":3,"name":"three","status":"failed"},{"name":" "},{"id":5}])"});

  const auto pipelines = client_.list_pipelines(auth_, "group/sub", "app");
  ASSERT_TRUE(pipelines.has_value());
  ASSERT_EQ(pipelines->size(), 1u);
  EXPECT_EQ(pipelines->at(0).id, "9");
  EXPECT_EQ(pipelines->at(0).build_number, 9u);
  EXPECT_EQ(pipelines->at(0).state, PipelineState::successful);
  EXPECT_EQ(pipelines->at(0).created_at, 1709634030);
  EXPECT_EQ(pipelines->at(0).url, "https://gitlab.test/p/9");

  EXPECT_EQ(client_.fetch_pipeline(auth_, "group/sub", "app", "9")->id, "9");
  EXPECT_EQ(client_.fetch_pipeline(auth_, "group/sub", "app", "1/2").error(),
            ClientError(ClientError::service, "réponse illisible du service"));

  const auto steps = client_.list_pipeline_steps(auth_, "group/sub", "app", "9");
  ASSERT_TRUE(steps.has_value());
  std::vector<std::string> names;
  for (const PipelineStep& step : *steps) names.push_back(step.name);
  // Jobs are put in ascending order of id, whatever order the service used: 3, 5, 7, then the job
  // without an id. A missing or blank name becomes "Job".
  EXPECT_EQ(names, (std::vector<std::string>{"three", "Job", "seven", "Job"}));
  EXPECT_EQ(steps->at(0).state, PipelineState::failed);
  EXPECT_EQ(steps->at(2).duration_seconds, 2u);
  // The listing, two single pipelines and one page of jobs make four. Four jobs are fewer than
  // 100, so no second page is asked for.
  EXPECT_EQ(service_.requests().size(), 4u);
}

TEST_F(GitLabRestTest, ReviewerCandidatesComeFromApprovalRulesAndActiveMembers) {
  // Approvers of all rules are merged by id and the first name seen wins, so "Ann again" does not
  // replace "Ann". A missing name falls back to the username, and an entry without an id is
  // skipped.
  service_.on("GET", project_path("/approval_rules"), {.body = R"([
      {"eligible_approvers":[{"id":1,"name":"Ann"},{"id":2,"username":"bob"},{"name":"no id"}]},
      {"name":"no approvers"},
      {"eligible_approvers":[{"id":1,"name":"Ann again"},{"id":3}]}])"});
  service_.on("GET", project_path("/members/all?per_page=100&page=1"), {.body = R"([
      {"id":1,"name":"Ann","state":"active"},{"id":2,"name":"Blocked","state":"blocked"},
      {"id":3,"username":"cy"},{"id":4,"state":7},{"name":"no id"},{"id":1,"name":"Ann"}])"});

  const auto reviewers = client_.list_default_reviewers(auth_, "group/sub", "app");
  ASSERT_TRUE(reviewers.has_value());
  ASSERT_EQ(reviewers->size(), 3u);
  EXPECT_EQ(reviewers->at(0).name, "Ann");
  EXPECT_EQ(reviewers->at(1).name, "bob");
  // Id 3 has neither a name nor a username and is kept all the same.
  EXPECT_EQ(reviewers->at(2).id, "3");
  EXPECT_EQ(reviewers->at(2).name, "");

  const auto members = client_.list_members(auth_, "group/sub", "app");
  ASSERT_TRUE(members.has_value());
  std::vector<std::string> ids;
  for (const Member& member : *members) ids.push_back(member.id);
  // The blocked member is left out, but a state that is missing or not text excludes nobody, so 3
  // and 4 stay. Unlike reviewers, members are not merged by id, which is why 1 appears twice.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "4", "1"}));

  // Approval rules that are forbidden or not found count as no reviewers, while a 401 is still
  // reported, so a caller can tell a rejected login from an empty list.
  for (const auto& [status, error] : std::initializer_list<std::pair<int, std::optional<ClientError>>>{
           {403, std::nullopt}, {404, std::nullopt}, {401, ClientError::unauthorized}}) {
    service_.on("GET", project_path("/approval_rules"), {.status = status});
    const auto result = client_.list_default_reviewers(auth_, "group/sub", "app");
    if (error) {
      EXPECT_EQ(result.error(), *error);
    } else {
      EXPECT_TRUE(result.has_value() && result->empty()) << status;
    }
  }
}

TEST_F(GitLabRestTest, CreationSendsNumericReviewerIdsInAscendingMemberOrder) {
  service_.on("POST", project_path("/merge_requests"), {.status = 201, .body = merge_request(8)});
  // Reviewer ids become numbers in the order given, so "12" and "+7" are sent as [12,7]. "x" and
  // "-1" are skipped without failing the call.
  const auto created = client_.open_pull_request(auth_, "group/sub", "app",
                                                 {.title = " T ",
                                                  .description = "",
                                                  .source_branch = "feature",
                                                  .destination_branch = "main",
                                                  .reviewers = {"12", "x", "+7", "", "-1"},
                                                  .close_source_branch = true,
                                                  .draft = true});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->id, 8u);
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(service_.requests()[0].header("Content-Type"), "application/json");
  // The body is compared as exact text. nlohmann::json keeps object members sorted by key, so they
  // appear alphabetically whatever order they were set in. The title keeps its surrounding blanks.
  EXPECT_EQ(service_.requests()[0].body,
            R"({"description":"","remove_source_branch":true,"reviewer_ids":[12,7],"source_branch":"feature",)"
            R"("target_branch":"main","title":" T "})");

  // A success status is not enough: an answer with nothing but an iid cannot become a pull request
  // and is reported as unreadable.
  service_.on("POST", project_path("/merge_requests"), {.status = 201, .body = R"({"iid":8})"});
  EXPECT_EQ(client_.open_pull_request(auth_, "group/sub", "app", {}).error(),
            ClientError(ClientError::service, "réponse illisible du service"));
  // The message field of the error body is appended to the status code in the error text.
  service_.on("POST", project_path("/merge_requests"), {.status = 409, .body = R"({"message":"exists"})"});
  EXPECT_EQ(client_.open_pull_request(auth_, "group/sub", "app", {}).error(),
            ClientError(ClientError::service, "le service a répondu 409 : exists"));
}

TEST_F(GitLabRestTest, AccountNameFallsBackAndTheIdMustBeAnInteger) {
  service_.on("GET", "/api/v4/user", {.body = R"({"id":12,"name":"Ann","username":"ann"})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "Ann");
  EXPECT_EQ(client_.fetch_account_id(auth_, ""), "12");
  // Without a name, the username is used. The id has no such fallback: "12" as text is refused,
  // while the integer 12 above is returned as text.
  service_.on("GET", "/api/v4/user", {.body = R"({"id":"12","username":"ann"})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "ann");
  EXPECT_EQ(client_.fetch_account_id(auth_, "").error(), ClientError(ClientError::service, "compte sans identifiant"));
  // A blank name counts as missing, and with no username left a fixed label is used.
  service_.on("GET", "/api/v4/user", {.body = R"({"name":" "})"});
  EXPECT_EQ(client_.fetch_account_name(auth_), "Compte GitLab");
}

TEST(GitLabPages, AnAddressWithAQueryContinuesWithAmpersand) {
  FakeService service;
  service.on("GET", "/items", [](const RecordedRequest& request) {
    // Only the end of the address tells the pages apart, since per_page=100 contains "page=1" too
    // and a plain search would match both. Page 1 gives 100 items, so the client goes on; page 2
    // gives 99 and it stops, 199 in total.
    return ScriptedAnswer{.body = request.target.ends_with("page=1") ? json(std::vector<int>(100, 1)).dump()
                                                                        : json(std::vector<int>(99, 2)).dump()};
  });
  service.on("GET", "/plain", {.body = R"({"not":"a list"})"});
  const auto agent = build_http_agent();
  const HttpAuth auth{HttpAuth::Bearer{"tok"}};
  const auto items = gitlab_pages(*agent, service.url("/items?a=b"), auth, 5);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 199u);
  // An answer that is not a list ends the paging with an empty result and no error, after a single
  // request.
  const auto plain = gitlab_pages(*agent, service.url("/plain"), auth, 5);
  EXPECT_TRUE(plain.has_value() && plain->empty());
  EXPECT_EQ(request_targets(service), (std::vector<std::string>{"GET /items?a=b&per_page=100&page=1",
                                                        "GET /items?a=b&per_page=100&page=2",
                                                        "GET /plain?per_page=100&page=1"}));
}

}  // namespace
}  // namespace tarnbeck::atlassian
