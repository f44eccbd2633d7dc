/*
 * Finds an embedded file by its exact path, expands its Brotli data into a string and pairs it
 * with a MIME type chosen from the path's ending.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <utility>

#include "platform/embedded_assets.h"

namespace tarnbeck::platform {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The comparison is case-sensitive. No ending in the table is the tail of another ("x.mjs" does
  // not end with ".js"), so the order of entries does not matter.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> find_asset(std::string_view path) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path != path) continue;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    size_t available_in = asset.size;
    const uint8_t* next_in = asset.data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<uint8_t, 65536> chunk{};
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      size_t available_out = chunk.size();
      uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      // The decoder lowers `available_out` by what it wrote: with 65000 left of 65536, 536 bytes
      // are appended.
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated data ends the loop asking for more input and corrupt data ends it with an error;
    // both give none, so a partial body is not served.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return ServedAsset{std::move(out), mime_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace tarnbeck::platform
