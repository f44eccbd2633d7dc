#pragma once
// The self-updater: reads the release manifest, downloads this platform's package, checks its
// minisign signature (Ed25519 over the BLAKE2b-512 hash of the file) against the build's public
// key, and puts the new executable in place of the running one. The manifest itself is not
// signed: the version and platform that count are the ones in the signature's trusted comment
// ("version:1.2.0 platform:linux-x86_64"), which is signed with it. Failure texts are English on
// purpose: the interface picks its own sentence from words such as "signature" or
// "permission denied".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::app {

struct UpdaterSettings {
  std::string manifest_url;  // https only
  std::string public_key;    // a minisign public key, or the Base64 of its whole key file
  std::string running_version;
  std::string platform;      // the manifest's key for this system, such as "linux-x86_64"
  std::filesystem::path executable;  // the file that gets replaced
  // Tests serve the manifest and packages over plain http on this machine; nothing else sets it.
  bool accept_loopback_http = false;
  // The whole package download, however slowly the bytes keep coming.
  std::chrono::seconds download_limit = std::chrono::minutes(30);
};

// True when the build names both a manifest address and a public key.
bool build_configures_updates();
// The build's settings for this process: the running executable and version.
UpdaterSettings updater_settings_from_build();

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the minisign signature file, or its Base64
};

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};

// -1, 0 or 1; numeric dotted parts, a version with a pre-release suffix ("-rc.1") before the
// same version without.
int compare_versions(std::string_view a, std::string_view b);

// The manifest's release for `platform`, or a text saying what is wrong with it.
std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform);

// Checks `data` against a minisign signature with `public_key` and gives its trusted comment,
// checked too; the failure text holds "signature".
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 std::string_view public_key);

// Writes `data` beside `target`, flushes it, and renames it over `target`, keeping its mode.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view data);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  // A newer release, none when the running one is current.
  std::expected<std::optional<Release>, std::string> check() const;
  // Downloads, verifies and installs; nothing is replaced unless every check passed, among them
  // that the signed version is this release's, newer than the running one, for this platform.
  // A signed version that is not newer fails with "not newer".
  std::expected<void, std::string> install(const Release& release, const DownloadProgress& progress) const;

 private:
  bool address_allowed(std::string_view url) const;
  UpdaterSettings settings_;
};

}  // namespace tarnbeck::app
