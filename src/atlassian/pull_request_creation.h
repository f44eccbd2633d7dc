#pragma once
// Opening a pull request: every field of the request is checked before the service's client is
// built, so a refused request sends nothing, and the client is then called once.

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atlassian/domain.h"
#include "atlassian/forge_client.h"
#include "atlassian/hosting_service.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

inline constexpr std::size_t kMaxPullRequestTitle = 255;         // characters, after trimming
inline constexpr std::size_t kMaxPullRequestDescription = 32768;  // bytes, as received
inline constexpr std::size_t kMaxPullRequestReviewers = 50;

// Reads {title, description, sourceBranch, destinationBranch, reviewers, closeSourceBranch,
// draft}: all but `draft` (false when absent) are required with their JSON types; other members
// are ignored. Throws nlohmann::json::exception on a missing member or a wrong type.
void from_json(const nlohmann::json& value, NewPullRequestDto& request);

// A reviewer id in the form `forge` gives its accounts: Bitbucket's braced uuid, GitLab's
// number, a GitHub login or an Azure DevOps identity GUID.
[[nodiscard]] bool is_reviewer_id(Forge forge, std::string_view id);

// The request as the client receives it when every field passes, or invalidReference.
[[nodiscard]] std::expected<NewPullRequestDto, domain::ErrorKind> check_new_pull_request(
    Forge forge, std::string_view workspace, std::string_view slug, const NewPullRequestDto& request);

// The created pull request; the checks' refusal, the selection's failure or the client's mapped
// failure otherwise. Never retried: a second attempt could open a second pull request.
[[nodiscard]] std::expected<PullRequest, domain::ErrorKind> create_pull_request_request(
    HostingService& service, Forge forge, std::string_view workspace, std::string_view slug,
    const NewPullRequestDto& request);

}  // namespace tarnbeck::atlassian
