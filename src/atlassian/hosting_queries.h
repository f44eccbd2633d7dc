#pragma once
// The rules by which the query commands combine what the clients answer: the build of each pull
// request, the run that belongs to one pull request, the overall state of a set of builds, the
// order of members, and the paging of the Jira project list.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/domain.h"
#include "atlassian/forge_client.h"
#include "atlassian/jira_rest.h"

namespace tarnbeck::atlassian {

inline constexpr std::size_t kRecentPipelines = 20;
inline constexpr std::size_t kJiraProjectPages = 20;
inline constexpr std::size_t kJiraProjectPageSize = 100;

// None for no state; else failed over inProgress (pending counting as inProgress) over stopped
// over successful.
[[nodiscard]] std::optional<PipelineState> overall_build_state(std::span<const PipelineState> states);

// Each pull request's `build` is the state of the first run listed on its source branch (the
// clients list the newest first); branches match exactly, and runs without one are skipped.
void attach_branch_builds(std::vector<PullRequest>& pull_requests, const std::vector<Pipeline>& runs);

// The run of a pull request. When some status's address names a run number, the first run (in
// list order) whose build number or id that number is; none if no run matches. Otherwise the
// first run on `branch`.
[[nodiscard]] const Pipeline* pull_request_run(const std::vector<CommitStatus>& statuses,
                                               const std::vector<Pipeline>& runs, std::string_view branch);

// What `pull_request_builds` answers.
struct PullRequestBuilds {
  std::vector<CommitStatus> statuses;
  std::optional<Pipeline> pipeline;  // with its steps
  std::optional<PipelineState> overall;
};

// {statuses, pipeline, overall}
void to_json(nlohmann::ordered_json& out, const PullRequestBuilds& builds);

// The states the overall state is made of: the statuses' when there is one, else the run's.
[[nodiscard]] std::optional<PipelineState> pull_request_overall(const std::vector<CommitStatus>& statuses,
                                                                const std::optional<Pipeline>& run);

// A run id that may go into a request path: Bitbucket's braced uuid, elsewhere 1 to 20 digits
// not starting with "0".
[[nodiscard]] bool is_run_id(Forge forge, std::string_view id);

// Every member but the connected account (ids compared byte for byte).
void remove_member(std::vector<Member>& members, std::string_view account_id);

// Stably by the Unicode lower case of the name, compared by code point (no collation), then
// without an entry whose id is that of the entry kept just before it.
void order_members(std::vector<Member>& members);

// The project keys the connection can see, page by page of 100, in the pages' order and
// without removing duplicates; at most 20 requests. The first failure drops everything.
[[nodiscard]] ClientResult<std::vector<std::string>> jira_project_keys(const JiraRestClient& client,
                                                                      const JiraConnection& connection);

}  // namespace tarnbeck::atlassian
