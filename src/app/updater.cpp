/*
 * Finds, verifies and installs a newer release of the running program. check() fetches the
 * manifest and returns a release only when its version is higher than the running one. install()
 * downloads that release's package into memory, verifies its minisign signature, compares the
 * signed trusted comment with the release and the settings, and only then replaces the executable.
 * Both are const and share nothing but the Release handed from one to the other. A failure at any
 * of these steps comes back as text and stops the ones after it.
 */
#include "app/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/build_info.h"
#include "atlassian/http_client.h"

namespace tarnbeck::app {
namespace {

// 1 MiB for the manifest and 512 MiB for the package. Both are held whole in memory, so these
// limits also bound what a download can occupy.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kPackageLimit = std::size_t{512} << 20;
constexpr std::chrono::seconds kManifestTimeLimit{60};

std::string system_text(int error) {
  // Null for a number the C library does not know, which is then reported by its value.
  const char* text = strerrordesc_np(error);  // English whatever the locale
  return text != nullptr ? text : "error " + std::to_string(error);
}

// The buffer can be as long as the text because decoding only shrinks it: four characters give at
// most three bytes. Blanks and line breaks are skipped, and since no end pointer is passed, any
// unread rest makes the call fail.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b", while an empty line in the middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A minisign file is either given as it stands or as the Base64 of its text.
std::string file_text(std::string_view value) {
  if (value.find("untrusted comment:") != std::string_view::npos) return std::string(value);
  if (auto decoded = from_base64(value); decoded && decoded->find("untrusted comment:") != std::string::npos) {
    return *decoded;
  }
  // Neither form matched; the value goes back unchanged, which lets read_public_key() accept a
  // bare key line without its comment.
  return std::string(value);
}

// The id only tells which key pair a signature belongs to; the proof rests on `key`.
struct PublicKey {
  unsigned char id[8];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

std::optional<PublicKey> read_public_key(std::string_view value) {
  const std::string text = file_text(value);
  std::string_view encoded = text;
  // The last line that is neither empty nor a comment holds the key. If there is none, the whole
  // text is tried and fails to decode.
  for (std::string_view line : lines_of(text)) {
    if (!line.empty() && !line.starts_with("untrusted comment:")) encoded = line;
  }
  const auto raw = from_base64(encoded);
  // Two bytes of algorithm tag, eight of key id and 32 of Ed25519 key: 42 in all.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed") {
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return key;
}

// GET with certificates checked against the system store; redirects stay on https.
std::expected<std::string, std::string> fetch(const std::string& url, std::size_t limit,
                                              std::chrono::seconds time_limit,
                                              const DownloadProgress* progress, bool allow_http) {
  // libcurl's global set-up must happen once before any handle is made, even when two threads
  // fetch at the same time.
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // What the write callback needs between blocks; it lives on this stack frame, which outlasts the
  // transfer.
  struct Sink {
    std::string body;
    std::size_t limit;
    const DownloadProgress* progress;
    CURL* curl;
    bool started = false;
    bool too_large = false;
  };
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("cannot start a download");
  Sink sink{{}, limit, progress, curl};
  // The plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic and
  // would not convert it.
  auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // The length is known once the headers are in, so the start is reported with the first block
    // of the body. A missing or zero length is passed on as none.
    if (s->progress && !s->started) {
      s->started = true;
      curl_off_t length = -1;
      curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (s->progress->started)
        s->progress->started(length > 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Counts the bytes received, so the limit holds even when the server declares no length. A
    // body of exactly `limit` bytes passes. Returning 0 for a non-empty block makes libcurl abort
    // the transfer.
    if (s->body.size() + bytes > s->limit) {
      s->too_large = true;
      return 0;
    }
    s->body.append(data, bytes);
    if (s->progress && s->progress->chunk) s->progress->chunk(bytes);
    return bytes;
  };
  const char* protocols = allow_http ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up after 60 seconds below one byte per second, well before the total time limit of a
  // long package download.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(time_limit.count()));
  // Turns a status of 400 or above into a failure; otherwise the error page would be returned as
  // the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // The temporary string may die after this statement because libcurl copies string options.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, ("tarnbeck/" + std::string(application_version())).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Tested before `code`, since the abort also sets a write error that would hide the real reason.
  if (sink.too_large) return std::unexpected("the download is larger than allowed");
  if (code != CURLE_OK) return std::unexpected(std::string("download failed: ") + curl_easy_strerror(code));
  // A member is not moved implicitly; without std::move the whole package would be copied.
  return std::move(sink.body);
}

// `numbers` holds at least one element and no trailing zeros beyond the first, so that vectors can
// be compared directly.
struct VersionParts {
  std::vector<unsigned long> numbers;
  bool prerelease = false;
};

// "v1.2.0-beta" gives 1 and 2 with prerelease set. A suffix that begins with "+" is dropped
// without marking a pre-release. A part that does not start with a digit, or is too large, counts
// as 0, and trailing zeros are removed so that "1.2.0" equals "1.2".
VersionParts version_parts(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  VersionParts parts;
  const std::size_t dash = text.find_first_of("-+");
  parts.prerelease = dash != std::string_view::npos && text[dash] == '-';
  text = text.substr(0, dash);
  while (true) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    parts.numbers.push_back(error == std::errc() ? value : 0);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    (void)end;
  }
  while (parts.numbers.size() > 1 && parts.numbers.back() == 0) parts.numbers.pop_back();
  return parts;
}

// The value of "key:value" among the comment's words (tab- or space-separated).
std::optional<std::string_view> comment_value(std::string_view comment, std::string_view key) {
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::string_view word = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(word.size());
    // The colon must follow the key directly, so "versions:2" does not answer for "version". The
    // first match wins, and "version:" alone gives an empty value, not none.
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == ':') {
      return word.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The manifest is not signed, so only the trusted comment says what the package is.
std::expected<void, std::string> check_signed_release(std::string_view comment, const Release& release,
                                                      const UpdaterSettings& settings) {
  const auto version = comment_value(comment, "version");
  const auto platform = comment_value(comment, "platform");
  if (!version || !platform) return std::unexpected("the package signature names no version or platform");
  if (*platform != settings.platform) {
    return std::unexpected("the package signature is for " + std::string(*platform) + ", not " + settings.platform);
  }
  // An older package has a valid signature too, so the signed version itself must be higher:
  // signed 1.2 is refused when 1.3 is running.
  if (compare_versions(*version, settings.running_version) <= 0) {
    return std::unexpected("the signed version " + std::string(*version) + " is not newer than the running " +
                           settings.running_version);
  }
  // Ties the package to the version the manifest announced. The comparison is by value, so "v1.4"
  // and "1.4.0" agree.
  if (compare_versions(*version, release.version) != 0) {
    return std::unexpected("the package signature is for version " + std::string(*version) + ", not " +
                           release.version);
  }
  return {};
}

}  // namespace

// Compares part by part as numbers, so 1.10 is above 1.9. With equal numbers a pre-release ranks
// below the release, and two pre-releases rank equal whatever their suffixes.
int compare_versions(std::string_view a, std::string_view b) {
  const VersionParts x = version_parts(a);
  const VersionParts y = version_parts(b);
  if (x.numbers != y.numbers) return x.numbers < y.numbers ? -1 : 1;
  if (x.prerelease != y.prerelease) return x.prerelease ? -1 : 1;
  return 0;
}

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  // With exceptions off, bad syntax yields a discarded value, which is not an object either; one
  // test covers both cases.
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object()) return std::unexpected("the release manifest is not valid JSON");
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string() || version->get<std::string>().empty()) {
    return std::unexpected("the release manifest has no version");
  }
  Release release;
  release.version = version->get<std::string>();
  // Notes are optional: a missing or non-text entry leaves them as they are in a new Release and
  // does not fail the manifest.
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
    release.notes = notes->get<std::string>();
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return std::unexpected("the release manifest lists no platforms");
  }
  const auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object()) {
    return std::unexpected("the release manifest has no package for " + std::string(platform));
  }
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return std::unexpected("the release manifest's package has no address or signature");
  }
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return release;
}

