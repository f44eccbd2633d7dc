/*
 * Turns Bitbucket's JSON answers into the structs of the `ForgeClient` interface. A call builds an
 * address under `base_`, sends it through `agent_`, directly or page by page, and hands the answer
 * to a converter. A converter that misses a field it cannot do without returns nothing: a listing
 * then skips the element, while `fetch_pipeline` and `open_pull_request` report an unreadable
 * answer. A failed request comes back with its error unchanged, except where the repository
 * listing passes over a workspace. Beyond the two members set at construction the client keeps no
 * state, so its calls need no order.
 */
#include "atlassian/bitbucket_rest.h"

#include <algorithm>
#include <utility>

#include "atlassian/forge_rest.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// These caps count pages, not elements; with the `pagelen` of each address they bound a listing,
// and what lies beyond is left out without an error. Four pages of 50 give at most 200 open pull
// requests, and 20 pages of 100 at most 2000 repositories per workspace.
constexpr std::size_t kWorkspacePages = 5;
constexpr std::size_t kRepositoryPages = 20;
constexpr std::size_t kPullRequestPages = 4;
constexpr std::size_t kStatusPages = 2;
constexpr std::size_t kReviewerPages = 2;
constexpr std::size_t kMemberPages = 10;
// Counted in bytes, which equals characters here because only ASCII passes the check below.
constexpr std::size_t kWorkspaceSlugMax = 128;

// The fallback is taken by value so that either branch can move its string out.
std::string text_or(const json& value, std::string_view pointer, std::string fallback = {}) {
  auto text = text_at(value, pointer);
  return text ? std::move(*text) : std::move(fallback);
}

// A flag that cannot be read counts as false, so an approval has to be stated to be counted.
bool is_true(const json& value, std::string_view pointer) { return flag_at(value, pointer).value_or(false); }

