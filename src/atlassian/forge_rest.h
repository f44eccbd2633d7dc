#pragma once
// Pieces that more than one REST forge client reads or sends the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/forge_client.h"
#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {

inline constexpr std::size_t kPageSize = 100;

// Pages by number: `url` followed by "?" (or "&" when it already has a query) and
// "per_page=100&page=<n>" for n = 1, 2, ... up to `max_pages`, stopping after a page of fewer
// than 100 items. A page's items are the answer array, or the array under `array_key` of the
// answer object; anything else counts as no items. The first failure ends it all.
[[nodiscard]] ClientResult<std::vector<nlohmann::json>> numbered_pages(
    const HttpAgent& agent, std::string_view url, const HttpAuth& auth, std::size_t max_pages,
    std::optional<std::string_view> array_key = std::nullopt);

// The array at a JSON pointer, or null.
[[nodiscard]] const nlohmann::json::array_t* array_at(const nlohmann::json& value, std::string_view pointer);

// service "réponse illisible du service", for a single record that cannot be read.
[[nodiscard]] ClientError unreadable_answer();

// 7 to 64 hexadecimal digits of either case: the only commit ids put into a request path.
[[nodiscard]] bool is_commit_sha(std::string_view text);

// Steps by ascending id, stably, those without an id last in their own order.
[[nodiscard]] std::vector<PipelineStep> steps_by_id(
    std::vector<std::pair<std::optional<std::uint64_t>, PipelineStep>> keyed);

// Marks the reviewer of exactly that name approved, or appends the approver as a new one.
void mark_approved(std::vector<Reviewer>& reviewers, const std::string& name);

}  // namespace tarnbeck::atlassian
