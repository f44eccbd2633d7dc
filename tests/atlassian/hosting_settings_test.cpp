#include "atlassian/hosting_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "atlassian/hosting_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::atlassian {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A configuration folder and a service over it, with an empty settings cache.
struct SettingsPlace {
  SettingsPlace() {
    auto setup = build_hosting(folder_.path() / "config", [](const char*) { return std::nullopt; },
                               std::make_shared<infra::MemoryCredentialStore>());
    service_ = std::move(setup.service);
  }

  const fs::path& file() const { return service_->settings_path; }
  fs::path aside() const { return folder_.path() / "config" / "atlassian.illisible.json"; }
  void store(std::string_view text) {
    fs::create_directories(file().parent_path());
    write_text(file(), text);
  }

  test::TempDir folder_;
  std::shared_ptr<HostingService> service_;
};

class SettingsFile : public ::testing::Test, public SettingsPlace {};

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto settings = settings_snapshot(*service_);
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, HostingSettings{});
  EXPECT_TRUE(settings->link_issues);
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(SettingsFile, AnUnreadableFileIsMovedAsideAndTheDefaultsServe) {
  const std::string account = R"("gitlab":{"displayName":"Ann","method":"oauth"})";
  for (const std::string& text : std::initializer_list<std::string>{
           R"({"version":1,"linkIssues":null})",
           R"({"version":1,"linkIssues":true,"linkIssues":true})",
           R"({"version":1,"gitlab":{"displayName":"A","displayName":"B"}})",
           "\xEF\xBB\xBF{\"version\":1}",
           R"({"version":1} {})",
           R"({"version":1}x)",
           R"({"linkIssues":true})",
           R"({"version":"1"})",
           R"({"version":-1})",
           R"({"version":1.0})",
           R"({"version":4294967296})",
           "",
           "[1]",
           R"({"version":1,"gitlab":5})",
           R"({"version":1,"gitlab":{"method":"oauth"}})",
           R"({"version":1,"github":{"displayName":"A","method":"token"}})",
           R"({"version":1,"azure":{"organization":"o","displayName":"A","method":null}})",
           R"({"version":1,"jira":{"site":"a.test","cloudId":3,"email":"","displayName":"A"}})",
           "{\"version\":1,\"gitlab\":{\"displayName\":\"\xff\"}}",
           R"({"version":1,)" + account,
       }) {
    SCOPED_TRACE(text);
    fs::remove(aside());
    SettingsPlace fresh;  // an empty cache for every case
    fresh.store(text);
    auto settings = settings_snapshot(*fresh.service_);
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, HostingSettings{});
    EXPECT_FALSE(fs::exists(fresh.file()));
    EXPECT_EQ(read_text(fresh.aside()), text);
  }
}

TEST_F(SettingsFile, ASecondUnreadableFileKeepsTheFirstCopy) {
  for (const char* text : {"first", "second"}) {
    store(text);
    // A service of its own each time: an empty cache that reads the file.
    auto setup = build_hosting(file().parent_path(), [](const char*) { return std::nullopt; },
                               std::make_shared<infra::MemoryCredentialStore>());
    EXPECT_EQ(settings_snapshot(*setup.service), HostingSettings{});
  }
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(read_text(aside()), "first");
  EXPECT_EQ(read_text(file().parent_path() / "atlassian.illisible-2.json"), "second");
}

TEST_F(SettingsFile, AcceptsAnyVersionSkipsUnknownKeysAndWritesTheFixedLayout) {
  store(R"({"version":7,"gitlab":null,"linkIssues":false,"extra":1,"jira":null})");
  ASSERT_TRUE(change_hosting_settings(*service_, [](HostingSettings& settings) {
    settings.github = StoredGitLab{"Ann", AccountMethod::oauth};
  }));
  EXPECT_EQ(read_text(file()), R"({
  "version": 1,
  "jira": null,
  "bitbucket": null,
  "github": {
    "displayName": "Ann",
    "method": "oauth"
  },
  "linkIssues": false
})");
  EXPECT_FALSE(fs::exists(file().parent_path() / "atlassian.tmp"));
}

