#pragma once
#include <string_view>

namespace tarnbeck::app {

inline constexpr std::string_view kApplicationIdentifier = "com.halvorne.tarnbeck";
inline constexpr std::string_view kApplicationName = "Tarnbeck";

std::string_view application_version();
// Build settings, empty unless the build names them: where the release manifest lives and the
// minisign public key that every package must be signed with.
std::string_view update_manifest_url();
std::string_view updater_public_key();

}  // namespace tarnbeck::app