// Guards the slugs that an answer supplies before they become part of a request path. An empty
// slug would address a different listing, and refusing a leading dot rules out "." and "..", which
// have a meaning of their own in a path; "team.one" still passes.
bool is_usable_workspace_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > kWorkspaceSlugMax || slug.front() == '.') return false;
  return std::ranges::all_of(slug, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The first clone entry of that name decides; an https link loses its user information.
std::optional<std::string> clone_link(const json& repository, std::string_view wanted) {
  const json* links = value_at(repository, "/links/clone");
  if (!links || !links->is_array()) return std::nullopt;
  for (const json& entry : *links) {
    const json* name = value_at(entry, "/name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>() != wanted) continue;
    auto href = text_at(entry, "/href");
    if (!href) return std::nullopt;
    constexpr std::string_view https = "https://";
    // Other forms, such as an ssh address, are returned whole, because there the user before the
    // '@' is needed to connect.
    if (!href->starts_with(https)) return href;
    const std::string_view rest = std::string_view(*href).substr(https.size());
    // Only the part before the first '/' is searched, so an '@' in the repository path is left
    // alone. Without any '/', `find` gives npos and the authority is the whole rest.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // The last '@' ends the user information even if that contains an '@' itself. The authority
    // starts where `rest` does, so the index fits both: "user@host/team/app.git" has it at 4, and
    // `substr(5)` leaves "host/team/app.git".
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return href;
    return std::string(https) + std::string(rest.substr(at + 1));
  }
  return std::nullopt;
}

// "/full_name" must be present and contain a '/', since its two halves stand in for missing slugs:
// "team/app" gives workspace "team" and slug "app".
std::optional<HostedRepository> repository_from_json(const json& value) {
  const auto full_name = text_at(value, "/full_name");
  if (!full_name) return std::nullopt;
  const std::size_t slash = full_name->find('/');
  if (slash == std::string::npos) return std::nullopt;
  HostedRepository repository;
  repository.workspace = text_or(value, "/workspace/slug", full_name->substr(0, slash));
  repository.slug = text_or(value, "/slug", full_name->substr(slash + 1));
  // Falls back on the slug set one line earlier, so the two assignments must stay in this order.
  repository.name = text_or(value, "/name", repository.slug);
  repository.project = text_at(value, "/project/name");
  repository.updated_at = timestamp_at(value, "/updated_on");
  repository.https_url = clone_link(value, "https");
  repository.ssh_url = clone_link(value, "ssh");
  // A repository whose visibility cannot be read is shown as private rather than public.
  repository.is_private = flag_at(value, "/is_private").value_or(true);
  return repository;
}

// The states of commit statuses are spelled differently from those of pipelines ("INPROGRESS"
// without an underscore), hence a mapping apart from `pipeline_state`. An unknown state becomes
// pending.
PipelineState status_state(std::string_view state) {
  if (state == "SUCCESSFUL") return PipelineState::successful;
  if (state == "INPROGRESS") return PipelineState::inProgress;
  if (state == "FAILED") return PipelineState::failed;
  if (state == "STOPPED") return PipelineState::stopped;
  return PipelineState::pending;
}


// The readable "user" of each element; no de-duplication.
std::vector<Member> users_of(const std::vector<json>& elements) {
  std::vector<Member> members;
  for (const json& value : elements) {
    const json* user = value_at(value, "/user");
    if (!user) continue;
    if (auto member = BitbucketRestClient::member_from_json(*user)) members.push_back(std::move(*member));
  }
  return members;
}

}  // namespace

// `first_url` itself is not compared with `base`, so the caller must build it from the same root.
// Reaching `max_pages` returns what was gathered so far as a success, and a `max_pages` of 0 gives
// an empty list without any request.
ClientResult<std::vector<json>> bitbucket_pages(const HttpAgent& agent, std::string_view base,
                                                std::string first_url, const HttpAuth& auth,
                                                std::size_t max_pages) {
  // The closing '/' is part of the check: without it a base ending in "host" would also match a
  // link to "host.other".
  const std::string allowed_prefix = std::string(base) + "/";
  std::vector<json> items;
  std::string url = std::move(first_url);
  for (std::size_t page = 0; page < max_pages; ++page) {
    auto answer = get_json(agent, url, auth);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // A page without a "values" array adds nothing but does not end the paging; its "next" link is
    // still looked at.
    if (answer->is_object()) {
      const auto values = answer->find("values");
      if (values != answer->end() && values->is_array()) {
        // Moves the elements out of the answer; the "next" member beside them stays intact and can
        // be read afterwards.
        for (json& item : *values) items.push_back(std::move(item));
      }
    }
    auto next = text_at(*answer, "/next");
    if (!next || !next->starts_with(allowed_prefix)) break;
    url = std::move(*next);
  }
  return items;
}

BitbucketRestClient::BitbucketRestClient(std::string base, std::shared_ptr<const HttpAgent> agent)
    : base_(std::move(base)), agent_(std::move(agent)) {}

// Serves steps as well as pipelines, as both carry their state under the same pointers.
PipelineState BitbucketRestClient::pipeline_state(const json& value) {
  // The state is PENDING, IN_PROGRESS or COMPLETED; a run in progress says at its stage whether
  // it runs or waits (a manual step, a deployment held back), a completed one gives its result.
  const std::string name = text_or(value, "/state/name");
  if (name == "IN_PROGRESS") {
    const std::string stage = text_or(value, "/state/stage/name");
    return stage == "PAUSED" || stage == "HALTED" ? PipelineState::stopped : PipelineState::inProgress;
  }
  // Also taken when the state is missing, because `text_or` then gives an empty name.
  if (name != "COMPLETED") return PipelineState::pending;
  const std::string result = text_or(value, "/state/result/name");
  if (result == "SUCCESSFUL") return PipelineState::successful;
  if (result == "STOPPED" || result == "EXPIRED" || result == "NOT_RUN") return PipelineState::stopped;
  // Everything left counts as failed, including a completed run whose result is missing or
  // unknown, so it cannot pass for a success.
  return PipelineState::failed;
}

std::optional<PullRequest> BitbucketRestClient::pull_request_from_json(const json& value) {
  const auto id = number_at(value, "/id");
  auto source = text_at(value, "/source/branch/name");
  if (!id || !source) return std::nullopt;
  PullRequest pull_request;
  pull_request.id = *id;
  pull_request.title = text_or(value, "/title");
  pull_request.source_branch = std::move(*source);
  pull_request.destination_branch = text_or(value, "/destination/branch/name");
  pull_request.author = text_or(value, "/author/display_name");
  pull_request.created_at = timestamp_at(value, "/created_on");
  pull_request.url = text_or(value, "/links/html/href");
  // Without a participants array the pull request is still returned, with no reviewers.
  const json* participants = value_at(value, "/participants");
  if (participants && participants->is_array()) {
    for (const json& participant : *participants) {
      const json* role = value_at(participant, "/role");
      const bool reviewer = role && role->is_string() && role->get_ref<const std::string&>() == "REVIEWER";
      const bool approved = is_true(participant, "/approved");
      // Keeps whoever was asked to review and whoever approved unasked. A participant with another
      // role and no approval, for instance someone who only commented, is left out; one with
      // another role but `approved` true is listed as an approving reviewer.
      if (!reviewer && !approved) continue;
      pull_request.reviewers.push_back({text_or(participant, "/user/display_name"), approved});
    }
  }
  return pull_request;
}

std::optional<Pipeline> BitbucketRestClient::pipeline_from_json(const json& value, std::string_view workspace,
                                                                std::string_view slug) {
  const auto build_number = number_at(value, "/build_number");
  auto uuid = text_at(value, "/uuid");
  if (!build_number || !uuid) return std::nullopt;
  Pipeline pipeline;
  // The uuid becomes the id that later calls pass back as `pipeline_id`; the build number serves
  // for display and for the web address.
  pipeline.id = std::move(*uuid);
  pipeline.build_number = *build_number;
  pipeline.pull_request = number_at(value, "/target/pullrequest/id");
  pipeline.state = pipeline_state(value);
  pipeline.branch = text_at(value, "/target/ref_name");
  // A run started for a pull request names its branch as "source" instead of "ref_name"; when
  // neither is readable the branch stays empty.
  if (!pipeline.branch) pipeline.branch = text_at(value, "/target/source");
  pipeline.created_at = timestamp_at(value, "/created_on");
  pipeline.duration_seconds = number_at(value, "/duration_in_seconds");
  // `kBitbucketWebBase` already ends in '/', so none is added before the workspace. For workspace
  // "team", slug "app" and build 12 the path is "team/app/pipelines/results/12".
  pipeline.url = std::string(kBitbucketWebBase) + std::string(workspace) + "/" + std::string(slug) +
                 "/pipelines/results/" + std::to_string(*build_number);
  return pipeline;
}

// The uuid is required because it identifies the account in requests; the name is only shown, so a
// user with neither display name nor nickname is kept with an empty one.
std::optional<Member> BitbucketRestClient::member_from_json(const json& user) {
  auto uuid = text_at(user, "/uuid");
  if (!uuid || !check_bitbucket_uuid(*uuid)) return std::nullopt;
  auto name = text_at(user, "/display_name");
  if (!name) name = text_at(user, "/nickname");
  return Member{std::move(*uuid), name ? std::move(*name) : std::string()};
}

std::string BitbucketRestClient::repository_url(std::string_view workspace, std::string_view slug) const {
  return base_ + "/repositories/" + encode_path_segment(workspace) + "/" + encode_path_segment(slug);
}

// Passes `base_` as the allowed root, the same one the addresses of this class are built from, so
// that the check on "next" links fits them.
ClientResult<std::vector<json>> BitbucketRestClient::pages(std::string first_url, const HttpAuth& auth,
                                                           std::size_t max_pages) const {
  return bitbucket_pages(*agent_, base_, std::move(first_url), auth, max_pages);
}

ClientResult<std::string> BitbucketRestClient::fetch_account_name(const HttpAuth& auth) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  auto name = text_at(*user, "/display_name");
  // A missing name is no reason to fail a call that succeeded: the username is tried next, then a
  // fixed label.
  if (!name) name = text_at(*user, "/username");
  return name ? std::move(*name) : std::string("Compte Bitbucket");
}