TEST(HostingSettingsText, WritesEveryEntryInItsKeyOrderAndReadsItBack) {
  HostingSettings settings{
      .jira = StoredJira{"https://acme.atlassian.net", "0a1B-2c", "", "Ann é", AccountMethod::oauth},
      .bitbucket = StoredBitbucket{"ann@example.test", "Ann", AccountMethod::apiToken},
      .gitlab = StoredGitLab{"ann", AccountMethod::apiToken},
      .github = StoredGitLab{"octo", AccountMethod::oauth},
      .azure = StoredAzure{"Contoso", "Ann", AccountMethod::oauth},
      .link_issues = true,
  };
  const std::string text = hosting_settings_text(settings);
  EXPECT_EQ(text, R"({
  "version": 1,
  "jira": {
    "site": "https://acme.atlassian.net",
    "cloudId": "0a1B-2c",
    "email": "",
    "displayName": "Ann é",
    "method": "oauth"
  },
  "bitbucket": {
    "email": "ann@example.test",
    "displayName": "Ann",
    "method": "apiToken"
  },
  "gitlab": {
    "displayName": "ann",
    "method": "apiToken"
  },
  "github": {
    "displayName": "octo",
    "method": "oauth"
  },
  "azure": {
    "organization": "Contoso",
    "displayName": "Ann",
    "method": "oauth"
  },
  "linkIssues": true
})");
  EXPECT_EQ(parse_hosting_settings(text), settings);
  // A method left out means a token connection.
  auto bare = parse_hosting_settings(R"({"version":1,"gitlab":{"displayName":"x"}})");
  ASSERT_TRUE(bare && bare->gitlab);
  EXPECT_EQ(bare->gitlab->method, AccountMethod::apiToken);

  // Only GitHub's entry says that its token expires, and only when it does.
  settings = HostingSettings{.github = StoredGitLab{"octo", AccountMethod::oauth, true}};
  const std::string expiring = hosting_settings_text(settings);
  EXPECT_NE(expiring.find(R"("method": "oauth",
    "expiringToken": true)"), std::string::npos) << expiring;
  EXPECT_EQ(parse_hosting_settings(expiring), settings);
  auto gitlab = parse_hosting_settings(R"({"version":1,"gitlab":{"displayName":"x","expiringToken":true}})");
  ASSERT_TRUE(gitlab && gitlab->gitlab);
  EXPECT_FALSE(gitlab->gitlab->expiring_token);
  EXPECT_FALSE(parse_hosting_settings(R"({"version":1,"github":{"displayName":"x","expiringToken":1}})"));
}

TEST_F(SettingsFile, CorrectsTheJiraEntryInMemoryAndOnTheNextSave) {
  struct Case {
    std::string entry;
    std::optional<StoredJira> result;
  };
  const std::string id = "0123456789abcdef-ABCDEF";
  for (const Case& c : std::initializer_list<Case>{
           {R"({"site":"jira.acme.test/","cloudId":")" + id + R"(","email":"a@b.c","displayName":"A","method":"apiToken"})",
            StoredJira{"https://jira.acme.test", std::nullopt, "a@b.c", "A", AccountMethod::apiToken}},
           {R"({"site":"https://acme.atlassian.net","cloudId":")" + id + R"(","email":"","displayName":"A","method":"oauth"})",
            StoredJira{"https://acme.atlassian.net", id, "", "A", AccountMethod::oauth}},
           {R"({"site":"https://acme.atlassian.net","cloudId":"","email":"","displayName":"A","method":"oauth"})", std::nullopt},
           {R"({"site":"https://acme.atlassian.net","cloudId":null,"email":"","displayName":"A","method":"oauth"})", std::nullopt},
           {R"({"site":"https://acme.atlassian.net","cloudId":"xyz","email":"","displayName":"A","method":"oauth"})", std::nullopt},
           {R"({"site":"https://acme.atlassian.net","cloudId":")" + std::string(65, 'a') + R"(","email":"","displayName":"A","method":"oauth"})", std::nullopt},
           {R"({"site":"http://jira.acme.test","email":"a@b.c","displayName":"A"})", std::nullopt},
       }) {
    SCOPED_TRACE(c.entry);
    SettingsPlace fresh;
    const std::string text = R"({"version":1,"jira":)" + c.entry + "}";
    fresh.store(text);
    auto settings = settings_snapshot(*fresh.service_);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->jira, c.result);
    EXPECT_EQ(read_text(fresh.file()), text) << "the file keeps its text until a save";
    ASSERT_TRUE(change_hosting_settings(*fresh.service_, [](HostingSettings&) {}));
    EXPECT_EQ(parse_hosting_settings(read_text(fresh.file()))->jira, c.result);
  }
}

TEST_F(SettingsFile, AFailedSaveChangesNeitherTheFileNorTheCache) {
  store(R"({"version":1,"gitlab":{"displayName":"Ann"}})");
  auto before = settings_snapshot(*service_);
  ASSERT_TRUE(before);
  // The rename of "atlassian.tmp" fails over a folder that holds something.
  fs::remove(file());
  fs::create_directories(file() / "busy");
  auto changed = change_hosting_settings(*service_, [](HostingSettings& settings) {
    settings.gitlab.reset();
    settings.link_issues = false;
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code(), domain::ErrorKind::storage);
  EXPECT_NE(changed.error().text().find("os error"), std::string::npos) << changed.error().text();
  EXPECT_EQ(settings_snapshot(*service_), before);
  EXPECT_TRUE(fs::is_directory(file() / "busy"));
  EXPECT_FALSE(fs::exists(file().parent_path() / "atlassian.tmp"));
}

TEST_F(SettingsFile, AFileTheSystemCannotReadFailsWithoutBeingMovedAndIsTriedAgain) {
  fs::create_directories(file());  // reading a folder fails
  auto settings = settings_snapshot(*service_);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().code(), domain::ErrorKind::storage);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(aside()));

  fs::remove(file());
  write_text(file(), R"({"version":1,"linkIssues":false})");
  auto again = settings_snapshot(*service_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->link_issues);
}

}  // namespace
}  // namespace tarnbeck::atlassian
