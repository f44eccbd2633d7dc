// Every request parameter the hosting clients send and every answer field they read, checked
// against the services' own published descriptions, pinned in data/service_descriptions.json
// (its "source" entries name the package versions they were taken from).

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// Parsed once, on first use, and kept until the program ends, so references into it stay valid. A
// missing or broken file makes the parse throw, which fails the calling test; the static then
// stays unset and the next caller tries again.
const json& descriptions() {
  static const json loaded = [] {
    std::ifstream file(TARNBECK_TEST_DATA_DIR "/service_descriptions.json");
    return json::parse(file);
  }();
  return loaded;
}

// Compares whole names, case included. An empty list gives false.
bool has(const json& names, std::string_view name) {
  for (const json& each : names) {
    if (each == name) return true;
  }
  return false;
}

// A pointer such as "/workflow_runs/0/pull_requests/0/number" through a tree of names.
bool described(const json& tree, std::string_view pointer) {
  // Walks down without copying. "/head/ref" first gives the segment "head" and the rest "/ref",
  // then "ref" and an empty rest, which ends the loop. Only the presence of the names counts, not
  // the value at the end.
  const json* at = &tree;
  while (!pointer.empty()) {
    // Drops the leading slash without looking at it, so a pointer that is not empty must begin
    // with one.
    pointer.remove_prefix(1);
    const std::string segment(pointer.substr(0, pointer.find('/')));
    pointer = pointer.find('/') == std::string_view::npos ? std::string_view() : pointer.substr(pointer.find('/'));
    // Both checks must come before the lookup below, since operator[] on a const object needs an
    // existing key. Lists have to be described as objects with the key "0", because a JSON array
    // stops the walk here.
    if (!at->is_object() || !at->contains(segment)) return false;
    at = &(*at)[segment];
  }
  return true;
}

// Query and body hold plain names, looked up with has; answer holds pointers, followed with
// described. The tables below fill the members by position, so their order matters.
struct Endpoint {
  std::string name;
  std::vector<std::string> query;   // parameters the client sends
  std::vector<std::string> body;    // members of the JSON body it posts
  std::vector<std::string> answer;  // fields it reads
};

// Pointers relative to one pull request, so the same list serves answers that are a single one
// and, through under, answers that are a list.
const std::vector<std::string> kPullFields{"/number", "/title", "/head/ref", "/base/ref", "/user/login", "/created_at",
                                           "/html_url", "/requested_reviewers/0/login"};
// Relative to one run: used as it stands for a single run and behind "/workflow_runs/0" for the
// list.
const std::vector<std::string> kRunFields{"/id", "/run_number", "/name", "/pull_requests/0/number", "/status",
                                          "/conclusion", "/head_branch", "/created_at", "/html_url", "/run_started_at",
                                          "/updated_at", "/workflow_id", "/display_title"};

// Plain joining: "/0" and "/number" give "/0/number". The prefix must not end in a slash, or the
// pointer would get an empty segment.
std::vector<std::string> under(std::string_view prefix, const std::vector<std::string>& fields) {
  std::vector<std::string> prefixed;
  for (const std::string& field : fields) prefixed.push_back(std::string(prefix) + field);
  return prefixed;
}

