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

}  // namespace
}  // namespace tarnbeck::atlassian
