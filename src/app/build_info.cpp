#include "app/build_info.h"

namespace tarnbeck::app {

std::string_view application_version() { return TARNBECK_VERSION; }

}  // namespace tarnbeck::app