// Expects four lines: untrusted comment, signature, trusted comment, and a second signature over
// the first one and the trusted comment. The trusted comment is returned only after both
// signatures have passed, so a caller may rely on what it says.
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 std::string_view public_key) {
  // Returns 1 when the library is already initialised, so only a negative result is a failure and
  // repeated calls do no harm.
  if (sodium_init() < 0) return std::unexpected("signature check unavailable");
  const auto key = read_public_key(public_key);
  if (!key) return std::unexpected("the updater's public key is not a minisign key; signature not checked");
  const std::string text = file_text(signature);
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return std::unexpected("the package signature is malformed");
  }
  const auto raw = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The first signature is 2 + 8 + 64 = 74 bytes with its tag and key id; the second is the bare
  // 64.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected("the package signature is malformed");
  }
  // "ED" marks a signature over the hash of the data, unlike the "Ed" tag that the public key
  // carries.
  if (raw->substr(0, 2) != "ED") return std::unexpected("the package signature is not of the prehashed kind");
  // Comparing ids first gives a clearer message than a failed signature check would.
  if (std::memcmp(raw->data() + 2, key->id, 8) != 0) {
    return std::unexpected("the package signature was made with another key");
  }
  // minisign signs the 64-byte BLAKE2b hash, so size and algorithm must stay as they are for
  // signatures to match.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  const auto* sig = reinterpret_cast<const unsigned char*>(raw->data() + 10);
  if (crypto_sign_verify_detached(sig, hash, sizeof hash, key->key) != 0) {
    return std::unexpected("the package signature does not match its content");
  }
  // The trusted comment is signed too, together with the signature.
  const std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
  // The signed text is the 64 signature bytes followed by the comment without its prefix. This
  // binds the comment to this package: one taken from another signature file fails here.
  std::string signed_comment(raw->data() + 10, crypto_sign_BYTES);
  signed_comment += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key->key) != 0) {
    return std::unexpected("the package signature's trusted comment does not match");
  }
  // Copied because `comment` points into `text`, which ends with this function.
  return std::string(comment);
}

