#pragma once
// The one interface through which the hosting commands reach a code-hosting service, and the
// records its operations return, with the JSON forms the commands hand to the interface.
//
// A client is built for one command from the stored account: it holds copies of its service's
// base addresses and the service's shared `HttpAgent`, nothing else (no cache, token or paging
// position), and is used by one command task at a time. Each operation takes the request's
// `HttpAuth` first, sends its requests through the request layer (atlassian/http_client.h) and
// answers a record, a list of records or the `ClientError` of the first failed request.
//
// Coordinates are `workspace` and `slug`, read per service:
//   github     owner login                          repository name
//   gitlab     namespace path ("group/sub")         project path
//   bitbucket  workspace slug                       repository slug
//   azure      "organization/project"               repository name
// They come from `parse_hosting_remote` or from a returned `HostedRepository`, and the commands
// check them with `check_repo_slug` before any request.
//
// List operations skip answer items that lack a field the client calls required; the
// single-record operations (fetch_pipeline, open_pull_request) fail with service
// "réponse illisible du service" (`kUnreadableAnswer`) instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {

// The state of a run, a step or a status; each client maps its service's states onto these.
enum class PipelineState : std::uint8_t { pending, inProgress, successful, failed, stopped };

// "pending", "inProgress", "successful", "failed" or "stopped".
[[nodiscard]] std::string_view pipeline_state_text(PipelineState state);

// Times are seconds since the epoch; an absent optional is written as null, and no key is ever
// left out of a JSON form.

// A repository the connected account can reach, offered for cloning.
struct HostedRepository {
  std::string workspace;
  std::string slug;
  std::string name;                    // to show
  std::optional<std::string> project;  // the grouping the service files it under, if any
  std::optional<std::int64_t> updated_at;
  std::optional<std::string> https_url;
  std::optional<std::string> ssh_url;
  bool is_private = false;
};

// Stable: dated repositories first, the latest change first; equal and undated ones keep their
// order.
void sort_by_updated(std::vector<HostedRepository>& repositories);

struct Reviewer {
  std::string name;  // login or display name, per client
  bool approved = false;
};

// An open pull (merge) request.
struct PullRequest {
  std::uint64_t id = 0;  // the service's number, as in its addresses
  std::string title;     // possibly empty
  std::string source_branch;
  std::string destination_branch;  // possibly empty
  std::string author;              // name or login, possibly empty
  std::optional<std::int64_t> created_at;
  std::string url;  // web page, possibly empty
  std::vector<Reviewer> reviewers;
  std::optional<PipelineState> build;  // absent from every client; the build queries fill it
};

// One status, check or build reported for a pull request.
struct CommitStatus {
  std::string key;  // tells the sources of one pull request's statuses apart
  std::string name;
  PipelineState state = PipelineState::pending;
  std::optional<std::string> description;
  std::optional<std::string> url;
  std::optional<std::int64_t> updated_at;
};

struct PipelineStep {
  std::string name;
  PipelineState state = PipelineState::pending;
  std::optional<std::uint64_t> duration_seconds;
};

// One run of a pipeline, workflow or build.
struct Pipeline {
  std::string id;                  // what fetch_pipeline and list_pipeline_steps take
  std::uint64_t build_number = 0;  // the number users see
  std::optional<std::string> name;
  std::optional<std::string> display_number;
  std::optional<std::uint64_t> pull_request;
  PipelineState state = PipelineState::pending;
  std::optional<std::string> branch;
  std::optional<std::int64_t> created_at;
  std::optional<std::uint64_t> duration_seconds;
  std::string url;                   // web page, possibly empty
  std::vector<PipelineStep> steps;  // empty from every client; the pipeline commands fill it
};

// A person who can be asked to review; `id` is what open_pull_request takes in `reviewers`.
struct Member {
  std::string id;
  std::string name;
};

// What open_pull_request creates; each client uses the fields its service supports. The
// command checks every field before the client sees it.
struct NewPullRequestDto {
  std::string title;
  std::string description;
  std::string source_branch;
  std::string destination_branch;
  std::vector<std::string> reviewers;  // Member ids
  bool close_source_branch = false;
  bool draft = false;
};

// JSON forms, members in this fixed order:
//   HostedRepository {workspace, slug, name, project, updatedAt, httpsUrl, sshUrl, private}
//   PullRequest {id, title, sourceBranch, destinationBranch, author, createdAt, url, reviewers, build}
//   Reviewer {name, approved}
//   CommitStatus {key, name, state, description, url, updatedAt}
//   Pipeline {id, buildNumber, name, displayNumber, pullRequest, state, branch, createdAt,
//             durationSeconds, url, steps}
//   PipelineStep {name, state, durationSeconds}
//   Member {id, name}
// Lists of records convert too, in their order (`nlohmann::ordered_json out = records;`).
void to_json(nlohmann::ordered_json& out, PipelineState state);
void to_json(nlohmann::ordered_json& out, const HostedRepository& repository);
void to_json(nlohmann::ordered_json& out, const Reviewer& reviewer);
void to_json(nlohmann::ordered_json& out, const PullRequest& pull_request);
void to_json(nlohmann::ordered_json& out, const CommitStatus& status);
void to_json(nlohmann::ordered_json& out, const PipelineStep& step);
void to_json(nlohmann::ordered_json& out, const Pipeline& pipeline);
void to_json(nlohmann::ordered_json& out, const Member& member);

// One implementation per service; the operations in this order.
class ForgeClient {
 public:
  virtual ~ForgeClient() = default;

  // The connected account's display name; each client falls back to a fixed French text, so it
  // is never empty.
  [[nodiscard]] virtual ClientResult<std::string> fetch_account_name(const HttpAuth& auth) const = 0;
  // Read only by Azure DevOps (the stored organization); the others ignore it.
  [[nodiscard]] virtual ClientResult<std::vector<HostedRepository>> list_repositories(
      const HttpAuth& auth, const std::optional<std::string>& organization) const = 0;
  // Open ones.
  [[nodiscard]] virtual ClientResult<std::vector<PullRequest>> list_pull_requests(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug) const = 0;
  [[nodiscard]] virtual ClientResult<std::vector<CommitStatus>> list_pull_request_statuses(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug,
      std::uint64_t pull_request_id) const = 0;
  // Recent runs.
  [[nodiscard]] virtual ClientResult<std::vector<Pipeline>> list_pipelines(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug) const = 0;
  [[nodiscard]] virtual ClientResult<Pipeline> fetch_pipeline(const HttpAuth& auth,
                                                              std::string_view workspace,
                                                              std::string_view slug,
                                                              std::string_view pipeline_id) const = 0;
  [[nodiscard]] virtual ClientResult<std::vector<PipelineStep>> list_pipeline_steps(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug,
      std::string_view pipeline_id) const = 0;
  // The account's id in the form of `Member::id`; the workspace matters only on Azure DevOps,
  // where the id is read within the organization.
  [[nodiscard]] virtual ClientResult<std::string> fetch_account_id(const HttpAuth& auth,
                                                                   std::string_view workspace) const = 0;
  [[nodiscard]] virtual ClientResult<std::vector<Member>> list_default_reviewers(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug) const = 0;
  [[nodiscard]] virtual ClientResult<std::vector<Member>> list_members(const HttpAuth& auth,
                                                                       std::string_view workspace,
                                                                       std::string_view slug) const = 0;
  // The created pull request.
  [[nodiscard]] virtual ClientResult<PullRequest> open_pull_request(
      const HttpAuth& auth, std::string_view workspace, std::string_view slug,
      const NewPullRequestDto& request) const = 0;
};

}  // namespace tarnbeck::atlassian
