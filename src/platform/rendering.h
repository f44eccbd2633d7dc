#pragma once
// Whether a GPU renders on this display. Without one, the web view's accelerated compositing
// only adds a software GL pass to every frame, and painting without it scrolls faster.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::platform {

// `environment` answers a variable's value, or null when it is not set.
bool gpu_renders(const std::filesystem::path& dri_folder,
                 const std::function<const char*(const char*)>& environment);

// This machine: /dev/dri and the process environment.
bool gpu_renders();

// A render node path that names no device.
inline constexpr const char* kNoRenderNode = "/dev/dri/none";

// The variables the web engine is started with where no GPU renders, for frames that are
// painted in shared memory all the same: without its DMA-BUF renderer, which probes software GL
// before the first page can load, and told there is no render node, which it would otherwise
// look for by opening software GL (44 MB of it resident) in the window's process. A value the
// user set is kept.
std::vector<std::pair<std::string, std::string>> software_rendering_environment(
    bool gpu, const std::function<const char*(const char*)>& environment);

// Sets them in this process; called before any thread starts, so that nothing reads the
// environment meanwhile.
void choose_web_renderer();

}  // namespace tarnbeck::platform
