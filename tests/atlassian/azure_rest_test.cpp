/*
 * Checks the Azure DevOps client against a local fake: each test scripts answers for exact request
 * targets, calls the client, then compares the resulting records and often the requests the fake
 * recorded. Records are compared as serialized JSON, which pins member order, nulls and list order
 * at once. One fake plays the three base addresses the client is built with, told apart by their
 * first path segment. The tests of field readers, build states and single builds call static
 * helpers or free functions and need no fake.
 */
#include "atlassian/azure_rest.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_service.h"
#include "support/forge_requests.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::FakeService;
using test::request_targets;
using test::ScriptedAnswer;

const HttpAuth kAuth{HttpAuth::Bearer{"tok"}};
constexpr std::string_view kVersion = "api-version=7.1";

// Puts n in the first group as eight hexadecimal digits, so guid(10) starts with "0000000a" and
// guid(101) with "00000065". The last digit is a letter, which lets a test write the same GUID in
// upper case. The text takes 36 characters and a terminator, within the 40 reserved.
std::string guid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000000a", n);
  return text;
}

// The three services answer under their own first path segment of one fake.
struct Azure {
  // Members are initialized in this order: the client needs the addresses of the fake and the
  // agent, so both must stay above it.
  FakeService service;
  std::shared_ptr<HttpAgent> agent = build_http_agent();
  AzureRestClient client{service.url("/api"), service.url("/profile"), service.url("/identity"), agent};

  // Scripting a target again replaces its earlier answer; several tests rely on this to change the
  // service's mind halfway.
  void on(std::string target, std::string body, int status = 200) {
    service.on("GET", std::move(target), ScriptedAnswer{.status = status, .body = std::move(body)});
  }
  // A list answer in the service's {"value": [...]} form.
  void list(std::string target, json items, int status = 200) {
    on(std::move(target), json{{"value", std::move(items)}}.dump(), status);
  }
};

// Uses ordered_json because plain json would sort the members by name and hide the order in which
// the records write them.
std::string written(const auto& records) { return ordered_json(records).dump(); }

// "/api/Org/Mon%20Projet/_apis/<path>" with the version added as the client adds it.
std::string project(std::string path) {
  // A path without a query gets "?api-version=7.1"; one that already has a query, such as
  // "build/builds?$top=50", gets "&api-version=7.1". The fake is scripted with the full target, so
  // the text must match what the client sends.
  path = "/api/Org/Mon%20Projet/_apis/" + path;
  return path + (path.find('?') == std::string::npos ? "?" : "&") + std::string(kVersion);
}
const std::string kWorkspace = "Org/Mon Projet";
const std::string kRepositoryWeb = "/api/Org/Mon%20Projet/_git/app%201";

// A workspace is "organization/project". "Org" alone has no project, so each call that needs one
// fails with the same error, and the empty request list at the end shows that it failed before
// reaching the network.
TEST(AzureClient, BuildsAddressesAndRefusesAnIncompleteWorkspaceBeforeAnyRequest) {
  Azure az;
  const std::string api = az.service.url("/api");
  EXPECT_EQ(az.client.project_url(kWorkspace, "policy/configurations").value(),
            api + "/Org/Mon%20Projet/_apis/policy/configurations?api-version=7.1");
  // The workspace is split at its first slash: "Org/a/b" is organization "Org" and project "a/b",
  // whose own slash is encoded as %2F so that it cannot add a path segment.
  EXPECT_EQ(az.client.project_url("Org/a/b", "build/builds?$top=5").value(),
            api + "/Org/a%2Fb/_apis/build/builds?$top=5&api-version=7.1");
  // An empty last part leaves no trailing slash after the repository name.
  EXPECT_EQ(az.client.repository_url(kWorkspace, "app 1", "").value(),
            api + "/Org/Mon%20Projet/_apis/git/repositories/app%201?api-version=7.1");
  EXPECT_EQ(az.client.repository_url(kWorkspace, "app", "pullrequests").value(),
            api + "/Org/Mon%20Projet/_apis/git/repositories/app/pullrequests?api-version=7.1");
  // The web address has neither the "_apis" segment nor the version.
  EXPECT_EQ(az.client.project_web_url(kWorkspace).value(), api + "/Org/Mon%20Projet");

  const ClientError incomplete(ClientError::service, "dépôt Azure DevOps incomplet");
  const AzureRestClient& c = az.client;
  EXPECT_EQ(c.project_url("Org", "x").error(), incomplete);
  EXPECT_EQ(c.list_pull_requests(kAuth, "Org", "app").error(), incomplete);
  EXPECT_EQ(c.list_pull_request_statuses(kAuth, "Org", "app", 1).error(), incomplete);
  EXPECT_EQ(c.list_pipelines(kAuth, "Org", "app").error(), incomplete);
  EXPECT_EQ(c.fetch_pipeline(kAuth, "Org", "app", "1").error(), incomplete);
  EXPECT_EQ(c.list_pipeline_steps(kAuth, "Org", "app", "1").error(), incomplete);
  EXPECT_EQ(c.fetch_account_id(kAuth, "Org").error(), incomplete);
  EXPECT_EQ(c.list_default_reviewers(kAuth, "Org", "app").error(), incomplete);
  EXPECT_EQ(c.list_members(kAuth, "Org", "app").error(), incomplete);
  EXPECT_EQ(c.open_pull_request(kAuth, "Org", "app", NewPullRequestDto{}).error(), incomplete);
  // No organization at all is not an error here, just an empty list, and it too sends nothing.
  EXPECT_TRUE(c.list_repositories(kAuth, std::nullopt).value().empty());
  EXPECT_TRUE(az.service.requests().empty());
}

