/*
 * Turns the bytes of an imported picture into a PNG of the size the caller's fit function asks
 * for. The leading bytes choose the loader, an icon file is first reduced to one entry, and the
 * libvips and ImageMagick paths both end in a VipsImage, so fitting and encoding are shared.
 * libvips images are lazy, so the caller's bytes must stay in place until the fitted picture has
 * been copied to memory. Both table functions set the libraries up first, since limits and policy
 * must be in force before they are used.
 */
#include "infrastructure/raster_codec/raster_codec.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Last: ImageMagick's headers pull <assert.h> into their own namespace, which would hide the
// global assertion from every header included after them.
#include <Magick++.h>
#include <magick/policy.h>
#include <vips/vips.h>

namespace tarnbeck::infra {
namespace {

using domain::IconError;
using icon_errors::io;
using icon_errors::too_large;
using icon_errors::unsupported;

// Coder rules are read in order and the last that matches wins: deny all, then allow two.
constexpr const char* kMagickPolicy = R"(<policymap>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="filter" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{BMP,BMP2,BMP3,ICO,ICON}"/>
  <policy domain="resource" name="width" value="8192"/>
  <policy domain="resource" name="height" value="8192"/>
  <policy domain="resource" name="memory" value="512MiB"/>
  <policy domain="resource" name="map" value="512MiB"/>
  <policy domain="resource" name="disk" value="0"/>
</policymap>)";

void initialise_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("tarnbeck");
    // Works on the operation classes already registered, so it has to follow vips_init.
    vips_block_untrusted_set(TRUE);
    // Buffers of one import are never asked for again; caching them only holds memory.
    vips_cache_set_max(0);
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::SetMagickSecurityPolicy(kMagickPolicy, exception);
    MagickCore::DestroyExceptionInfo(exception);
    // The same bounds as within_decode_limits, enforced inside ImageMagick while it decodes;
    // passing one throws ErrorResourceLimit, which load_with_magick reports as too_large. Disk at
    // 0 keeps pixels from spilling into a file.
    Magick::ResourceLimits::width(kIconDecodeSideLimit);
    Magick::ResourceLimits::height(kIconDecodeSideLimit);
    Magick::ResourceLimits::memory(kIconDecodeMemoryLimit);
    Magick::ResourceLimits::map(kIconDecodeMemoryLimit);
    Magick::ResourceLimits::disk(0);
  });
}

enum class Raster { png, jpeg, gif, webp, bmp, ico };

std::optional<Raster> detect_raster(std::string_view content) {
  const auto starts = [content](std::string_view magic) { return content.starts_with(magic); };
  if (starts("\x89PNG\r\n\x1a\n")) return Raster::png;
  if (starts("\xff\xd8\xff")) return Raster::jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Raster::gif;
  // Bytes 4 to 7 hold the RIFF length and vary, so they are skipped. The size test comes first
  // because substr throws when it starts past the end.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") return Raster::webp;
  if (starts("BM")) return Raster::bmp;
  // The explicit length keeps the zero bytes: a plain literal would end at the first one and give
  // an empty prefix, which matches any content.
  if (starts(std::string_view("\0\0\1\0", 4))) return Raster::ico;
  return std::nullopt;
}

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

// The decoded pixels a raster needs, from the header alone.
bool within_decode_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // Sides are tested first, which keeps the 64-bit product small. 8192 x 8192 at 4 bytes is
  // 268,435,456 and passes; at 8 bytes it is exactly the limit and still passes; at 16 it is
  // refused.
  return width <= kIconDecodeSideLimit && height <= kIconDecodeSideLimit &&
         width * height * bytes_per_pixel <= kIconDecodeMemoryLimit;
}

// Opens the picture without decoding all its pixels: the result still reads from `content`, which
// must outlive it. A format without a case here leaves `failed` at -1 and ends as unsupported.
std::expected<ImagePtr, IconError> load_with_vips(Raster format, std::string_view content) {
  void* data = const_cast<char*>(content.data());
  VipsImage* out = nullptr;
  int failed = -1;
  switch (format) {
    case Raster::png: failed = vips_pngload_buffer(data, content.size(), &out, nullptr); break;
    case Raster::jpeg: failed = vips_jpegload_buffer(data, content.size(), &out, nullptr); break;
    case Raster::gif: failed = vips_gifload_buffer(data, content.size(), &out, nullptr); break;
    case Raster::webp: failed = vips_webpload_buffer(data, content.size(), &out, nullptr); break;
    default: break;
  }
  if (failed != 0 || out == nullptr) {
    vips_error_clear();
    return std::unexpected(unsupported());
  }
  // Owned before the size check, so a refused picture is released too. For 16-bit RGBA, the pixel
  // size below is 4 bands x 2 bytes = 8.
  ImagePtr image(out);
  const std::uint64_t pixel_bytes =
      std::uint64_t(vips_image_get_bands(out)) * vips_format_sizeof(vips_image_get_format(out));
  if (!within_decode_limits(vips_image_get_width(out), vips_image_get_height(out), pixel_bytes)) {
    return std::unexpected(too_large());
  }
  return image;
}

