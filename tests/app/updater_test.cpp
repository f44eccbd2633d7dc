/*
 * Runs the updater against a local HTTP server, with packages signed by key pairs made for each
 * test. publish sets the manifest and the package that the server gives out, check reads the
 * manifest and yields an offer when its version is newer, and install downloads the offered
 * package, verifies it and replaces the executable. The manifest is not signed, so several tests
 * let check accept an offer and expect install to refuse it because of the signature or its signed
 * comment. After a refused install the executable must still read "old program".
 */
#include "app/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/fake_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::app {
namespace {

// The library's encoded length counts the closing NUL that sodium_bin2base64 writes, so the string
// is made one byte longer than the text and cut at the end. Three input bytes, for instance, give
// a length of 5 and a result of 4 characters.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signing key as the release tooling makes one: the key file's Base64 and signatures of files.
struct SigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  // Eight bytes, the same in each SigningKey, so two keys differ in their key pair but not in
  // their id. The comment in key_setting prints these bytes in reverse order, 08 first.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  SigningKey() {
    // Must come before the key pair is made. It returns 1 when the library is already initialised,
    // so a second key in the same process passes this check too.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }

  std::string key_setting() const {
    // Two bytes of algorithm, 8 of id and 32 of public key make 42 bytes, or 56 Base64 characters.
    // The setting is encoded twice: this part on its own, then the whole two-line key file around
    // it.
    const std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key);
    return base64("untrusted comment: minisign public key 0807060504030201\n" + base64(raw) + "\n");
  }

  // The release tooling signs each package with the comment "version:<v> platform:<p>".
  std::string sign(std::string_view data, std::string_view version = "1.1.0",
                   std::string_view platform = "linux-x86_64") const {
    return sign_with_comment(data, "timestamp:1766700000\tversion:" + std::string(version) +
                                       " platform:" + std::string(platform));
  }

  // Builds a minisign signature in its prehashed form, marked "ED": the first signature covers the
  // 64-byte hash of the data, not the data itself. The second covers the first signature followed
  // by the comment, so neither can be exchanged without breaking it.
  std::string sign_with_comment(std::string_view data, const std::string& comment) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key);
    const std::string sig(reinterpret_cast<const char*>(signature), sizeof signature);
    // Only the comment's own text is signed, without the "trusted comment: " label that stands
    // before it in the file.
    const std::string global_input = sig + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key);
    return base64("untrusted comment: signature from minisign secret key\n" + base64("ED" + id + sig) +
                  "\ntrusted comment: " + comment + "\n" +
                  base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct UpdateFixture : ::testing::Test {
  SigningKey key;
  test::FakeService server;
  test::TempDir folder;
  // Built from folder, so it has to be declared after it.
  std::filesystem::path executable = folder / "tarnbeck";

  void SetUp() override {
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the mode is set.
    std::ofstream(executable, std::ios::binary) << "old program";
    ::chmod(executable.c_str(), 0755);
  }

  // May be called again within a test, as the loops below do, to serve another manifest and
  // package at the same two addresses.
  void publish(std::string_view version, std::string_view package, std::string signature) {
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "Corrections"},
        {"platforms", {{"linux-x86_64", {{"url", server.url("/paquets/tarnbeck")}, {"signature", signature}}}}}};
    server.on("GET", "/telechargements/latest.json", {.body = manifest.dump()});
    server.on("GET", "/paquets/tarnbeck",
              {.body = std::string(package), .headers = {{"Content-Type", "application/octet-stream"}}});
  }

  // The fake server speaks plain http on the local machine, which the updater takes only with
  // accept_loopback_http; passing false keeps all other settings the same.
  Updater updater(bool loopback = true) {
    return Updater({.manifest_url = server.url("/telechargements/latest.json"),
                    .public_key = key.key_setting(),
                    .running_version = "1.0.0",
                    .platform = "linux-x86_64",
                    .executable = executable,
                    .accept_loopback_http = loopback});
  }

  // A count of 1 means the executable is alone, so a download left behind under another name would
  // show as 2.
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()), {}));
  }
};

TEST_F(UpdateFixture, InstallsASignedNewerPackageOverTheExecutable) {
  const std::string package(300000, 'n');
  publish("1.1.0", package, key.sign(package));
  const Updater self = updater();
  auto found = self.check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.1.0");
  EXPECT_EQ((*found)->notes, "Corrections");

  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // The chunk sizes are added up, so the test holds however the download is split; only the sum
  // must equal the announced size.
  auto installed = self.install(**found, {.started = [&](auto size) { total = size; },
                                          .chunk = [&](std::uint64_t bytes) { received += bytes; }});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(executable), package);
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(received, package.size());
  struct stat mode {};
  ::stat(executable.c_str(), &mode);
  // The new file needs the same 0755 that SetUp gave the old one, or the installed program could
  // not be started.
  EXPECT_EQ(mode.st_mode & 0777, 0755u);
  EXPECT_EQ(files_in_folder(), 1u);  // no temporary file left behind
}

TEST_F(UpdateFixture, RefusesATamperedPackageAndReplacesNothing) {
  const std::string package = "new program";
  // Has the same key id as the fixture's key, so a comparison of ids cannot tell its signatures
  // apart; only the cryptographic check can.
  SigningKey other;
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
  };
  for (const Case& c : {Case{"changed bytes", "new programme", key.sign(package)},
                        Case{"another key", package, other.sign(package)},
                        Case{"not a signature", package, base64("garbage")}}) {
    publish("1.1.0", c.served, c.signature);
    const Updater self = updater();
    // check offers the package in all three cases, so a bad signature comes to light only in
    // install.
    auto found = self.check();
    ASSERT_TRUE(found && *found) << c.what;
    auto installed = self.install(**found, {});
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_NE(installed.error().find("signature"), std::string::npos) << c.what << ": " << installed.error();
    EXPECT_EQ(read_file(executable), "old program") << c.what;
    EXPECT_EQ(files_in_folder(), 1u) << c.what;
  }
}