ClientResult<std::string> BitbucketRestClient::fetch_account_id(const HttpAuth& auth, std::string_view) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  auto uuid = text_at(*user, "/uuid");
  // Unlike the name, the id has no usable substitute, so its absence is an error.
  if (!uuid) return std::unexpected(ClientError{ClientError::service, "compte sans identifiant"});
  return std::move(*uuid);
}

// Works in two stages: the workspaces of the user are collected first, then the repositories of
// each are paged through and joined. The organization argument is ignored.
ClientResult<std::vector<HostedRepository>> BitbucketRestClient::list_repositories(
    const HttpAuth& auth, const std::optional<std::string>&) const {
  auto workspaces = pages(base_ + "/user/workspaces?pagelen=100", auth, kWorkspacePages);
  if (!workspaces) return std::unexpected(std::move(workspaces.error()));
  std::vector<std::string> slugs;
  for (const json& entry : *workspaces) {
    // Accepts an entry that wraps the workspace in a "workspace" object as well as one that is the
    // workspace itself.
    auto slug = text_at(entry, "/workspace/slug");
    if (!slug) slug = text_at(entry, "/slug");
    if (!slug || !is_usable_workspace_slug(*slug)) continue;
    // A workspace listed twice would otherwise have its repositories fetched and shown twice. The
    // linear search is enough, as at most 500 entries are requested.
    if (std::ranges::find(slugs, *slug) != slugs.end()) continue;
    slugs.push_back(std::move(*slug));
  }

  std::vector<HostedRepository> repositories;
  for (const std::string& slug : slugs) {
    auto listed = pages(base_ + "/repositories/" + encode_path_segment(slug) +
                            "?role=member&sort=-updated_on&pagelen=100",
                        auth, kRepositoryPages);
    if (!listed) {
      // Only these two errors concern a single workspace. Any other one ends the whole listing, so
      // that a partial list is not taken for the complete one.
      const auto kind = listed.error().kind();
      if (kind == ClientError::forbidden || kind == ClientError::notFound) continue;
      return std::unexpected(std::move(listed.error()));
    }
    for (const json& value : *listed) {
      if (auto repository = repository_from_json(value)) repositories.push_back(std::move(*repository));
    }
  }
  // Each workspace arrives sorted by itself, but joining them breaks the order: changes of March
  // and January followed by one of February need another sort.
  sort_by_updated(repositories);
  return repositories;
}

