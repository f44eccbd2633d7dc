// Build-time tool: compresses each asset with Brotli and writes a C++ source that holds them.
// Usage: embed_assets OUTPUT.cpp logical/path=file ...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The whole source is built in memory and written only after the last asset, so an early return
// leaves OUTPUT.cpp as it was.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: embed_assets OUTPUT.cpp path=file...\n");
    return 2;
  }
  std::string out =
      "// Generated at build time: the interface's files, Brotli-compressed.\n"
      "#include \"platform/embedded_assets.h\"\n\n"
      "namespace tarnbeck::platform {\nnamespace {\n";
  std::vector<std::pair<std::string, size_t>> entries;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // The first '=' splits the argument, so the file path may hold another one but the logical
    // path may not: a=b=c gives a and b=c.
    auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::string logical = arg.substr(0, eq), file = arg.substr(eq + 1);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", file.c_str());
      return 1;
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // size goes in as the buffer's capacity and comes out as the compressed length, so the steps
    // below must use size and not packed.size().
    size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 64;
    std::vector<uint8_t> packed(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               packed.data())) {
      std::fprintf(stderr, "embed_assets: compression failed for %s\n", file.c_str());
      return 1;
    }
    // The number is taken before this asset is appended to entries, so asset0 belongs to
    // entries[0] and the table can rebuild each name from its row index.
    out += "const unsigned char asset" + std::to_string(entries.size()) + "[] = {";
    for (size_t b = 0; b < size; ++b) {
      if (b % 24 == 0) out += "\n";
      out += std::to_string(packed[b]);
      out += ',';
    }
    out += "\n};\n";
    entries.emplace_back(logical, size);
  }
  out += "const EmbeddedAsset table[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += "  {\"" + entries[i].first + "\", asset" + std::to_string(i) + ", " +
           std::to_string(entries[i].second) + "},\n";
  }
  // A C++ array cannot have zero elements, so an empty list gets a placeholder row while the
  // accessor returns an empty span.
  if (entries.empty()) out += "  {\"\", nullptr, 0},\n";
  out += "};\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() {\n";
  out += entries.empty() ? "  return {};\n" : "  return table;\n";
  out += "}\n\n}  // namespace tarnbeck::platform\n";
  std::ofstream o(argv[1], std::ios::binary);
  o << out;
  return o ? 0 : 1;
}
