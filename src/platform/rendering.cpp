/*
 * Decides whether a GPU draws here and, if not, sets the web engine's environment for software
 * painting. A render node in the device folder counts unless Mesa is told to use a software
 * rasteriser. The checks take the folder and an environment reader as parameters, so they can run
 * on inputs other than this machine's; choose_web_renderer applies them to the real ones and
 * changes the process.
 */
#include "platform/rendering.h"

#include <array>
#include <cstdlib>
#include <system_error>

namespace tarnbeck::platform {
namespace {

// Looks for names such as "renderD128". A missing or unreadable folder sets `error` and ends the
// loop, which counts as no GPU.
bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool is_one_of(const char* value, std::initializer_list<std::string_view> names) {
  if (value == nullptr) return false;
  for (std::string_view name : names) {
    if (name == value) return true;
  }
  return false;
}

// Mesa's own switches onto its software rasterisers.
bool software_gl_forced(const std::function<const char*(const char*)>& environment) {
  const char* always = environment("LIBGL_ALWAYS_SOFTWARE");
  // "1" forces software here; empty, "0" and "false" do not, and the driver names below still
  // decide.
  if (always != nullptr && *always != '\0' && !is_one_of(always, {"0", "false"})) return true;
  return is_one_of(environment("GALLIUM_DRIVER"), {"llvmpipe", "softpipe", "swr"}) ||
         is_one_of(environment("MESA_LOADER_DRIVER_OVERRIDE"), {"llvmpipe", "softpipe", "swrast"});
}

}  // namespace

bool gpu_renders(const std::filesystem::path& dri_folder,
                 const std::function<const char*(const char*)>& environment) {
  return has_render_node(dri_folder) && !software_gl_forced(environment);
}

bool gpu_renders() {
  return gpu_renders("/dev/dri", [](const char* name) { return std::getenv(name); });
}

std::vector<std::pair<std::string, std::string>> software_rendering_environment(
    bool gpu, const std::function<const char*(const char*)>& environment) {
  if (gpu) return {};
  std::vector<std::pair<std::string, std::string>> variables;
  for (auto [name, value] : {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                             std::pair{"WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode}}) {
    // A variable set to an empty text counts as set and is left alone.
    if (environment(name) == nullptr) variables.emplace_back(name, value);
  }
  return variables;
}

void choose_web_renderer() {
  auto environment = [](const char* name) -> const char* { return std::getenv(name); };
  for (const auto& [name, value] : software_rendering_environment(gpu_renders(), environment)) {
    ::setenv(name.c_str(), value.c_str(), 0);
  }
}

}  // namespace tarnbeck::platform
