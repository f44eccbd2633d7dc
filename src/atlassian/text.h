#pragma once
// Text helpers of the hosting layer: settings and addresses arrive as raw bytes (environment,
// deep links) and are checked before they reach a request or a JSON body.

#include <string>
#include <string_view>

namespace tarnbeck::atlassian {

bool is_valid_utf8(std::string_view text);

// Without Unicode White_Space at both ends; `text` is expected to be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Without every trailing '/'.
std::string without_trailing_slashes(std::string_view text);

}  // namespace tarnbeck::atlassian
