/*
 * Drives the create_pull_request command against a scripted hosting service and checks both the
 * request sent and the answer handed back. The fixture connects four forges and scripts a 201 for
 * each, so a test picks a forge and names the members it changes: request builds the pull request
 * and arguments adds the coordinates. Accepted input mostly goes through created_body, which
 * insists on one request, and refused input through code_without_request. A test that needs
 * another answer must script it before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/hosting_fixture.h"
#include "atlassian/connections.h"

namespace tarnbeck::app {
namespace {

using atlassian::AccountMethod;
using atlassian::OAuthProvider;
using nlohmann::json;
using test::ScriptedAnswer;

// These paths must agree with coordinates below, since the fixture scripts its answers on them.
// GitLab's group and project form one path segment, so the slash between grp and proj is sent as
// %2F; Azure's workspace org/proj fills two segments.
constexpr const char* kGitHubPulls = "/github/repos/o/r/pulls";
constexpr const char* kGitLabMerges = "/gitlab/api/v4/projects/grp%2Fproj/merge_requests";
constexpr const char* kBitbucketPulls = "/bitbucket/2.0/repositories/ws/repo/pullrequests";
constexpr const char* kAzurePulls = "/azure/org/proj/_apis/git/repositories/repo/pullrequests";

// One value in two spellings: Bitbucket reviewers are accepted with the braces and Azure reviewers
// without, and each is refused in the other's form.
constexpr const char* kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuid = "{0f8fad5b-d9cb-469f-a165-70867728950e}";

// Any name without a branch of its own gets the o/r coordinates, which is how github is served.
json coordinates(const std::string& forge) {
  if (forge == "gitlab") return {{"forge", forge}, {"workspace", "grp"}, {"slug", "proj"}};
  if (forge == "bitbucket") return {{"forge", forge}, {"workspace", "ws"}, {"slug", "repo"}};
  if (forge == "azure") return {{"forge", forge}, {"workspace", "org/proj"}, {"slug", "repo"}};
  return {{"forge", forge}, {"workspace", "o"}, {"slug", "r"}};
}

// update replaces or adds top-level members and stores a null as a value, so it cannot take a
// member away; a test that needs one absent erases it afterwards.
json request(json changes = json::object()) {
  json pull_request{{"title", "Fix"},          {"description", ""}, {"sourceBranch", "feature/x"},
                    {"destinationBranch", "main"}, {"reviewers", json::array()}, {"closeSourceBranch", true}};
  pull_request.update(changes);
  return pull_request;
}

json arguments(const std::string& forge, const json& pull_request) {
  json all = coordinates(forge);
  all["pullRequest"] = pull_request;
  return all;
}

class PullRequestCreation : public HostingCommandTest {
 protected:
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and a
  // constructor cannot do that.
  PullRequestCreation() {
    store_token(OAuthProvider::github);
    EXPECT_TRUE(atlassian::save_github_account(*service, {"ann", AccountMethod::apiToken}));
    store_token(OAuthProvider::gitlab);
    EXPECT_TRUE(atlassian::save_gitlab_account(*service, {"Ann", AccountMethod::apiToken}));
    store_token(OAuthProvider::bitbucket);
    EXPECT_TRUE(atlassian::save_bitbucket_account(*service, {"ann@example.com", "Ann", AccountMethod::apiToken}));
    store_token(OAuthProvider::azure);
    EXPECT_TRUE(atlassian::save_azure_account(*service, {"org", "Ann", AccountMethod::apiToken}));
    fake.on("POST", kGitHubPulls,
            {.status = 201,
             .body = R"({"number":7,"title":"Fix","head":{"ref":"feature/x"},"base":{"ref":"main"},)"
                     R"("user":{"login":"ann"},"html_url":"https://github.example/o/r/pull/7"})"});
    fake.on("POST", kGitLabMerges, {.status = 201, .body = R"({"iid":3,"title":"Fix","source_branch":"feature/x"})"});
    fake.on("POST", kBitbucketPulls, {.status = 201, .body = R"({"id":4,"source":{"branch":{"name":"feature/x"}}})"});
    fake.on("POST", kAzurePulls,
            {.status = 201, .body = R"({"pullRequestId":5,"sourceRefName":"refs/heads/feature/x"})"});
  }

  void store_token(OAuthProvider provider) { EXPECT_TRUE(atlassian::store_secret(*service, provider, "tok")); }

  // The body the service received for the one request a creation made.
  json created_body(const std::string& forge, const json& pull_request) {
    const std::size_t before = requests().size();
    const auto outcome = call("create_pull_request", arguments(forge, pull_request));
    EXPECT_TRUE(outcome.resolved) << forge << " " << pull_request << ": " << outcome.text;
    const auto seen = requests();
    EXPECT_EQ(seen.size(), before + 1) << forge << " " << pull_request;
    // EXPECT_EQ records a failure and carries on, so this return keeps back() from reading an
    // empty list or another call's request.
    if (seen.size() != before + 1) return json();
    return json::parse(seen.back().body);
  }
};

TEST_F(PullRequestCreation, TheCreatedPullRequestComesBackInItsJsonForm) {
  const auto outcome = call("create_pull_request", arguments("github", request()));
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  // Compared as text, so member order and the explicit nulls count too: the scripted answer has no
  // creation date, and createdAt is null instead of being left out.
  EXPECT_EQ(outcome.text,
            R"({"id":7,"title":"Fix","sourceBranch":"feature/x","destinationBranch":"main","author":"ann",)"
            R"("createdAt":null,"url":"https://github.example/o/r/pull/7","reviewers":[],"build":null})");
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("POST ") + kGitHubPulls});
  EXPECT_EQ(requests().back().header("Authorization"), "Bearer tok");
}

TEST_F(PullRequestCreation, TheTitleIsTrimmedAndTheDescriptionLosesOnlyItsTrailingWhiteSpace) {
  // U+3000 is the ideographic space, so trimming has to know more than ASCII blanks. The newline
  // and two spaces before Corps stay.
  const json body = created_body("github", request({{"title", "  Fix  "}, {"description", "\n  Corps\n\n \t\u3000"}}));
  EXPECT_EQ(body["title"], "Fix");
  EXPECT_EQ(body["body"], "\n  Corps");
  EXPECT_EQ(body["draft"], false) << "a missing draft member is no draft";

  // The size limit applies to the description as received, its trailing spaces included.
  const std::string at_limit = std::string(32768 - 12, 'x') + std::string(12, ' ');
  EXPECT_EQ(created_body("gitlab", request({{"description", at_limit}}))["description"], std::string(32756, 'x'));
  EXPECT_EQ(code_without_request("create_pull_request",
                                 arguments("gitlab", request({{"description", at_limit + " "}}))),
            "invalidReference");
}

TEST_F(PullRequestCreation, AcceptedLimitsAndReviewerFormsReachTheService) {
  std::vector<std::string> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back("user-" + std::to_string(i));
  std::string title_255;  // 255 characters of two bytes each: the limit counts characters
  for (int i = 0; i < 255; ++i) title_255 += "é";

  EXPECT_EQ(created_body("github", request({{"title", title_255}}))["title"], title_255);
  // 257 characters as received but 255 once trimmed: the title is measured after trimming, unlike
  // the description.
  EXPECT_EQ(created_body("github", request({{"title", " " + title_255 + " "}}))["title"], title_255);
  // GitHub takes the reviewers in a second request of its client, after the creation.
  fake.on("POST", std::string(kGitHubPulls) + "/7/requested_reviewers", {.status = 201, .body = "{}"});
  // Two requests are expected here, so created_body, which demands one, does not fit. The 7 in the
  // path above is the number from the creation answer.
  const std::size_t before = requests().size();
  EXPECT_TRUE(call("create_pull_request", arguments("github", request({{"reviewers", fifty}}))).resolved);
  ASSERT_EQ(requests().size(), before + 2);
  EXPECT_EQ(json::parse(requests().back().body)["reviewers"], json(fifty));

  // GitLab reviewers arrive as strings and leave as numbers: "123" becomes 123.
  const json gitlab = created_body("gitlab", request({{"reviewers", {"123"}}, {"closeSourceBranch", false}}));
  EXPECT_EQ(gitlab["reviewer_ids"], json({123}));
  EXPECT_EQ(gitlab["remove_source_branch"], false);
  EXPECT_EQ(created_body("bitbucket", request({{"reviewers", {kUuid}}}))["reviewers"], json({{{"uuid", kUuid}}}));
  const json azure = created_body("azure", request({{"reviewers", {kGuid}}, {"draft", true}, {"unknown", 1}}));
  EXPECT_EQ(azure["reviewers"], json({{{"id", kGuid}}}));
  EXPECT_EQ(azure["isDraft"], true);
}

TEST_F(PullRequestCreation, EachRefusedFieldIsAnInvalidReferenceWithNothingSent) {
  std::vector<std::string> fifty_one(51, "ann");
  struct Case {
    const char* forge;
    json changes;
    // Null keeps the workspace that coordinates gives for the forge.
    json workspace = nullptr;
  };
  // The two workspaces come first: a leading dash, then an Azure value without its project part.
  // U+0085 is a control character outside ASCII, 256 letters are one over the title limit, and the
  // destination feature/x equals the default source. In the list of ann and -ann, the second entry
  // alone must be enough for a refusal.
  const std::vector<Case> cases{
      {"github", json::object(), "-o"},
      {"azure", json::object(), "org"},
      {"github", {{"title", "   "}}},
      {"github", {{"title", ""}}},
      {"github", {{"title", std::string(256, 'a')}}},
      {"github", {{"title", "Fix\tlogin"}}},
      {"github", {{"title", "Fix\nlogin"}}},
      {"github", {{"title", "Fix\u0085login"}}},
      {"github", {{"sourceBranch", "a..b"}}},
      {"github", {{"sourceBranch", "feature/x.lock"}}},
      {"github", {{"sourceBranch", " feature/x"}}},
      {"github", {{"destinationBranch", "x.lock"}}},
      {"github", {{"destinationBranch", ""}}},
      {"github", {{"destinationBranch", "feature/x"}}},
      {"github", {{"reviewers", fifty_one}}},
      {"github", {{"reviewers", {"ann", "-ann"}}}},
      {"github", {{"reviewers", {"ann--b"}}}},
      {"gitlab", {{"reviewers", {"0123"}}}},
      {"gitlab", {{"reviewers", {"12a"}}}},
      {"azure", {{"reviewers", {std::string("{") + kGuid + "}"}}}},
      {"bitbucket", {{"reviewers", {kGuid}}}},
  };
  for (const Case& c : cases) {
    json all = arguments(c.forge, request(c.changes));
    if (!c.workspace.is_null()) all["workspace"] = c.workspace;
    EXPECT_EQ(code_without_request("create_pull_request", all), "invalidReference") << c.forge << " " << all;
  }
}

TEST_F(PullRequestCreation, AnUnreadablePullRequestIsAnArgumentFailure) {
  json without_close = request();
  without_close.erase("closeSourceBranch");
  // Here a member is missing or has the wrong JSON type, which fails as an argument error and not
  // as invalidReference. The null closeSourceBranch is present but is no boolean.
  for (const json& pull_request :
       {without_close, request({{"title", 1}}), request({{"reviewers", "ann"}}), request({{"reviewers", {1}}}),
        request({{"draft", "yes"}}), request({{"closeSourceBranch", nullptr}}), json("Fix"), json::array()}) {
    expect_argument_failure("create_pull_request", arguments("github", pull_request));
  }
  json missing = coordinates("github");
  expect_argument_failure("create_pull_request", missing);
}

TEST_F(PullRequestCreation, SelectionAndServiceFailuresPassOnAfterOneAttempt) {
  ASSERT_TRUE(call("disconnect_gitlab").resolved);
  EXPECT_EQ(code_without_request("create_pull_request", arguments("gitlab", request())), "notConnected");

  struct Case {
    ScriptedAnswer answer;
    const char* code;
  };
  // The status alone does not decide: a 201 with drop set ends as serviceUnreachable, and a 201
  // without a number is a service failure.
  for (const Case& c : {Case{{.status = 401}, "unauthorized"}, Case{{.status = 403}, "forbidden"},
                        Case{{.status = 404}, "notFound"}, Case{{.status = 429}, "rateLimited"},
                        Case{{.status = 422, .body = R"({"message":"A pull request already exists"})"}, "service"},
                        Case{{.status = 201, .body = "{}", .drop = true}, "serviceUnreachable"},
                        Case{{.status = 201, .body = R"({"title":"no number"})"}, "service"}}) {
    fake.on("POST", kGitHubPulls, c.answer);
    const std::size_t before = requests().size();
    EXPECT_EQ(call("create_pull_request", arguments("github", request())).code(), c.code) << c.answer.status;
    // After a dropped answer the client cannot tell whether the pull request was created, so a
    // second POST could open a duplicate.
    EXPECT_EQ(requests().size(), before + 1) << c.code << ": never retried";
  }
}

}  // namespace
}  // namespace tarnbeck::app
