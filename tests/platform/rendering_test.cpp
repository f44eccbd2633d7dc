/*
 * Checks when GPU rendering is chosen and which variables are handed out when it is not. The first
 * test gives gpu_renders temporary folders and a lambda in place of getenv, so the machine's own
 * devices and settings do not decide the result. The second passes the GPU answer straight to
 * software_rendering_environment and compares the returned pairs, order included.
 */
#include "platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace tarnbeck::platform {
namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp writes the final name over the X characters, so it needs a mutable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "dri-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  void add(const std::string& name) const { std::ofstream(path / name).put('\n'); }
};

TEST(GpuRendering, NeedsARenderNodeAndNoForcedSoftwareGl) {
  Folder cards_only;
  cards_only.add("card0");
  Folder with_node;
  with_node.add("card0");
  with_node.add("renderD128");

  struct Case {
    const Folder* folder;
    std::map<std::string, std::string> environment;
    bool renders;
  };
  const Case cases[] = {
      {&with_node, {}, true},
      {&cards_only, {}, false},
      {&with_node, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false},
      {&with_node, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
      {&with_node, {{"LIBGL_ALWAYS_SOFTWARE", ""}}, true},
      {&with_node, {{"GALLIUM_DRIVER", "llvmpipe"}}, false},
      {&with_node, {{"GALLIUM_DRIVER", "iris"}}, true},
      {&with_node, {{"MESA_LOADER_DRIVER_OVERRIDE", "swrast"}}, false},
  };
  for (const Case& c : cases) {
    // Null for a name the case does not set, as getenv gives, which keeps unset apart from set but
    // empty.
    auto environment = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(gpu_renders(c.folder->path, environment), c.renders)
        << c.folder->path << " " << (c.environment.empty() ? "" : c.environment.begin()->first);
  }
  Folder missing;
  std::filesystem::remove_all(missing.path);
  EXPECT_FALSE(gpu_renders(missing.path, [](const char*) -> const char* { return nullptr; }));
}

TEST(GpuRendering, WithoutAGpuTheEngineLooksForNoGlDevice) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  auto unset = [](const char*) -> const char* { return nullptr; };
  // A variable the user has set is left out of the result, even though its "0" differs from the
  // "1" that would be given.
  auto user_set = [](const char* name) -> const char* {
    return std::string_view(name) == "WEBKIT_DISABLE_DMABUF_RENDERER" ? "0" : nullptr;
  };
  EXPECT_EQ(software_rendering_environment(false, unset),
            (Variables{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode}}));
  EXPECT_EQ(software_rendering_environment(true, unset), Variables{});
  EXPECT_EQ(software_rendering_environment(false, user_set),
            (Variables{{"WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode}}));
  // The path can only stand for an absent device while nothing exists there.
  EXPECT_FALSE(std::filesystem::exists(kNoRenderNode));
}

}  // namespace
}  // namespace tarnbeck::platform
