#pragma once
// Serves the embedded interface files from memory.

#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::platform {

struct ServedAsset {
  std::string body;
  std::string_view mime_type;
};

// The policy sent with every page: the app's own files, inline styles, data images and fonts,
// and IPC only.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src ipc: app://localhost";

std::string_view mime_type_for(std::string_view path);

// The decompressed file at `path` ("index.html", "assets/x.js"); none when it is not embedded
// or its data is damaged.
std::optional<ServedAsset> find_asset(std::string_view path);

}  // namespace tarnbeck::platform
