/*
 * Checks the rules for stored workspace data: how names, icons, patterns and settings are read
 * from text, and how repositories, tabs and appearances change together in one Workspace. The
 * readers accept exact spellings only and report anything else as an empty result or an error. The
 * Workspace test runs as one sequence, in which repositories must be added before tabs or
 * appearances can refer to them.
 */
#include "domain/workspace.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

TEST(WorkspaceRules, FolderName) {
  // Both kinds of slash separate on any platform, and those at the end are ignored. A path made of
  // separators only has no last part and is returned whole. Spaces are part of the name.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ann/site", "site"},  {"/home/ann/site/", "site"}, {"C:\\dev\\site\\", "site"},
      {"C:\\", "C:"},              {"//\\/", "//\\/"},          {"plain", "plain"},
      {"", ""},                    {" /a b ", "a b "},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(folder_name(path), name) << path;
}

TEST(WorkspaceRules, BuiltinIconsByExactName) {
  EXPECT_EQ(builtin_icon_index("code"), BuiltinIcon::code);
  EXPECT_EQ(builtin_icon_index("lock"), BuiltinIcon::lock);
  EXPECT_EQ(builtin_icon_name(BuiltinIcon::rocket), "rocket");
  for (const char* name : {"Code", "", "rocket ", "lock\n"}) {
    EXPECT_FALSE(builtin_icon_index(name)) << name;
  }
}

TEST(WorkspaceRules, IconFileNames) {
  // The name is exactly sixteen lower-case hex digits followed by .png or .svg; the flag is true
  // for svg.
  EXPECT_EQ(parse_icon_file_name("0123456789abcdef.png"), (ImageIcon{"0123456789abcdef.png", false}));
  EXPECT_EQ(parse_icon_file_name("ffffffffffffffff.svg"), (ImageIcon{"ffffffffffffffff.svg", true}));
  for (const char* name : {"0123456789ABCDEF.png", "0123456789abcdef.PNG", "0123456789abcde.png",
                           "0123456789abcdef0.png", "0123456789abcdef.png.png", "0123456789abcdef.jpg",
                           "0123456789abcdef", "0123456789abcdeg.png", ""}) {
    EXPECT_FALSE(parse_icon_file_name(name)) << name;
  }
  // Small values are padded with zeros to sixteen digits, as the reader would refuse a shorter
  // name.
  EXPECT_EQ(icon_file_name(255, true), "00000000000000ff.svg");
  EXPECT_EQ(icon_file_name(0xfedcba9876543210ULL, false), "fedcba9876543210.png");
}

TEST(WorkspaceRules, DisplayNames) {
  // 80 characters but 160 bytes in UTF-8. The limit counts characters, so this name passes and one
  // more letter makes it fail.
  const std::string accented80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "é";
    return s;
  }();
  using Name = std::expected<std::optional<std::string>, ErrorKind>;
  // Nothing but white space is a success without a name, not an error.
  EXPECT_EQ(normalize_display_name(" \t\u00a0 "), Name{std::nullopt});
  EXPECT_EQ(normalize_display_name("  Site web  "), Name{"Site web"});
  EXPECT_EQ(normalize_display_name(accented80), Name{accented80});
  // The "b" is added separately because a hex escape takes in all hex digits that follow, and
  // \x85b would be read as one escape.
  for (const std::string& bad : {accented80 + "e", std::string("a\tb"), std::string("a\nb"),
                                 std::string("a\xc2\x85") + "b"}) {
    EXPECT_EQ(normalize_display_name(bad), Name{std::unexpected(ErrorKind::invalidDisplayName)}) << bad;
  }
}

