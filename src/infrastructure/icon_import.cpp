/*
 * Turns an image file into an icon stored in a folder. import_icon reads the source into memory,
 * tells SVG from raster by its content, converts raster content through the loaded decoder module,
 * and hands the result to store, which writes it under a name derived from the stored bytes. The
 * decoder module is unpacked and loaded by load_codec, and codec() keeps the outcome for the whole
 * process. Each step returns an error instead of throwing it on, and import_icon stops at the
 * first one.
 */
#include "infrastructure/icon_import.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "infrastructure/raster_codec/raster_codec.h"
#include "infrastructure/workspace_store.h"

// The decoders' module, embedded in the executable and loaded from memory on first use, so that
// it always matches the program that loads it.
extern "C" const unsigned char tarnbeck_raster_codec_module[];
// Only the address matters here: it marks one past the module's last byte, so the length is the
// difference of the two symbols.
extern "C" const unsigned char tarnbeck_raster_codec_module_end[];

namespace tarnbeck::infra {
namespace {

using domain::IconError;
using icon_errors::io;
using icon_errors::too_large;
using icon_errors::unsupported;

// Closes its descriptor on every return path; a negative value means there is nothing to close.
// Copying one would close the same descriptor twice.
struct Fd {
  int value = -1;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
};

// A single write may take only part of the content, so the loop resumes at the first unwritten
// byte; an interrupted call is repeated.
std::expected<void, std::string> write_all(int fd, std::string_view content) {
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    written += std::size_t(count);
  }
  return {};
}

std::string_view embedded_codec() {
  return {reinterpret_cast<const char*>(tarnbeck_raster_codec_module),
          std::size_t(tarnbeck_raster_codec_module_end - tarnbeck_raster_codec_module)};
}

// Kernels that make memory files non-executable by default map one only when it asks to be;
// older kernels refuse the flag.
constexpr unsigned kMemoryFileExecutable = 0x0010U;

int executable_memory_file() {
  const int fd = ::memfd_create("tarnbeck-raster-codec", MFD_CLOEXEC | kMemoryFileExecutable);
  // Only EINVAL, an unknown flag, is worth a second try without it; any other failure would recur.
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::memfd_create("tarnbeck-raster-codec", MFD_CLOEXEC);
}

// The handle is never closed: codec() keeps a pointer obtained from the module, which unloading
// would leave dangling. RTLD_NOW makes an unresolved symbol fail here rather than in the middle of
// a decode.
std::expected<const RasterCodec*, std::string> open_codec(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(std::string(::dlerror()));
  auto entry = reinterpret_cast<RasterCodecEntry>(::dlsym(handle, kRasterCodecEntry));
  if (entry == nullptr) return std::unexpected(std::string(::dlerror()));
  return entry();
}

// From a memory file; where the system forbids running those, from a private temporary file,
// removed once loaded.
std::expected<const RasterCodec*, std::string> load_codec() {
  Fd memory{executable_memory_file()};
  if (memory.value >= 0 && write_all(memory.value, embedded_codec())) {
    // A failure here is dropped and the temporary file tried, so a reported error always comes
    // from that second attempt. Closing the descriptor on return does not undo the mapping.
    if (auto codec = open_codec("/proc/self/fd/" + std::to_string(memory.value))) return codec;
  }
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/tarnbeck-raster-codec-XXXXXX";
  // mkostemp replaces the X's in `path` itself, so open_codec and unlink below use the real name.
  Fd file{::mkostemp(path.data(), O_CLOEXEC)};
  if (file.value < 0) return std::unexpected(os_error_text(errno));
  auto written = write_all(file.value, embedded_codec());
  auto codec = written ? open_codec(path) : std::unexpected(written.error());
  ::unlink(path.c_str());
  return codec;
}

// Loaded once; a module that cannot load is an io failure of every raster import.
const std::expected<const RasterCodec*, std::string>& codec() {
  // A failure is kept as well: later calls get the same error without another attempt.
  static const std::expected<const RasterCodec*, std::string> loaded = load_codec();
  return loaded;
}

// At most one byte past the limit is ever read, whatever the metadata said.
std::expected<std::string, IconError> read_source(const std::filesystem::path& source) {
  // Non-blocking so that a FIFO never stalls the open; only regular files are read.
  Fd fd{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.value < 0) return std::unexpected(io(os_error_text(errno)));
  struct stat status {};
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd.value, &status) != 0) return std::unexpected(io(os_error_text(errno)));
  if (!S_ISREG(status.st_mode)) return std::unexpected(unsupported());
  if (std::uint64_t(status.st_size) > kIconSourceLimit) return std::unexpected(too_large());
  std::string bytes;
  bytes.reserve(std::size_t(status.st_size));
  char buffer[64 * 1024];
  while (bytes.size() <= kIconSourceLimit) {
    // With the limit at 20,971,520, 320 full buffers reach it exactly; the next request is for 1
    // byte, and getting it proves the file too large.
    const std::size_t want = std::min<std::size_t>(sizeof buffer, kIconSourceLimit + 1 - bytes.size());
    const ssize_t count = ::read(fd.value, buffer, want);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io(os_error_text(errno)));
    }
    if (count == 0) break;
    bytes.append(buffer, std::size_t(count));
  }
  if (bytes.size() > kIconSourceLimit) return std::unexpected(too_large());
  return bytes;
}

