/*
 * Reads GitHub's REST API and reshapes its JSON into the records shared by the forges:
 * repositories, pull requests, statuses, pipelines and members. A call builds an address, fetches
 * one answer or a series of pages, and passes the items through small converters that drop those
 * lacking an essential field and fill in defaults for much of the rest. Request failures come back
 * as a ClientError, apart from a few side requests whose failure only thins the result. The
 * methods rely on just the base address and the agent as state, and authorization is passed to
 * each call, so they need no set order.
 */
#include "atlassian/github_rest.h"

#include <algorithm>
#include <map>
#include <utility>

#include "atlassian/domain.h"
#include "atlassian/forge_rest.h"
#include "domain/text.h"
#include "domain/workspace.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// The page limits count pages of kPageSize items: 20 pages reach at most 2000 repositories, and 2
// pages at most 200 pull requests.
constexpr std::size_t kRepositoryPages = 20;
constexpr std::size_t kPullRequestPages = 2;
// Each of these pull requests costs one more request for its reviews, so a listing with two pages
// takes at most 22 requests.
constexpr std::size_t kReviewedPullRequests = 20;
constexpr std::size_t kJobPages = 3;
constexpr std::size_t kAssigneePages = 10;
// These two are sent as the per_page of a single request and do not go through the page loop, so
// runs beyond them are not read.
constexpr int kStatusRuns = 20;
constexpr int kRecentRuns = 50;

// A number and a head branch are essential. Without either, a list drops the item, while
// open_pull_request reports an unreadable answer. Other missing texts become empty.
std::optional<PullRequest> pull_request_from(const json& item) {
  const auto number = number_at(item, "/number");
  auto head = text_at(item, "/head/ref");
  if (!number || !head) return std::nullopt;
  PullRequest pull{.id = *number,
                   .title = text_at(item, "/title").value_or(""),
                   .source_branch = std::move(*head),
                   .destination_branch = text_at(item, "/base/ref").value_or(""),
                   .author = text_at(item, "/user/login").value_or(""),
                   .created_at = timestamp_at(item, "/created_at"),
                   .url = text_at(item, "/html_url").value_or("")};
  if (const auto* requested = array_at(item, "/requested_reviewers")) {
    for (const json& reviewer : *requested) {
      if (auto login = text_at(reviewer, "/login")) pull.reviewers.push_back({.name = std::move(*login)});
    }
  }
  return pull;
}

// The logins whose last review that counts is an approval, in order of their first such review.
std::vector<std::string> approving_logins(const std::vector<json>& reviews) {
  std::vector<std::string> order;
  std::map<std::string, bool> approved;
  for (const json& review : reviews) {
    auto login = text_at(review, "/user/login");
    const auto state = text_at(review, "/state");
    if (!login || !state) continue;
    // Any other state leaves the earlier verdict standing: APPROVED then COMMENTED still counts as
    // approved, whereas APPROVED then CHANGES_REQUESTED or DISMISSED does not.
    if (*state != "APPROVED" && *state != "CHANGES_REQUESTED" && *state != "DISMISSED") continue;
    // Reviews are taken in the order given, so a later verdict overwrites an earlier one, and a
    // login enters the order only the first time. The key is a copy of the login, which leaves the
    // original free to be moved.
    const auto [at, added] = approved.insert_or_assign(*login, *state == "APPROVED");
    if (added) order.push_back(std::move(*login));
  }
  // Each login in the order has an entry in the map, so this subscript never adds one.
  std::erase_if(order, [&](const std::string& login) { return !approved[login]; });
  return order;
}

std::optional<std::uint64_t> duration_between(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  // An end before its start gives no duration; the unsigned difference would otherwise be a huge
  // number.
  if (!start || !end || *end < *start) return std::nullopt;
  // Subtracting as unsigned stays correct where the signed difference would overflow, as from the
  // smallest to the largest 64-bit value. From 100 to 160 it gives 60.
  return static_cast<std::uint64_t>(*end) - static_cast<std::uint64_t>(*start);
}

