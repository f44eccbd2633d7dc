/*
 * Turns GitLab REST answers into the forge-neutral types that callers share with other forges. A
 * request method builds its address from the base or from project_url, sends it through the shared
 * agent and passes the JSON to the static readers, which return none for an item lacking what
 * identifies it. Lists drop such items, while single fetches report an unreadable answer. Request
 * errors go back to the caller, except where approvals or approval rules are merely extra
 * information. The client keeps no state between calls beyond its base address and agent, so
 * methods can be called in any order.
 */
#include "atlassian/gitlab_rest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "atlassian/domain.h"
#include "atlassian/forge_rest.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// Page limits count pages of 100, so 20 pages give at most 2000 projects. Anything beyond a limit
// is left out without an error.
constexpr std::size_t kProjectPages = 20;
constexpr std::size_t kMergeRequestPages = 2;
// Approvals cost one extra request per merge request, so this bounds the requests added to a
// listing.
constexpr std::size_t kApprovedMergeRequests = 20;
constexpr std::size_t kJobPages = 3;
constexpr std::size_t kMemberPages = 10;
// Sent as per_page in a single request, so this counts pipelines, not pages.
constexpr int kRecentPipelines = 50;
constexpr std::string_view kMergeRequestRef = "refs/merge-requests/";

// Digits with an optional leading "+"; none when empty, for any other character or on overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // Just one sign is removed: "+7" gives 7, but "++7" fails in the loop and a lone "+" is caught
  // by the empty test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives the largest 64-bit number, while digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Seconds as GitLab gives them, often with a fraction: rounded half away from zero and held at
