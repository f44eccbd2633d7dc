#pragma once
#include <string_view>

namespace tarnbeck::app {

inline constexpr std::string_view kApplicationIdentifier = "com.halvorne.tarnbeck";
inline constexpr std::string_view kApplicationName = "Tarnbeck";

std::string_view application_version();

}  // namespace tarnbeck::app