PipelineState combined_status_state(const json& status) {
  const auto state = text_at(status, "/state");
  // An empty optional equals no text, so a missing or unknown state falls through to pending.
  if (state == "success") return PipelineState::successful;
  if (state == "failure" || state == "error") return PipelineState::failed;
  return PipelineState::pending;
}

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Expects a character that is_base64_letter has accepted; anything else would come out as 63, like
// '/'.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// The contents API wraps its Base64 in lines and pads it; line breaks, spaces and "=" are
// skipped wherever they stand. Anything else unexpected, or text that is not UTF-8, reads as
// empty.
std::string decode_file_content(std::string_view encoded) {
  std::string bytes;
  unsigned bits = 0;
  int held = 0;
  for (const char c : encoded) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
    if (!is_base64_letter(c)) return {};
    // In "TWFu", T is 19 and W is 22, so after two letters bits is 1238 with 12 bits held. 1238 >>
    // 4 is 77, 'M', and 4 bits wait for the next letter; the whole decodes to "Man".
    bits = (bits << 6) | static_cast<unsigned>(base64_value(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      // Bits already written out stay above the held ones. The mask drops them here, and later
      // shifts push them out of the unsigned value, which is well defined.
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // Fewer than 8 bits can be left over, and they are dropped: "TQ==" gives the single byte 'M' and
  // 4 spare bits.
  return domain::is_valid_utf8(bytes) ? bytes : std::string();
}

// Changes A to Z only and does not depend on the locale, unlike std::tolower.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_folded(std::string_view text) {
  std::string folded(text);
  std::ranges::transform(folded, folded.begin(), ascii_lower);
  return folded;
}

// Patterns are not matched against anything: the owners of every line count.
std::vector<std::string> codeowners_logins(std::string_view text) {
  std::vector<std::string> logins;
  std::vector<std::string> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text moves on before the line is examined, so the skips below cannot stall the loop. On
    // a last line without a newline, end is npos: substr has taken all that remains, and the text
    // becomes empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Cuts off a comment. Without a '#', find gives npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    const auto words = domain::split_white_space(line);
    // Word 0 is the path pattern, so owners start at 1. A pattern standing alone adds nobody, and
    // a blank line has no words at all.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].starts_with('@') || !is_github_login(words[i].substr(1))) continue;
      const std::string_view login = words[i].substr(1);
      // GitHub logins ignore case, so "@Ana" followed by "@ana" gives one entry, spelled as it was
      // first met.
      std::string folded = ascii_folded(login);
      if (std::ranges::find(seen, folded) != seen.end()) continue;
      seen.push_back(std::move(folded));
      logins.emplace_back(login);
    }
  }
  return logins;
}

// Encodes each segment by itself so that the slashes between them remain separators:
// ".github/CODEOWNERS" is encoded as ".github" and "CODEOWNERS", then joined again.
std::string encoded_path(std::string_view path) {
  std::string encoded;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // For the last segment slash is npos and the count runs far past the end, which substr cuts to
    // what is left.
    encoded += encode_path_segment(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return encoded;
}

}  // namespace

ClientResult<std::vector<json>> github_pages(const HttpAgent& agent, std::string_view url, const HttpAuth& auth,
                                             std::size_t max_pages, std::optional<std::string_view> array_key) {
  return numbered_pages(agent, url, auth, max_pages, array_key);
}

GitHubRestClient::GitHubRestClient(std::string base, std::shared_ptr<const HttpAgent> agent)
    : base_(std::move(base)), agent_(std::move(agent)) {}

std::string GitHubRestClient::repository_url(std::string_view owner, std::string_view name) const {
  return base_ + "/repos/" + encode_path_segment(owner) + "/" + encode_path_segment(name);
}

