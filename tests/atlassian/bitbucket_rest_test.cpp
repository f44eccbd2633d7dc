/*
 * Runs a Bitbucket REST client against a scripted fake service and checks what it returns and what
 * it asks for. Each networked test registers answers by method and exact target, calls the client,
 * then compares the records as JSON text, or the error; some also read the requests the fake
 * recorded. An answer must be registered before the call that needs it, and registering the same
 * target again changes the answer for later calls, which several tests use to move from success to
 * failure. The pipeline state table needs no service.
 */
#include "atlassian/bitbucket_rest.h"

#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/forge_requests.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::FakeService;
using test::request_targets;
using test::ScriptedAnswer;

// Passed to the client calls below; no assertion depends on the token's text.
const HttpAuth kAuth{HttpAuth::Bearer{"tok"}};

// The fake answers under "/2.0", so a link to the fake's root is outside the API base.
struct Bitbucket {
  // Members are initialized in declaration order: base needs a constructed service, and client
  // needs base and agent. Moving service or agent lower would read a member before it exists.
  FakeService service;
  std::shared_ptr<HttpAgent> agent = build_http_agent();
  std::string base = service.url("/2.0");
  BitbucketRestClient client{base, agent};

  // Targets are given without the "/2.0" prefix but with their query string and percent-encoding,
  // exactly as the client must send them. It registers GET answers; the pull request creation test
  // talks to the service directly for POST.
  void on(std::string target, std::string body, int status = 200) {
    service.on("GET", "/2.0" + target, ScriptedAnswer{.status = status, .body = std::move(body)});
  }
};

// ordered_json keeps fields in the order they were written, so comparisons with this text pin the
// field order as well as the values. Plain json would sort the keys.
std::string written(const auto& records) { return ordered_json(records).dump(); }

// A next link outside the API base ends the paging quietly: the values gathered so far come back
// as a success. The third link shares the characters "/2.0" with the base but goes on with "x", so
// a bare string prefix check would wrongly accept it.
TEST(BitbucketPages, FollowOnlyNextLinksUnderTheApiBase) {
  for (const std::string refused : {"https://other.example/2.0/user/workspaces?page=2", "@/other?page=2",
                                    "@/2.0x/user/workspaces?page=2"}) {
    Bitbucket bb;
    std::string next = refused;
    // A leading '@' stands for the fake's root, whose address is known only at run time:
    // "@/other?page=2" becomes service.url("/other?page=2").
    if (next.front() == '@') next = bb.service.url(next.substr(1));
    bb.on("/items?page=1", json{{"values", {1, 2}}, {"next", bb.base + "/items?page=2"}}.dump());
    bb.on("/items?page=2", json{{"values", {3}}, {"next", next}}.dump());
    // The limit of 5 is above the two pages served, so the stop comes from the refused link and
    // not from the limit.
    auto items = bitbucket_pages(*bb.agent, bb.base, bb.base + "/items?page=1", kAuth, 5);
    ASSERT_TRUE(items) << refused;
    EXPECT_EQ(json(*items).dump(), "[1,2,3]");
    // For the two links that point at the fake itself, following them would show up here as a
    // third request.
    EXPECT_EQ(bb.service.requests().size(), 2u) << refused;
  }

  Bitbucket bb;  // the page limit, and a failed later page
  // The page names itself as its successor, so the limit alone ends the loop: three requests give
  // three values and no error. The spaces around the link show that it is trimmed before it is
  // used.
  bb.on("/loop", json{{"values", {1}}, {"next", "  " + bb.base + "/loop  "}}.dump());
  auto limited = bitbucket_pages(*bb.agent, bb.base, bb.base + "/loop", kAuth, 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 3u);
  bb.on("/a", json{{"values", {1}}, {"next", bb.base + "/b"}}.dump());
  // An error on a later page fails the whole call; the value 1 already read from the first page is
  // not returned as a partial list.
  bb.on("/b", "", 500);
  EXPECT_EQ(bitbucket_pages(*bb.agent, bb.base, bb.base + "/a", kAuth, 3).error(),
            ClientError(ClientError::service, "le service a répondu 500"));
}