std::expected<ImagePtr, IconError> load_with_magick(Raster format, std::string_view content) {
  try {
    const Magick::Blob blob(content.data(), content.size());
    Magick::Image image;
    // Keeps ImageMagick warnings from being thrown, which the handler below would turn into a
    // refusal.
    image.quiet(true);
    image.magick(format == Raster::bmp ? "BMP" : "ICO");
    // Reads the dimensions without the pixels, so an oversized picture is refused before the
    // costly read. They are checked again after the read, because the buffer is sized from the
    // final values.
    image.ping(blob);
    if (!within_decode_limits(image.columns(), image.rows(), 4)) return std::unexpected(too_large());
    image.magick(format == Raster::bmp ? "BMP" : "ICO");
    image.read(blob);
    const std::size_t width = image.columns();
    const std::size_t height = image.rows();
    if (width == 0 || height == 0) return std::unexpected(unsupported());
    if (!within_decode_limits(width, height, 4)) return std::unexpected(too_large());
    std::vector<unsigned char> pixels(width * height * 4);
    image.write(0, 0, width, height, "RGBA", Magick::CharPixel, pixels.data());
    // The copy lets `pixels` and the Magick image go at return; unlike a libvips loader's result,
    // this image does not depend on `content`.
    VipsImage* out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), int(width),
                                                     int(height), 4, VIPS_FORMAT_UCHAR);
    if (out == nullptr) {
      vips_error_clear();
      return std::unexpected(unsupported());
    }
    out->Type = VIPS_INTERPRETATION_sRGB;
    return ImagePtr(out);
  } catch (const Magick::ErrorResourceLimit&) {
    // This handler must stay first: the resource error derives from Exception and would otherwise
    // be reported as unsupported.
    return std::unexpected(too_large());
  } catch (const Magick::Exception&) {
    return std::unexpected(unsupported());
  }
}

// Builds a little-endian number from its last byte down: 16 00 00 00 in hexadecimal gives 22.
// Bounds are not checked, so callers must have verified the range; the unsigned cast stops bytes
// above 127 from sign-extending.
std::uint32_t read_le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The largest picture of an icon file (the deepest colours among equals). A picture stored as a
// PNG stream goes to the PNG loader, as Windows writes its 256-pixel entries; a bitmap picture
// goes to ImageMagick alone in a file of its own, so that no other entry is ever decoded.
std::expected<ImagePtr, IconError> load_ico(std::string_view content) {
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kEntry = 16;
  if (content.size() < kHeader) return std::unexpected(unsupported());
  const std::size_t count = read_le(content, 4, 2);
  // Two entries need 6 + 2 x 16 = 38 bytes. Past this test, every table read in the loop is in
  // range.
  if (count == 0 || content.size() < kHeader + count * kEntry) return std::unexpected(unsupported());
  std::optional<std::size_t> best;
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + i * kEntry;
    const std::uint64_t size = read_le(content, at + 8, 4);
    const std::uint64_t offset = read_le(content, at + 12, 4);
    // The sum is 64-bit and cannot wrap. One bad entry refuses the whole file, even if another
    // would have been chosen.
    if (size == 0 || offset + size > content.size()) return std::unexpected(unsupported());
    // A side of 0 stands for 256.
    const auto side = [&](std::size_t byte) -> std::uint64_t {
      const auto value = static_cast<unsigned char>(content[byte]);
      return value == 0 ? 256 : value;
    };
    const std::uint64_t width = side(at);
    const std::uint64_t height = side(at + 1);
    // The area sits above the 16 bits of colour depth, so depth only breaks ties: 48x48 at 8 bits
    // ranks 2304 x 65536 + 8, ahead of 32x32 at 32 bits with 1024 x 65536 + 32. On a full tie the
    // earlier entry stays.
    const std::uint64_t rank = (width * height << 16) | read_le(content, at + 6, 2);
    if (!best || rank > best_rank) {
      best = at;
      best_rank = rank;
    }
  }
  const std::string_view picture =
      content.substr(read_le(content, *best + 12, 4), read_le(content, *best + 8, 4));
  if (picture.starts_with("\x89PNG\r\n\x1a\n")) return load_with_vips(Raster::png, picture);
  std::string single(content.substr(0, 4));
  single += std::string_view("\1\0", 2);
  // Copies the entry except its last 4 bytes, the offset. The loop below writes a new one, 6 + 16
  // = 22, lowest byte first, because the picture now follows a single entry.
  single += content.substr(*best, 12);
  for (int shift = 0; shift < 32; shift += 8) single += char(((kHeader + kEntry) >> shift) & 0xFF);
  single += picture;
  return load_with_magick(Raster::ico, single);
}

