#pragma once
// The raster decoders behind imported icons, built as a module of their own and loaded on the
// first import: libvips and ImageMagick bring 27 libraries of their own that no start needs.
//
// Raster decoding accepts PNG, JPEG, GIF and WebP through libvips, with its untrusted loaders
// blocked and each format's loader called by name, and BMP and ICO through ImageMagick, whose
// policy allows those two coders and nothing else. Nothing else is ever handed to a decoder.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/workspace.h"

namespace tarnbeck::infra {

inline constexpr std::uint32_t kIconDecodeSideLimit = 8192;
inline constexpr std::uint64_t kIconDecodeMemoryLimit = 536'870'912;

namespace icon_errors {
inline domain::IconError unsupported() { return {domain::IconError::unsupported, {}}; }
inline domain::IconError too_large() { return {domain::IconError::tooLarge, {}}; }
inline domain::IconError io(std::string text) { return {domain::IconError::io, std::move(text)}; }
}  // namespace icon_errors

// The module's two entries; `fit` answers the size a decoded picture is stored at.
struct RasterCodec {
  using FitSize = domain::IconSize (*)(std::uint32_t width, std::uint32_t height);
  // The content decoded, fitted and encoded as PNG: unsupported for an unknown or undecodable
  // format, tooLarge past the decoder's limits, io for an encoder failure.
  std::expected<std::string, domain::IconError> (*icon_png)(std::string_view content, FitSize fit);
  // True when ImageMagick would decode `coder` ("BMP", "PS", ...).
  bool (*coder_allowed)(const char* coder);
};

// The name of the module's one exported function, returning its table.
inline constexpr const char* kRasterCodecEntry = "tarnbeck_raster_codec";
using RasterCodecEntry = const RasterCodec* (*)();

}  // namespace tarnbeck::infra
