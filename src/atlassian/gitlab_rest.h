#pragma once
// The forge client of GitLab's REST API (version 4). Coordinates are the namespace path and the
// project path; the project travels as one path segment, its "/" encoded.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/forge_client.h"
#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {

// All elements of up to `max_pages` array answers of 100 (see `numbered_pages`).
[[nodiscard]] ClientResult<std::vector<nlohmann::json>> gitlab_pages(const HttpAgent& agent, std::string_view url,
                                                                     const HttpAuth& auth, std::size_t max_pages);

class GitLabRestClient final : public ForgeClient {
 public:
  GitLabRestClient(std::string base, std::shared_ptr<const HttpAgent> agent);

  // base + "/projects/" + the encoded "namespace/project".
  [[nodiscard]] std::string project_url(std::string_view workspace, std::string_view slug) const;
  // The state of a pipeline, job or status from its "status"; "canceling" already counts as
  // stopped.
  [[nodiscard]] static PipelineState status_state(const nlohmann::json& item);
  [[nodiscard]] static std::optional<HostedRepository> project_from_json(const nlohmann::json& project);
  [[nodiscard]] static std::optional<PullRequest> merge_request_from_json(const nlohmann::json& merge_request);
  // A pipeline of a merge request's ref names the merge request instead of a branch.
  [[nodiscard]] static std::optional<Pipeline> pipeline_from_json(const nlohmann::json& pipeline);
  [[nodiscard]] static std::optional<Member> member_from_json(const nlohmann::json& user);

  ClientResult<std::string> fetch_account_name(const HttpAuth& auth) const override;
  ClientResult<std::vector<HostedRepository>> list_repositories(
      const HttpAuth& auth, const std::optional<std::string>& organization) const override;
  // Approvals are read for the first 20 merge requests only.
  ClientResult<std::vector<PullRequest>> list_pull_requests(const HttpAuth& auth, std::string_view workspace,
                                                            std::string_view slug) const override;
  // The head pipeline, then the head commit's statuses other than the pipeline's own jobs.
  ClientResult<std::vector<CommitStatus>> list_pull_request_statuses(const HttpAuth& auth,
                                                                     std::string_view workspace,
                                                                     std::string_view slug,
                                                                     std::uint64_t pull_request_id) const override;
  ClientResult<std::vector<Pipeline>> list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                     std::string_view slug) const override;
  ClientResult<Pipeline> fetch_pipeline(const HttpAuth& auth, std::string_view workspace, std::string_view slug,
                                        std::string_view pipeline_id) const override;
  ClientResult<std::vector<PipelineStep>> list_pipeline_steps(const HttpAuth& auth, std::string_view workspace,
                                                              std::string_view slug,
                                                              std::string_view pipeline_id) const override;
  // The numeric user id in decimal.
  ClientResult<std::string> fetch_account_id(const HttpAuth& auth, std::string_view workspace) const override;
  // The eligible approvers of the project's approval rules; none where the rules cannot be read.
  ClientResult<std::vector<Member>> list_default_reviewers(const HttpAuth& auth, std::string_view workspace,
                                                           std::string_view slug) const override;
  // Active members, inherited ones included.
  ClientResult<std::vector<Member>> list_members(const HttpAuth& auth, std::string_view workspace,
                                                 std::string_view slug) const override;
  ClientResult<PullRequest> open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                              std::string_view slug,
                                              const NewPullRequestDto& request) const override;

 private:
  std::string base_;
  std::shared_ptr<const HttpAgent> agent_;
};

}  // namespace tarnbeck::atlassian