// Also applied to jobs and check runs, which carry the same two fields. The conclusion is read
// only once the status is "completed". A missing status, one such as "queued", and a missing or
// unknown conclusion all come out as pending.
PipelineState GitHubRestClient::run_state(const json& run) {
  const auto status = text_at(run, "/status");
  if (status == "in_progress") return PipelineState::inProgress;
  if (status != "completed") return PipelineState::pending;
  const auto conclusion = text_at(run, "/conclusion").value_or("");
  if (conclusion == "success" || conclusion == "neutral") return PipelineState::successful;
  if (conclusion == "failure" || conclusion == "timed_out" || conclusion == "action_required" ||
      conclusion == "startup_failure") {
    return PipelineState::failed;
  }
  if (conclusion == "cancelled" || conclusion == "skipped" || conclusion == "stale") return PipelineState::stopped;
  return PipelineState::pending;
}

std::optional<Pipeline> GitHubRestClient::pipeline_from_run(const json& run) {
  const auto id = number_at(run, "/id");
  if (!id) return std::nullopt;
  // The id is the one field a run must have, and it stands in for a missing run_number. When a run
  // lists several pull requests, the first is taken.
  Pipeline pipeline{.id = std::to_string(*id),
                    .build_number = number_at(run, "/run_number").value_or(*id),
                    .name = text_at(run, "/name"),
                    .pull_request = number_at(run, "/pull_requests/0/number"),
                    .state = run_state(run),
                    .branch = text_at(run, "/head_branch"),
                    .created_at = timestamp_at(run, "/created_at"),
                    .url = secure_address_at(run, "/html_url").value_or("")};
  // A run that is still going has no end, and its updated_at would measure only up to the latest
  // change. A completed run with an unknown conclusion counts as pending, so it gets no duration
  // either.
  if (pipeline.state == PipelineState::successful || pipeline.state == PipelineState::failed ||
      pipeline.state == PipelineState::stopped) {
    pipeline.duration_seconds = duration_between(timestamp_at(run, "/run_started_at"), timestamp_at(run, "/updated_at"));
  }
  return pipeline;
}

ClientResult<std::string> GitHubRestClient::fetch_account_name(const HttpAuth& auth) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  if (auto login = text_at(*user, "/login")) return std::move(*login);
  // A missing login still yields a label to show here, whereas fetch_account_id treats it as a
  // failure.
  return text_at(*user, "/name").value_or("Compte GitHub");
}

ClientResult<std::vector<HostedRepository>> GitHubRestClient::list_repositories(
    const HttpAuth& auth, const std::optional<std::string>& /*organization*/) const {
  // This address already has a query, so the page loop joins its own parameters with "&".
  auto items = github_pages(
      *agent_, base_ + "/user/repos?affiliation=owner,collaborator,organization_member&sort=pushed&direction=desc",
      auth, kRepositoryPages);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<HostedRepository> repositories;
  for (const json& item : *items) {
    auto owner = text_at(item, "/owner/login");
    auto name = text_at(item, "/name");
    // Names that check_repo_slug refuses are left out here, before they can come back as the
    // workspace and slug of later calls.
    if (!owner || !name || !check_repo_slug(Forge::github, *owner, *name)) continue;
    // Comparing with true keeps a repository whose archived flag is missing.
    if (flag_at(item, "/archived") == true) continue;
    auto updated = timestamp_at(item, "/pushed_at");
    if (!updated) updated = timestamp_at(item, "/updated_at");
    // A missing private flag counts as private, so a repository is never shown as public by
    // default. The name is copied twice because GitHub's short name serves as both slug and name.
    repositories.push_back({.workspace = std::move(*owner),
                            .slug = *name,
                            .name = *name,
                            .updated_at = updated,
                            .https_url = secure_address_at(item, "/clone_url"),
                            .ssh_url = text_at(item, "/ssh_url"),
                            .is_private = flag_at(item, "/private").value_or(true)});
  }
  return repositories;
}