ClientResult<std::vector<PullRequest>> BitbucketRestClient::list_pull_requests(const HttpAuth& auth,
                                                                               std::string_view workspace,
                                                                               std::string_view slug) const {
  // "%2B" is an encoded '+', which asks for the participants in addition to the default fields. A
  // bare '+' in a query can be read as a space, and without the participants the reviewers would
  // stay empty.
  auto listed = pages(repository_url(workspace, slug) + "/pullrequests?state=OPEN&pagelen=50&fields=%2Bvalues.participants",
                      auth, kPullRequestPages);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<PullRequest> pull_requests;
  for (const json& value : *listed) {
    if (auto pull_request = pull_request_from_json(value)) pull_requests.push_back(std::move(*pull_request));
  }
  return pull_requests;
}

ClientResult<std::vector<CommitStatus>> BitbucketRestClient::list_pull_request_statuses(
    const HttpAuth& auth, std::string_view workspace, std::string_view slug, std::uint64_t pull_request_id) const {
  auto listed = pages(repository_url(workspace, slug) + "/pullrequests/" + std::to_string(pull_request_id) +
                          "/statuses?pagelen=50",
                      auth, kStatusPages);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<CommitStatus> statuses;
  for (const json& value : *listed) {
    const auto state = text_at(value, "/state");
    // A status without a state has nothing to show and is dropped; the other fields are optional.
    if (!state) continue;
    CommitStatus status;
    status.state = status_state(*state);
    status.key = text_or(value, "/key");
    // Uses the key set just before as the name, so the key must be read first.
    status.name = text_or(value, "/name", status.key);
    status.description = text_at(value, "/description");
    status.url = secure_address_at(value, "/url");
    status.updated_at = timestamp_at(value, "/updated_on");
    statuses.push_back(std::move(status));
  }
  return statuses;
}