// The client lists workspaces, asks each usable one for its repositories, then merges and sorts
// the results. A 403 from one workspace skips it, while a 500 fails the whole listing.
TEST(BitbucketClient, ListsRepositoriesOfEveryUsableWorkspaceNewestFirst) {
  Bitbucket bb;
  // Too long to be accepted as a slug. Like ".x" and "bad slug", it must be dropped before a
  // repository request is built from it.
  const std::string long_slug(129, 'w');
  // A slug may sit under "workspace" or directly in the entry, and both shapes are read. "team"
  // appears twice but must be queried once.
  bb.on("/user/workspaces?pagelen=100",
        json{{"values",
              {{{"workspace", {{"slug", "team"}}}},
               {{"slug", "denied"}},
               {{"slug", ".x"}},
               {{"slug", long_slug}},
               {{"slug", "bad slug"}},
               {{"workspace", {{"slug", "team"}}}},
               {{"slug", "solo"}}}}}
            .dump());
  const auto query = "?role=member&sort=-updated_on&pagelen=100";
  bb.on(std::string("/repositories/team") + query,
        json{{"values",
              {{{"full_name", "team/app"},
                {"updated_on", "2024-01-01T00:00:00Z"},
                {"is_private", "false"},
                {"links",
                 {{"clone",
                   {{{"name", "https"}, {"href", "https://user@name@bitbucket.org/team/app.git"}},
                    {{"name", "ssh"}, {"href", "git@bitbucket.org:team/app.git"}},
                    {{"name", "https"}, {"href", "https://later.example/x.git"}}}}}}},
               {{"full_name", "team/undated"}, {"is_private", false}, {"links", json::object()}},
               {{"full_name", "no-slash"}},
               {{"full_name", "team/same-day"},
                {"updated_on", "2024-01-01T00:00:00Z"},
                {"links", {{"clone", {{{"name", "https"}}, {{"name", "https"}, {"href", "https://h/x.git"}}}}}}}}}}
            .dump());
  bb.on(std::string("/repositories/denied") + query, "{}", 403);
  bb.on(std::string("/repositories/solo") + query,
        json{{"values",
              {{{"full_name", "solo/new"},
                {"workspace", {{"slug", "solo"}}},
                {"slug", "new"},
                {"name", "Nouveau"},
                {"project", {{"name", "P"}}},
                {"updated_on", "2024-06-01T00:00:00Z"}}}}}
            .dump());

  auto listed = bb.client.list_repositories(kAuth, std::nullopt);
  ASSERT_TRUE(listed) << ::testing::PrintToString(listed.error());
  // solo was fetched last yet comes first, so sorting runs over the merged list: 1717200000, then
  // the two at 1704067200 in the order they were answered, then the undated one.
  EXPECT_EQ(written(*listed),
            R"([{"workspace":"solo","slug":"new","name":"Nouveau","project":"P","updatedAt":1717200000,)"
            R"("httpsUrl":null,"sshUrl":null,"private":true},)"
            R"({"workspace":"team","slug":"app","name":"app","project":null,"updatedAt":1704067200,)"
            R"("httpsUrl":"https://bitbucket.org/team/app.git","sshUrl":"git@bitbucket.org:team/app.git","private":true},)"
            R"({"workspace":"team","slug":"same-day","name":"same-day","project":null,"updatedAt":1704067200,)"
            R"("httpsUrl":null,"sshUrl":null,"private":true},)"
            R"({"workspace":"team","slug":"undated","name":"undated","project":null,"updatedAt":null,)"
            R"("httpsUrl":null,"sshUrl":null,"private":false}])");
  // Pins the order of requests too: one per distinct usable slug, in the order the workspaces were
  // listed, and none for the three rejected slugs.
  EXPECT_EQ(request_targets(bb.service),
            (std::vector<std::string>{"GET /2.0/user/workspaces?pagelen=100",
                                      std::string("GET /2.0/repositories/team") + query,
                                      std::string("GET /2.0/repositories/denied") + query,
                                      std::string("GET /2.0/repositories/solo") + query}));

  // The same workspace now answers 500 instead of 403, which is no longer skipped.
  bb.on(std::string("/repositories/denied") + query, "", 500);
  EXPECT_EQ(bb.client.list_repositories(kAuth, std::nullopt).error(),
            ClientError(ClientError::service, "le service a répondu 500"));
}