TEST(WorkspaceRules, LfsPatterns) {
  // The first word of a line is the pattern, and one of the later words must be exactly
  // filter=lfs. A line with only that word is therefore a pattern without attributes and gives
  // nothing. The no-break space before the last filter=lfs separates words too.
  const std::string attributes =
      "*.psd filter=lfs diff=lfs merge=lfs -text\r\n"
      "# *.zip filter=lfs\n"
      "\n"
      "   *.bin   -text filter=lfs\n"
      "*.png -filter=lfs\n"
      "*.jpg !filter\n"
      "filter=lfs\n"
      "my[[:space:]]file[[:space:]]x.dat filter=lfs\n"
      "*.iso\u00a0filter=lfs";
  EXPECT_EQ(parse_lfs_patterns(attributes),
            (std::vector<std::string>{"*.psd", "*.bin", "my file x.dat", "*.iso"}));
}

TEST(WorkspaceRules, TabsRepositoriesAndAppearances) {
  Workspace workspace;
  add_repository_entry(workspace, "/r/a");
  add_repository_entry(workspace, "/r/b");
  add_repository_entry(workspace, "/r/a");
  add_repository_entry(workspace, "/r/A");
  // Paths are compared by exact bytes, so "/r/A" is a repository of its own, while the second
  // "/r/a" adds nothing and the first keeps its place.
  EXPECT_EQ(workspace.repositories, (std::vector<std::string>{"/r/a", "/r/b", "/r/A"}));

  // The tabs keep the order asked for; unknown paths and repeats fall out, and the path with a
  // leading space counts as unknown.
  keep_known_tabs(workspace, {"/r/b", "/r/x", "/r/b", "/r/a", " /r/a"});
  EXPECT_EQ(workspace.open_tabs, (std::vector<std::string>{"/r/b", "/r/a"}));
  keep_known_tabs(workspace, {});
  EXPECT_TRUE(workspace.open_tabs.empty());

  const RepositoryAppearance named{"Site", std::nullopt};
  const RepositoryAppearance image{std::nullopt, ImageIcon{"00000000000000ff.svg", true}};
  EXPECT_FALSE(set_appearance(workspace, "/r/x", named));
  EXPECT_TRUE(workspace.appearances.empty());
  EXPECT_TRUE(set_appearance(workspace, "/r/a", named));
  EXPECT_TRUE(set_appearance(workspace, "/r/b", image));
  EXPECT_TRUE(set_appearance(workspace, "/r/A", {std::nullopt, BuiltinIcon::leaf}));
  // Only image icons have a file behind them, so the built-in leaf of "/r/A" is not listed.
  EXPECT_EQ(referenced_icon_files(workspace), (std::vector<ImageIcon>{{"00000000000000ff.svg", true}}));

  // Setting an appearance with neither name nor icon removes the entry instead of storing an empty
  // one.
  EXPECT_TRUE(set_appearance(workspace, "/r/a", {}));
  EXPECT_FALSE(workspace.appearances.contains("/r/a"));
  // The removed appearance is handed back, so the caller can still see which icon it used; a
  // second removal finds nothing.
  EXPECT_EQ(remove_appearance(workspace, "/r/b"), image);
  EXPECT_EQ(remove_appearance(workspace, "/r/b"), std::nullopt);
}

TEST(WorkspaceRules, PanelClampsAndTexts) {
  // Each size has its own range: 5000 comes down to 900, 0 goes up to 120 and 159 goes up to 160.
  // Values inside the range stay as they are.
  const StoredPanels clamped = clamp_panels({true, false, 5000, 0, 159});
  EXPECT_EQ(clamped, (StoredPanels{true, false, 900, 120, 160}));
  EXPECT_EQ(clamp_panels({true, true, 240, 900, 161}), (StoredPanels{true, true, 240, 900, 161}));
  EXPECT_EQ(parse_theme("dark"), Theme::dark);
  EXPECT_FALSE(parse_theme("Dark"));
  EXPECT_EQ(parse_grouping("nature"), ChangesGrouping::nature);
  EXPECT_FALSE(parse_grouping("Folder"));
  EXPECT_EQ(grouping_text(ChangesGrouping::module), "module");
  EXPECT_EQ(theme_text(Theme::system), "system");
}

}  // namespace
}  // namespace tarnbeck::domain