TEST(AzureClient, ReadsTheAccountFromTheProfileAndTheConnectionData) {
  Azure az;
  // The surrounding spaces are trimmed from the name. A displayName that is not text, as in the
  // next script, gives the generic account name instead of an error.
  az.on("/profile/_apis/profile/profiles/me?api-version=7.1", json{{"displayName", " Ann "}}.dump());
  EXPECT_EQ(az.client.fetch_account_name(kAuth).value(), "Ann");
  az.on("/profile/_apis/profile/profiles/me?api-version=7.1", json{{"displayName", 3}}.dump());
  EXPECT_EQ(az.client.fetch_account_name(kAuth).value(), "Compte Azure DevOps");

  // The custom name comes first, but an empty one does not count, so the provider's name is used.
  az.on("/api/My%20Org/_apis/connectionData",
        json{{"authenticatedUser", {{"id", "u-1"}, {"customDisplayName", ""}, {"providerDisplayName", "Ann P"}}}}.dump());
  EXPECT_EQ(az.client.connection_display_name(kAuth, "My Org").value(), "Ann P");
  // The id is asked for with a workspace and the name with an organization; both read the
  // connection data of "My Org".
  EXPECT_EQ(az.client.fetch_account_id(kAuth, "My Org/p").value(), "u-1");
  // With both fields gone the two readers part ways: a missing name falls back to the generic one,
  // while a missing id is an error because nothing can stand in for it.
  az.on("/api/My%20Org/_apis/connectionData", json{{"authenticatedUser", json::object()}}.dump());
  EXPECT_EQ(az.client.connection_display_name(kAuth, "My Org").value(), "Compte Azure DevOps");
  EXPECT_EQ(az.client.fetch_account_id(kAuth, "My Org/p").error(),
            ClientError(ClientError::service, "compte sans identifiant"));
  az.on("/api/My%20Org/_apis/connectionData", "", 401);
  EXPECT_EQ(az.client.connection_display_name(kAuth, "My Org").error(), ClientError::unauthorized);
}

// Nine repositories go in and four come out. "off" is disabled, "long" has a project name of 65
// characters, "dot" has a project ending in a dot, "bad/name" has a slash in its name and "orphan"
// has no project.
TEST(AzureClient, ListsEnabledRepositoriesWithValidNamesNewestProjectFirst) {
  Azure az;
  const auto repository = [](std::string name, std::string project, json extra = json::object()) {
    json value{{"name", std::move(name)}, {"project", {{"name", std::move(project)}}}};
    for (auto& [key, member] : extra.items()) {
      // Members of the extra project are merged into the existing one, since replacing it would
      // lose the project name set above.
      if (key == "project") {
        for (auto& [k, v] : member.items()) value["project"][k] = v;
      } else {
        value[key] = member;
      }
    }
    return value;
  };
  az.list("/api/Org/_apis/git/repositories?api-version=7.1",
          {repository("undated", "P"),
           repository("app", "P",
                      {{"remoteUrl", "https://Org@dev.azure.com/Org/P/_git/app"},
                       {"sshUrl", "git@ssh.dev.azure.com:v3/Org/P/app"},
                       {"project", {{"lastUpdateTime", "2024-01-01T00:00:00Z"}, {"visibility", " public "}}}}),
           repository("local", "P",
                      {{"remoteUrl", "http://127.0.0.1:8080/Org/P/_git/local"},
                       {"project", {{"lastUpdateTime", "2024-06-01T00:00:00Z"}, {"visibility", "Public"}}}}),
           repository("plain", "P", {{"remoteUrl", "http://elsewhere.example/x"}, {"isDisabled", false}}),
           repository("off", "P", {{"isDisabled", true}}),
           repository("long", std::string(65, 'p')),
           repository("dot", "P."),
           repository("bad/name", "P"),
           json{{"name", "orphan"}}});
  auto listed = az.client.list_repositories(kAuth, std::string("Org"));
  ASSERT_TRUE(listed) << ::testing::PrintToString(listed.error());
  EXPECT_EQ(written(*listed),
            R"([{"workspace":"Org/P","slug":"local","name":"local","project":null,"updatedAt":1717200000,)"
            R"("httpsUrl":"http://127.0.0.1:8080/Org/P/_git/local","sshUrl":null,"private":true},)"
            R"({"workspace":"Org/P","slug":"app","name":"app","project":null,"updatedAt":1704067200,)"
            R"("httpsUrl":"https://Org@dev.azure.com/Org/P/_git/app","sshUrl":"git@ssh.dev.azure.com:v3/Org/P/app",)"
            R"("private":false},)"
            R"({"workspace":"Org/P","slug":"undated","name":"undated","project":null,"updatedAt":null,)"
            R"("httpsUrl":null,"sshUrl":null,"private":true},)"
            R"({"workspace":"Org/P","slug":"plain","name":"plain","project":null,"updatedAt":null,)"
            R"("httpsUrl":null,"sshUrl":null,"private":true}])");
}

