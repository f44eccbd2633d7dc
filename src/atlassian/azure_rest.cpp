/*
 * Talks to the Azure DevOps REST interface and turns its JSON answers into repositories, members,
 * pull requests, statuses and pipelines. A workspace is the text "organization/project"; the
 * address builders split it, encode the parts and add the version parameter, and the agent held by
 * the client sends the request. Small mappers then read each received value and answer nothing
 * when a field they need is missing, so an unreadable list entry is dropped while a failed request
 * ends the whole call. The client methods keep no result between calls, so those that need a
 * repository id or reviewer names fetch them again.
 */
#include "atlassian/azure_rest.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "atlassian/forge_rest.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// Added to addresses by with_api_version. The connectionData request is the one address built here
// without it.
constexpr std::string_view kApiVersion = "api-version=7.1";
constexpr std::string_view kBranchPrefix = "refs/heads/";
// list_members sends one request for each team it visits, so this bounds a call to the team list
// plus five member lists.
constexpr std::size_t kVisitedTeams = 5;
// Sort key of a job without a start time or an order: the largest value places it after the jobs
// that have one.
constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();

ClientError incomplete_workspace() { return {ClientError::service, "dépôt Azure DevOps incomplet"}; }

// Both views point into the workspace text given to split_workspace, so that text must outlive
// them.
struct ProjectPath {
  std::string_view organization;
  std::string_view project;
};

// Cuts at the first slash: "org/shop" gives "org" and "shop", while "org/a/b" gives "org" and
// "a/b". Only a missing slash is refused; an empty half is passed on as it is.
std::optional<ProjectPath> split_workspace(std::string_view workspace) {
  const std::size_t slash = workspace.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return ProjectPath{workspace.substr(0, slash), workspace.substr(slash + 1)};
}

// Must be applied last, once the address has its whole query: "teams" becomes
// "teams?api-version=7.1", and "teams?$top=50" becomes "teams?$top=50&api-version=7.1".
std::string with_api_version(std::string address) {
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += kApiVersion;
  return address;
}

std::string text_or(const json& value, std::string_view pointer, std::string fallback = {}) {
  auto text = text_at(value, pointer);
  return text ? std::move(*text) : std::move(fallback);
}

// A flag that cannot be read counts as false: a policy without isEnabled does not apply, while a
// repository without isDisabled is still listed.
bool is_set(const json& value, std::string_view pointer) { return flag_at(value, pointer).value_or(false); }

// "refs/heads/feature/a" becomes "feature/a". A reference of another kind, such as "refs/tags/v1",
// stays whole and so remains distinguishable from a branch.
std::string without_branch_prefix(std::string text) {
  if (text.size() >= kBranchPrefix.size() && text.starts_with(kBranchPrefix)) text.erase(0, kBranchPrefix.size());
  return text;
}