// Writes a complete new file beside the target and renames it over the old one, so the path leads
// to either the old or the new program, never to a half-written one. The running process keeps the
// old file open and is not disturbed.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view data) {
  // The target must already exist; its mode is carried over to the new file.
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0) return std::unexpected(target.string() + ": " + system_text(errno));
  // In the target's own folder because a rename cannot cross file systems. mkstemp replaces the
  // six X characters in place.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(target.parent_path().string() + ": " + system_text(errno));
  // Takes the error by value, so errno is read before close and unlink can change it.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(target.string() + ": " + system_text(error));
  };
  // write may accept only part of the data, so the loop goes on from what was taken; a call
  // interrupted by a signal is simply repeated.
  for (std::size_t written = 0; written < data.size();) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable and writable by its owner only, so without the copied mode
  // the program could not be started. The data is flushed before the rename, lest a crash leave
  // the new name on incomplete content.
  if (::fchmod(fd, current.st_mode & 07777) != 0 || ::fsync(fd) != 0) return fail(errno);
  // Does not go through fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(target.string() + ": " + system_text(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(target.string() + ": " + system_text(error));
  }
  // Flushing the folder makes the rename itself last through a crash. Failure is ignored here, as
  // the new program is already in place.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

// Plain http passes only when the setting is on and the address is a loopback one.
bool Updater::address_allowed(std::string_view url) const {
  return url.starts_with("https://") ||
         (settings_.accept_loopback_http && atlassian::is_loopback_http_url(url));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  if (!address_allowed(settings_.manifest_url)) return std::unexpected("the release manifest address is not https");
  auto text = fetch(settings_.manifest_url, kManifestLimit, kManifestTimeLimit, nullptr,
                    settings_.accept_loopback_http);
  if (!text) return std::unexpected(text.error());
  auto release = parse_manifest(*text, settings_.platform);
  if (!release) return std::unexpected(release.error());
  // An empty optional means that the check succeeded and there is nothing newer, which callers
  // must tell apart from a failure.
  if (compare_versions(release->version, settings_.running_version) <= 0) return std::nullopt;
  return std::optional<Release>(std::move(*release));
}

// Repeats the version and address checks because the Release comes from the caller. The comment is
// compared only after its signature holds, and nothing is written to disk before both have passed.
std::expected<void, std::string> Updater::install(const Release& release, const DownloadProgress& progress) const {
  if (compare_versions(release.version, settings_.running_version) <= 0) {
    return std::unexpected("version " + release.version + " is not newer than the running " +
                           settings_.running_version);
  }
  if (!address_allowed(release.url)) return std::unexpected("the package address is not https");
  auto package = fetch(release.url, kPackageLimit, settings_.download_limit, &progress,
                       settings_.accept_loopback_http);
  if (!package) return std::unexpected(package.error());
  auto comment = verify_minisign(*package, release.signature, settings_.public_key);
  if (!comment) return std::unexpected(comment.error());
  if (auto vouched = check_signed_release(*comment, release, settings_); !vouched) return vouched;
  return replace_executable(settings_.executable, *package);
}

// Both are needed: without an address there is no manifest to fetch, and without a key no package
// can be verified.
bool build_configures_updates() {
  return !update_manifest_url().empty() && !updater_public_key().empty();
}

// The platform name must equal both the manifest's key and the value in the signed comment.
UpdaterSettings updater_settings_from_build() {
  UpdaterSettings settings;
  settings.manifest_url = std::string(update_manifest_url());
  settings.public_key = std::string(updater_public_key());
  settings.running_version = std::string(application_version());
#if defined(__x86_64__)
  settings.platform = "linux-x86_64";
#elif defined(__aarch64__)
  settings.platform = "linux-aarch64";
#else
  settings.platform = "linux";
#endif
  std::error_code error;
  // Resolves to the path of the running program. On failure the path stays empty, and
  // replace_executable() then stops at its first call.
  settings.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return settings;
}

}  // namespace tarnbeck::app
