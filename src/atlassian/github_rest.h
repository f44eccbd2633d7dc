#pragma once
// The forge client of GitHub's REST API. Coordinates are the owner login and the repository
// name; every request carries the account's token and goes through the request layer.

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

// All items of up to `max_pages` pages of 100 (see `numbered_pages`), from the answer itself or
// from the array under `array_key`.
[[nodiscard]] ClientResult<std::vector<nlohmann::json>> github_pages(
    const HttpAgent& agent, std::string_view url, const HttpAuth& auth, std::size_t max_pages,
    std::optional<std::string_view> array_key = std::nullopt);

class GitHubRestClient final : public ForgeClient {
 public:
  GitHubRestClient(std::string base, std::shared_ptr<const HttpAgent> agent);

  // The state of a workflow run, check run or job from its "status" and "conclusion".
  [[nodiscard]] static PipelineState run_state(const nlohmann::json& run);
  // None for a run without a numeric "id".
  [[nodiscard]] static std::optional<Pipeline> pipeline_from_run(const nlohmann::json& run);

  ClientResult<std::string> fetch_account_name(const HttpAuth& auth) const override;
  // Archived repositories and those with names GitHub could not have are left out.
  ClientResult<std::vector<HostedRepository>> list_repositories(
      const HttpAuth& auth, const std::optional<std::string>& organization) const override;
  // Reviewers are the requested ones, then approvers who were not requested; reviews are read
  // for the first 20 pull requests only.
  ClientResult<std::vector<PullRequest>> list_pull_requests(const HttpAuth& auth, std::string_view workspace,
                                                            std::string_view slug) const override;
  // Workflow runs, then check runs of other apps, then commit statuses of the head commit.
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
  ClientResult<std::string> fetch_account_id(const HttpAuth& auth, std::string_view workspace) const override;
  // The user owners of the repository's CODEOWNERS file.
  ClientResult<std::vector<Member>> list_default_reviewers(const HttpAuth& auth, std::string_view workspace,
                                                           std::string_view slug) const override;
  ClientResult<std::vector<Member>> list_members(const HttpAuth& auth, std::string_view workspace,
                                                 std::string_view slug) const override;
  // Creates the pull request, then asks for the reviewers with valid logins; a refusal of that
  // second request still answers the created pull request.
  ClientResult<PullRequest> open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                              std::string_view slug,
                                              const NewPullRequestDto& request) const override;

 private:
  std::string repository_url(std::string_view owner, std::string_view name) const;

  std::string base_;
  std::shared_ptr<const HttpAgent> agent_;
};

}  // namespace tarnbeck::atlassian