// Covers which entries are dropped and which get defaults. A pull request needs a numeric id and a
// source branch; other missing fields become empty text, null or an empty list.
TEST(BitbucketClient, ReadsPullRequestsWithTheirReviewersAndStatuses) {
  Bitbucket bb;
  // The calls below pass "my ws"; the client must encode the space itself for these targets to
  // match.
  const std::string r = "/repositories/my%20ws/app";
  // "%2B" is an encoded plus, since a bare one in a query can be read as a space. Bob counts as a
  // reviewer through his boolean approval despite his role, the nameless entry through its role,
  // and Cy not at all because "true" is a string. Id 4 lacks a source branch and "5" is not a
  // number, so both are dropped.
  bb.on(r + "/pullrequests?state=OPEN&pagelen=50&fields=%2Bvalues.participants",
        json{{"values",
              {{{"id", 3},
                {"title", " Ajout "},
                {"source", {{"branch", {{"name", "feat"}}}}},
                {"destination", {{"branch", {{"name", "main"}}}}},
                {"author", {{"display_name", "Ann"}}},
                {"created_on", "2024-03-05T10:20:30Z"},
                {"links", {{"html", {{"href", "https://bitbucket.org/ws/app/pull-requests/3"}}}}},
                {"participants",
                 {{{"role", "PARTICIPANT"}, {"approved", true}, {"user", {{"display_name", "Bob"}}}},
                  {{"role", "REVIEWER"}, {"approved", false}},
                  {{"role", "PARTICIPANT"}, {"approved", "true"}, {"user", {{"display_name", "Cy"}}}}}}},
               {{"id", 4}},
               {{"id", "5"}, {"source", {{"branch", {{"name", "x"}}}}}},
               {{"id", 6}, {"source", {{"branch", {{"name", "y"}}}}}}}}}
            .dump());
  auto pulls = bb.client.list_pull_requests(kAuth, "my ws", "app");
  ASSERT_TRUE(pulls);
  EXPECT_EQ(written(*pulls),
            R"([{"id":3,"title":"Ajout","sourceBranch":"feat","destinationBranch":"main","author":"Ann",)"
            R"("createdAt":1709634030,"url":"https://bitbucket.org/ws/app/pull-requests/3",)"
            R"("reviewers":[{"name":"Bob","approved":true},{"name":"","approved":false}],"build":null},)"
            R"({"id":6,"title":"","sourceBranch":"y","destinationBranch":"","author":"","createdAt":null,)"
            R"("url":"","reviewers":[],"build":null}])");

  // State names must match exactly: "INPROGRESS" is recognized, while "in_progress" falls back to
  // pending. An entry without a state is dropped, but one without a key stays with empty text. The
  // key serves as the name when none is given, and the plain http link becomes null. One minute
  // past the epoch gives 60.
  bb.on(r + "/pullrequests/3/statuses?pagelen=50",
        json{{"values",
              {{{"state", "INPROGRESS"}, {"key", "ci"}, {"url", "http://insecure.example"}},
               {{"state", "in_progress"},
                {"key", "lint"},
                {"name", "Lint"},
                {"description", "ok"},
                {"url", "https://ci.example/1"},
                {"updated_on", "1970-01-01T00:01:00Z"}},
               {{"key", "stateless"}},
               {{"state", "SUCCESSFUL"}},
               {{"state", "FAILED"}},
               {{"state", "STOPPED"}}}}}
            .dump());
  auto statuses = bb.client.list_pull_request_statuses(kAuth, "my ws", "app", 3);
  ASSERT_TRUE(statuses);
  EXPECT_EQ(written(*statuses),
            R"([{"key":"ci","name":"ci","state":"inProgress","description":null,"url":null,"updatedAt":null},)"
            R"({"key":"lint","name":"Lint","state":"pending","description":"ok","url":"https://ci.example/1","updatedAt":60},)"
            R"({"key":"","name":"","state":"successful","description":null,"url":null,"updatedAt":null},)"
            R"({"key":"","name":"","state":"failed","description":null,"url":null,"updatedAt":null},)"
            R"({"key":"","name":"","state":"stopped","description":null,"url":null,"updatedAt":null}])");
}