ClientResult<std::vector<PullRequest>> GitHubRestClient::list_pull_requests(const HttpAuth& auth,
                                                                            std::string_view workspace,
                                                                            std::string_view slug) const {
  const std::string repository = repository_url(workspace, slug);
  auto items = github_pages(*agent_, repository + "/pulls?state=open&sort=updated&direction=desc", auth,
                            kPullRequestPages);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<PullRequest> pulls;
  for (const json& item : *items) {
    if (auto pull = pull_request_from(item)) pulls.push_back(std::move(*pull));
  }
  // The list was requested by latest update, so reviews are read for the pull requests touched
  // most recently. The others keep just their requested reviewers.
  for (std::size_t i = 0; i < pulls.size() && i < kReviewedPullRequests; ++i) {
    auto reviews = github_pages(*agent_, repository + "/pulls/" + std::to_string(pulls[i].id) + "/reviews", auth, 1);
    if (!reviews) {
      // A rejected credential would fail the remaining requests too, so it ends the listing. Any
      // other error costs only this pull request its approvals.
      if (reviews.error().kind() == ClientError::unauthorized) return std::unexpected(std::move(reviews.error()));
      continue;  // the pull request keeps its requested reviewers
    }
    // GitHub takes a user off the requested reviewers once they have reviewed, so an approver is
    // often not in the list yet and is appended by mark_approved.
    for (const std::string& login : approving_logins(*reviews)) mark_approved(pulls[i].reviewers, login);
  }
  return pulls;
}

ClientResult<std::vector<CommitStatus>> GitHubRestClient::list_pull_request_statuses(
    const HttpAuth& auth, std::string_view workspace, std::string_view slug, std::uint64_t pull_request_id) const {
  const std::string repository = repository_url(workspace, slug);
  auto pull = get_json(*agent_, repository + "/pulls/" + std::to_string(pull_request_id), auth);
  if (!pull) return std::unexpected(std::move(pull.error()));
  std::vector<CommitStatus> statuses;
  const auto sha = text_at(*pull, "/head/sha");
  // The sha goes into the addresses below without encoding, so a missing or malformed one must
  // stop here. The result is then an empty list and not an error.
  if (!sha || !is_commit_sha(*sha)) return statuses;

  auto runs = get_json(*agent_, repository + "/actions/runs?head_sha=" + *sha + "&per_page=" + std::to_string(kStatusRuns),
                       auth);
  if (!runs) return std::unexpected(std::move(runs.error()));
  if (const auto* list = array_at(*runs, "/workflow_runs")) {
    for (const json& run : *list) {
      auto pipeline = pipeline_from_run(run);
      if (!pipeline) continue;
      // The key prefixes keep the three sources apart: a check and a status both called "build"
      // become "check:build" and "status:build". Runs of one workflow share a key such as
      // "actions:42" and are told apart by the build number in the name.
      statuses.push_back(
          {.key = "actions:" + std::to_string(number_at(run, "/workflow_id").value_or(0)),
           .name = pipeline->name.value_or("Workflow") + " #" + std::to_string(pipeline->build_number),
           .state = pipeline->state,
           .description = text_at(run, "/display_title"),
           .url = pipeline->url.empty() ? std::nullopt : std::optional(pipeline->url),
           .updated_at = timestamp_at(run, "/updated_at")});
    }
  }

  // This answer is an object, hence the array key, and the single page caps it at 100 check runs.
  // A failure here discards the workflow runs already gathered, so the caller gets an error and
  // not a list without its checks.
  auto checks = github_pages(*agent_, repository + "/commits/" + *sha + "/check-runs", auth, 1, "check_runs");
  if (!checks) return std::unexpected(std::move(checks.error()));
  for (const json& check : *checks) {
    // Actions' own check runs repeat the workflow runs above.
    if (text_at(check, "/app/slug") == "github-actions") continue;
    auto name = text_at(check, "/name");
    if (!name) continue;
    auto url = secure_address_at(check, "/details_url");
    if (!url) url = secure_address_at(check, "/html_url");
    // A check that is still running has no completion time, so its start stands in for the last
    // update.
    auto updated = timestamp_at(check, "/completed_at");
    if (!updated) updated = timestamp_at(check, "/started_at");
    statuses.push_back({.key = "check:" + *name,
                        .name = *name,
                        .state = run_state(check),
                        .description = text_at(check, "/output/title"),
                        .url = std::move(url),
                        .updated_at = updated});
  }

  // The overall state in this answer is not used; the entries under "statuses" are converted one
  // by one.
  auto combined = get_json(*agent_, repository + "/commits/" + *sha + "/status", auth);
  if (!combined) return std::unexpected(std::move(combined.error()));
  if (const auto* list = array_at(*combined, "/statuses")) {
    for (const json& status : *list) {
      auto context = text_at(status, "/context");
      if (!context) continue;
      statuses.push_back({.key = "status:" + *context,
                          .name = *context,
                          .state = combined_status_state(status),
                          .description = text_at(status, "/description"),
                          .url = secure_address_at(status, "/target_url"),
                          .updated_at = timestamp_at(status, "/updated_at")});
    }
  }
  return statuses;
}

