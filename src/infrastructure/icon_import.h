#pragma once
// Copying a chosen image into the icon folder: SVG byte for byte, every other image decoded,
// fitted within 128 × 128 and stored as PNG, under its content-addressed name. The decoders
// (infrastructure/raster_codec) are loaded on the first raster import.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/workspace.h"

namespace tarnbeck::infra {

inline constexpr std::uint64_t kIconSourceLimit = 20'971'520;
inline constexpr std::size_t kSvgIconLimit = 524'288;

// The raster content fitted and encoded as PNG: unsupported for an unknown or undecodable
// format, tooLarge past the decoder's limits, io for an encoder failure or decoders that cannot
// be loaded.
[[nodiscard]] std::expected<std::string, domain::IconError> raster_icon_png(std::string_view content);

// Reads `source` (following links), stores its icon in `icon_folder` unless a file of that name
// is already there, and answers the stored icon. Missing or unreadable sources are io failures
// with the system's text.
[[nodiscard]] std::expected<domain::ImageIcon, domain::IconError> import_icon(
    const std::filesystem::path& icon_folder, const std::filesystem::path& source);

// True when ImageMagick would decode `coder` ("BMP", "PS", ...) for us.
[[nodiscard]] bool image_coder_allowed(const std::string& coder);

}  // namespace tarnbeck::infra