// the largest value; negative ones are absent.
std::optional<std::uint64_t> duration_of(const json& item) {
  const json* found = value_at(item, "/duration");
  if (!found) return std::nullopt;
  // Whole seconds are taken as they are, since going through double would lose precision above
  // 2^53. A negative integer is neither unsigned nor a float, so it falls out at the next test.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (!found->is_number_float()) return std::nullopt;
  const double seconds = found->get<double>();
  // Written as a negated comparison so that NaN is refused too; "seconds < 0" would let it
  // through.
  if (!(seconds >= 0)) return std::nullopt;
  const double rounded = std::round(seconds);
  // The literal is 2^64, one more than the largest result. Converting a double that large to a
  // 64-bit integer is undefined behaviour, so the limit must be applied before the cast. Below it,
  // 12.5 becomes 13.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

// Passes no array key, because the GitLab lists read here are bare arrays rather than arrays
// wrapped in an object.
ClientResult<std::vector<json>> gitlab_pages(const HttpAgent& agent, std::string_view url, const HttpAuth& auth,
                                             std::size_t max_pages) {
  return numbered_pages(agent, url, auth, max_pages);
}

// The request methods dereference the agent without a test, so it must not be null. The base
// should have no trailing slash, since paths are appended with their own leading one.
GitLabRestClient::GitLabRestClient(std::string base, std::shared_ptr<const HttpAgent> agent)
    : base_(std::move(base)), agent_(std::move(agent)) {}

std::string GitLabRestClient::project_url(std::string_view workspace, std::string_view slug) const {
  // Namespace and project are joined before encoding, so the slash between them is encoded along
  // with those inside a nested namespace: "group/sub" and "app" become "group%2Fsub%2Fapp".
  return base_ + "/projects/" + encode_path_segment(std::string(workspace) + "/" + std::string(slug));
}

// Shared by pipelines, jobs and commit statuses. A missing or unlisted status, such as "created"
// or "manual", counts as pending, so a new GitLab status never turns into a success or a failure
// by accident.
PipelineState GitLabRestClient::status_state(const json& item) {
  const std::string status = text_at(item, "/status").value_or("");
  if (status == "running") return PipelineState::inProgress;
  if (status == "success") return PipelineState::successful;
  if (status == "failed") return PipelineState::failed;
  if (status == "canceled" || status == "canceling" || status == "skipped") return PipelineState::stopped;
  return PipelineState::pending;
}

std::optional<HostedRepository> GitLabRestClient::project_from_json(const json& project) {
  const auto full_path = text_at(project, "/path_with_namespace");
  if (!full_path) return std::nullopt;
  // Splits at the last slash because groups can be nested: "group/sub/app" gives the workspace
  // "group/sub" and the slug "app". A path without a slash has no namespace and is refused.
  const std::size_t slash = full_path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string space = full_path->substr(0, slash);
  std::string path = full_path->substr(slash + 1);
  // Checked before the moves below, while both parts still hold their text. A pair that fails here
  // never reaches the repository list.
  if (!check_repo_slug(Forge::gitlab, space, path)) return std::nullopt;
  const auto visibility = text_at(project, "/visibility");
  return HostedRepository{.workspace = std::move(space),
                          .slug = path,
                          .name = text_at(project, "/name").value_or(path),
                          .updated_at = timestamp_at(project, "/last_activity_at"),
                          .https_url = secure_address_at(project, "/http_url_to_repo"),
                          .ssh_url = text_at(project, "/ssh_url_to_repo"),
                          .is_private = visibility != "public"};
}

std::optional<PullRequest> GitLabRestClient::merge_request_from_json(const json& merge_request) {
  // The iid is the number within the project, which the merge request addresses in this client
  // expect; the global "id" would point elsewhere. It and the source branch are required, while
  // other missing texts become empty.
  const auto iid = number_at(merge_request, "/iid");
  auto source = text_at(merge_request, "/source_branch");
  if (!iid || !source) return std::nullopt;
  PullRequest pull{.id = *iid,
                   .title = text_at(merge_request, "/title").value_or(""),
                   .source_branch = std::move(*source),
                   .destination_branch = text_at(merge_request, "/target_branch").value_or(""),
                   .author = text_at(merge_request, "/author/name").value_or(""),
                   .created_at = timestamp_at(merge_request, "/created_at"),
                   .url = text_at(merge_request, "/web_url").value_or("")};
  if (const auto* reviewers = array_at(merge_request, "/reviewers")) {
    // Reviewers enter with their display name alone; list_pull_requests later marks approvals
    // using the same kind of name.
    for (const json& reviewer : *reviewers) {
      if (auto name = text_at(reviewer, "/name")) pull.reviewers.push_back({.name = std::move(*name)});
    }
  }
  return pull;
}

std::optional<Pipeline> GitLabRestClient::pipeline_from_json(const json& pipeline) {
  const auto id = number_at(pipeline, "/id");
  if (!id) return std::nullopt;
  Pipeline read{.id = std::to_string(*id),
                .build_number = *id,
                .state = status_state(pipeline),
                .created_at = timestamp_at(pipeline, "/created_at"),
                .duration_seconds = duration_of(pipeline),
                .url = text_at(pipeline, "/web_url").value_or("")};
  // For "refs/merge-requests/42/head", the text after the prefix is "42/head" and the part up to
  // the slash gives pull request 42. Without a further slash, find returns npos and substr takes
  // the whole rest.
  auto ref = text_at(pipeline, "/ref");
  if (ref && ref->starts_with(kMergeRequestRef)) {
    const std::string_view rest = std::string_view(*ref).substr(kMergeRequestRef.size());
    read.pull_request = read_unsigned(rest.substr(0, rest.find('/')));
  }
  // Also reached when the merge request number could not be read, so the raw ref is kept as the
  // branch. The move has to come last, because the view above points into the ref's text.
  if (!read.pull_request) read.branch = std::move(ref);
  return read;
}

// The id is kept as decimal text, the form that fetch_account_id returns and open_pull_request
// parses back into a number. A user with neither name nor username is still kept, with an empty
// name.
std::optional<Member> GitLabRestClient::member_from_json(const json& user) {
  const auto id = number_at(user, "/id");
  if (!id) return std::nullopt;
  auto name = text_at(user, "/name");
  if (!name) name = text_at(user, "/username");
  return Member{.id = std::to_string(*id), .name = name.value_or("")};
}

// A missing name is not an error: the username stands in, then a fixed label. Failure comes from
// the request alone.
ClientResult<std::string> GitLabRestClient::fetch_account_name(const HttpAuth& auth) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  if (auto name = text_at(*user, "/name")) return std::move(*name);
  return text_at(*user, "/username").value_or("Compte GitLab");
}

// The organization is ignored, and membership=true limits the list to the account's own projects.
// Sorting by latest activity first means that the page limit cuts off the projects that have been
// quiet longest.
ClientResult<std::vector<HostedRepository>> GitLabRestClient::list_repositories(
    const HttpAuth& auth, const std::optional<std::string>& /*organization*/) const {
  // The full form: the simple one has no visibility.
  auto projects = gitlab_pages(
      *agent_, base_ + "/projects?membership=true&archived=false&order_by=last_activity_at&sort=desc", auth,
      kProjectPages);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::vector<HostedRepository> repositories;
  for (const json& project : *projects) {
    if (auto repository = project_from_json(project)) repositories.push_back(std::move(*repository));
  }
  return repositories;
}

