#pragma once
// The forge client of the Bitbucket Cloud REST API (version 2.0). Coordinates are the workspace
// slug and the repository slug; every request carries the account's authorization and goes
// through the request layer.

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

// Where pipeline pages live; the API itself has no web pages.
inline constexpr std::string_view kBitbucketWebBase = "https://bitbucket.org/";

// The elements of the "values" arrays of up to `max_pages` pages, from `first_url` on. A page's
// "next" link is followed only when it begins, byte for byte, with `base` + "/": a link to any
// other address ends paging quietly, so the token never travels to another host. The first
// failed page fails it all.
[[nodiscard]] ClientResult<std::vector<nlohmann::json>> bitbucket_pages(
    const HttpAgent& agent, std::string_view base, std::string first_url, const HttpAuth& auth,
    std::size_t max_pages);

class BitbucketRestClient final : public ForgeClient {
 public:
  // `base` is the API root without trailing '/'.
  BitbucketRestClient(std::string base, std::shared_ptr<const HttpAgent> agent);

  // The state of a pipeline or step from "/state/name" and "/state/result/name".
  [[nodiscard]] static PipelineState pipeline_state(const nlohmann::json& value);
  // None without an "id" or a source branch.
  [[nodiscard]] static std::optional<PullRequest> pull_request_from_json(const nlohmann::json& value);
  // None without "build_number" or "/uuid". The web address is built from the coordinates as
  // given, which the commands have checked.
  [[nodiscard]] static std::optional<Pipeline> pipeline_from_json(const nlohmann::json& value,
                                                                  std::string_view workspace,
                                                                  std::string_view slug);
  // None unless "/uuid" is a braced account uuid.
  [[nodiscard]] static std::optional<Member> member_from_json(const nlohmann::json& user);

  // "base/repositories/<workspace>/<slug>", both encoded.
  [[nodiscard]] std::string repository_url(std::string_view workspace, std::string_view slug) const;

  ClientResult<std::string> fetch_account_name(const HttpAuth& auth) const override;
  // The repositories of every workspace of the user, newest change first. A workspace that
  // refuses (403) or is gone (404) is skipped.
  ClientResult<std::vector<HostedRepository>> list_repositories(
      const HttpAuth& auth, const std::optional<std::string>& organization) const override;
  ClientResult<std::vector<PullRequest>> list_pull_requests(const HttpAuth& auth, std::string_view workspace,
                                                            std::string_view slug) const override;
  ClientResult<std::vector<CommitStatus>> list_pull_request_statuses(const HttpAuth& auth,
                                                                     std::string_view workspace,
                                                                     std::string_view slug,
                                                                     std::uint64_t pull_request_id) const override;
  ClientResult<std::vector<Pipeline>> list_pipelines(const HttpAuth& auth, std::string_view workspace,
                                                     std::string_view slug) const override;
  ClientResult<Pipeline> fetch_pipeline(const HttpAuth& auth, std::string_view workspace, std::string_view slug,
                                        std::string_view pipeline_id) const override;
  // The first page only (100 steps).
  ClientResult<std::vector<PipelineStep>> list_pipeline_steps(const HttpAuth& auth, std::string_view workspace,
                                                              std::string_view slug,
                                                              std::string_view pipeline_id) const override;
  ClientResult<std::string> fetch_account_id(const HttpAuth& auth, std::string_view workspace) const override;
  ClientResult<std::vector<Member>> list_default_reviewers(const HttpAuth& auth, std::string_view workspace,
                                                           std::string_view slug) const override;
  // The workspace's members; the slug is not used.
  ClientResult<std::vector<Member>> list_members(const HttpAuth& auth, std::string_view workspace,
                                                 std::string_view slug) const override;
  // `draft` has no Bitbucket form and is not sent.
  ClientResult<PullRequest> open_pull_request(const HttpAuth& auth, std::string_view workspace,
                                              std::string_view slug,
                                              const NewPullRequestDto& request) const override;

 private:
  ClientResult<std::vector<nlohmann::json>> pages(std::string first_url, const HttpAuth& auth,
                                                  std::size_t max_pages) const;

  std::string base_;
  std::shared_ptr<const HttpAgent> agent_;
};

}  // namespace tarnbeck::atlassian
