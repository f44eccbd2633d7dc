/*
 * Gathers numbered result pages into one JSON list and supplies small steps for turning such
 * answers into domain records. Requests go out only from numbered_pages, through get_json; the
 * other functions work without the network. No state is kept between calls, so they can be called
 * in any order.
 */
#include "atlassian/forge_rest.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "domain/text.h"

namespace tarnbeck::atlassian {

ClientResult<std::vector<nlohmann::json>> numbered_pages(const HttpAgent& agent, std::string_view url,
                                                         const HttpAuth& auth, std::size_t max_pages,
                                                         std::optional<std::string_view> array_key) {
  const char separator = url.find('?') == std::string_view::npos ? '?' : '&';
  std::vector<nlohmann::json> items;
  // Pages of 100, 100 and 40 items give 240 and stop at the third. Exactly 200 items cost a third,
  // empty request, unless max_pages is 2.
  for (std::size_t page = 1; page <= max_pages; ++page) {
    auto answer = get_json(agent,
                           std::string(url) + separator + "per_page=" + std::to_string(kPageSize) +
                               "&page=" + std::to_string(page),
                           auth);
    if (!answer) return std::unexpected(std::move(answer.error()));
    nlohmann::json* list = &*answer;
    if (array_key) {
      list = nullptr;
      if (answer->is_object()) {
        const auto found = answer->find(*array_key);
        if (found != answer->end()) list = &*found;
      }
    }
    std::size_t count = 0;
    if (list && list->is_array()) {
      // The list points into answer, which dies with this turn of the loop, so its elements are
      // moved out here.
      auto& elements = list->get_ref<nlohmann::json::array_t&>();
      count = elements.size();
      items.insert(items.end(), std::make_move_iterator(elements.begin()),
                   std::make_move_iterator(elements.end()));
    }
    // An answer of the wrong shape leaves count at 0 and so ends the paging without an error,
    // keeping what earlier pages gave.
    if (count < kPageSize) break;
  }
  return items;
}

const nlohmann::json::array_t* array_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = value_at(value, pointer);
  return found && found->is_array() ? &found->get_ref<const nlohmann::json::array_t&>() : nullptr;
}

ClientError unreadable_answer() { return {ClientError::service, std::string(kUnreadableAnswer)}; }

bool is_commit_sha(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::ranges::all_of(text, [](char c) { return domain::hex_digit_value(c) >= 0; });
}

std::vector<PipelineStep> steps_by_id(std::vector<std::pair<std::optional<std::uint64_t>, PipelineStep>> keyed) {
  const auto key = [](const auto& entry) {
    return entry.first.value_or(std::numeric_limits<std::uint64_t>::max());
  };
  // Ids none, 7, largest, 3 sort to 3, 7, none, largest here, because a missing id shares the
  // largest key and stood first. The partition then gives 3, 7, largest, none.
  std::ranges::stable_sort(keyed, {}, key);
  // An id of the largest value must not pass one that has none.
  std::ranges::stable_partition(keyed, [](const auto& entry) { return entry.first.has_value(); });
  std::vector<PipelineStep> steps;
  steps.reserve(keyed.size());
  for (auto& entry : keyed) steps.push_back(std::move(entry.second));
  return steps;
}

void mark_approved(std::vector<Reviewer>& reviewers, const std::string& name) {
  const auto found = std::ranges::find(reviewers, name, &Reviewer::name);
  if (found != reviewers.end()) {
    found->approved = true;
  } else {
    reviewers.push_back({.name = name, .approved = true});
  }
}

}  // namespace tarnbeck::atlassian
