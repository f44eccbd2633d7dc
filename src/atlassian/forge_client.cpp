/*
 * Turns the hosting records into the JSON handed to the interface, and orders repositories by
 * their last change. The record converters start from a fresh object and assign members one by
 * one; since `ordered_json` keeps insertion order, the order of those lines is the order of the
 * output. Absent optionals pass through `or_null`, while nested states, reviewers and steps are
 * converted by the overloads for their own types.
 */
#include "atlassian/forge_client.h"

#include <algorithm>
#include <array>

namespace tarnbeck::atlassian {
namespace {

// Indexed by the value of `PipelineState`, so both lists must keep the same order.
constexpr std::array<std::string_view, 5> kStateTexts{"pending", "inProgress", "successful", "failed",
                                                      "stopped"};

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // Writes an explicit null so that the key stays present. A contained value is converted by its
  // own type's rule, so an optional state becomes its text.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::string_view pipeline_state_text(PipelineState state) {
  return kStateTexts[static_cast<std::size_t>(state)];
}

void sort_by_updated(std::vector<HostedRepository>& repositories) {
  std::ranges::stable_sort(repositories, [](const HostedRepository& a, const HostedRepository& b) {
    // Two undated entries compare equal in both directions, which a valid ordering needs and which
    // lets the stable sort keep their order. Dates 10, none, 30 come out as 30, 10, none. Past
    // this line both dates exist and can be dereferenced.
    if (!a.updated_at || !b.updated_at) return a.updated_at.has_value() && !b.updated_at.has_value();
    return *a.updated_at > *b.updated_at;
  });
}

// Without this overload the library would write the enumerator as a number.
void to_json(nlohmann::ordered_json& out, PipelineState state) { out = pipeline_state_text(state); }

void to_json(nlohmann::ordered_json& out, const HostedRepository& repository) {
  out = nlohmann::ordered_json::object();
  out["workspace"] = repository.workspace;
  out["slug"] = repository.slug;
  out["name"] = repository.name;
  out["project"] = or_null(repository.project);
  out["updatedAt"] = or_null(repository.updated_at);
  out["httpsUrl"] = or_null(repository.https_url);
  out["sshUrl"] = or_null(repository.ssh_url);
  out["private"] = repository.is_private;
}

void to_json(nlohmann::ordered_json& out, const Reviewer& reviewer) {
  out = nlohmann::ordered_json::object();
  out["name"] = reviewer.name;
  out["approved"] = reviewer.approved;
}

void to_json(nlohmann::ordered_json& out, const PullRequest& pull_request) {
  out = nlohmann::ordered_json::object();
  out["id"] = pull_request.id;
  out["title"] = pull_request.title;
  out["sourceBranch"] = pull_request.source_branch;
  out["destinationBranch"] = pull_request.destination_branch;
  out["author"] = pull_request.author;
  out["createdAt"] = or_null(pull_request.created_at);
  out["url"] = pull_request.url;
  // The list is converted reviewer by reviewer; an empty one becomes an empty array, not null.
  out["reviewers"] = pull_request.reviewers;
  out["build"] = or_null(pull_request.build);
}

void to_json(nlohmann::ordered_json& out, const CommitStatus& status) {
  out = nlohmann::ordered_json::object();
  out["key"] = status.key;
  out["name"] = status.name;
  out["state"] = status.state;
  out["description"] = or_null(status.description);
  out["url"] = or_null(status.url);
  out["updatedAt"] = or_null(status.updated_at);
}

void to_json(nlohmann::ordered_json& out, const PipelineStep& step) {
  out = nlohmann::ordered_json::object();
  out["name"] = step.name;
  out["state"] = step.state;
  out["durationSeconds"] = or_null(step.duration_seconds);
}

void to_json(nlohmann::ordered_json& out, const Pipeline& pipeline) {
  out = nlohmann::ordered_json::object();
  out["id"] = pipeline.id;
  out["buildNumber"] = pipeline.build_number;
  out["name"] = or_null(pipeline.name);
  out["displayNumber"] = or_null(pipeline.display_number);
  out["pullRequest"] = or_null(pipeline.pull_request);
  out["state"] = pipeline.state;
  out["branch"] = or_null(pipeline.branch);
  out["createdAt"] = or_null(pipeline.created_at);
  out["durationSeconds"] = or_null(pipeline.duration_seconds);
  out["url"] = pipeline.url;
  // Written as an empty array until the steps have been filled in.
  out["steps"] = pipeline.steps;
}

void to_json(nlohmann::ordered_json& out, const Member& member) {
  out = nlohmann::ordered_json::object();
  out["id"] = member.id;
  out["name"] = member.name;
}

}  // namespace tarnbeck::atlassian