// The state name picks which nested field counts: stage for IN_PROGRESS, result for COMPLETED.
// Hence IN_PROGRESS with a FAILED result is still in progress, and COMPLETED without a result
// counts as failed. Names are case-sensitive, so "completed" ends up pending, as does an empty
// state.
TEST(BitbucketClient, PipelineStatesFollowStateAndResultNames) {
  struct Case {
    json state;
    PipelineState expected;
  };
  const std::vector<Case> cases{
      {{{"name", "IN_PROGRESS"}, {"stage", {{"name", "RUNNING"}}}}, PipelineState::inProgress},
      {{{"name", "IN_PROGRESS"}}, PipelineState::inProgress},
      {{{"name", "IN_PROGRESS"}, {"result", {{"name", "FAILED"}}}}, PipelineState::inProgress},
      {{{"name", "IN_PROGRESS"}, {"stage", {{"name", "PAUSED"}}}}, PipelineState::stopped},
      {{{"name", "IN_PROGRESS"}, {"stage", {{"name", "HALTED"}}}}, PipelineState::stopped},
      {{{"name", "COMPLETED"}, {"result", {{"name", "STOPPED"}}}}, PipelineState::stopped},
      {{{"name", "COMPLETED"}, {"result", {{"name", "SUCCESSFUL"}}}}, PipelineState::successful},
      {{{"name", "COMPLETED"}, {"result", {{"name", "FAILED"}}}}, PipelineState::failed},
      {{{"name", "COMPLETED"}, {"result", {{"name", "EXPIRED"}}}}, PipelineState::stopped},
      {{{"name", "COMPLETED"}, {"result", {{"name", "NOT_RUN"}}}}, PipelineState::stopped},
      {{{"name", "COMPLETED"}, {"result", {{"name", "ERROR"}}}}, PipelineState::failed},
      {{{"name", "COMPLETED"}}, PipelineState::failed},
      {{{"name", "completed"}, {"result", {{"name", "SUCCESSFUL"}}}}, PipelineState::pending},
      {{{"name", "PENDING"}}, PipelineState::pending},
      {json::object(), PipelineState::pending},
  };
  for (const Case& c : cases) {
    // The function takes the whole record and looks up "state" itself, so the row is wrapped
    // first. The dumped state identifies the failing row.
    EXPECT_EQ(BitbucketRestClient::pipeline_state(json{{"state", c.state}}), c.expected) << c.state.dump();
  }
}