std::expected<ImagePtr, IconError> fit(ImagePtr image, RasterCodec::FitSize fitted_size) {
  const auto width = std::uint32_t(vips_image_get_width(image.get()));
  const auto height = std::uint32_t(vips_image_get_height(image.get()));
  const domain::IconSize target = fitted_size(width, height);
  if (target == domain::IconSize{width, height}) return image;
  VipsImage* out = nullptr;
  // Each axis has its own scale, so both sides aim at the target even when its proportions were
  // rounded: 300x200 to 256x171 uses about 0.853 and 0.855.
  if (vips_resize(image.get(), &out, double(target.width) / width, "vscale",
                  double(target.height) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
    vips_error_clear();
    return std::unexpected(unsupported());
  }
  ImagePtr resized(out);
  // The scale's rounding inside the resampler can land one pixel off the computed side.
  if (std::uint32_t(out->Xsize) != target.width || std::uint32_t(out->Ysize) != target.height) {
    VipsImage* exact = nullptr;
    // Anchored at the top left: a side one pixel short repeats its edge pixels, and one too long
    // loses its last row or column.
    if (vips_gravity(out, &exact, VIPS_COMPASS_DIRECTION_NORTH_WEST, int(target.width),
                     int(target.height), "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
      vips_error_clear();
      return std::unexpected(unsupported());
    }
    resized.reset(exact);
  }
  return resized;
}

std::string vips_error_text() {
  // Copied before the clear, because the buffer belongs to libvips.
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("échec de l’encodage PNG") : text;
}

std::expected<std::string, IconError> encode_png(VipsImage* image) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_pngsave_buffer(image, &buffer, &length, nullptr) != 0) {
    return std::unexpected(io(vips_error_text()));
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  // libvips allocated the buffer with GLib, so g_free must release it, after the copy into
  // `bytes`.
  g_free(buffer);
  return bytes;
}

std::expected<std::string, IconError> icon_png(std::string_view content, RasterCodec::FitSize fitted_size) {
  initialise_libraries();
  const auto format = detect_raster(content);
  if (!format) return std::unexpected(unsupported());
  auto image = *format == Raster::ico   ? load_ico(content)
               : *format == Raster::bmp ? load_with_magick(*format, content)
                                        : load_with_vips(*format, content);
  if (!image) return std::unexpected(image.error());
  auto fitted = fit(std::move(*image), fitted_size);
  if (!fitted) return std::unexpected(fitted.error());
  // Encoding pulls the pixels through the loader: a damaged body fails here, not as an encoder
  // fault. Decoding into memory first tells the two apart.
  ImagePtr in_memory(vips_image_copy_memory(fitted->get()));
  if (!in_memory) {
    vips_error_clear();
    return std::unexpected(unsupported());
  }
  return encode_png(in_memory.get());
}

// Asks the installed policy itself, hence the initialisation first: "BMP" gives true and "PS"
// false.
bool coder_allowed(const char* coder) {
  initialise_libraries();
  return MagickCore::IsRightsAuthorized(MagickCore::CoderPolicyDomain, MagickCore::ReadPolicyRights,
                                        coder) == MagickCore::MagickTrue;
}

constexpr RasterCodec kCodec{icon_png, coder_allowed};

}  // namespace
}  // namespace tarnbeck::infra

// C linkage keeps the symbol equal to kRasterCodecEntry, so a lookup by that name finds it. The
// table is static: the pointer needs no freeing and holds while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const tarnbeck::infra::RasterCodec* tarnbeck_raster_codec() {
  return &tarnbeck::infra::kCodec;
}