// The second and third parts of the script test what a pull request needs: 8 has just an id and a
// source branch and is kept, 9 lacks the branch and is dropped, and so is the one with a negative
// id.
TEST(AzureClient, ReadsPullRequestsWithVotesAsApprovals) {
  Azure az;
  // A null vote leaves the member out altogether, so "none" stands for a reviewer with no vote
  // field rather than one holding null.
  const auto voter = [](std::string name, json vote) {
    json value{{"displayName", std::move(name)}};
    if (!vote.is_null()) value["vote"] = std::move(vote);
    return value;
  };
  // Votes of 10 and 5 approve, 4 and -10 do not. The value must also be a JSON integer: 4.5, 10.0,
  // 1e1 and the text "10" are all read as no approval. "Team" is left out as a container and the
  // last reviewer because it has no name, so nine of the eleven remain.
  az.list(project("git/repositories/app%201/pullrequests?searchCriteria.status=active&$top=100"),
          {{{"pullRequestId", 7},
            {"title", "Ajout"},
            {"sourceRefName", "refs/heads/feat/x"},
            {"targetRefName", "refs/heads/main"},
            {"createdBy", {{"displayName", "Ann"}}},
            {"creationDate", "2024-03-05T10:20:30Z"},
            {"reviewers",
             {voter("ten", 10), voter("five", 5), voter("four", 4), voter("half", 4.5), voter("float", json::parse("10.0")),
              voter("exp", json::parse("1e1")), voter("text", "10"), voter("none", nullptr), voter("rejected", -10),
              {{"displayName", "Team"}, {"vote", 10}, {"isContainer", true}},
              {{"vote", 10}}}}},
           {{"pullRequestId", 8}, {"sourceRefName", "feature"}},
           {{"pullRequestId", 9}},
           {{"pullRequestId", -1}, {"sourceRefName", "refs/heads/a"}}});
  auto pulls = az.client.list_pull_requests(kAuth, kWorkspace, "app 1");
  ASSERT_TRUE(pulls) << ::testing::PrintToString(pulls.error());
  // The page address is not in the answer: it is built from the repository's web address, with
  // "app 1" encoded, and the pull request id.
  const std::string web = az.service.url(kRepositoryWeb);
  // "refs/heads/feat/x" loses its "refs/heads/" prefix and keeps its own slash, while "feature"
  // has no prefix and is taken as it stands. Missing texts become empty strings, but a missing
  // date becomes null.
  EXPECT_EQ(written(*pulls),
            R"([{"id":7,"title":"Ajout","sourceBranch":"feat/x","destinationBranch":"main","author":"Ann",)"
            R"("createdAt":1709634030,"url":")" + web + R"(/pullrequest/7","reviewers":[)"
            R"({"name":"ten","approved":true},{"name":"five","approved":true},{"name":"four","approved":false},)"
            R"({"name":"half","approved":false},{"name":"float","approved":false},{"name":"exp","approved":false},)"
            R"({"name":"text","approved":false},{"name":"none","approved":false},)"
            R"({"name":"rejected","approved":false}],"build":null},)"
            R"({"id":8,"title":"","sourceBranch":"feature","destinationBranch":"","author":"","createdAt":null,)"
            R"("url":")" + web + R"(/pullrequest/8","reviewers":[],"build":null}])");
}