ClientResult<std::vector<PullRequest>> GitLabRestClient::list_pull_requests(const HttpAuth& auth,
                                                                            std::string_view workspace,
                                                                            std::string_view slug) const {
  const std::string project = project_url(workspace, slug);
  auto items = gitlab_pages(*agent_, project + "/merge_requests?state=opened&order_by=updated_at", auth,
                            kMergeRequestPages);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<PullRequest> pulls;
  for (const json& item : *items) {
    if (auto pull = merge_request_from_json(item)) pulls.push_back(std::move(*pull));
  }
  // Runs over the merge requests that could be read, so skipped items do not use up the approval
  // allowance.
  for (std::size_t i = 0; i < pulls.size() && i < kApprovedMergeRequests; ++i) {
    auto approvals = get_json(*agent_, project + "/merge_requests/" + std::to_string(pulls[i].id) + "/approvals", auth);
    if (!approvals) {
      // A rejected login would fail for the remaining requests as well, so it ends the listing.
      // Other errors cost just this merge request its approval marks, and it stays in the result.
      if (approvals.error().kind() == ClientError::unauthorized) return std::unexpected(std::move(approvals.error()));
      continue;
    }
    if (const auto* approvers = array_at(*approvals, "/approved_by")) {
      for (const json& approver : *approvers) {
        if (const auto name = text_at(approver, "/user/name")) mark_approved(pulls[i].reviewers, *name);
      }
    }
  }
  return pulls;
}

ClientResult<std::vector<CommitStatus>> GitLabRestClient::list_pull_request_statuses(
    const HttpAuth& auth, std::string_view workspace, std::string_view slug, std::uint64_t pull_request_id) const {
  const std::string project = project_url(workspace, slug);
  auto merge_request = get_json(*agent_, project + "/merge_requests/" + std::to_string(pull_request_id), auth);
  if (!merge_request) return std::unexpected(std::move(merge_request.error()));
  std::vector<CommitStatus> statuses;
  const json* head = value_at(*merge_request, "/head_pipeline");
  // GitLab sends null here when no pipeline has run, which the object test filters out.
  if (head && head->is_object()) {
    if (const auto id = number_at(*head, "/id")) {
      statuses.push_back({.key = "gitlab-ci",
                          .name = "Pipeline #" + std::to_string(*id),
                          .state = status_state(*head),
                          .url = secure_address_at(*head, "/web_url"),
                          .updated_at = timestamp_at(*head, "/updated_at")});
    }
  }
  const auto sha = text_at(*merge_request, "/sha");
  // The sha goes into the next address unencoded, so its form is checked first. Without a usable
  // one, the result is whatever the head pipeline gave, possibly nothing.
  if (!sha || !is_commit_sha(*sha)) return statuses;

  auto commit_statuses =
      gitlab_pages(*agent_, project + "/repository/commits/" + *sha + "/statuses?all=false", auth, 1);
  if (!commit_statuses) return std::unexpected(std::move(commit_statuses.error()));
  for (const json& status : *commit_statuses) {
    auto target = text_at(status, "/target_url");
    // The pipeline's own jobs; the head pipeline already stands for them.
    if (target && target->find("/-/jobs/") != std::string::npos) continue;
    auto name = text_at(status, "/name");
    if (!name) continue;
    // A status that has not finished has no end time, so its creation time is used instead.
    auto updated = timestamp_at(status, "/finished_at");
    if (!updated) updated = timestamp_at(status, "/created_at");
    statuses.push_back({.key = *name,
                        .name = *name,
                        .state = status_state(status),
                        .description = text_at(status, "/description"),
                        .url = target && target->starts_with("https://") ? std::move(target) : std::nullopt,
                        .updated_at = updated});
  }
  return statuses;
}

