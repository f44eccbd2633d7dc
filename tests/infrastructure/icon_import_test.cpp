#include "infrastructure/icon_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using domain::IconError;
using test::TempDir;

// Test images are made with the same library, from raw pixels.
std::string encode(int width, int height, const char* suffix, bool noise = false) {
  (void)raster_icon_png("");  // initialises the libraries
  std::vector<unsigned char> pixels(std::size_t(width) * height * 3, 90);
  if (noise) {
    std::mt19937 random(7);
    for (auto& value : pixels) value = static_cast<unsigned char>(random());
  }
  VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3,
                                                VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::pair<int, int> png_size(const std::string& png) {
  EXPECT_TRUE(png.starts_with("\x89PNG"));
  VipsImage* image = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  EXPECT_NE(image, nullptr);
  if (!image) return {0, 0};
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

void put_u16(std::string& out, std::uint16_t value) {
  out += char(value & 0xFF);
  out += char(value >> 8);
}
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += char((value >> shift) & 0xFF);
}

// A 32-bit device-independent bitmap: the header's height counts the AND mask too in an icon.
std::string dib(int width, int height, bool for_icon) {
  std::string out;
  put_u32(out, 40);
  put_u32(out, std::uint32_t(width));
  put_u32(out, std::uint32_t(for_icon ? height * 2 : height));
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);
  put_u32(out, std::uint32_t(width * height * 4));
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  for (int i = 0; i < width * height; ++i) out += std::string("\x20\x40\x80\xff", 4);
  if (for_icon) out.append(std::size_t(((width + 31) / 32) * 4 * height), '\0');
  return out;
}

std::string bmp(int width, int height) {
  const std::string body = dib(width, height, false);
  std::string out = "BM";
  put_u32(out, std::uint32_t(14 + body.size()));
  put_u32(out, 0);
  put_u32(out, 14 + 40);
  return out + body;
}

struct IcoEntry {
  int side;  // 256 is written as 0
  std::string picture;
};

// An icon file holding the pictures in order, each a bitmap or a PNG stream.
std::string ico_of(const std::vector<IcoEntry>& entries) {
  std::string out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, std::uint16_t(entries.size()));
  std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
  std::string pictures;
  for (const IcoEntry& entry : entries) {
    out += char(entry.side & 0xFF);
    out += char(entry.side & 0xFF);
    out += '\0';
    out += '\0';
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, std::uint32_t(entry.picture.size()));
    put_u32(out, offset);
    offset += std::uint32_t(entry.picture.size());
    pictures += entry.picture;
  }
  return out + pictures;
}

std::string ico(int side) { return ico_of({{side, dib(side, side, true)}}); }