// The list is built in four steps: read the repository for its id, read the policies, collect the
// reviewer ids that apply, then ask the identity service for their names in one request.
TEST(AzureClient, DefaultReviewersComeFromEnabledRequiredReviewerPoliciesOfThisRepository) {
  Azure az;
  // Mixed case on purpose: the policy below names it "ABC-REPO" and must still match.
  const std::string repo_id = "aBc-repo";
  az.on(project("git/repositories/app"), json{{"id", repo_id}}.dump());
  // The defaults describe a policy that counts, so each entry below spells out just the point in
  // which it differs.
  const auto policy = [](json settings, bool enabled = true, std::string type = "Required reviewers") {
    return json{{"type", {{"displayName", type}}}, {"isEnabled", enabled}, {"settings", std::move(settings)}};
  };
  // The same GUID as guid(1), differing in the case of its last digit.
  const std::string upper = "00000001-0000-4000-8000-00000000000A";
  // A policy applies when it has no scope, or when a scope entry names this repository or no
  // repository. So guid(1) and guid(2) come from the first, guid(5) from the fourth and guid(6)
  // from the fifth. An empty scope list applies to nothing, which drops guid(3), and guid(4)
  // belongs to another repository. The last three fail by being disabled, of another type, or not
  // a bare GUID because of the leading space.
  az.list(project("policy/configurations"),
          {policy({{"scope", {{{"repositoryId", "other"}}, {{"repositoryId", "ABC-REPO"}}}},
                   {"requiredReviewerIds", {guid(1), "abc", 7, guid(2)}}}),
           policy({{"scope", json::array()}, {"requiredReviewerIds", {guid(3)}}}),
           policy({{"scope", {{{"repositoryId", "other"}}}}, {"requiredReviewerIds", {guid(4)}}}),
           policy({{"requiredReviewerIds", {guid(2), upper, guid(5)}}}),
           policy({{"scope", {{{"refName", "refs/heads/main"}}}}, {"requiredReviewerIds", {guid(6)}}}),
           policy({{"requiredReviewerIds", {guid(7)}}}, false),
           policy({{"requiredReviewerIds", {guid(8)}}}, true, "Minimum number of reviewers"),
           policy({{"requiredReviewerIds", {" " + guid(9)}}})});
  // Ids are asked for in the order first met and once each: guid(2) comes twice, and the
  // upper-case form of guid(1) counts as a repeat.
  const std::string identities =
      "/identity/Org/_apis/identities?identityIds=" + guid(1) + "," + guid(2) + "," + guid(5) + "," + guid(6) + "&" +
      std::string(kVersion);
  // The custom name wins over the provider's. An entry whose id is not a GUID is dropped, and
  // guid(5), which has no name, is shown by its id. guid(6) was asked for but is not in the
  // answer, so it is left out.
  az.list(identities, {{{"id", guid(1)}, {"customDisplayName", "Ann"}, {"providerDisplayName", "A"}},
                       {{"id", guid(2)}, {"providerDisplayName", "Bob"}},
                       {{"id", "not-a-guid"}, {"customDisplayName", "X"}},
                       {{"id", guid(5)}}});
  auto reviewers = az.client.list_default_reviewers(kAuth, kWorkspace, "app");
  ASSERT_TRUE(reviewers) << ::testing::PrintToString(reviewers.error());
  EXPECT_EQ(written(*reviewers), R"([{"id":")" + guid(1) + R"(","name":"Ann"},{"id":")" + guid(2) +
                                     R"(","name":"Bob"},{"id":")" + guid(5) + R"(","name":")" + guid(5) + R"("}])");
  EXPECT_EQ(request_targets(az.service).back(), "GET " + identities);

  // Nobody required: the repository and the policies only. Refused policies read as none.
  for (const int status : {200, 403, 404}) {
    // A new fake for each status, so that the request count below starts from zero.
    Azure none;
    none.on(project("git/repositories/app"), json{{"id", repo_id}}.dump());
    none.list(project("policy/configurations"), {policy({{"requiredReviewerIds", json::array()}})}, status);
    auto empty = none.client.list_default_reviewers(kAuth, kWorkspace, "app");
    ASSERT_TRUE(empty) << status;
    EXPECT_TRUE(empty->empty());
    // Two requests mean that the identity service was not asked for an empty list of ids.
    EXPECT_EQ(none.service.requests().size(), 2u);
  }
  Azure failing;
  // This repository has no id, yet the error that comes back is the 500 of the policies. Unlike
  // 403 and 404, a 500 is not read as "no policies".
  failing.on(project("git/repositories/app"), "{}");
  failing.on(project("policy/configurations"), "", 500);
  EXPECT_EQ(failing.client.list_default_reviewers(kAuth, kWorkspace, "app").error(),
            ClientError(ClientError::service, "le service a répondu 500"));
}

// The third argument, a repository name, has no effect on the result: members belong to the
// project's teams.
TEST(AzureClient, MembersComeFromTheFirstFiveTeamsEachOnce) {
  Azure az;
  const std::string teams = "/api/Org/_apis/projects/Mon%20Projet/teams";
  const auto members_of = [&](const std::string& id) { return teams + "/" + id + "/members?$top=200&api-version=7.1"; };
  json team_list = json::array();
  // Seven teams, guid(101) to guid(107), two more than are read.
  for (int i = 1; i <= 7; ++i) team_list.push_back({{"id", guid(100 + i)}});
  az.list(teams + "?$top=50&api-version=7.1", team_list);
  // Ann is kept, the group is dropped as a container, and "x" is not a GUID.
  az.list(members_of(guid(101)), {{{"identity", {{"id", guid(1)}, {"displayName", "Ann"}}}},
                                  {{"identity", {{"id", guid(2)}, {"displayName", "Group"}, {"isContainer", true}}}},
                                  {{"identity", {{"id", "x"}, {"displayName", "Bad"}}}}});
  // The first entry has its id at the top level instead of under "identity", which is accepted
  // too; having no name, it is shown by its id. The second repeats guid(1), so the name met first,
  // "Ann", stays.
  az.list(members_of(guid(102)), {{{"id", guid(3)}}, {{"identity", {{"id", guid(1)}, {"displayName", "Ann again"}}}}});
  // The sixth and seventh teams are scripted as well: if they were asked for, the request count
  // would show it rather than an unscripted target.
  for (int i = 103; i <= 107; ++i) az.list(members_of(guid(i)), json::array());
  auto members = az.client.list_members(kAuth, kWorkspace, "unused");
  ASSERT_TRUE(members) << ::testing::PrintToString(members.error());
  EXPECT_EQ(written(*members),
            R"([{"id":")" + guid(1) + R"(","name":"Ann"},{"id":")" + guid(3) + R"(","name":")" + guid(3) + R"("}])");
  // One request for the team list and one for each of the five teams.
  EXPECT_EQ(az.service.requests().size(), 1u + 5u);
  EXPECT_EQ(request_targets(az.service).back(), "GET " + members_of(guid(105)));

  // A team without a GUID id is passed over and still counts among the five; a failed team
  // fails the whole list.
  Azure odd;
  odd.list(teams + "?$top=50&api-version=7.1",
           {{{"id", "../../x"}}, {{"name", "no id"}}, {{"id", guid(103)}}, {{"id", guid(104)}}, {{"id", guid(105)}},
            {{"id", guid(106)}}});
  odd.list(members_of(guid(103)), {{{"id", guid(9)}}});
  odd.list(members_of(guid(104)), json::array());
  odd.on(members_of(guid(105)), "", 403);
  // guid(9) had already been read from the first valid team, but the 403 of guid(105) still wins
  // over a partial list.
  EXPECT_EQ(odd.client.list_members(kAuth, kWorkspace, "app").error(), ClientError::forbidden);
  // The team list and three member lists. The two odd entries used up two of the five places
  // without a request, so guid(106) is sixth and is not reached.
  EXPECT_EQ(odd.service.requests().size(), 4u);
}