std::expected<void, IconError> store(const std::filesystem::path& folder, const std::string& name,
                                     std::string_view content) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(io(os_error_text(error.value())));
  const std::filesystem::path final_path = folder / name;
  // The name comes from the content, so an existing file counts as this icon and is not rewritten.
  if (std::filesystem::exists(final_path, error)) return {};
  const std::filesystem::path temporary =
      folder / (name.substr(0, name.find('.')) + ".tmp");
  Fd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (fd.value < 0) return std::unexpected(io(os_error_text(errno)));
  if (auto written = write_all(fd.value, content); !written) return std::unexpected(io(written.error()));
  // Closed by hand because a write error may surface only now; the exchange leaves -1, so the
  // destructor does not close again.
  if (::close(std::exchange(fd.value, -1)) != 0) return std::unexpected(io(os_error_text(errno)));
  // Renaming within one folder makes the final name appear only once the content is complete.
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
    return std::unexpected(io(os_error_text(errno)));
  }
  return {};
}

}  // namespace

std::expected<std::string, IconError> raster_icon_png(std::string_view content) {
  const auto& loaded = codec();
  if (!loaded) return std::unexpected(io("décodeur d’images indisponible : " + loaded.error()));
  return (*loaded)->icon_png(content, domain::fitted_icon_size);
}

std::expected<domain::ImageIcon, IconError> import_icon(const std::filesystem::path& icon_folder,
                                                        const std::filesystem::path& source) {
  auto content = read_source(source);
  if (!content) return std::unexpected(content.error());
  const bool svg = domain::is_svg_image(*content);
  std::string stored;
  if (svg) {
    // An SVG of 600,000 bytes passes the source limit but is refused here.
    if (content->size() > kSvgIconLimit) return std::unexpected(too_large());
    stored = std::move(*content);
  } else {
    auto png = raster_icon_png(*content);
    if (!png) return std::unexpected(png.error());
    stored = std::move(*png);
  }
  domain::ImageIcon icon{domain::icon_content_file_name(stored, svg), svg};
  if (auto written = store(icon_folder, icon.file, stored); !written) {
    return std::unexpected(written.error());
  }
  return icon;
}

bool image_coder_allowed(const std::string& coder) {
  const auto& loaded = codec();
  // False also when the module cannot be loaded.
  return loaded && (*loaded)->coder_allowed(coder.c_str());
}

}  // namespace tarnbeck::infra
