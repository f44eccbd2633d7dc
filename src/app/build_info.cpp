/*
 * Returns the version, manifest address and updater key that macros fix at compile time.
 */
#include "app/build_info.h"

namespace tarnbeck::app {

std::string_view application_version() { return TARNBECK_VERSION; }
std::string_view update_manifest_url() { return TARNBECK_UPDATE_MANIFEST_URL; }
std::string_view updater_public_key() { return TARNBECK_UPDATER_PUBLIC_KEY; }

}  // namespace tarnbeck::app