TEST(AzureClient, OpensAPullRequestWithOnlyGuidReviewers) {
  Azure az;
  const std::string target = project("git/repositories/app/pullrequests");
  // The answer holds little more than an id and a source branch, which is the least a pull request
  // record is made from.
  az.service.on("POST", target,
                ScriptedAnswer{.status = 201,
                               .body = json{{"pullRequestId", 11}, {"sourceRefName", "refs/heads/feat"}}.dump()});
  // "abc" is not a GUID and must disappear from the request. Closing the source branch is set as
  // well, but the body expected below has no field for it.
  const NewPullRequestDto request{.title = "Titre",
                                  .description = "Corps",
                                  .source_branch = "feat",
                                  .destination_branch = "main",
                                  .reviewers = {"abc", guid(1)},
                                  .close_source_branch = true,
                                  .draft = true};
  auto opened = az.client.open_pull_request(kAuth, kWorkspace, "app", request);
  ASSERT_TRUE(opened) << ::testing::PrintToString(opened.error());
  // Built from the web address of the repository and the new id, as for listed pull requests.
  EXPECT_EQ(opened->url, az.service.url("/api/Org/Mon%20Projet/_git/app/pullrequest/11"));
  EXPECT_EQ(opened->source_branch, "feat");
  ASSERT_EQ(az.service.requests().size(), 1u);
  // Short branch names gain the "refs/heads/" prefix on the way out, the reverse of what reading
  // does.
  EXPECT_EQ(az.service.requests()[0].body,
            R"({"description":"Corps","isDraft":true,"reviewers":[{"id":")" + guid(1) +
                R"("}],"sourceRefName":"refs/heads/feat","targetRefName":"refs/heads/main","title":"Titre"})");

  // Success status, but no source branch: the answer cannot become a record, so the call reports
  // an unreadable answer instead of returning a half-filled one.
  az.service.on("POST", target, ScriptedAnswer{.status = 201, .body = json{{"pullRequestId", 11}}.dump()});
  EXPECT_EQ(az.client.open_pull_request(kAuth, kWorkspace, "app", request).error(),
            ClientError(ClientError::service, "réponse illisible du service"));
}

TEST(AzureFields, ReadSignedIntegersAndWebAddressesStrictly) {
  // "b" is the largest signed 64-bit value and "c" is one more, which the parser still reads as an
  // unsigned number. "d" and "e" equal ten but are parsed as floating point, and "f" is text.
  const json value = json::parse(
      R"({"a":-5,"b":9223372036854775807,"c":9223372036854775808,"d":10.0,"e":1e1,"f":"10",)"
      R"("g":"https://x","h":"http://127.0.0.1:9/x","i":"http://127.0.0.1/x","j":"http://localhost:9/x",)"
      R"("k":"HTTPS://x"})");
  EXPECT_EQ(azure_fields::signed_at(value, "/a"), -5);
  EXPECT_EQ(azure_fields::signed_at(value, "/b"), 9223372036854775807);
  // Out of range, not an integer, not a number or not there: each gives nullopt, with no rounding,
  // wrapping or conversion.
  for (const char* absent : {"/c", "/d", "/e", "/f", "/missing"}) {
    EXPECT_EQ(azure_fields::signed_at(value, absent), std::nullopt) << absent;
  }
  EXPECT_EQ(azure_fields::web_address_at(value, "/g"), "https://x");
  EXPECT_EQ(azure_fields::web_address_at(value, "/h"), "http://127.0.0.1:9/x");
  for (const char* absent : {"/i", "/j", "/k", "/a"}) {
    EXPECT_EQ(azure_fields::web_address_at(value, absent), std::nullopt) << absent;
  }
  // Both letter cases are accepted, even mixed within one GUID.
  EXPECT_TRUE(azure_fields::is_guid("0123abcd-ABCD-4ef0-8000-00000000000a"));
  // In turn: one digit short, a "+" where a dash belongs, a "g" that is not hexadecimal, and a
  // form in braces.
  for (const char* text : {"0123abcd-ABCD-4ef0-8000-00000000000", "0123abcd+ABCD-4ef0-8000-00000000000a",
                           "0123abcg-ABCD-4ef0-8000-00000000000a", "{0123abcd-ABCD-4ef0-8000-00000000000}"}) {
    EXPECT_FALSE(azure_fields::is_guid(text)) << text;
  }
}

TEST(AzureBuilds, StatesFollowStatusAndResult) {
  using S = std::optional<std::string>;
  struct Case {
    S status;
    S result;
    PipelineState expected;
  };
  // The status decides first: "inProgress" ignores a result of "failed", and "notStarted" ignores
  // "succeeded". The result is looked at once the status is "completed". Matching is exact, so
  // "Failed" with a capital is unknown, and an unknown or missing result gives pending rather than
  // failed.
  const std::vector<Case> cases{
      {"inProgress", "failed", PipelineState::inProgress},
      {"cancelling", std::nullopt, PipelineState::inProgress},
      {"completed", "succeeded", PipelineState::successful},
      {"completed", "partiallySucceeded", PipelineState::successful},
      {"completed", "succeededWithIssues", PipelineState::successful},
      {"completed", "failed", PipelineState::failed},
      {"completed", "canceled", PipelineState::stopped},
      {"completed", "skipped", PipelineState::stopped},
      {"completed", "abandoned", PipelineState::stopped},
      {"completed", "Failed", PipelineState::pending},
      {"completed", std::nullopt, PipelineState::pending},
      {"notStarted", "succeeded", PipelineState::pending},
      {std::nullopt, std::nullopt, PipelineState::pending},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AzureRestClient::build_state(c.status, c.result), c.expected)
        << c.status.value_or("-") << " " << c.result.value_or("-");
  }
}

