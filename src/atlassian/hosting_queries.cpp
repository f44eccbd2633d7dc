/*
 * Works on statuses, runs and members that are already in memory; only the Jira project search
 * sends requests of its own. The builds of a pull request have two sources, commit statuses and
 * pipeline runs: pull_request_run picks a run by the numbers the statuses name, and
 * pull_request_overall reduces the statuses, or failing them the run, through overall_build_state.
 * Where several runs match, the first in the list wins, so the order of `runs` is part of the
 * input and must survive up to these calls.
 */
#include "atlassian/hosting_queries.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_map>

#include "atlassian/forge_rest.h"
#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {
namespace {

bool any_of(std::span<const PipelineState> states, PipelineState wanted) {
  return std::ranges::find(states, wanted) != states.end();
}

// The run number a status's address names, written as a run id would be.
std::vector<std::uint64_t> status_run_numbers(const std::vector<CommitStatus>& statuses) {
  // Statuses that name no number are left out. Duplicates stay, which changes nothing as the
  // numbers are only searched.
  std::vector<std::uint64_t> numbers;
  for (const CommitStatus& status : statuses) {
    if (auto number = run_number_from_url(status)) numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace

std::optional<PipelineState> overall_build_state(std::span<const PipelineState> states) {
  if (states.empty()) return std::nullopt;
  if (any_of(states, PipelineState::failed)) return PipelineState::failed;
  // The order of the tests is the ranking: successful, stopped and pending together give
  // inProgress, because this test comes before the one for stopped.
  if (any_of(states, PipelineState::inProgress) || any_of(states, PipelineState::pending)) {
    return PipelineState::inProgress;
  }
  if (any_of(states, PipelineState::stopped)) return PipelineState::stopped;
  // Reached by whatever the tests above do not name, so a state added to PipelineState counts as
  // successful until it gets a test of its own.
  return PipelineState::successful;
}

void attach_branch_builds(std::vector<PullRequest>& pull_requests, const std::vector<Pipeline>& runs) {
  // The keys are views of the branch names held by `runs`, so the map must not outlive that list.
  std::unordered_map<std::string_view, PipelineState> newest;
  for (const Pipeline& run : runs) {
    // try_emplace leaves an existing entry alone: for main failed followed by main successful,
    // main stays failed.
    if (run.branch) newest.try_emplace(*run.branch, run.state);
  }
  for (PullRequest& pull_request : pull_requests) {
    // Without a run on its branch a pull request keeps the `build` it came with.
    if (auto found = newest.find(pull_request.source_branch); found != newest.end()) {
      pull_request.build = found->second;
    }
  }
}

// The result points into `runs` and is valid only while that vector lives unchanged.
const Pipeline* pull_request_run(const std::vector<CommitStatus>& statuses, const std::vector<Pipeline>& runs,
                                 std::string_view branch) {
  const std::vector<std::uint64_t> numbers = status_run_numbers(statuses);
  if (!numbers.empty()) {
    // Runs form the outer loop so that their order decides, not that of the statuses: numbers 7, 9
    // with runs 9, 7 give run 9.
    for (const Pipeline& run : runs) {
      for (const std::uint64_t number : numbers) {
        // Ids are text, so the number is also compared in decimal form: 42 matches the id "42" but
        // not "042".
        if (number == run.build_number || std::to_string(number) == run.id) return &run;
      }
    }
    // No fallback to the branch here: its first run could be another one than the statuses name.
    return nullptr;
  }
  for (const Pipeline& run : runs) {
    // A run without a branch equals no text, not even an empty `branch`.
    if (run.branch == branch) return &run;
  }
  return nullptr;
}

void to_json(nlohmann::ordered_json& out, const PullRequestBuilds& builds) {
  out = nlohmann::ordered_json::object();
  out["statuses"] = builds.statuses;
  // Absent values are written as null, so the three keys are present in each answer.
  out["pipeline"] = builds.pipeline ? nlohmann::ordered_json(*builds.pipeline) : nlohmann::ordered_json(nullptr);
  out["overall"] = builds.overall ? nlohmann::ordered_json(*builds.overall) : nlohmann::ordered_json(nullptr);
}

std::optional<PipelineState> pull_request_overall(const std::vector<CommitStatus>& statuses,
                                                  const std::optional<Pipeline>& run) {
  std::vector<PipelineState> states;
  for (const CommitStatus& status : statuses) states.push_back(status.state);
  // The run counts only when there are no statuses: one successful status beside a failed run
  // gives successful.
  if (states.empty() && run) states.push_back(run->state);
  return overall_build_state(states);
}

bool is_run_id(Forge forge, std::string_view id) {
  if (forge == Forge::bitbucket) return check_bitbucket_uuid(id);
  // The empty test must come first, as front() needs a character. Twenty digits is the length of
  // the largest 64-bit number, but only the length is limited, not the value.
  return !id.empty() && id.size() <= 20 && id.front() != '0' &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

void remove_member(std::vector<Member>& members, std::string_view account_id) {
  std::erase_if(members, [&](const Member& member) { return member.id == account_id; });
}

void order_members(std::vector<Member>& members) {
  if (members.size() >= 2) {
    // Each key is computed once and travels with its member, instead of lower-casing both names at
    // every comparison.
    struct Keyed {
      icu::UnicodeString key;
      Member member;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (Member& member : members) {
      icu::UnicodeString key = icu::UnicodeString::fromUTF8(member.name);
      // The root locale keeps the order independent of the system's language. The key is made
      // before the member is moved away in the next step.
      key.toLower(icu::Locale::getRoot());
      keyed.push_back({std::move(key), std::move(member)});
    }
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
      // By code point, "Émile" comes after "zoe", since é is U+00E9 and z is U+007A.
      return a.key.compareCodePointOrder(b.key) < 0;
    });
    members.clear();
    for (Keyed& entry : keyed) members.push_back(std::move(entry.member));
  }
  // Only neighbours: the same person under names that sort apart stays twice.
  auto last = std::ranges::unique(members, [](const Member& a, const Member& b) { return a.id == b.id; });
  members.erase(last.begin(), last.end());
}

ClientResult<std::vector<std::string>> jira_project_keys(const JiraRestClient& client,
                                                         const JiraConnection& connection) {
  const std::string base = jira_api_url(client, connection) + "/rest/api/3/project/search?startAt=";
  std::vector<std::string> keys;
  // A site may answer fewer than asked for: the next page starts after the values received.
  std::size_t start = 0;
  // The limit allows 20 times 100, so 2000 projects; reaching it is no error and returns the keys
  // gathered so far.
  for (std::size_t page = 0; page < kJiraProjectPages; ++page) {
    auto answer = get_json(client.agent(), base + std::to_string(start) + "&maxResults=" +
                                               std::to_string(kJiraProjectPageSize),
                           connection.auth);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An answer of another shape, or one without values, ends the list as a success with the keys
    // collected before it.
    if (!answer->is_object()) break;
    const auto* values = array_at(*answer, "/values");
    if (values == nullptr || values->empty()) break;
    // Counts the values received, not the keys kept: 50 values of which 2 lack a key move the
    // start by 50 and add 48 keys.
    start += values->size();
    for (const nlohmann::json& project : *values) {
      if (auto key = text_at(project, "/key")) keys.push_back(std::move(*key));
    }
    // Another page is requested only if isLast reads as false; any other reading ends the loop.
    if (flag_at(*answer, "/isLast") != false) break;
  }
  return keys;
}

}  // namespace tarnbeck::atlassian
