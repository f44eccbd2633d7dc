#pragma once
// The interface's files, compressed with Brotli at build time (generated source).

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnbeck::platform {

struct EmbeddedAsset {
  std::string_view path;  // "index.html", "assets/index-1a2b.js", "splash/splash.js"...
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace tarnbeck::platform