ClientResult<std::vector<Pipeline>> GitHubRestClient::list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                                     std::string_view slug) const {
  auto runs = get_json(*agent_, repository_url(workspace, slug) + "/actions/runs?per_page=" + std::to_string(kRecentRuns),
                       auth);
  if (!runs) return std::unexpected(std::move(runs.error()));
  std::vector<Pipeline> pipelines;
  // An answer without this array gives an empty list and not an error.
  if (const auto* list = array_at(*runs, "/workflow_runs")) {
    for (const json& run : *list) {
      if (auto pipeline = pipeline_from_run(run)) pipelines.push_back(std::move(*pipeline));
    }
  }
  return pipelines;
}

ClientResult<Pipeline> GitHubRestClient::fetch_pipeline(const HttpAuth& auth, std::string_view workspace,
                                                        std::string_view slug, std::string_view pipeline_id) const {
  auto run = get_json(*agent_, repository_url(workspace, slug) + "/actions/runs/" + encode_path_segment(pipeline_id),
                      auth);
  if (!run) return std::unexpected(std::move(run.error()));
  auto pipeline = pipeline_from_run(*run);
  // A list can skip an unreadable run, but here it is the whole answer, so it has to become an
  // error.
  if (!pipeline) return std::unexpected(unreadable_answer());
  return std::move(*pipeline);
}

ClientResult<std::vector<PipelineStep>> GitHubRestClient::list_pipeline_steps(const HttpAuth& auth,
                                                                              std::string_view workspace,
                                                                              std::string_view slug,
                                                                              std::string_view pipeline_id) const {
  // With filter=latest GitHub returns the jobs of the last attempt only, so a rerun does not show
  // its earlier attempts as extra steps.
  auto jobs = github_pages(*agent_,
                           repository_url(workspace, slug) + "/actions/runs/" + encode_path_segment(pipeline_id) +
                               "/jobs?filter=latest",
                           auth, kJobPages, "jobs");
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  std::vector<std::pair<std::optional<std::uint64_t>, PipelineStep>> keyed;
  for (const json& job : *jobs) {
    // The id travels beside the step because steps_by_id needs it for the order and then drops it.
    // A job without an id is kept and goes last; one that has not completed has no duration.
    keyed.push_back({number_at(job, "/id"),
                     {.name = text_at(job, "/name").value_or("Job"),
                      .state = run_state(job),
                      .duration_seconds =
                          duration_between(timestamp_at(job, "/started_at"), timestamp_at(job, "/completed_at"))}});
  }
  return steps_by_id(std::move(keyed));
}

