#pragma once
// Whether a GPU renders on this display. Without one, the web view's accelerated compositing
// only adds a software GL pass to every frame, and painting without it scrolls faster.

#include <filesystem>
#include <functional>
#include <string_view>

namespace tarnbeck::platform {

// `environment` answers a variable's value, or null when it is not set.
bool gpu_renders(const std::filesystem::path& dri_folder,
                 const std::function<const char*(const char*)>& environment);

// This machine: /dev/dri and the process environment.
bool gpu_renders();

}  // namespace tarnbeck::platform