// An entry without a build number is dropped from a list but is an error when fetched on its own,
// where there is nothing else to return.
TEST(BitbucketClient, ReadsPipelinesAndStepsAndRefusesAnUnreadablePipeline) {
  Bitbucket bb;
  const std::string r = "/repositories/ws/app";
  // The branch is ref_name when present, so "main" wins over "ignored"; the first entry has none
  // and falls back to source. A duration of 12.5 is not a whole number and becomes null, while 90
  // is kept.
  bb.on(r + "/pipelines/?sort=-created_on&pagelen=50",
        json{{"values",
              {{{"build_number", 12},
                {"uuid", "{p-1}"},
                {"state", {{"name", "COMPLETED"}, {"result", {{"name", "SUCCESSFUL"}}}}},
                {"target", {{"pullrequest", {{"id", 7}}}, {"source", "feat"}}},
                {"created_on", "2024-03-05T10:20:30Z"},
                {"duration_in_seconds", 12.5}},
               {{"uuid", "{no-number}"}},
               {{"build_number", 13},
                {"uuid", "{p-2}"},
                {"target", {{"ref_name", "main"}, {"source", "ignored"}}},
                {"duration_in_seconds", 90}}}}}
            .dump());
  auto pipelines = bb.client.list_pipelines(kAuth, "ws", "app");
  ASSERT_TRUE(pipelines);
  // The answers hold no web link: the URL is built from workspace, repository and build number, on
  // the public site rather than the API base. The second pipeline has no state and so reads as
  // pending.
  EXPECT_EQ(written(*pipelines),
            R"([{"id":"{p-1}","buildNumber":12,"name":null,"displayNumber":null,"pullRequest":7,)"
            R"("state":"successful","branch":"feat","createdAt":1709634030,"durationSeconds":null,)"
            R"("url":"https://bitbucket.org/ws/app/pipelines/results/12","steps":[]},)"
            R"({"id":"{p-2}","buildNumber":13,"name":null,"displayNumber":null,"pullRequest":null,)"
            R"("state":"pending","branch":"main","createdAt":null,"durationSeconds":90,)"
            R"("url":"https://bitbucket.org/ws/app/pipelines/results/13","steps":[]}])");

  // The braces of a pipeline id must be percent-encoded in the path, as %7B and %7D.
  bb.on(r + "/pipelines/%7Bno-number%7D", json{{"uuid", "{no-number}"}}.dump());
  EXPECT_EQ(bb.client.fetch_pipeline(kAuth, "ws", "app", "{no-number}").error(),
            ClientError(ClientError::service, "réponse illisible du service"));
  bb.on(r + "/pipelines/%7Bp-2%7D", json{{"build_number", 13}, {"uuid", "{p-2}"}}.dump());
  auto one = bb.client.fetch_pipeline(kAuth, "ws", "app", "{p-2}");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->build_number, 13u);
  // A run waiting at a manual step, as Bitbucket answers it.
  bb.on(r + "/pipelines/%7Bp-3%7D",
        R"({"build_number":14,"uuid":"{p-3}","state":{"name":"IN_PROGRESS","type":"pipeline_state_in_progress",)"
        R"("stage":{"name":"PAUSED","type":"pipeline_state_in_progress_paused"}}})");
  auto paused = bb.client.fetch_pipeline(kAuth, "ws", "app", "{p-3}");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, PipelineState::stopped);

  // The next link lies under the API base, so it would be allowed; steps are still read from a
  // single page. A step without a name is called "Étape", and its state follows the same rules as
  // a pipeline's.
  bb.on(r + "/pipelines/%7Bp-2%7D/steps/?pagelen=100",
        json{{"values",
              {{{"name", "Build"}, {"state", {{"name", "IN_PROGRESS"}, {"stage", {{"name", "RUNNING"}}}}}, {"duration_in_seconds", 4}},
               {{"state", {{"name", "COMPLETED"}, {"result", {{"name", "STOPPED"}}}}}}}},
             {"next", bb.base + r + "/pipelines/%7Bp-2%7D/steps/?page=2"}}
            .dump());
  auto steps = bb.client.list_pipeline_steps(kAuth, "ws", "app", "{p-2}");
  ASSERT_TRUE(steps);
  EXPECT_EQ(written(*steps),
            R"([{"name":"Build","state":"inProgress","durationSeconds":4},)"
            R"({"name":"Étape","state":"stopped","durationSeconds":null}])");
  // One pipeline list, three single fetches and one step list make five.
  EXPECT_EQ(bb.service.requests().size(), 5u);  // no second page of steps
}