ClientResult<std::vector<Pipeline>> BitbucketRestClient::list_pipelines(const HttpAuth& auth,
                                                                        std::string_view workspace,
                                                                        std::string_view slug) const {
  // A single request, not `pages`: a "next" link is ignored and the list ends with the 50 newest
  // runs.
  auto answer = get_json(*agent_, repository_url(workspace, slug) + "/pipelines/?sort=-created_on&pagelen=50", auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<Pipeline> pipelines;
  const json* values = value_at(*answer, "/values");
  // An answer without a "values" array counts as no pipelines, not as an error.
  if (!values || !values->is_array()) return pipelines;
  for (const json& value : *values) {
    if (auto pipeline = pipeline_from_json(value, workspace, slug)) pipelines.push_back(std::move(*pipeline));
  }
  return pipelines;
}

ClientResult<Pipeline> BitbucketRestClient::fetch_pipeline(const HttpAuth& auth, std::string_view workspace,
                                                           std::string_view slug,
                                                           std::string_view pipeline_id) const {
  // The id is the uuid from `pipeline_from_json`, whose braces have to be encoded in a path.
  auto answer = get_json(*agent_, repository_url(workspace, slug) + "/pipelines/" + encode_path_segment(pipeline_id),
                         auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto pipeline = pipeline_from_json(*answer, workspace, slug);
  // With only one object asked for there is nothing to skip, so one without build number or uuid
  // is an error.
  if (!pipeline) return std::unexpected(unreadable_answer());
  return std::move(*pipeline);
}

ClientResult<std::vector<PipelineStep>> BitbucketRestClient::list_pipeline_steps(
    const HttpAuth& auth, std::string_view workspace, std::string_view slug, std::string_view pipeline_id) const {
  auto answer = get_json(*agent_,
                         repository_url(workspace, slug) + "/pipelines/" + encode_path_segment(pipeline_id) +
                             "/steps/?pagelen=100",
                         auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<PipelineStep> steps;
  const json* values = value_at(*answer, "/values");
  if (!values || !values->is_array()) return steps;
  for (const json& value : *values) {
    // No step is dropped: one without a name gets a label, and one without a state is pending, so
    // positions match those of the answer.
    steps.push_back({text_or(value, "/name", "Étape"), pipeline_state(value),
                     number_at(value, "/duration_in_seconds")});
  }
  return steps;
}

ClientResult<std::vector<Member>> BitbucketRestClient::list_default_reviewers(const HttpAuth& auth,
                                                                              std::string_view workspace,
                                                                              std::string_view slug) const {
  // The "effective" list also holds the reviewers inherited from the project, not just those set
  // on the repository.
  auto listed = pages(repository_url(workspace, slug) + "/effective-default-reviewers?pagelen=100", auth,
                      kReviewerPages);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return users_of(*listed);
}

ClientResult<std::vector<Member>> BitbucketRestClient::list_members(const HttpAuth& auth, std::string_view workspace,
                                                                    std::string_view) const {
  auto listed = pages(base_ + "/workspaces/" + encode_path_segment(workspace) + "/members?pagelen=100", auth,
                      kMemberPages);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Members wrap their account in "user" as default reviewers do, so the same reader serves both.
  return users_of(*listed);
}

ClientResult<PullRequest> BitbucketRestClient::open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                                                 std::string_view slug,
                                                                 const NewPullRequestDto& request) const {
  // Created as an array explicitly, because a default `json` is null: without reviewers the body
  // then carries [] and not null.
  json reviewers = json::array();
  // The double braces make an object with one member. With single braces the library would build a
  // two-element array of the strings, and the same holds for the nested branch names below.
  for (const std::string& id : request.reviewers) reviewers.push_back(json{{"uuid", id}});
  // `json` keeps its members in ascending name order, which is the order the body is sent in.
  const json body = {
      {"close_source_branch", request.close_source_branch},
      {"description", request.description},
      {"destination", {{"branch", {{"name", request.destination_branch}}}}},
      {"reviewers", std::move(reviewers)},
      {"source", {{"branch", {{"name", request.source_branch}}}}},
      {"title", request.title},
  };
  auto answer = send_json(*agent_, repository_url(workspace, slug) + "/pullrequests", auth, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto pull_request = pull_request_from_json(*answer);
  // This error comes after the service has accepted the request, so it does not mean that no pull
  // request was opened.
  if (!pull_request) return std::unexpected(unreadable_answer());
  return std::move(*pull_request);
}

}  // namespace tarnbeck::atlassian