// Changes A to Z only and does not depend on the locale; bytes outside ASCII pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Used for GUIDs, whose hexadecimal letters may be written in either case for the same identity or
// repository.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// One to 50 ASCII letters, digits or hyphens, with no hyphen at either end. A slash is refused
// too, which matters because the name becomes the first half of a workspace.
bool is_organization_name(std::string_view name) {
  if (name.empty() || name.size() > 50 || name.front() == '-' || name.back() == '-') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Finish minus start when both are there and the finish is not earlier.
std::optional<std::uint64_t> elapsed_seconds(const json& value) {
  const auto start = timestamp_at(value, "/startTime");
  const auto finish = timestamp_at(value, "/finishTime");
  if (!start || !finish) return std::nullopt;
  // Widened before subtracting, because the difference of two distant 64-bit timestamps may not
  // fit in 64 signed bits.
  const __int128 difference = static_cast<__int128>(*finish) - *start;
  if (difference < 0) return std::nullopt;
  // The difference is not negative here, and the distance between two 64-bit values fits in 64
  // unsigned bits, so the cast loses nothing.
  return static_cast<std::uint64_t>(difference);
}

// The number of "refs/pull/<n>/...": an optional '+', then digits only, within 64 bits.
std::optional<std::uint64_t> pull_request_number(std::string_view rest) {
  // Keeps what stands before the first slash, so "42/merge" leaves "42"; without a slash the whole
  // text is kept.
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product itself could wrap. After 1844674407370955161 a
    // further digit 5 gives exactly the 64-bit maximum and is accepted, while a 6 is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

// The page address is assembled from the project address and the build id, so it exists even when
// the answer carries no usable link.
std::string results_page(std::string_view project_web, std::uint64_t build_id) {
  return std::string(project_web) + "/_build/results?buildId=" + std::to_string(build_id);
}

// The JSON text of a build's definition id. Only numbers and strings are rendered: both are flat
// values, so writing them never walks received structure.
std::string definition_key(const json& build) {
  const json* id = value_at(build, "/definition/id");
  // Builds without a usable definition id share one empty key, so list_pull_request_statuses
  // treats them as a single definition.
  if (!id || !(id->is_number() || id->is_string())) return {};
  // The replace handler matters for string ids: the default one throws on invalid UTF-8. Strings
  // keep their quotes, so the number 7 and the string "7" give different keys.
  return id->dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing or unlisted state compares unequal to each text and ends as pending.
PipelineState posted_status_state(const std::optional<std::string>& state) {
  if (state == "error" || state == "failed") return PipelineState::failed;
  if (state == "succeeded") return PipelineState::successful;
  if (state == "notApplicable") return PipelineState::stopped;
  return PipelineState::pending;
}

std::optional<Reviewer> reviewer_from_json(const json& value) {
  // Containers are groups, not people, so a group among the reviewers is left out.
  if (is_set(value, "/isContainer")) return std::nullopt;
  auto name = text_at(value, "/displayName");
  if (!name) return std::nullopt;
  const auto vote = azure_fields::signed_at(value, "/vote");
  // Azure DevOps votes 10 for approved and 5 for approved with suggestions, and both set the flag.
  // Zero, negative and missing votes leave it false.
  return Reviewer{std::move(*name), vote && *vote > 4};
}

std::optional<HostedRepository> repository_from_json(const json& value, std::string_view organization) {
  auto name = text_at(value, "/name");
  auto project = text_at(value, "/project/name");
  // Both names are checked before use because they become the workspace and slug from which later
  // request addresses are built.
  if (!name || !project || !check_azure_name(*project) || !check_azure_name(*name)) return std::nullopt;
  if (is_set(value, "/isDisabled")) return std::nullopt;
  HostedRepository repository;
  repository.workspace = std::string(organization) + "/" + *project;
  // Copied here and moved only on the next line; in the other order the slug would be taken from a
  // moved-from string.
  repository.slug = *name;
  repository.name = std::move(*name);
  // The time belongs to the project, so repositories of one project carry the same value.
  repository.updated_at = timestamp_at(value, "/project/lastUpdateTime");
  repository.https_url = azure_fields::web_address_at(value, "/remoteUrl");
  repository.ssh_url = text_at(value, "/sshUrl");
  // A missing visibility differs from "public" as well, so a repository counts as private unless
  // the service states otherwise.
  repository.is_private = text_at(value, "/project/visibility") != "public";
  return repository;
}

// The shown name is the custom display name, then the provider's, then the id itself, so an
// identity with a valid id is never lost for lack of a name.
std::optional<Member> member_from_identity(const json& value) {
  auto id = text_at(value, "/id");
  if (!id || !azure_fields::is_guid(*id)) return std::nullopt;
  auto name = text_at(value, "/customDisplayName");
  if (!name) name = text_at(value, "/providerDisplayName");
  std::string shown = name ? std::move(*name) : *id;
  return Member{std::move(*id), std::move(shown)};
}

// A required-reviewers policy applies to a repository when it is enabled and its scope names it,
// names no repository, or is not a list at all.
bool policy_applies(const json& policy, std::string_view repository_id) {
  if (text_at(policy, "/type/displayName") != "Required reviewers" || !is_set(policy, "/isEnabled")) return false;
  const json* scope = value_at(policy, "/settings/scope");
  if (!scope || !scope->is_array()) return true;
  // An empty scope list matches no repository, unlike a missing one. One matching entry is enough,
  // and an entry without a repository id covers all of them.
  return std::ranges::any_of(*scope, [&](const json& entry) {
    const auto id = text_at(entry, "/repositoryId");
    return !id || equal_ignoring_ascii_case(*id, repository_id);
  });
}

}  // namespace

namespace azure_fields {

// Answers integers only; a fraction, a text or a number above the signed 64-bit maximum gives
// nothing.
std::optional<std::int64_t> signed_at(const json& value, std::string_view pointer) {
  const json* found = value_at(value, pointer);
  if (!found) return std::nullopt;
  // This test must come first: the JSON library also reports unsigned numbers as integers, and
  // reading a large one directly as signed would wrap it to a negative value.
  if (found->is_number_unsigned()) {
    const auto number = found->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> web_address_at(const json& value, std::string_view pointer) {
  auto text = text_at(value, pointer);
  if (!text || !(text->starts_with("https://") || text->starts_with("http://127.0.0.1:"))) return std::nullopt;
  return text;
}

// The 8-4-4-4-12 form without braces, in either letter case. Callers rely on it to put ids into
// addresses unencoded, since only hexadecimal digits and hyphens can pass.
bool is_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace azure_fields

// Sorts by start time, then by order: keys (10, 2), (10, 1) and (5, 9) end as (5, 9), (10, 1),
// (10, 2). The sort is stable, so jobs with equal keys keep the order in which the service
// answered them.
void sort_timeline_records(std::vector<TimelineStep>& steps) {
  std::ranges::stable_sort(steps, [](const TimelineStep& a, const TimelineStep& b) {
    if (a.start_key != b.start_key) return a.start_key < b.start_key;
    return a.order_key < b.order_key;
  });
}

// The three addresses are joined to paths that begin with a slash, so they are expected without
// one at their end.
AzureRestClient::AzureRestClient(std::string api, std::string profile, std::string identity,
                                 std::shared_ptr<const HttpAgent> agent)
    : api_(std::move(api)), profile_(std::move(profile)), identity_(std::move(identity)), agent_(std::move(agent)) {}

std::string AzureRestClient::organization_url(std::string_view organization) const {
  return api_ + "/" + encode_path_segment(organization);
}

// A workspace without a slash is the only failure here, and project_url and repository_url add no
// other. Once one address has been built from a workspace, the methods below therefore dereference
// further ones without testing them.
ClientResult<std::string> AzureRestClient::project_web_url(std::string_view workspace) const {
  const auto parts = split_workspace(workspace);
  if (!parts) return std::unexpected(incomplete_workspace());
  return organization_url(parts->organization) + "/" + encode_path_segment(parts->project);
}

// The path is used as it stands and may carry its own query, so callers encode its variable parts.
// The version parameter goes on last for that reason.
ClientResult<std::string> AzureRestClient::project_url(std::string_view workspace, std::string_view path) const {
  auto web = project_web_url(workspace);
  if (!web) return web;
  return with_api_version(*web + "/_apis/" + std::string(path));
}

// An empty suffix addresses the repository itself. The slug is encoded as one segment, but the
// suffix is not, which lets it hold slashes and a query.
ClientResult<std::string> AzureRestClient::repository_url(std::string_view workspace, std::string_view slug,
                                                          std::string_view suffix) const {
  std::string path = "git/repositories/" + encode_path_segment(slug);
  if (!suffix.empty()) path += "/" + std::string(suffix);
  return project_url(workspace, path);
}

ClientResult<json> AzureRestClient::connection_data(const HttpAuth& auth, std::string_view organization) const {
  return get_json(*agent_, organization_url(organization) + "/_apis/connectionData", auth);
}

// A failed request is an error, but an answer without either display name is not: it gives a fixed
// label.
ClientResult<std::string> AzureRestClient::connection_display_name(const HttpAuth& auth,
                                                                   std::string_view organization) const {
  auto data = connection_data(auth, organization);
  if (!data) return std::unexpected(std::move(data.error()));
  auto name = text_at(*data, "/authenticatedUser/customDisplayName");
  if (!name) name = text_at(*data, "/authenticatedUser/providerDisplayName");
  return name ? std::move(*name) : std::string("Compte Azure DevOps");
}

ClientResult<std::vector<Member>> AzureRestClient::identity_names(const HttpAuth& auth,
                                                                  std::string_view organization,
                                                                  const std::vector<std::string>& ids) const {
  // The ids go into the address as they are, so only GUIDs may.
  std::string joined;
  for (const std::string& id : ids) {
    if (!azure_fields::is_guid(id)) continue;
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  std::vector<Member> members;
  // With no valid id left there is nothing to ask, so the call succeeds without a request.
  if (joined.empty()) return members;
  auto listed = get_json_values(
      *agent_, with_api_version(identity_ + "/" + encode_path_segment(organization) + "/_apis/identities?identityIds=" + joined),
      auth);
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const json& value : *listed) {
    // Identities without a valid id are skipped, so the result can be shorter than the list of ids
    // and must not be matched to it by position.
    if (auto member = member_from_identity(value)) members.push_back(std::move(*member));
  }
  return members;
}

// Only the id and the source branch are required; other missing texts are left empty. The
// repository address must be the web one, ending in "/_git/" and the encoded slug, because the
// pull request's link is built from it.
std::optional<PullRequest> AzureRestClient::pull_request_from_json(const json& value,
                                                                   std::string_view repository_web) {
  const auto id = number_at(value, "/pullRequestId");
  auto source = text_at(value, "/sourceRefName");
  if (!id || !source) return std::nullopt;
  PullRequest pull_request;
  pull_request.id = *id;
  pull_request.title = text_or(value, "/title");
  pull_request.source_branch = without_branch_prefix(std::move(*source));
  pull_request.destination_branch = without_branch_prefix(text_or(value, "/targetRefName"));
  pull_request.author = text_or(value, "/createdBy/displayName");
  pull_request.created_at = timestamp_at(value, "/creationDate");
  pull_request.url = std::string(repository_web) + "/pullrequest/" + std::to_string(*id);
  const json* reviewers = value_at(value, "/reviewers");
  if (reviewers && reviewers->is_array()) {
    for (const json& entry : *reviewers) {
      if (auto reviewer = reviewer_from_json(entry)) pull_request.reviewers.push_back(std::move(*reviewer));
    }
  }
  return pull_request;
}

ClientResult<std::string> AzureRestClient::fetch_account_name(const HttpAuth& auth) const {
  // The profile has its own base address and names no organization, so this works before a
  // workspace is chosen.
  auto profile = get_json(*agent_, with_api_version(profile_ + "/_apis/profile/profiles/me"), auth);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return text_or(*profile, "/displayName", "Compte Azure DevOps");
}

// Reads the id from the connection data of the workspace's organization. The project half plays no
// part beyond making the workspace complete.
ClientResult<std::string> AzureRestClient::fetch_account_id(const HttpAuth& auth, std::string_view workspace) const {
  const auto parts = split_workspace(workspace);
  if (!parts) return std::unexpected(incomplete_workspace());
  auto data = connection_data(auth, parts->organization);
  if (!data) return std::unexpected(std::move(data.error()));
  auto id = text_at(*data, "/authenticatedUser/id");
  if (!id) return std::unexpected(ClientError{ClientError::service, "compte sans identifiant"});
  return std::move(*id);
}

ClientResult<std::vector<HostedRepository>> AzureRestClient::list_repositories(
    const HttpAuth& auth, const std::optional<std::string>& organization) const {
  std::vector<HostedRepository> repositories;
  // Without an organization there is nothing to ask for: the answer is an empty list, not an
  // error, and no request is sent.
  if (!organization || organization->empty()) return repositories;
  auto listed = get_json_values(*agent_, with_api_version(organization_url(*organization) + "/_apis/git/repositories"),
                                auth);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // The name becomes the first half of each workspace, which split_workspace later cuts at its
  // first slash, so a name of another form yields no repositories.
  if (!is_organization_name(*organization)) return repositories;
  for (const json& value : *listed) {
    if (auto repository = repository_from_json(value, *organization)) repositories.push_back(std::move(*repository));
  }
  sort_by_updated(repositories);
  return repositories;
}

ClientResult<std::vector<PullRequest>> AzureRestClient::list_pull_requests(const HttpAuth& auth,
                                                                           std::string_view workspace,
                                                                           std::string_view slug) const {
  // Only active pull requests are asked for, at most 100, and no further page is requested.
  auto url = repository_url(workspace, slug, "pullrequests?searchCriteria.status=active&$top=100");
  if (!url) return std::unexpected(std::move(url.error()));
  // Dereferenced without a test because repository_url has already accepted the same workspace.
  const std::string repository_web = *project_web_url(workspace) + "/_git/" + encode_path_segment(slug);
  auto listed = get_json_values(*agent_, std::move(*url), auth);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<PullRequest> pull_requests;
  for (const json& value : *listed) {
    if (auto pull_request = pull_request_from_json(value, repository_web)) {
      pull_requests.push_back(std::move(*pull_request));
    }
  }
  return pull_requests;
}

// Works in three steps: the repository's id, which policy scopes refer to, then the project's
// policies, whose reviewer ids are gathered without duplicates, then the names of those ids.
ClientResult<std::vector<Member>> AzureRestClient::list_default_reviewers(const HttpAuth& auth,
                                                                          std::string_view workspace,
                                                                          std::string_view slug) const {
  auto repository_address = repository_url(workspace, slug, "");
  if (!repository_address) return std::unexpected(std::move(repository_address.error()));
  auto repository = get_json(*agent_, std::move(*repository_address), auth);
  if (!repository) return std::unexpected(std::move(repository.error()));
  const std::string repository_id = text_or(*repository, "/id");

  auto policies = get_json_values(*agent_, *project_url(workspace, "policy/configurations"), auth);
  if (!policies) {
    const auto kind = policies.error().kind();
    // An account that may not read policies, or a project where they are not found, simply has no
    // default reviewers. Other failures are passed on.
    if (kind == ClientError::forbidden || kind == ClientError::notFound) return std::vector<Member>{};
    return std::unexpected(std::move(policies.error()));
  }
  std::vector<std::string> ids;
  for (const json& policy : *policies) {
    if (!policy_applies(policy, repository_id)) continue;
    const json* required = value_at(policy, "/settings/requiredReviewerIds");
    if (!required || !required->is_array()) continue;
    for (const json& entry : *required) {
      if (!entry.is_string()) continue;
      const auto& id = entry.get_ref<const std::string&>();
      if (!azure_fields::is_guid(id)) continue;
      // Several policies may require the same person, perhaps with the id in another letter case;
      // the first spelling is kept.
      if (std::ranges::any_of(ids, [&](const std::string& seen) { return equal_ignoring_ascii_case(seen, id); })) {
        continue;
      }
      ids.push_back(id);
    }
  }
  return identity_names(auth, split_workspace(workspace)->organization, ids);
}

// The unnamed last parameter is the repository, which has no influence: members are those of the
// project's teams.
ClientResult<std::vector<Member>> AzureRestClient::list_members(const HttpAuth& auth, std::string_view workspace,
                                                                std::string_view) const {
  const auto parts = split_workspace(workspace);
  if (!parts) return std::unexpected(incomplete_workspace());
  const std::string teams_url =
      organization_url(parts->organization) + "/_apis/projects/" + encode_path_segment(parts->project) + "/teams";
  auto teams = get_json_values(*agent_, with_api_version(teams_url + "?$top=50"), auth);
  if (!teams) return std::unexpected(std::move(teams.error()));

  std::vector<Member> members;
  // Teams beyond the fifth, in the order answered, are not read, so their members may be missing
  // from the result.
  const std::size_t visited = std::min(teams->size(), kVisitedTeams);
  for (std::size_t i = 0; i < visited; ++i) {
    const auto team_id = text_at((*teams)[i], "/id");
    // Team ids go into the address unencoded, so only GUIDs may.
    if (!team_id || !azure_fields::is_guid(*team_id)) continue;
    auto listed = get_json_values(*agent_, with_api_version(teams_url + "/" + *team_id + "/members?$top=200"), auth);
    // One team's failed request fails the whole call, and the members gathered so far are
    // discarded.
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (const json& entry : *listed) {
      // Handles both shapes of entry: the person nested under "identity", or the entry being the
      // person.
      const json* identity = entry.is_object() && entry.contains("identity") ? &entry["identity"] : &entry;
      if (is_set(*identity, "/isContainer")) continue;
      auto id = text_at(*identity, "/id");
      if (!id || !azure_fields::is_guid(*id)) continue;
      // Someone who belongs to several visited teams is listed once, with the name from the first.
      if (std::ranges::any_of(members, [&](const Member& seen) { return seen.id == *id; })) continue;
      // The name is settled before the id is moved on the next line, since the id serves as the
      // name when none is given.
      std::string name = text_or(*identity, "/displayName", *id);
      members.push_back({std::move(*id), std::move(name)});
    }
  }
  return members;
}

ClientResult<PullRequest> AzureRestClient::open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                                             std::string_view slug,
                                                             const NewPullRequestDto& request) const {
  auto url = repository_url(workspace, slug, "pullrequests");
  if (!url) return std::unexpected(std::move(url.error()));
  json reviewers = json::array();
  for (const std::string& id : request.reviewers) {
    // Reviewers whose id is not a GUID are left out without an error, so the pull request can open
    // with fewer than requested.
    if (azure_fields::is_guid(id)) reviewers.push_back(json{{"id", id}});
  }
  // `json` keeps its members in ascending name order, which is the order the body is sent in.
  const json body = {
      {"description", request.description},
      {"isDraft", request.draft},
      {"reviewers", std::move(reviewers)},
      {"sourceRefName", std::string(kBranchPrefix) + request.source_branch},
      {"targetRefName", std::string(kBranchPrefix) + request.destination_branch},
      {"title", request.title},
  };
  auto answer = send_json(*agent_, std::move(*url), auth, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The answer goes through the same mapper as listed pull requests. If it cannot be read the call
  // reports an error, although the service has already accepted the request.
  auto pull_request =
      pull_request_from_json(*answer, *project_web_url(workspace) + "/_git/" + encode_path_segment(slug));
  if (!pull_request) return std::unexpected(unreadable_answer());
  return std::move(*pull_request);
}

// Builds and statuses.

PipelineState AzureRestClient::build_state(const std::optional<std::string>& status,
                                           const std::optional<std::string>& result) {
  // Shared by builds and timeline jobs. The result counts only once the status is completed, so a
  // running build that already has a result stays in progress.
  if (status == "inProgress" || status == "cancelling") return PipelineState::inProgress;
  if (status != "completed") return PipelineState::pending;
  if (result == "succeeded" || result == "partiallySucceeded" || result == "succeededWithIssues") {
    return PipelineState::successful;
  }
  if (result == "failed") return PipelineState::failed;
  if (result == "canceled" || result == "skipped" || result == "abandoned") return PipelineState::stopped;
  // Completed with a missing or unlisted result: pending is answered instead of guessing an
  // outcome, and pipeline_from_build then gives no duration.
  return PipelineState::pending;
}

// Only the build id is required. The project address is used for the link when the build brings no
// acceptable one.
std::optional<Pipeline> AzureRestClient::pipeline_from_build(const json& build, std::string_view project_web) {
  const auto id = number_at(build, "/id");
  if (!id) return std::nullopt;
  Pipeline pipeline;
  pipeline.id = std::to_string(*id);
  pipeline.build_number = *id;
  pipeline.name = text_at(build, "/definition/name");
  pipeline.display_number = text_at(build, "/buildNumber");
  if (auto source = text_at(build, "/sourceBranch")) {
    constexpr std::string_view pull_prefix = "refs/pull/";
    // "refs/pull/42/merge" gives pull request 42. If no number can be read, the reference falls to
    // the branch case below and is kept whole.
    const auto number = source->starts_with(pull_prefix)
                            ? pull_request_number(std::string_view(*source).substr(pull_prefix.size()))
                            : std::nullopt;
    if (number) {
      pipeline.pull_request = number;
      // The dot belongs to the member's name: the path has two levels, triggerInfo and then
      // "pr.sourceBranch". Without that member the branch stays unset, because the merge reference
      // is not a branch name.
      if (auto branch = text_at(build, "/triggerInfo/pr.sourceBranch")) {
        pipeline.branch = without_branch_prefix(std::move(*branch));
      }
    } else {
      pipeline.branch = without_branch_prefix(std::move(*source));
    }
  }
  pipeline.state = build_state(text_at(build, "/status"), text_at(build, "/result"));
  pipeline.created_at = timestamp_at(build, "/queueTime");
  // A duration is given only for a finished state, and only when both of its times can be read.
  if (pipeline.state == PipelineState::successful || pipeline.state == PipelineState::failed ||
      pipeline.state == PipelineState::stopped) {
    pipeline.duration_seconds = elapsed_seconds(build);
  }
  auto web = azure_fields::web_address_at(build, "/_links/web/href");
  pipeline.url = web ? std::move(*web) : results_page(project_web, *id);
  return pipeline;
}

// A timeline mixes stages, phases, jobs and tasks; only jobs become steps. The two keys exist for
// sort_timeline_records and are dropped afterwards.
std::optional<TimelineStep> AzureRestClient::step_from_record(const json& record) {
  if (text_at(record, "/type") != "Job") return std::nullopt;
  TimelineStep step;
  step.start_key = timestamp_at(record, "/startTime").value_or(kLast);
  step.order_key = azure_fields::signed_at(record, "/order").value_or(kLast);
  step.step.name = text_or(record, "/name", "Job");
  step.step.state = build_state(text_at(record, "/state"), text_at(record, "/result"));
  step.step.duration_seconds = elapsed_seconds(record);
  return step;
}

// Joins two sources: the latest build of each definition on the pull request's merge reference,
// then the statuses posted by other tools. The prefixes "build:" and "status:" keep a build and a
// posted status of the same name apart.
ClientResult<std::vector<CommitStatus>> AzureRestClient::list_pull_request_statuses(
    const HttpAuth& auth, std::string_view workspace, std::string_view slug, std::uint64_t pull_request_id) const {
  const std::string number = std::to_string(pull_request_id);
  auto builds_url = project_url(
      workspace, "build/builds?branchName=refs/pull/" + number + "/merge&queryOrder=queueTimeDescending&$top=20");
  if (!builds_url) return std::unexpected(std::move(builds_url.error()));
  auto builds = get_json_values(*agent_, std::move(*builds_url), auth);
  if (!builds) return std::unexpected(std::move(builds.error()));

  const std::string project_web = *project_web_url(workspace);
  std::vector<CommitStatus> statuses;
  std::vector<std::string> definitions;
  for (const json& build : *builds) {
    std::string key = definition_key(build);
    // The builds come newest first, so the first one seen for a definition is kept and older runs
    // are skipped.
    if (std::ranges::find(definitions, key) != definitions.end()) continue;
    auto pipeline = pipeline_from_build(build, project_web);
    if (!pipeline) continue;
    // Recorded only after the build was read, so an unreadable newest build does not hide an older
    // readable one.
    definitions.push_back(std::move(key));
    const std::string definition = pipeline->name.value_or("Build");
    CommitStatus status;
    status.key = "build:" + definition;
    // A definition "CI" with build number "7.2" shows as "CI 7.2"; without a build number, build
    // 812 shows as "CI #812".
    status.name = definition + " " +
                  pipeline->display_number.value_or("#" + std::to_string(pipeline->build_number));
    status.state = pipeline->state;
    status.url = results_page(project_web, pipeline->build_number);
    status.updated_at = timestamp_at(build, "/finishTime");
    // An unfinished build has no finish time, so the time it was queued stands in.
    if (!status.updated_at) status.updated_at = pipeline->created_at;
    statuses.push_back(std::move(status));
  }

  // If this request fails the call fails, and the build statuses gathered above are not returned.
  auto posted = get_json_values(*agent_, *repository_url(workspace, slug, "pullRequests/" + number + "/statuses"), auth);
  if (!posted) return std::unexpected(std::move(posted.error()));
  // Oldest first as answered: read backwards so the newest of each context is the one kept.
  for (auto entry = posted->rbegin(); entry != posted->rend(); ++entry) {
    auto name = text_at(*entry, "/context/name");
    if (!name) continue;
    const auto genre = text_at(*entry, "/context/genre");
    // Genre "ci" and name "lint" give "status:ci/lint"; without a genre the key is "status:lint".
    // The genre keeps equal names from different tools apart.
    std::string key = "status:" + (genre ? *genre + "/" : std::string()) + *name;
    if (std::ranges::any_of(statuses, [&](const CommitStatus& seen) { return seen.key == key; })) continue;
    CommitStatus status;
    status.key = std::move(key);
    status.name = std::move(*name);
    status.description = text_at(*entry, "/description");
    status.state = posted_status_state(text_at(*entry, "/state"));
    status.url = azure_fields::web_address_at(*entry, "/targetUrl");
    status.updated_at = timestamp_at(*entry, "/updatedDate");
    if (!status.updated_at) status.updated_at = timestamp_at(*entry, "/creationDate");
    statuses.push_back(std::move(status));
  }
  return statuses;
}

ClientResult<std::vector<Pipeline>> AzureRestClient::list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                                    std::string_view slug) const {
  // The service filters by repository id only, and a busy project's newest builds may all be of
  // other repositories: the repository's id comes first.
  auto repository_address = repository_url(workspace, slug, "");
  if (!repository_address) return std::unexpected(std::move(repository_address.error()));
  auto repository = get_json(*agent_, std::move(*repository_address), auth);
  if (!repository) return std::unexpected(std::move(repository.error()));
  const auto repository_id = text_at(*repository, "/id");
  // The id goes into the query unencoded, so anything but a GUID is refused before the address is
  // built.
  if (!repository_id || !azure_fields::is_guid(*repository_id)) return std::unexpected(unreadable_answer());
  // Not tested before use, since repository_url has already accepted this workspace.
  auto url = project_url(workspace, "build/builds?repositoryId=" + *repository_id +
                                        "&repositoryType=TfsGit&queryOrder=queueTimeDescending&$top=50");
  auto builds = get_json_values(*agent_, std::move(*url), auth);
  if (!builds) return std::unexpected(std::move(builds.error()));
  const std::string project_web = *project_web_url(workspace);
  std::vector<Pipeline> pipelines;
  for (const json& build : *builds) {
    if (auto pipeline = pipeline_from_build(build, project_web)) pipelines.push_back(std::move(*pipeline));
  }
  return pipelines;
}

// The build is looked up by its id within the project; the unnamed repository parameter is not
// compared with the build's own repository.
ClientResult<Pipeline> AzureRestClient::fetch_pipeline(const HttpAuth& auth, std::string_view workspace,
                                                       std::string_view, std::string_view pipeline_id) const {
  auto url = project_url(workspace, "build/builds/" + encode_path_segment(pipeline_id));
  if (!url) return std::unexpected(std::move(url.error()));
  auto build = get_json(*agent_, std::move(*url), auth);
  if (!build) return std::unexpected(std::move(build.error()));
  auto pipeline = pipeline_from_build(*build, *project_web_url(workspace));
  if (!pipeline) return std::unexpected(unreadable_answer());
  return std::move(*pipeline);
}

// Collects the jobs with their sort keys, orders them, then strips the keys, so the position in
// the result is what carries the order.
ClientResult<std::vector<PipelineStep>> AzureRestClient::list_pipeline_steps(const HttpAuth& auth,
                                                                             std::string_view workspace,
                                                                             std::string_view,
                                                                             std::string_view pipeline_id) const {
  auto url = project_url(workspace, "build/builds/" + encode_path_segment(pipeline_id) + "/timeline");
  if (!url) return std::unexpected(std::move(url.error()));
  auto timeline = get_json(*agent_, std::move(*url), auth);
  if (!timeline) return std::unexpected(std::move(timeline.error()));
  std::vector<TimelineStep> keyed;
  const json* records = value_at(*timeline, "/records");
  // A timeline without a list of records gives no steps and no error.
  if (records && records->is_array()) {
    for (const json& record : *records) {
      if (auto step = step_from_record(record)) keyed.push_back(std::move(*step));
    }
  }
  sort_timeline_records(keyed);
  std::vector<PipelineStep> steps;
  steps.reserve(keyed.size());
  for (TimelineStep& step : keyed) steps.push_back(std::move(step.step));
  return steps;
}

}  // namespace tarnbeck::atlassian
