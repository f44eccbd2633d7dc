/*
 * Runs the keyring-backed store against a real keyring daemon on a private session bus, so the
 * user's own keyring is not touched. The fixture prepares a temporary home, starts the bus and
 * unlocks the daemon, after which a test writes, reads and deletes through the store. Later tests
 * lock the keyring, suspend the daemon or offer a bus without one, and expect an error with the
 * keyring prefix instead of an endless wait. One test puts the account secret functions on top of
 * the store, and the last compares the in-memory store with the same expectations.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "atlassian/secrets.h"
#include "support/git_fixture.h"

namespace tarnbeck::platform {
namespace {

using infra::kKeyringFailurePrefix;

// Starts a private bus daemon with `configuration` and makes it this process's session bus;
// its process id, or 0 when it did not start.
int start_session_bus(const std::string& configuration) {
  // --fork lets the daemon outlive the shell that popen starts. The address and then the process
  // id arrive on the pipe, one line each, and are read in that order.
  const std::string command = "dbus-daemon " + configuration + " --fork --print-address=1 --print-pid=1";
  FILE* bus = ::popen(command.c_str(), "r");
  if (bus == nullptr) return 0;
  char address[512] = {};
  char pid[32] = {};
  const bool read = std::fgets(address, sizeof address, bus) && std::fgets(pid, sizeof pid, bus);
  ::pclose(bus);
  if (!read) return 0;
  std::string text(address);
  // fgets keeps the line break, which must not become part of the address.
  text.erase(text.find_last_not_of('\n') + 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
  return std::atoi(pid);
}

// A private session bus with an unlocked keyring daemon on it, in a temporary home; the daemon
// leaves with the bus.
class SecretStoreTest : public ::testing::Test {
 protected:
  // The variables have to be set before the bus and the keyring daemon start, because both inherit
  // them; that is what keeps the keyring's files under the temporary home.
  void SetUp() override {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "home" / "data").c_str(), 1);
    bus_pid = start_session_bus("--session");
    ASSERT_GT(bus_pid, 0) << "no session bus";
    FILE* keyring = ::popen("gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null", "w");
    ASSERT_NE(keyring, nullptr);
    // The daemon takes the unlocking password from standard input. pclose ends that input and
    // waits for the command, which returns once the daemon is in the background.
    std::fputs("mot de passe du test", keyring);
    ASSERT_EQ(::pclose(keyring), 0);
  }
  void TearDown() override {
    // When SetUp fails early there is no bus, and kill with process id 0 would signal the test's
    // own process group.
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
  }

  test::TempDir dir;
  int bus_pid = 0;
  // Members are built before SetUp runs, so a store that looked for the bus in its constructor
  // would not find the private one.
  SecretServiceStore store{std::chrono::seconds(5)};
};

TEST_F(SecretStoreTest, EntriesByServiceAndAccount) {
  // An absent entry is a successful read that holds nullopt, not an error, and deleting it
  // succeeds however often it is repeated.
  auto missing = store.credential_read("tarnbeck-test", "never-written");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(store.credential_delete("tarnbeck-test", "never-written"));
  EXPECT_TRUE(store.credential_delete("tarnbeck-test", "never-written"));

  ASSERT_TRUE(store.credential_write("tarnbeck-test", "github", "mot de passe é€"));
  EXPECT_EQ(store.credential_read("tarnbeck-test", "github").value(), "mot de passe é€");
  // The same account under a second service: replacing or deleting one entry must leave the other
  // as it was.
  ASSERT_TRUE(store.credential_write("tarnbeck-other", "github", "autre"));
  ASSERT_TRUE(store.credential_write("tarnbeck-test", "github", "remplacé"));
  EXPECT_EQ(store.credential_read("tarnbeck-test", "github").value(), "remplacé");
  EXPECT_EQ(store.credential_read("tarnbeck-other", "github").value(), "autre");
  // An attribute of the same name but a prefix of the account matches nothing.
  EXPECT_EQ(store.credential_read("tarnbeck-test", "git").value(), std::nullopt);

  ASSERT_TRUE(store.credential_delete("tarnbeck-test", "github"));
  EXPECT_EQ(store.credential_read("tarnbeck-test", "github").value(), std::nullopt);
  EXPECT_EQ(store.credential_read("tarnbeck-other", "github").value(), "autre");
}

TEST_F(SecretStoreTest, LimitsOfOneEntry) {
  // 1280 is the longest length accepted; the loop below shows that one more character is refused.
  std::string at_limit(1280, 'a');
  ASSERT_TRUE(store.credential_write("tarnbeck-test", "long", at_limit));
  EXPECT_EQ(store.credential_read("tarnbeck-test", "long").value(), at_limit);
  // Characters beyond the basic plane count twice.
  std::string astral;
  // 641 characters that count twice make 1282, just over the limit, while 640 would make exactly
  // 1280.
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x94\x91";
  // The last value is a single byte, far below the limit, but it is not valid UTF-8.
  for (const std::string& secret : {at_limit + "a", astral, std::string("\xff")}) {
    auto refused = store.credential_write("tarnbeck-test", "long", secret);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(kKeyringFailurePrefix)) << refused.error();
  }
  EXPECT_EQ(store.credential_read("tarnbeck-test", "long").value(), at_limit) << "a refused write keeps the old secret";
}

TEST_F(SecretStoreTest, ALockedKeyringFailsInsteadOfWaiting) {
  ASSERT_TRUE(store.credential_write("tarnbeck-test", "github", "jeton"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects it locked, so at least 1 proves that the keyring is locked
  // before the write below.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  // Frees only the list cells; the collection's reference is given back at the end of the test.
  g_list_free(objects);

  SecretServiceStore impatient{std::chrono::seconds(2)};
  const auto start = std::chrono::steady_clock::now();
  auto written = impatient.credential_write("tarnbeck-test", "github", "nouveau");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(kKeyringFailurePrefix)) << written.error();
  // The message must not repeat the secret that could not be written.
  EXPECT_EQ(written.error().find("nouveau"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "it must not wait for a prompt";
  g_object_unref(collection);
  g_object_unref(service);
}

TEST_F(SecretStoreTest, AKeyringThatNeverAnswersIsGivenUpOn) {
  ASSERT_TRUE(store.credential_write("tarnbeck-test", "github", "jeton"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // The daemon put itself in the background, so its process id is not known here; the bus can tell
  // which process owns the name.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  ASSERT_NE(reply, nullptr);
  guint32 daemon = 0;
  g_variant_get(reply, "(u)", &daemon);
  g_variant_unref(reply);
  g_object_unref(bus);
  // A stopped process keeps its connection and its bus name, so requests reach it and stay
  // unanswered. That differs from a service that is absent.
  ASSERT_EQ(::kill(pid_t(daemon), SIGSTOP), 0);

  SecretServiceStore impatient{std::chrono::milliseconds(500)};
  // The result is checked only after SIGCONT, since a failing ASSERT returns at once and would
  // leave the daemon suspended.
  auto read = impatient.credential_read("tarnbeck-test", "github");
  ::kill(pid_t(daemon), SIGCONT);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::string(kKeyringFailurePrefix) + "le trousseau n’a pas répondu dans le temps imparti");
  // The store still works once the keyring is back.
  EXPECT_EQ(store.credential_read("tarnbeck-test", "github").value(), "jeton");
}

TEST_F(SecretStoreTest, AccountSecretsInPiecesGoThroughTheKeyring) {
  auto keyring = std::make_shared<SecretServiceStore>(std::chrono::seconds(5));
  // Each call builds a new service over the same folder and keyring, like a restart of the
  // application, so what the second one loads cannot come from the first one's memory.
  auto service_over = [&] {
    return atlassian::build_hosting(dir.path(), [](const char*) { return std::nullopt; }, keyring).service;
  };
  auto service = service_over();
  service->secret_service = "tarnbeck-test";
  std::string secret;
  for (int i = 0; i < 2500; ++i) secret += i % 2 ? "é" : "x";  // 2500 characters
  ASSERT_TRUE(atlassian::store_secret(*service, atlassian::OAuthProvider::jira, secret));
  // The secret is too long for one entry, so the account itself holds only a marker with the
  // number of pieces.
  EXPECT_EQ(keyring->credential_read("tarnbeck-test", "jira").value(), "morceaux:3");

  auto restarted = service_over();
  restarted->secret_service = "tarnbeck-test";
  EXPECT_EQ(atlassian::load_secret(*restarted, atlassian::OAuthProvider::jira), secret);
  ASSERT_TRUE(atlassian::delete_secret(*restarted, atlassian::OAuthProvider::jira));
  // Deleting must take the pieces along with the marker, or parts of the secret would stay in the
  // keyring.
  for (const char* account : {"jira", "jira.1", "jira.2", "jira.3"}) {
    EXPECT_EQ(keyring->credential_read("tarnbeck-test", account).value(), std::nullopt) << account;
  }
}

// A session bus that knows no Secret Service and cannot start one.
TEST(SecretStoreWithoutService, FailsWithThePrefixInsteadOfWaiting) {
  test::TempDir dir;
  // The system's session configuration without its service folders: nothing can be started.
  const auto config = dir.path() / "bus.conf";
  {
    std::ifstream in("/usr/share/dbus-1/session.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    const std::string folders = "<standard_session_servicedirs />";
    const auto at = conf.find(folders);
    // With the service folders left in, the bus could start a keyring on request and the test
    // would check something else.
    ASSERT_NE(at, std::string::npos);
    conf.erase(at, folders.size());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // bus daemon reads it.
    std::ofstream(config) << conf;
  }
  const int bus_pid = start_session_bus("--config-file=" + config.string());
  ASSERT_GT(bus_pid, 0) << "no session bus";

  SecretServiceStore store{std::chrono::seconds(20)};
  // Both calls are made and the bus is ended before the first assertion, which could return early
  // and leave the daemon running.
  auto read_entry = store.credential_read("tarnbeck-test", "jira");
  auto written = store.credential_write("tarnbeck-test", "jira", "jeton-7Qx9");
  ::kill(bus_pid, SIGTERM);
  ASSERT_FALSE(read_entry);
  ASSERT_FALSE(written);
  for (const std::string& failure : {read_entry.error(), written.error()}) {
    EXPECT_TRUE(failure.starts_with(kKeyringFailurePrefix)) << failure;
    EXPECT_EQ(failure.find("temps imparti"), std::string::npos) << "failed at once, not by the time limit";
    EXPECT_EQ(failure.find("jeton-7Qx9"), std::string::npos) << failure;
  }
}

TEST(MemoryCredentialStore, BehavesLikeTheKeyring) {
  infra::MemoryCredentialStore memory;
  EXPECT_EQ(memory.credential_read("s", "a").value(), std::nullopt);
  EXPECT_TRUE(memory.credential_delete("s", "a"));
  ASSERT_TRUE(memory.credential_write("s", "a", "é"));
  EXPECT_EQ(memory.credential_read("s", "a").value(), "é");
  EXPECT_EQ(memory.credential_read("t", "a").value(), std::nullopt);
  EXPECT_FALSE(memory.credential_write("s", "a", std::string(1281, 'x')));
}

}  // namespace
}  // namespace tarnbeck::platform