TEST(AzureBuilds, ReadBuildsWithTheirPullRequestBranchDurationAndPage) {
  // The base for a build's page when the build brings no acceptable link of its own: build 5 then
  // gets this address followed by "/_build/results?buildId=5".
  const std::string web = "https://dev.azure.com/Org/P";
  struct Case {
    json build;
    std::string expected;  // the pipeline's JSON form, or "none"
  };
  // Covers the builds with neither a definition name nor a build number, where both fields are
  // null. The first case has them and is written out in full.
  const auto form = [](std::string fields) {
    return R"({"id":"5","buildNumber":5,"name":null,"displayNumber":null,)" + fields +
           R"(,"steps":[]})";
  };
  // The first build maps "refs/pull/42/merge" to pull request 42, takes its branch from the
  // trigger and lasts 80 - 20 = 60 seconds. In the second, "abc" is no number, so the whole ref
  // stays as the branch, and a build in progress has no duration despite its finish time. "+7"
  // reads as 7 with no branch, and finishing before starting gives no duration.
  // 18446744073709551616 is 2^64, one past the unsigned range, so it is no pull request. An id
  // that is text or negative gives no pipeline.
  const std::vector<Case> cases{
      {{{"id", 5},
        {"definition", {{"name", "CI"}}},
        {"buildNumber", "20240101.3"},
        {"sourceBranch", "refs/pull/42/merge"},
        {"triggerInfo", {{"pr.sourceBranch", "refs/heads/feat"}}},
        {"status", "completed"},
        {"result", "succeeded"},
        {"queueTime", "1970-01-01T00:00:10Z"},
        {"startTime", "1970-01-01T00:00:20Z"},
        {"finishTime", "1970-01-01T00:01:20Z"},
        {"_links", {{"web", {{"href", "https://dev.azure.com/Org/P/_build/results?buildId=5&view=x"}}}}}},
       R"({"id":"5","buildNumber":5,"name":"CI","displayNumber":"20240101.3","pullRequest":42,)"
       R"("state":"successful","branch":"feat","createdAt":10,"durationSeconds":60,)"
       R"("url":"https://dev.azure.com/Org/P/_build/results?buildId=5&view=x","steps":[]})"},
      {{{"id", 5},
        {"sourceBranch", "refs/pull/abc/merge"},
        {"status", "inProgress"},
        {"startTime", "1970-01-01T00:00:20Z"},
        {"finishTime", "1970-01-01T00:01:20Z"},
        {"_links", {{"web", {{"href", "http://elsewhere.example/x"}}}}}},
       form(R"("pullRequest":null,"state":"inProgress","branch":"refs/pull/abc/merge","createdAt":null,)"
            R"("durationSeconds":null,"url":"https://dev.azure.com/Org/P/_build/results?buildId=5")")},
      {{{"id", 5}, {"sourceBranch", "refs/pull/+7"}, {"status", "completed"}, {"result", "failed"},
        {"startTime", "1970-01-01T00:01:20Z"}, {"finishTime", "1970-01-01T00:00:20Z"}},
       form(R"("pullRequest":7,"state":"failed","branch":null,"createdAt":null,"durationSeconds":null,)"
            R"("url":"https://dev.azure.com/Org/P/_build/results?buildId=5")")},
      {{{"id", 5}, {"sourceBranch", "refs/pull/18446744073709551616/merge"}},
       form(R"("pullRequest":null,"state":"pending","branch":"refs/pull/18446744073709551616/merge",)"
            R"("createdAt":null,"durationSeconds":null,"url":"https://dev.azure.com/Org/P/_build/results?buildId=5")")},
      {{{"id", 5}, {"sourceBranch", "refs/heads/main"}},
       form(R"("pullRequest":null,"state":"pending","branch":"main","createdAt":null,"durationSeconds":null,)"
            R"("url":"https://dev.azure.com/Org/P/_build/results?buildId=5")")},
      {{{"id", "5"}}, "none"},
      {{{"id", -5}}, "none"},
  };
  for (const Case& c : cases) {
    // Parsed, as answers are: a non-negative integer then reads as unsigned.
    const auto pipeline = AzureRestClient::pipeline_from_build(json::parse(c.build.dump()), web);
    EXPECT_EQ(pipeline ? ordered_json(*pipeline).dump() : "none", c.expected) << c.build.dump();
  }
}

TEST(AzureBuilds, StatusesAreTheNewestBuildOfEachDefinitionThenTheNewestOfEachContext) {
  Azure az;
  // Builds of a pull request run on its merge ref, hence the branch name made from 42. Newest
  // first matters: the first build met for a definition is the one that is kept.
  const std::string builds = project("build/builds?branchName=refs/pull/42/merge&queryOrder=queueTimeDescending&$top=20");
  const std::string posted = project("git/repositories/app/pullRequests/42/statuses");
  // Build 30 takes definition 1, so 20 is dropped. The text "1" is neither the number 1 nor a
  // missing id, so 19 has a place of its own. 18 and 17 both lack a definition id and share one
  // place, which 18 takes.
  az.list(builds,
          {{{"definition", {{"id", 1}, {"name", "CI"}}},
            {"buildNumber", "noid"}},  // no id: skipped without taking the definition
           {{"id", 30},
            {"definition", {{"id", 1}, {"name", "CI"}}},
            {"buildNumber", "20240101.2"},
            {"status", "completed"},
            {"result", "failed"},
            {"queueTime", "1970-01-01T00:00:10Z"},
            {"finishTime", "1970-01-01T00:05:00Z"},
            {"_links", {{"web", {{"href", "https://elsewhere.example/30"}}}}}},
           {{"id", 20}, {"definition", {{"id", 1}, {"name", "CI"}}}, {"status", "completed"}, {"result", "succeeded"}},
           {{"id", 19}, {"definition", {{"id", "1"}}}, {"queueTime", "1970-01-01T00:00:07Z"}},
           {{"id", 18}},
           {{"id", 17}, {"definition", {{"name", "also undefined"}}}}});
  // Here the newest status comes last, so the list is read from its end. For "ci/lint" the "new"
  // entry therefore wins over "old", and "wait" comes out first. An entry without a context name
  // is dropped, even with a genre.
  az.list(posted,
          {{{"context", {{"genre", "ci"}, {"name", "lint"}}}, {"state", "failed"}, {"description", "old"}},
           {{"context", {{"genre", "ci"}, {"name", "lint"}}},
            {"state", " succeeded "},
            {"description", "new"},
            {"targetUrl", "https://ci.example/lint"},
            {"creationDate", "1970-01-01T00:00:01Z"}},
           {{"context", {{"name", "deploy"}}}, {"state", "notApplicable"}, {"updatedDate", "1970-01-01T00:00:03Z"},
            {"creationDate", "1970-01-01T00:00:01Z"}, {"targetUrl", "http://insecure.example"}},
           {{"context", {{"genre", "ci"}}}, {"state", "error"}},
           {{"context", {{"name", "scan"}}}, {"state", "error"}},
           {{"context", {{"name", "wait"}}}, {"state", "pending"}}});
  auto statuses = az.client.list_pull_request_statuses(kAuth, kWorkspace, "app", 42);
  ASSERT_TRUE(statuses) << ::testing::PrintToString(statuses.error());
  const std::string page = az.service.url("/api/Org/Mon%20Projet/_build/results?buildId=");
  // A finish time goes before the queue time (300, not 10), and an updated date before the
  // creation date (3, not 1). Build 30 shows the page built from its id, not the link it came
  // with. " succeeded " is trimmed, "error" becomes failed and "notApplicable" stopped. The target
  // with plain http is dropped.
  EXPECT_EQ(written(*statuses),
            R"([{"key":"build:CI","name":"CI 20240101.2","state":"failed","description":null,)"
            R"("url":")" + page + R"(30","updatedAt":300},)"
            R"({"key":"build:Build","name":"Build #19","state":"pending","description":null,)"
            R"("url":")" + page + R"(19","updatedAt":7},)"
            R"({"key":"build:Build","name":"Build #18","state":"pending","description":null,)"
            R"("url":")" + page + R"(18","updatedAt":null},)"
            R"({"key":"status:wait","name":"wait","state":"pending","description":null,"url":null,"updatedAt":null},)"
            R"({"key":"status:scan","name":"scan","state":"failed","description":null,"url":null,"updatedAt":null},)"
            R"({"key":"status:deploy","name":"deploy","state":"stopped","description":null,"url":null,"updatedAt":3},)"
            R"({"key":"status:ci/lint","name":"lint","state":"successful","description":"new",)"
            R"("url":"https://ci.example/lint","updatedAt":1}])");
  EXPECT_EQ(request_targets(az.service), (std::vector<std::string>{"GET " + builds, "GET " + posted}));

  // The builds still answer, but a failure of the posted statuses fails the whole call instead of
  // giving half the list.
  az.on(posted, "", 500);
  EXPECT_EQ(az.client.list_pull_request_statuses(kAuth, kWorkspace, "app", 42).error(),
            ClientError(ClientError::service, "le service a répondu 500"));
}

TEST(AzureBuilds, PipelinesOfThisRepositoryAreAskedForByItsIdAndOneBuild) {
  Azure az;
  // A busy project: its 50 newest builds are all of another repository, and only a request
  // filtered by repository id reaches those of "app".
  const std::string app = guid(1);
  const std::string other = guid(2);
  az.on(project("git/repositories/app"), json{{"id", app}, {"name", "app"}}.dump());
  const auto build = [](int id, const std::string& repository) {
    return json{{"id", id}, {"buildNumber", std::to_string(id)}, {"status", "completed"}, {"result", "succeeded"},
                {"repository", {{"id", repository}, {"type", "TfsGit"}}}};
  };
  json mixed = json::array();
  // Ids 100 down to 51, which fills the 50 places of one page.
  for (int id = 100; id > 50; --id) mixed.push_back(build(id, other));
  // The answer to the unfiltered request. A client that asked this way and filtered afterwards
  // would be left with no build at all.
  az.list(project("build/builds?queryOrder=queueTimeDescending&$top=50"), mixed);
  // Scripted by path without a query, so it catches the filtered request whatever its other
  // parameters are. It plays the service's filter: a build is returned when the target holds its
  // repository's id followed by the repository type. Asked for "app", it gives 9 and 7 and leaves
  // out 8.
  az.service.on("GET", "/api/Org/Mon%20Projet/_apis/build/builds", [&](const test::RecordedRequest& request) {
    json value = json::array();
    for (const json& each : {build(9, app), build(8, other), build(7, app)}) {
      if (request.target.find("repositoryId=" + each["repository"]["id"].get<std::string>() + "&repositoryType=TfsGit") !=
          std::string::npos) {
        value.push_back(each);
      }
    }
    return ScriptedAnswer{.body = json{{"count", value.size()}, {"value", value}}.dump()};
  });
  auto pipelines = az.client.list_pipelines(kAuth, kWorkspace, "app");
  ASSERT_TRUE(pipelines) << ::testing::PrintToString(pipelines.error());
  ASSERT_EQ(pipelines->size(), 2u);
  EXPECT_EQ((*pipelines)[0].id, "9");
  EXPECT_EQ((*pipelines)[1].id, "7");
  // The name is first resolved to an id, then that id goes into the filter. The order of the
  // parameters is part of the expected target.
  EXPECT_EQ(request_targets(az.service),
            (std::vector<std::string>{
                "GET " + project("git/repositories/app"),
                "GET " + project("build/builds?repositoryId=" + app + "&repositoryType=TfsGit&queryOrder=queueTimeDescending&$top=50")}));

  // An id that is not a GUID never goes into the address.
  az.on(project("git/repositories/odd"), json{{"id", "a&b"}}.dump());
  EXPECT_EQ(az.client.list_pipelines(kAuth, kWorkspace, "odd").error(),
            ClientError(ClientError::service, "réponse illisible du service"));

  // One build is addressed by its id alone: no repository lookup is scripted for "ignored", and
  // the call succeeds without it.
  az.on(project("build/builds/7"), json{{"id", 7}, {"status", "completed"}, {"result", "canceled"}}.dump());
  auto one = az.client.fetch_pipeline(kAuth, kWorkspace, "ignored", "7");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->state, PipelineState::stopped);
  // The id as text makes the build unreadable, the same rule that gives no pipeline in the
  // single-build cases above.
  az.on(project("build/builds/8"), json{{"id", "8"}}.dump());
  EXPECT_EQ(az.client.fetch_pipeline(kAuth, kWorkspace, "app", "8").error(),
            ClientError(ClientError::service, "réponse illisible du service"));
}

// Records of type "Job" become steps; the stage and the task are left out. The type is trimmed
// before it is compared, so " Job " counts.
TEST(AzureBuilds, StepsAreTheTimelineJobsByStartTimeThenOrder) {
  Azure az;
  const auto job = [](json fields) {
    fields["type"] = "Job";
    return fields;
  };
  // The records are deliberately out of order, so the expected list cannot come from keeping the
  // order of the answer.
  az.on(project("build/builds/7/timeline"),
        json{{"records",
              {{{"type", "Stage"}, {"name", "stage"}},
               job({{"name", "waiting b"}, {"order", 2}}),
               job({{"name", "late"}, {"startTime", "1970-01-01T00:01:00Z"}, {"order", 1},
                    {"state", "inProgress"}}),
               {{"type", "Task"}, {"name", "task"}, {"startTime", "1970-01-01T00:00:00Z"}},
               job({{"name", "waiting a"}, {"order", 1}}),
               job({{"startTime", "1970-01-01T00:00:30Z"}, {"finishTime", "1970-01-01T00:00:40Z"}, {"order", 9},
                    {"state", "completed"}, {"result", "succeeded"}}),
               job({{"name", "same start"}, {"startTime", "1970-01-01T00:00:30Z"}, {"order", 3},
                    {"state", "inProgress"}, {"finishTime", "1970-01-01T00:00:35Z"}}),
               job({{"name", "unordered"}}),
               {{"type", " Job "}, {"name", "trimmed type"}, {"order", 0}}}}}
            .dump());
  auto steps = az.client.list_pipeline_steps(kAuth, kWorkspace, "ignored", "7");
  ASSERT_TRUE(steps) << ::testing::PrintToString(steps.error());
  // Two jobs start at second 30, and order 3 goes before order 9. "late" follows at second 60.
  // Jobs that have not started come after all that have, by order 0, 1, 2, with the one lacking an
  // order last. The nameless job is called "Job". A duration needs both times but not a finished
  // state: "same start" is in progress and still shows 35 - 30 = 5.
  EXPECT_EQ(written(*steps),
            R"([{"name":"same start","state":"inProgress","durationSeconds":5},)"
            R"({"name":"Job","state":"successful","durationSeconds":10},)"
            R"({"name":"late","state":"inProgress","durationSeconds":null},)"
            R"({"name":"trimmed type","state":"pending","durationSeconds":null},)"
            R"({"name":"waiting a","state":"pending","durationSeconds":null},)"
            R"({"name":"waiting b","state":"pending","durationSeconds":null},)"
            R"({"name":"unordered","state":"pending","durationSeconds":null}])");
}

}  // namespace
}  // namespace tarnbeck::atlassian