TEST_F(UpdateFixture, RefusesAPackageWhoseSignedReleaseIsNotTheOneOffered) {
  const std::string package = "old release";
  struct Case {
    std::string signature;
    const char* words;  // what the interface reads in the failure
  };
  // Each signature is valid for the package's bytes, so only the signed comment can cause the
  // refusal. Against the running 1.0.0, a signed 1.0.0, 0.9.0 or 1.0.0-rc.3 is "not newer". A
  // signed 1.2.0 is newer but is not the offered 1.1.0, and the last two name another platform or
  // no version at all; these three count as signature failures.
  for (const Case& c : {Case{key.sign(package, "1.0.0"), "not newer"},
                        Case{key.sign(package, "0.9.0"), "not newer"},
                        Case{key.sign(package, "1.0.0-rc.3"), "not newer"},
                        Case{key.sign(package, "1.2.0"), "signature"},
                        Case{key.sign(package, "1.1.0", "linux-aarch64"), "signature"},
                        Case{key.sign_with_comment(package, "timestamp:1766700000\tfile:tarnbeck"), "signature"}}) {
    // The unsigned manifest claims a newer release.
    publish("1.1.0", package, c.signature);
    const Updater self = updater();
    auto found = self.check();
    ASSERT_TRUE(found && *found);
    auto installed = self.install(**found, {});
    ASSERT_FALSE(installed.has_value()) << c.words;
    EXPECT_NE(installed.error().find(c.words), std::string::npos) << installed.error();
    EXPECT_EQ(read_file(executable), "old program");
    EXPECT_EQ(files_in_folder(), 1u);
  }
}

TEST_F(UpdateFixture, GivesUpADownloadThatOutlastsItsTimeLimit) {
  const std::string package = "new program";
  publish("1.1.0", package, key.sign(package));
  // Comes after publish so that it takes the place of the immediate answer for the package, while
  // the manifest stays quick. The answer needs 4 seconds against a limit of 1.
  server.on("GET", "/paquets/tarnbeck", {.body = package, .delay = std::chrono::seconds(4)});
  UpdaterSettings settings{.manifest_url = server.url("/telechargements/latest.json"),
                           .public_key = key.key_setting(),
                           .running_version = "1.0.0",
                           .platform = "linux-x86_64",
                           .executable = executable,
                           .accept_loopback_http = true,
                           .download_limit = std::chrono::seconds(1)};
  const Updater self(settings);
  auto found = self.check();
  ASSERT_TRUE(found && *found);
  auto installed = self.install(**found, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("download failed"), std::string::npos) << installed.error();
  EXPECT_EQ(read_file(executable), "old program");
}

TEST_F(UpdateFixture, NeverGoesBackToAnOlderOrTheSameVersion) {
  const std::string package = "old release";
  // "1.0" counts as equal to 1.0.0 and "1.0.0-rc.2" as older than it. check reports such a
  // manifest as a success with an empty optional, not as an error.
  for (const char* version : {"0.9.5", "1.0.0", "1.0", "1.0.0-rc.2"}) {
    publish(version, package, key.sign(package, version));
    auto found = updater().check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
    // The offer is written by hand to go round check: install compares the versions itself, and
    // refuses even though the signature is valid for that version.
    auto installed = updater().install({.version = version, .url = server.url("/paquets/tarnbeck"),
                                        .signature = key.sign(package, version)},
                                       {});
    ASSERT_FALSE(installed.has_value()) << version;
    EXPECT_NE(installed.error().find("not newer"), std::string::npos);
  }
  EXPECT_EQ(read_file(executable), "old program");
}

TEST_F(UpdateFixture, AsksOnlyHttpsOutsideTests) {
  publish("1.1.0", "x", key.sign("x"));
  auto found = updater(false).check();
  ASSERT_FALSE(found.has_value());
  // The address is turned down before a request is sent, not after an answer has come back.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Updater, ReportsRefusedReplacementInTheWordsTheInterfaceReads) {
  test::TempDir folder;
  const auto target = folder / "tarnbeck";
  std::ofstream(target) << "old";
  ::chmod(folder.path().c_str(), 0555);
  // The folder is read-only during this call but the file in it is not, so the failure comes from
  // needing a new entry in the folder. The mode is restored before the first assertion, so an
  // early exit cannot leave the folder locked.
  auto replaced = replace_executable(target, "new");
  ::chmod(folder.path().c_str(), 0755);
  // Root is not held back by permission bits, so the replacement would succeed and the
  // expectations below would not apply.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(replaced.error().find("Permission denied"), std::string::npos) << replaced.error();
  EXPECT_EQ(read_file(target), "old");
}

TEST(Updater, ComparesVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers, so 1.10.0 is above 1.9.9. A missing part counts as 0, a leading v is
  // ignored, and a suffix puts 1.1.0-beta below 1.1.0 but still above 1.0.9.
  for (const Case& c : {Case{"1.10.0", "1.9.9", 1}, Case{"1.0", "1.0.0", 0}, Case{"v2.0.0", "1.99", 1},
                        Case{"1.1.0-beta", "1.1.0", -1}, Case{"1.1.0-beta", "1.0.9", 1}}) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tarnbeck::app