ClientResult<std::string> GitHubRestClient::fetch_account_id(const HttpAuth& auth,
                                                             std::string_view /*workspace*/) const {
  auto user = get_json(*agent_, base_ + "/user", auth);
  if (!user) return std::unexpected(std::move(user.error()));
  if (auto login = text_at(*user, "/login")) return std::move(*login);
  // There is no fallback to the display name, which does not identify a GitHub account.
  return std::unexpected(ClientError(ClientError::service, "compte sans identifiant"));
}

ClientResult<std::vector<Member>> GitHubRestClient::list_default_reviewers(const HttpAuth& auth,
                                                                           std::string_view workspace,
                                                                           std::string_view slug) const {
  const std::string repository = repository_url(workspace, slug);
  // GitHub looks for the file in these places in this order. The first one found settles the
  // result, even if it names nobody.
  for (const std::string_view path : {".github/CODEOWNERS", "CODEOWNERS", "docs/CODEOWNERS"}) {
    auto file = get_json(*agent_, repository + "/contents/" + encoded_path(path), auth);
    if (!file) {
      if (file.error().kind() == ClientError::notFound) continue;
      // A token that may not read the contents yields no default reviewers instead of an error.
      // Only notFound moves on to the next place; any other failure ends the call.
      if (file.error().kind() == ClientError::forbidden) return std::vector<Member>();
      return std::unexpected(std::move(file.error()));
    }
    std::vector<Member> members;
    // Content that is missing or cannot be decoded becomes an empty text and so an empty list. The
    // logins are copies, so they do not depend on the decoded text, which is only a temporary.
    for (std::string& login : codeowners_logins(decode_file_content(text_at(*file, "/content").value_or("")))) {
      // Braced initialisers run in order, so id copies the login before name takes it over.
      members.push_back({.id = login, .name = std::move(login)});
    }
    return members;
  }
  return std::vector<Member>();
}

ClientResult<std::vector<Member>> GitHubRestClient::list_members(const HttpAuth& auth, std::string_view workspace,
                                                                 std::string_view slug) const {
  auto assignees = github_pages(*agent_, repository_url(workspace, slug) + "/assignees", auth, kAssigneePages);
  if (!assignees) return std::unexpected(std::move(assignees.error()));
  std::vector<Member> members;
  for (const json& assignee : *assignees) {
    auto login = text_at(assignee, "/login");
    // The same login test guards the reviewers in open_pull_request, so a member offered here is
    // not dropped there when chosen.
    if (login && is_github_login(*login)) members.push_back({.id = *login, .name = *login});
  }
  return members;
}

ClientResult<PullRequest> GitHubRestClient::open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                                              std::string_view slug,
                                                              const NewPullRequestDto& request) const {
  const std::string repository = repository_url(workspace, slug);
  const json body{{"title", request.title},
                  {"body", request.description},
                  {"head", request.source_branch},
                  {"base", request.destination_branch},
                  {"draft", request.draft}};
  auto created = send_json(*agent_, repository + "/pulls", auth, body);
  if (!created) return std::unexpected(std::move(created.error()));
  auto pull = pull_request_from(*created);
  if (!pull) return std::unexpected(unreadable_answer());

  json logins = json::array();
  // Reviewers that are not valid logins are left out silently, so one bad entry does not spoil the
  // request for the others.
  for (const std::string& reviewer : request.reviewers) {
    if (is_github_login(reviewer)) logins.push_back(reviewer);
  }
  // Without a usable login the second request is skipped, and the answer already in hand is
  // returned.
  if (logins.empty()) return std::move(*pull);
  // The pull request exists by now; a refused reviewer request must not hide it.
  auto requested = send_json(*agent_, repository + "/pulls/" + std::to_string(pull->id) + "/requested_reviewers",
                             auth, json{{"reviewers", std::move(logins)}});
  // The reply describes the pull request again, so its reviewers replace those read at creation.
  // If the request fails or the reply cannot be read, the earlier list stays.
  if (requested) {
    if (auto updated = pull_request_from(*requested)) pull->reviewers = std::move(updated->reviewers);
  }
  return std::move(*pull);
}

}  // namespace tarnbeck::atlassian
