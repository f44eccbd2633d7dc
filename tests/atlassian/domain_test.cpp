#include "atlassian/domain.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::atlassian {
namespace {

struct Case {
  std::string address;
  std::optional<HostedRemote> expected;
};

HostedRemote hosted(Forge forge, std::string workspace, std::string slug) {
  return {"origin", std::move(workspace), std::move(slug), forge};
}

TEST(HostingRemote, RecognisesTheFourServices) {
  const Case cases[] = {
      // GitHub
      {"https://ann:secret@github.com/Owner/Repo.git", hosted(Forge::github, "Owner", "Repo")},
      {"git@github.com:owner/repo", hosted(Forge::github, "owner", "repo")},
      {"ssh://git@ssh.github.com:443/owner/repo.git", hosted(Forge::github, "owner", "repo")},
      {"  https://WWW.GitHub.com/owner/repo/  ", hosted(Forge::github, "owner", "repo")},
      {"git@github.com-work:owner/.github", hosted(Forge::github, "owner", ".github")},
      {"git@github.com-:owner/repo", std::nullopt},
      {"https://github.com/owner/repo/extra", std::nullopt},
      {"https://github.com/ow--ner/repo", std::nullopt},
      {"https://github.com/" + std::string(40, 'o') + "/repo", std::nullopt},
      {"https://github.com/" + std::string(39, 'o') + "/repo", hosted(Forge::github, std::string(39, 'o'), "repo")},
      {"https://github.com/owner/..", std::nullopt},
      {"https://github.com/owner/x.git.git", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https://github.com.evil.example/owner/repo", std::nullopt},
      // Bitbucket
      {"git@bitbucket.org:team/app.git", hosted(Forge::bitbucket, "team", "app")},
      {"https://x.bitbucket.org/team/app", hosted(Forge::bitbucket, "team", "app")},
      {"git@bitbucket.org-alias:team/app", hosted(Forge::bitbucket, "team", "app")},
      {"https://bitbucket.org.other/team/app", std::nullopt},
      {"https://otherbitbucket.org/team/app", std::nullopt},
      {"https://bitbucket.org/team/.app", std::nullopt},
      // GitLab
      {"https://gitlab.com/group/sub/project.git", hosted(Forge::gitlab, "group/sub", "project")},
      {"git@gitlab.com-me:group/my.project", hosted(Forge::gitlab, "group", "my.project")},
      {"https://gitlab.com/project", std::nullopt},
      {"https://gitlab.com/group/project.", std::nullopt},
      {"https://gitlab.com/group.git/project", std::nullopt},
      // Azure DevOps
      {"https://dev.azure.com/Org/My%20Project/_git/Repo", hosted(Forge::azure, "Org/My Project", "Repo")},
      {"https://ann@dev.azure.com/Org/_git/Repo.git", hosted(Forge::azure, "Org/Repo.git", "Repo")},
      {"git@ssh.dev.azure.com:v3/Org/Proj/Repo", hosted(Forge::azure, "Org/Proj", "Repo")},
      {"vs-ssh.visualstudio.com:v3/Org/Proj/Repo", hosted(Forge::azure, "Org/Proj", "Repo")},
      {"https://org.visualstudio.com/DefaultCollection/Proj/_git/Repo", hosted(Forge::azure, "org/Proj", "Repo")},
      {"https://ORG.visualstudio.com/_git/Repo", hosted(Forge::azure, "org/Repo", "Repo")},
      {"https://org.visualstudio.com/Proj/_git/Dépôt", hosted(Forge::azure, "org/Proj", "Dépôt")},
      {"https://dev.azure.com/Org/Proj/_git/Re%G1po", std::nullopt},
      {"https://dev.azure.com/Org/Proj/_git/%FF", std::nullopt},
      {"https://dev.azure.com/-Org/Proj/_git/Repo", std::nullopt},
      {"https://dev.azure.com/Org/Proj/_git/.Repo", std::nullopt},
      {"https://dev.azure.com/Org/Proj/tree/Repo", std::nullopt},
      {"https://.visualstudio.com/_git/Repo", std::nullopt},
      // Nothing of these services
      {"git@example.com:team/app.git", std::nullopt},
      {"/srv/git/app.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hosting_remote("origin", c.address), c.expected) << c.address;
  EXPECT_EQ(parse_hosting_remote("upstream", "git@github.com:a/b")->remote, "upstream");
}

TEST(HostingRemote, PathSegmentsAndEncoding) {
  EXPECT_EQ(decode_path_segments("a/%41%20x//"), (std::vector<std::string>{"a", "A x", "", ""}));
  EXPECT_EQ(decode_path_segments("a/%e9"), std::nullopt);
  EXPECT_EQ(decode_path_segments("a/%c3%a9"), (std::vector<std::string>{"a", "é"}));
  EXPECT_EQ(decode_path_segments("%4"), std::nullopt);
  EXPECT_EQ(decode_path_segments(""), (std::vector<std::string>{""}));
  EXPECT_EQ(encode_path_segment("My Project/é~_.-"), "My%20Project%2F%C3%A9~_.-");
  EXPECT_EQ(join_workspace_slug("Org", "Proj", "Repo"), (std::pair<std::string, std::string>{"Org/Proj", "Repo"}));
}

TEST(HostingRemote, NameRules) {
  EXPECT_TRUE(check_gitlab_namespace("group/sub-group"));
  std::string twenty = "a";
  for (int i = 1; i < 20; ++i) twenty += "/a";
  EXPECT_TRUE(check_gitlab_namespace(twenty));
  EXPECT_FALSE(check_gitlab_namespace(twenty + "/a"));
  for (const char* bad : {"", "/group", "group/", "group//sub", "group/sub.git", ".group", "gr oup"}) {
    EXPECT_FALSE(check_gitlab_namespace(bad)) << bad;
  }
  EXPECT_FALSE(check_gitlab_namespace(std::string(256, 'a')));

  for (const char* good : {"My Project", "Dépôt_2", "日本語", "a.b-c", "Ⅻ²"}) EXPECT_TRUE(check_azure_name(good)) << good;
  for (const char* bad : {"", " lead", "trail ", ".dot", "dot.", "a/b", "a+b", "a\xff"}) {
    EXPECT_FALSE(check_azure_name(bad)) << bad;
  }
  EXPECT_TRUE(check_azure_name(std::string(64, 'x')));
  EXPECT_FALSE(check_azure_name(std::string(65, 'x')));
}

TEST(InputRules, AccountTextAndEmail) {
  const std::string max_token(4096, 't');
  EXPECT_EQ(check_account_text(" a@b.c ", "  " + max_token + "\u00a0")->token, max_token);
  EXPECT_EQ(check_account_text(" a@b.c\t", "tok")->email, "a@b.c");
  for (const std::string& token : {std::string(4097, 't'), std::string("to k"), std::string("to\tk"),
                                   std::string("to\u3000k"), std::string("to\x7fk"), std::string("to\u0085k"),
                                   std::string(" \t")}) {
    EXPECT_EQ(check_account_text("a@b.c", token), std::nullopt) << token;
  }
  EXPECT_EQ(check_account_text("a@b", "tok"), std::nullopt);

  for (const char* good : {"a@b.c", "a@b@c.d", " ann.lee@ex-ample.org "}) EXPECT_TRUE(is_valid_email(good)) << good;
  for (const char* bad : {"@b.c", "a@bc", "a@.b.c", "a@b.c.", "ab.c", "a b@c.d", "a@b.\x01c", ""}) {
    EXPECT_FALSE(is_valid_email(bad)) << bad;
  }
}

TEST(InputRules, RepositoryCoordinatesPerService) {
  struct Case {
    Forge forge;
    std::string workspace;
    std::string slug;
    bool accepted;
  };
  std::string twenty_one = "a";
  for (int i = 1; i < 21; ++i) twenty_one += "/a";
  const Case cases[] = {
      {Forge::github, std::string(39, 'o'), "repo", true},
      {Forge::github, std::string(40, 'o'), "repo", false},
      {Forge::github, "owner", ".github", true},
      {Forge::github, "owner", "..", false},
      {Forge::github, "owner", "x.git", false},
      {Forge::github, "ow--ner", "repo", false},
      {Forge::github, "-owner", "repo", false},
      {Forge::github, "owner", std::string(101, 'r'), false},
      {Forge::gitlab, "group/sub-group", "my.project", true},
      {Forge::gitlab, twenty_one, "project", false},
      {Forge::gitlab, "group/sub.git", "project", false},
      {Forge::gitlab, "group", "project.", false},
      {Forge::bitbucket, "team", "app_1.x", true},
      {Forge::bitbucket, "team", ".app", false},
      {Forge::bitbucket, "team", "a/b", false},
      {Forge::bitbucket, std::string(129, 't'), "app", false},
      {Forge::azure, "Org/My Project", "Repo", true},
      {Forge::azure, "Org/Projet été", "Dépôt", true},
      {Forge::azure, "Org", "Repo", false},
      {Forge::azure, "Org/Team/Proj", "Repo", false},
      {Forge::azure, "-Org/Proj", "Repo", false},
      {Forge::azure, "Org/Proj", "Re/po", false},
      {Forge::azure, "Org/ Proj", "Repo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_repo_slug(c.forge, c.workspace, c.slug), c.accepted)
        << forge_text(c.forge) << " " << c.workspace << " " << c.slug;
  }
}

TEST(InputRules, JiraKeysSitesAndBitbucketIds) {
  for (const char* key : {"AB-1", "PROJ_2-123456789", "A1-12"}) EXPECT_EQ(check_jira_issue_key(key), key);
  for (const char* key : {"A-1", "ab-1", "ABC-0", "ABC-1234567890", "ABC-", "ABC", "1AB-1",
                          "ABCDEFGHIJK-1", " AB-1", "AB-1 ", "AB-1-2", "AB-1a"}) {
    EXPECT_EQ(check_jira_issue_key(key), std::nullopt) << key;
  }

  struct Site {
    std::string input;
    std::optional<std::string> normalised;
  };
  const Site sites[] = {
      {"site.example/", "https://site.example"},
      {"  Site.Example.net//  ", "https://Site.Example.net"},
      {"https://site.example:8443/jira", "https://site.example:8443/jira"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://site.example", std::nullopt},
      {"HTTPS://site.example", std::nullopt},
      {"ftp://site.example", std::nullopt},
      {"https://host", std::nullopt},
      {"https://.site.example", std::nullopt},
      {"https://a.b/?x", std::nullopt},
      {"https://a.b/#x", std::nullopt},
      {"https://user@a.b", std::nullopt},
      {"https://a.b\\x", std::nullopt},
      {"https://a_b.example", std::nullopt},
      {"https://site.example/a b", std::nullopt},
      {"https://sité.example", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Site& site : sites) EXPECT_EQ(normalize_jira_site(site.input), site.normalised) << site.input;

  EXPECT_TRUE(check_bitbucket_uuid("{12345678-1234-1234-1234-123456789abc}"));
  EXPECT_TRUE(check_bitbucket_uuid("{ABCDEF01-1234-1234-1234-123456789ABC}"));
  for (const char* bad : {"12345678-1234-1234-1234-123456789abc", "{12345678-1234-1234-1234-123456789abg}",
                          "{12345678-1234-1234-1234-123456789abcd}", "{12345678x1234-1234-1234-123456789abc}",
                          "{12345678-1234-1234-1234-123456789abc)"}) {
    EXPECT_FALSE(check_bitbucket_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