// Asks for the highest ids first, so the newest pipelines come back. An answer that is not an
// array gives an empty list, not an error.
ClientResult<std::vector<Pipeline>> GitLabRestClient::list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                                     std::string_view slug) const {
  auto answer = get_json(*agent_,
                         project_url(workspace, slug) + "/pipelines?order_by=id&sort=desc&per_page=" +
                             std::to_string(kRecentPipelines),
                         auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<Pipeline> pipelines;
  if (answer->is_array()) {
    for (const json& item : *answer) {
      if (auto pipeline = pipeline_from_json(item)) pipelines.push_back(std::move(*pipeline));
    }
  }
  return pipelines;
}

ClientResult<Pipeline> GitLabRestClient::fetch_pipeline(const HttpAuth& auth, std::string_view workspace,
                                                        std::string_view slug, std::string_view pipeline_id) const {
  auto answer = get_json(*agent_, project_url(workspace, slug) + "/pipelines/" + encode_path_segment(pipeline_id), auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto pipeline = pipeline_from_json(*answer);
  // Unlike in list_pipelines, there is nothing else to return here, so a pipeline without an id
  // becomes an error.
  if (!pipeline) return std::unexpected(unreadable_answer());
  return std::move(*pipeline);
}

ClientResult<std::vector<PipelineStep>> GitLabRestClient::list_pipeline_steps(const HttpAuth& auth,
                                                                              std::string_view workspace,
                                                                              std::string_view slug,
                                                                              std::string_view pipeline_id) const {
  auto jobs = gitlab_pages(*agent_,
                           project_url(workspace, slug) + "/pipelines/" + encode_path_segment(pipeline_id) +
                               "/jobs?include_retried=false",
                           auth, kJobPages);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  std::vector<std::pair<std::optional<std::uint64_t>, PipelineStep>> keyed;
  for (const json& job : *jobs) {
    // PipelineStep is built without the job id, so the id travels beside it as the key for
    // steps_by_id. A job without an id is passed on with an empty key rather than dropped.
    keyed.push_back({number_at(job, "/id"),
                     {.name = text_at(job, "/name").value_or("Job"),
                      .state = status_state(job),
                      .duration_seconds = duration_of(job)}});
  }
  return steps_by_id(std::move(keyed));
}

ClientResult<std::string> GitLabRestClient::fetch_account_id(const HttpAuth& auth,
                                                             std::string_view /*workspace*/) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  if (const auto id = number_at(*user, "/id")) return std::to_string(*id);
  // Unlike the display name, an id has no usable substitute, so its absence is an error.
  return std::unexpected(ClientError(ClientError::service, "compte sans identifiant"));
}

ClientResult<std::vector<Member>> GitLabRestClient::list_default_reviewers(const HttpAuth& auth,
                                                                           std::string_view workspace,
                                                                           std::string_view slug) const {
  auto rules = get_json(*agent_, project_url(workspace, slug) + "/approval_rules", auth);
  std::vector<Member> members;
  if (!rules) {
    // Approval rules are a feature of some plans and some roles only.
    const auto kind = rules.error().kind();
    // These two kinds give a successful empty list, so a project without readable rules simply has
    // no default reviewers. Other errors, such as a rejected login, still reach the caller.
    if (kind == ClientError::forbidden || kind == ClientError::notFound) return members;
    return std::unexpected(std::move(rules.error()));
  }
  if (!rules->is_array()) return members;
  for (const json& rule : *rules) {
    const auto* approvers = array_at(rule, "/eligible_approvers");
    if (!approvers) continue;
    for (const json& approver : *approvers) {
      auto member = member_from_json(approver);
      // One person can be eligible under several rules; comparing ids keeps the first occurrence,
      // so user 7 in two rules is listed once. Names would not do, since two users can share one.
      if (member && std::ranges::find(members, member->id, &Member::id) == members.end()) {
        members.push_back(std::move(*member));
      }
    }
  }
  return members;
}

ClientResult<std::vector<Member>> GitLabRestClient::list_members(const HttpAuth& auth, std::string_view workspace,
                                                                 std::string_view slug) const {
  auto users = gitlab_pages(*agent_, project_url(workspace, slug) + "/members/all", auth, kMemberPages);
  if (!users) return std::unexpected(std::move(users.error()));
  std::vector<Member> members;
  for (const json& user : *users) {
    const json* state = value_at(user, "/state");
    // Drops a user only when a state is given and differs from "active"; one without a state
    // stays. The string test must come first, because get_ref throws on another JSON type.
    if (state && state->is_string() && state->get_ref<const std::string&>() != "active") continue;
    if (auto member = member_from_json(user)) members.push_back(std::move(*member));
  }
  return members;
}

ClientResult<PullRequest> GitLabRestClient::open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                                              std::string_view slug,
                                                              const NewPullRequestDto& request) const {
  json reviewer_ids = json::array();
  for (const std::string& id : request.reviewers) {
    // GitLab expects numeric ids, while the request holds them as text. One that does not parse,
    // such as a login name, is left out and the merge request is still created without that
    // reviewer.
    if (const auto number = read_unsigned(id)) reviewer_ids.push_back(*number);
  }
  const json body{{"description", request.description},
                  {"remove_source_branch", request.close_source_branch},
                  {"reviewer_ids", std::move(reviewer_ids)},
                  {"source_branch", request.source_branch},
                  {"target_branch", request.destination_branch},
                  {"title", request.title}};
  auto created = send_json(*agent_, project_url(workspace, slug) + "/merge_requests", auth, body);
  if (!created) return std::unexpected(std::move(created.error()));
  auto pull = merge_request_from_json(*created);
  // By now GitLab has accepted the creation, so this error means that the answer could not be
  // read, not that nothing was created.
  if (!pull) return std::unexpected(unreadable_answer());
  return std::move(*pull);
}

}  // namespace tarnbeck::atlassian