// The account's own id is only trimmed, while ids of reviewers and members must have the braced
// form or the entry is dropped.
TEST(BitbucketClient, ReadsTheAccountAndOnlyBracedMemberIds) {
  Bitbucket bb;
  const std::string uuid = "{12345678-abcd-ABCD-0123-456789abcdef}";
  bb.on("/user", json{{"username", "ann"}, {"uuid", " not braced "}}.dump());
  EXPECT_EQ(bb.client.fetch_account_name(kAuth).value(), "ann");
  EXPECT_EQ(bb.client.fetch_account_id(kAuth, "").value(), "not braced");
  // Replaces the answer for "/user": a blank display name counts as missing and gives the default
  // label, but a missing id has no default and is an error.
  bb.on("/user", json{{"display_name", " "}}.dump());
  EXPECT_EQ(bb.client.fetch_account_name(kAuth).value(), "Compte Bitbucket");
  EXPECT_EQ(bb.client.fetch_account_id(kAuth, "").error(), ClientError(ClientError::service, "compte sans identifiant"));

  // One body serves both endpoints. The second entry lacks braces and the third has no user, so
  // both go. The repeated id is kept twice, in answer order and with its letter case unchanged,
  // and a nickname stands in for a missing display name.
  const std::string users = json{{"values",
                                  {{{"user", {{"uuid", uuid}, {"nickname", "ann"}}}},
                                   {{"user", {{"uuid", "12345678-abcd-abcd-0123-456789abcdef"}}}},
                                   {{"other", 1}},
                                   {{"user", {{"uuid", uuid}, {"display_name", "Ann"}}}}}}}
                                .dump();
  bb.on("/repositories/ws/app/effective-default-reviewers?pagelen=100", users);
  bb.on("/workspaces/ws/members?pagelen=100", users);
  const std::string expected = R"([{"id":")" + uuid + R"(","name":"ann"},{"id":")" + uuid + R"(","name":"Ann"}])";
  EXPECT_EQ(written(bb.client.list_default_reviewers(kAuth, "ws", "app").value()), expected);
  // The third argument does not enter the requested target, which names the workspace alone.
  EXPECT_EQ(written(bb.client.list_members(kAuth, "ws", "unused").value()), expected);
}

TEST(BitbucketClient, OpensAPullRequestWithItsBodyInNameOrder) {
  Bitbucket bb;
  // The smallest answer used here that still reads as a pull request: a numeric id and a source
  // branch.
  bb.service.on("POST", "/2.0/repositories/ws/app/pullrequests",
                ScriptedAnswer{.status = 201,
                               .body = json{{"id", 9}, {"source", {{"branch", {{"name", "feat"}}}}}}.dump()});
  // Reviewers are given as {b} then {a} to show that their order is kept, even though the object
  // keys around them are sorted.
  const NewPullRequestDto request{.title = "Titre",
                                  .description = "",
                                  .source_branch = "feat",
                                  .destination_branch = "main",
                                  .reviewers = {"{b}", "{a}"},
                                  .close_source_branch = true,
                                  .draft = true};
  auto opened = bb.client.open_pull_request(kAuth, "ws", "app", request);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->id, 9u);
  ASSERT_EQ(bb.service.requests().size(), 1u);
  // Compares the exact bytes sent. An empty description is still sent as an empty string, and each
  // reviewer id is wrapped in its own object.
  EXPECT_EQ(bb.service.requests()[0].body,
            R"({"close_source_branch":true,"description":"","destination":{"branch":{"name":"main"}},)"
            R"("reviewers":[{"uuid":"{b}"},{"uuid":"{a}"}],"source":{"branch":{"name":"feat"}},"title":"Titre"})");

  // A 201 status is not enough: a body without an id and source branch is reported as unreadable.
  bb.service.on("POST", "/2.0/repositories/ws/app/pullrequests", ScriptedAnswer{.status = 201, .body = "{}"});
  EXPECT_EQ(bb.client.open_pull_request(kAuth, "ws", "app", NewPullRequestDto{}).error(),
            ClientError(ClientError::service, "réponse illisible du service"));
  // Index 1 is the second POST of this test. With no reviewers the key is still sent, holding an
  // empty array.
  EXPECT_NE(bb.service.requests()[1].body.find(R"("reviewers":[])"), std::string::npos);
}

}  // namespace
}  // namespace tarnbeck::atlassian