TEST(ServiceDescriptions, GitHubHasEveryParameterAndFieldTheClientUses) {
  const std::vector<Endpoint> endpoints{
      {"GET /user", {}, {}, {"/login", "/name"}},
      {"GET /user/repos", {"affiliation", "sort", "direction", "per_page", "page"}, {},
       {"/0/owner/login", "/0/name", "/0/archived", "/0/pushed_at", "/0/updated_at", "/0/clone_url", "/0/ssh_url",
        "/0/private"}},
      {"GET /repos/{owner}/{repo}/pulls", {"state", "sort", "direction", "per_page", "page"}, {}, under("/0", kPullFields)},
      {"GET /repos/{owner}/{repo}/pulls/{pull_number}", {}, {}, {"/head/sha"}},
      {"GET /repos/{owner}/{repo}/pulls/{pull_number}/reviews", {"per_page", "page"}, {}, {"/0/user/login", "/0/state"}},
      {"POST /repos/{owner}/{repo}/pulls", {}, {"title", "body", "head", "base", "draft"}, kPullFields},
      {"POST /repos/{owner}/{repo}/pulls/{pull_number}/requested_reviewers", {}, {"reviewers"}, kPullFields},
      {"GET /repos/{owner}/{repo}/actions/runs", {"head_sha", "per_page"}, {}, under("/workflow_runs/0", kRunFields)},
      {"GET /repos/{owner}/{repo}/actions/runs/{run_id}", {}, {}, kRunFields},
      {"GET /repos/{owner}/{repo}/actions/runs/{run_id}/jobs", {"filter", "per_page", "page"}, {},
       under("/jobs/0", {"/id", "/name", "/status", "/conclusion", "/started_at", "/completed_at"})},
      {"GET /repos/{owner}/{repo}/commits/{ref}/check-runs", {"per_page", "page"}, {},
       under("/check_runs/0", {"/app/slug", "/name", "/details_url", "/html_url", "/completed_at", "/started_at",
                               "/status", "/conclusion", "/output/title"})},
      {"GET /repos/{owner}/{repo}/commits/{ref}/status", {}, {},
       under("/statuses/0", {"/context", "/state", "/description", "/target_url", "/updated_at"})},
      {"GET /repos/{owner}/{repo}/contents/{path}", {}, {}, {"/content"}},
      {"GET /repos/{owner}/{repo}/assignees", {"per_page", "page"}, {}, {"/0/login"}},
  };
  const json& github = descriptions().at("github").at("endpoints");
  for (const Endpoint& endpoint : endpoints) {
    SCOPED_TRACE(endpoint.name);
    // Stops the test at an unknown endpoint, as the at call below would throw. The name must match
    // the key exactly, method and placeholders included. The checks on single names go on after a
    // failure, so one run lists them all.
    ASSERT_TRUE(github.contains(endpoint.name));
    const json& described_endpoint = github.at(endpoint.name);
    // The "query" member is looked up inside the loop, so an endpoint for which no parameters are
    // listed does not need one; the same holds for "body" and "answer".
    for (const std::string& name : endpoint.query) EXPECT_TRUE(has(described_endpoint.at("query"), name)) << name;
    for (const std::string& name : endpoint.body) EXPECT_TRUE(has(described_endpoint.at("body"), name)) << name;
    for (const std::string& field : endpoint.answer) EXPECT_TRUE(described(described_endpoint.at("answer"), field)) << field;
  }
}

TEST(ServiceDescriptions, GitLabProjectsAndPipelinesAreReadInTheFormsThatCarryTheirFields) {
  const json& shapes = descriptions().at("gitlab").at("shapes");
  // The project list is read in its full form: the simple one has no visibility.
  for (const char* field : {"path_with_namespace", "name", "last_activity_at", "http_url_to_repo", "ssh_url_to_repo",
                            "visibility"}) {
    EXPECT_TRUE(has(shapes.at("ProjectSchema"), field)) << field;
  }
  // Checks that the field is absent: should a newer description add it to the simple form, this
  // fails and shows that the reason for reading the full form has gone.
  EXPECT_FALSE(has(shapes.at("SimpleProjectSchema"), "visibility"));
  // A listed pipeline has no duration; only the single pipeline's answer does.
  for (const char* field : {"id", "status", "ref", "created_at", "web_url"}) {
    EXPECT_TRUE(has(shapes.at("PipelineSchema"), field)) << field;
  }
  // The pair holds the difference in place: a duration has to be read from the single pipeline,
  // since a list entry offers none.
  EXPECT_FALSE(has(shapes.at("PipelineSchema"), "duration"));
  EXPECT_TRUE(has(shapes.at("ExpandedPipelineSchema"), "duration"));
}

TEST(ServiceDescriptions, JiraProjectPagesAndAzureBuildListsHaveWhatTheClientsUse) {
  const json& jira = descriptions().at("jira").at("shapes");
  // "searchProjects query" is one key with a blank in it, holding the names of the parameters; the
  // shapes beside it hold field names.
  for (const char* name : {"startAt", "maxResults"}) EXPECT_TRUE(has(jira.at("searchProjects query"), name)) << name;
  for (const char* field : {"values", "isLast"}) EXPECT_TRUE(has(jira.at("PageProject"), field)) << field;
  EXPECT_TRUE(has(jira.at("Project"), "key"));

  const json& azure = descriptions().at("azure").at("shapes");
  // "$top" is compared with its dollar sign, as part of the name.
  for (const char* name : {"repositoryId", "repositoryType", "branchName", "queryOrder", "$top"}) {
    EXPECT_TRUE(has(azure.at("getBuilds query"), name)) << name;
  }
  // Only top-level names are checked here; what lies inside "definition", "repository" or "_links"
  // is not looked at.
  for (const char* field : {"id", "buildNumber", "status", "result", "sourceBranch", "triggerInfo", "queueTime",
                            "startTime", "finishTime", "definition", "repository", "_links"}) {
    EXPECT_TRUE(has(azure.at("Build"), field)) << field;
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
