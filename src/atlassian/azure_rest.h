#pragma once
// The forge client of the Azure DevOps REST API (version 7.1), with its profile and identity
// services. The workspace is "organisation/project" (split at its first '/'), the slug the
// repository name. Pipelines are builds of build definitions; their ids are the decimal build
// ids.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/forge_client.h"
#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {

// Field readers of Azure DevOps answers, beside those of the request layer.
namespace azure_fields {
// A JSON integer within the signed 64-bit range; fractions and exponents (even 10.0), larger
// integers and digit strings are absent.
[[nodiscard]] std::optional<std::int64_t> signed_at(const nlohmann::json& value, std::string_view pointer);
// A text that begins with "https://", or with "http://127.0.0.1:" (a local stand-in service).
[[nodiscard]] std::optional<std::string> web_address_at(const nlohmann::json& value, std::string_view pointer);
// 36 characters: hexadecimal digits with '-' at 8, 13, 18 and 23.
[[nodiscard]] bool is_guid(std::string_view text);
}  // namespace azure_fields

// A timeline job with the keys it is sorted by; jobs without a start time or an order carry the
// largest value, so they come last.
struct TimelineStep {
  std::int64_t start_key = 0;
  std::int64_t order_key = 0;
  PipelineStep step;
};

// Stable: by start key, then by order key.
void sort_timeline_records(std::vector<TimelineStep>& steps);

class AzureRestClient final : public ForgeClient {
 public:
  // The three roots without trailing '/': the organisation-scoped API, the user profile service
  // and the organisation-scoped identity service.
  AzureRestClient(std::string api, std::string profile, std::string identity,
                  std::shared_ptr<const HttpAgent> agent);

  // "api/<org>/<project>/_apis/<path>" with "api-version=7.1" added to its query; service
  // "dépôt Azure DevOps incomplet" for a workspace without '/'.
  [[nodiscard]] ClientResult<std::string> project_url(std::string_view workspace, std::string_view path) const;
  // `project_url` of "git/repositories/<slug>", then "/<suffix>" when there is one.
  [[nodiscard]] ClientResult<std::string> repository_url(std::string_view workspace, std::string_view slug,
                                                         std::string_view suffix) const;
  // "api/<org>/<project>", the root of the project's web pages; fails as `project_url` does.
  [[nodiscard]] ClientResult<std::string> project_web_url(std::string_view workspace) const;

  // The organisation's connection data, as answered.
  [[nodiscard]] ClientResult<nlohmann::json> connection_data(const HttpAuth& auth,
                                                             std::string_view organization) const;
  // The signed-in user's name within the organisation, or "Compte Azure DevOps".
  [[nodiscard]] ClientResult<std::string> connection_display_name(const HttpAuth& auth,
                                                                  std::string_view organization) const;
  // The identities of GUID ids, in the answer's order; ids of another form are never sent.
  [[nodiscard]] ClientResult<std::vector<Member>> identity_names(const HttpAuth& auth, std::string_view organization,
                                                                 const std::vector<std::string>& ids) const;

  // A build's or timeline record's status (or state) and result.
  [[nodiscard]] static PipelineState build_state(const std::optional<std::string>& status,
                                                 const std::optional<std::string>& result);
  // None for a build without an unsigned "id".
  [[nodiscard]] static std::optional<Pipeline> pipeline_from_build(const nlohmann::json& build,
                                                                   std::string_view project_web);
  // None for a record that is not a job.
  [[nodiscard]] static std::optional<TimelineStep> step_from_record(const nlohmann::json& record);
  // None without an unsigned "pullRequestId" or a source branch.
  [[nodiscard]] static std::optional<PullRequest> pull_request_from_json(const nlohmann::json& value,
                                                                         std::string_view repository_web);

  ClientResult<std::string> fetch_account_name(const HttpAuth& auth) const override;
  // Every enabled repository of the organisation across its projects; none without one.
  ClientResult<std::vector<HostedRepository>> list_repositories(
      const HttpAuth& auth, const std::optional<std::string>& organization) const override;
  ClientResult<std::vector<PullRequest>> list_pull_requests(const HttpAuth& auth, std::string_view workspace,
                                                            std::string_view slug) const override;
  // The newest build of each definition on the pull request's merge branch, then the newest
  // status of each context posted on it.
  ClientResult<std::vector<CommitStatus>> list_pull_request_statuses(const HttpAuth& auth,
                                                                     std::string_view workspace,
                                                                     std::string_view slug,
                                                                     std::uint64_t pull_request_id) const override;
  // The project's 50 newest builds of this repository.
  ClientResult<std::vector<Pipeline>> list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                     std::string_view slug) const override;
  ClientResult<Pipeline> fetch_pipeline(const HttpAuth& auth, std::string_view workspace, std::string_view slug,
                                        std::string_view pipeline_id) const override;
  // The jobs of the build's timeline, by start time then order.
  ClientResult<std::vector<PipelineStep>> list_pipeline_steps(const HttpAuth& auth, std::string_view workspace,
                                                              std::string_view slug,
                                                              std::string_view pipeline_id) const override;
  ClientResult<std::string> fetch_account_id(const HttpAuth& auth, std::string_view workspace) const override;
  // The reviewers that enabled "Required reviewers" policies ask for on this repository.
  ClientResult<std::vector<Member>> list_default_reviewers(const HttpAuth& auth, std::string_view workspace,
                                                           std::string_view slug) const override;
  // The members of the project's first five teams, each once.
  ClientResult<std::vector<Member>> list_members(const HttpAuth& auth, std::string_view workspace,
                                                 std::string_view slug) const override;
  // `closeSourceBranch` has no Azure DevOps form here and is not sent.
  ClientResult<PullRequest> open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                              std::string_view slug,
                                              const NewPullRequestDto& request) const override;

 private:
  std::string organization_url(std::string_view organization) const;

  std::string api_;
  std::string profile_;
  std::string identity_;
  std::shared_ptr<const HttpAgent> agent_;
};

}  // namespace tarnbeck::atlassian