class IconImport : public ::testing::Test {
 protected:
  std::filesystem::path source(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string stored(const domain::ImageIcon& icon) {
    std::ifstream in(folder / icon.file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir dir;
  std::filesystem::path folder = dir / "config" / "repository-icons";
};

TEST_F(IconImport, RasterImagesAreFittedWithinTheIconSquare) {
  struct Case {
    const char* what;
    std::string bytes;
    std::pair<int, int> size;
  };
  const Case cases[] = {
      {"wide JPEG", encode(1024, 512, ".jpg"), {128, 64}},
      {"one pixel wide", encode(1, 4000, ".png"), {1, 128}},
      {"one too wide", encode(129, 10, ".png"), {128, 10}},
      {"already square", encode(128, 128, ".png"), {128, 128}},
      {"GIF", encode(300, 150, ".gif"), {128, 64}},
      {"WebP", encode(64, 32, ".webp"), {64, 32}},
      {"BMP", bmp(256, 64), {128, 32}},
      {"ICO", ico(32), {32, 32}},
      {"ICO of one 256 px PNG picture", ico_of({{256, encode(256, 256, ".png")}}), {128, 128}},
      {"ICO of bitmaps and a 256 px PNG", ico_of({{16, dib(16, 16, true)}, {256, encode(256, 256, ".png")},
                                              {48, dib(48, 48, true)}}), {128, 128}},
      {"ICO whose largest bitmap sits beside a small PNG", ico_of({{16, encode(16, 16, ".png")},
                                                                {48, dib(48, 48, true)}}), {48, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto icon = import_icon(folder, source("image.png", c.bytes));
    ASSERT_TRUE(icon.has_value()) << int(icon.error().kind) << icon.error().text;
    EXPECT_FALSE(icon->svg);
    EXPECT_TRUE(icon->file.ends_with(".png"));
    const std::string png = stored(*icon);
    EXPECT_EQ(png_size(png), c.size);
    EXPECT_EQ(icon->file, domain::icon_content_file_name(png, false));
  }
}

TEST_F(IconImport, LimitsAndRefusals) {
  std::string large_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  large_svg.append(600 * 1024, ' ');
  large_svg += "</svg>";
  struct Case {
    const char* what;
    std::string bytes;
    IconError::Kind kind;
  };
  const Case cases[] = {
      {"9000 pixels wide", encode(9000, 100, ".png"), IconError::tooLarge},
      {"SVG over 512 KiB", large_svg, IconError::tooLarge},
      {"PostScript named .png", "%!PS-Adobe-3.0\n/Times findfont 12 scalefont setfont\nshowpage\n",
       IconError::unsupported},
      {"HTML without an svg element", "<!doctype html><html><body>icon</body></html>",
       IconError::unsupported},
      {"PNG signature, broken body", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'),
       IconError::unsupported},
      {"empty", "", IconError::unsupported},
      {"ICO picture past the end of the file", ico(32).substr(0, 200), IconError::unsupported},
      {"ICO of a 9000 px PNG picture", ico_of({{0, encode(9000, 100, ".png")}}), IconError::tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto icon = import_icon(folder, source("image.png", c.bytes));
    ASSERT_FALSE(icon.has_value());
    EXPECT_EQ(icon.error().kind, c.kind);
  }
  // A large PNG file is fine as long as its pixels are within the limits.
  const std::string noisy = encode(460, 460, ".png", true);
  ASSERT_GT(noisy.size(), 600u * 1024);
  EXPECT_TRUE(import_icon(folder, source("noise.png", noisy)).has_value());
}

TEST_F(IconImport, OnlyBmpAndIcoReachImageMagick) {
  (void)raster_icon_png("");
  EXPECT_TRUE(image_coder_allowed("BMP"));
  EXPECT_TRUE(image_coder_allowed("ICO"));
  for (const char* coder : {"PS", "PDF", "EPS", "SVG", "MSL", "TXT", "URL", "PNG", "TIFF"}) {
    EXPECT_FALSE(image_coder_allowed(coder)) << coder;
  }
}

TEST_F(IconImport, SourcesThatAreNoImageFiles) {
  std::filesystem::create_directories(dir / "a-folder");
  auto folder_source = import_icon(folder, dir / "a-folder");
  ASSERT_FALSE(folder_source.has_value());
  EXPECT_EQ(folder_source.error().kind, IconError::unsupported);

  auto missing = import_icon(folder, dir / "gone.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IconError::io);
  EXPECT_NE(missing.error().text.find("os error 2"), std::string::npos) << missing.error().text;

  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  auto fifo = import_icon(folder, dir / "pipe.png");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, IconError::unsupported);
}

TEST_F(IconImport, SvgIsStoredByteForByte) {
  const std::string svg =
      "\xEF\xBB\xBF\n\n  <?xml version=\"1.0\"?>\r\n<SVG xmlns=\"http://www.w3.org/2000/svg\"/>\n";
  auto icon = import_icon(folder, source("logo.svg", svg));
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->svg);
  EXPECT_TRUE(icon->file.ends_with(".svg"));
  EXPECT_EQ(stored(*icon), svg);
  EXPECT_EQ(icon->file, domain::icon_content_file_name(svg, true));
}

TEST_F(IconImport, TheSameContentIsWrittenOnce) {
  const auto photo = source("photo.jpg", encode(640, 480, ".jpg"));
  auto first = import_icon(folder, photo);
  ASSERT_TRUE(first.has_value());
  // Marks the stored file so that a rewrite would show.
  const auto path = folder / first->file;
  const auto old_time = std::filesystem::last_write_time(path) - std::chrono::hours(24);
  std::filesystem::last_write_time(path, old_time);
  auto second = import_icon(folder, photo);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->file, first->file);
  EXPECT_EQ(std::filesystem::last_write_time(path), old_time);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file left either
}

}  // namespace
}  // namespace tarnbeck::infra
