/*
 * Pins the stored workspace format from both sides: the exact text written, and what parsing
 * refuses, repairs or replaces with defaults. The first tests work on strings alone, most built by
 * the minimal helper, so each input shows only the part that matters. The later ones use real
 * files in a fresh temporary folder per test and check what is left on disk after a load, a save,
 * a failed save or an icon clean-up. Expected failures are compared by their system error text, so
 * those tests depend on Linux error numbers.
 */
#include "infrastructure/workspace_store.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using domain::BuiltinIcon;
using domain::ImageIcon;
using domain::Workspace;
using namespace std::string_literals;

// Each instance owns a new directory with a random number in its name, so tests running at once do
// not share files. The directory and its contents go when the object leaves scope, also after a
// failed ASSERT, which returns from the test.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("tarnbeck-store-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    // A directory without owner write permission could not be emptied, so the permissions come
    // back first. Both calls take an error code because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_bytes(const fs::path& file, std::string_view bytes) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read back at once.
  std::ofstream(file, std::ios::binary) << bytes;
}
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened inserts nothing, so the result is an empty string and not an
  // error.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The smallest file that reads, with `extra` members inserted after the required ones.
std::string minimal(std::string_view repositories, std::string_view tabs, std::string_view extra = {}) {
  // The extra text lands straight after the theme value, so it must bring its own leading comma.
  // Repositories and tabs are raw JSON, which lets a case pass a value of the wrong type, such as
  // {} for the list.
  return R"({"version": 1, "repositories": )" + std::string(repositories) + R"(, "openTabs": )" +
         std::string(tabs) + R"(, "theme": "dark")" + std::string(extra) + "}";
}

TEST(WorkspaceStore, WritesTheExactLayout) {
  Workspace workspace;
  // Deliberately unsorted: the list keeps this order in the text, while the appearances below come
  // out sorted by path, as /d/a, /d/ab, /d/b.
  workspace.repositories = {"/d/b", "/d/a", "/d/ab"};
  workspace.open_tabs = {"/d/a"};
  workspace.theme = domain::Theme::light;
  workspace.panels = {false, true, 400, 250, 300};
  workspace.automatic_updates = false;
  workspace.changes_grouping = domain::ChangesGrouping::folder;
  workspace.notifications.keep_in_tray = true;
  ASSERT_TRUE(domain::set_appearance(workspace, "/d/b", {"Bé \"b\"", BuiltinIcon::rocket}));
  // The flag has no member of its own in the text, yet the round trip at the end expects it back.
  // An appearance without a name also leaves out displayName instead of writing null.
  ASSERT_TRUE(domain::set_appearance(workspace, "/d/ab", {std::nullopt, ImageIcon{"00000000000000ff.svg", true}}));
  ASSERT_TRUE(domain::set_appearance(workspace, "/d/a", {"A", std::nullopt}));

  const std::string expected = R"({
  "version": 1,
  "repositories": [
    "/d/b",
    "/d/a",
    "/d/ab"
  ],
  "openTabs": [
    "/d/a"
  ],
  "theme": "light",
  "panels": {
    "right": false,
    "bottom": true,
    "rightWidth": 400,
    "bottomHeight": 250,
    "leftWidth": 300
  },
  "automaticUpdates": false,
  "notifications": {
    "enabled": true,
    "myBranchPipelines": true,
    "allPipelines": false,
    "myPullRequests": true,
    "reviewPullRequests": false,
    "onSuccess": true,
    "onFailure": true,
    "onStop": false,
    "allRepositories": false,
    "keepInTray": true
  },
  "changesGrouping": "folder",
  "appearances": {
    "/d/a": {
      "displayName": "A"
    },
    "/d/ab": {
      "icon": {
        "file": "00000000000000ff.svg",
        "kind": "image"
      }
    },
    "/d/b": {
      "displayName": "Bé \"b\"",
      "icon": {
        "kind": "builtin",
        "name": "rocket"
      }
    }
  }
})";
  EXPECT_EQ(write_workspace_text(workspace), expected);
  // Reading the same text back must give an equal workspace, so a field that is written but not
  // read fails here.
  EXPECT_EQ(parse_workspace(expected), workspace);
}

// Empty lists stay on one line as [], the appearances member is left out when there are none, and
// the text ends without a newline.
TEST(WorkspaceStore, WritesDefaultsWithEmptyListsAndNoAppearances) {
  const std::string expected = R"({
  "version": 1,
  "repositories": [],
  "openTabs": [],
  "theme": "system",
  "panels": {
    "right": true,
    "bottom": true,
    "rightWidth": 320,
    "bottomHeight": 300,
    "leftWidth": 232
  },
  "automaticUpdates": true,
  "notifications": {
    "enabled": true,
    "myBranchPipelines": true,
    "allPipelines": false,
    "myPullRequests": true,
    "reviewPullRequests": false,
    "onSuccess": true,
    "onFailure": true,
    "onStop": false,
    "allRepositories": false,
    "keepInTray": false
  },
  "changesGrouping": "list"
})";
  EXPECT_EQ(write_workspace_text(Workspace{}), expected);
}

// One wrong part refuses the whole text. A known key given twice is refused at the top level, in
// panels and within one appearance. Numbers must be unsigned integers that fit: 4294967296 is one
// past the largest 32-bit value, and 1.0 is refused although it equals 1. A theme must match
// exactly, unlike the grouping, which falls back to a default in the next test.
TEST(WorkspaceStore, RefusesEverythingThatIsNotAStrictWorkspace) {
  const std::string cases[] = {
      "",
      " \n\t ",
      "null",
      "[]",
      "\xEF\xBB\xBF" + minimal("[]", "[]"),
      minimal("[]", "[]") + ",",
      minimal("[]", "[]") + " {}",
      minimal("[]", "[]") + " x",
      R"({"version": 1, "repositories": [], "openTabs": [],})",
      minimal("[]", "[]", R"(, "theme": "dark")"),                 // a key given twice
      minimal("[]", "[]", R"(, "panels": {"right": true, "bottom": true, "bottom": false})"),
      minimal(R"(["/a"])", "[]", R"(, "appearances": {"/a": {"displayName": "x", "displayName": "y"}})"),
      R"({"version": 1, "repositories": [], "openTabs": [], "theme": "Dark"})",
      R"({"version": 1, "repositories": [], "openTabs": [], "theme": "auto"})",
      R"({"repositories": [], "openTabs": [], "theme": "dark"})",  // version missing
      R"({"version": 1, "openTabs": [], "theme": "dark"})",
      R"({"version": -1, "repositories": [], "openTabs": [], "theme": "dark"})",
      R"({"version": 4294967296, "repositories": [], "openTabs": [], "theme": "dark"})",
      R"({"version": 1.0, "repositories": [], "openTabs": [], "theme": "dark"})",
      minimal("[1]", "[]"),
      minimal("{}", "[]"),
      minimal("[]", "[null]"),
      minimal("[]", "[]", R"(, "panels": {"right": true})"),
      minimal("[]", "[]", R"(, "panels": {"right": true, "bottom": true, "rightWidth": -5})"),
      minimal("[]", "[]", R"(, "panels": {"right": true, "bottom": true, "leftWidth": 200.5})"),
      minimal("[]", "[]", R"(, "panels": [true, true, 320, 300, 232])"),
      minimal("[]", "[]", R"(, "panels": null)"),
      minimal("[]", "[]", R"(, "automaticUpdates": "yes")"),
      minimal("[]", "[]", R"(, "notifications": {"onStop": 1})"),
      minimal("[]", "[]", R"(, "appearances": [])"),
      minimal(R"(["/a"])", "[]", R"(, "appearances": {"/a": "Site"})"),
      minimal(R"(["/\xff"])", "[]"),                              // invalid UTF-8
      minimal(R"(["/\ud800"])", "[]"),                            // lone surrogate
  };
  for (const std::string& bytes : cases) EXPECT_FALSE(parse_workspace(bytes)) << bytes;
}

TEST(WorkspaceStore, ReadsLenientValuesAndDefaults) {
  // Panels need right and bottom, but missing sizes take 320, 300 and 232. An unknown key is
  // skipped, even when repeated with another type, and "Folder" with a capital counts as an
  // unknown grouping, so it becomes list.
  auto read = parse_workspace(minimal(
      "[]", "[]",
      R"(, "panels": {"right": false, "bottom": true}, "changesGrouping": "Folder", "unknown": {"x": [1, 2]}, "unknown": 3)"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->panels, (domain::StoredPanels{false, true, 320, 300, 232}));
  EXPECT_EQ(read->changes_grouping, domain::ChangesGrouping::list);
  EXPECT_EQ(read->notifications, domain::StoredNotifications{});
  EXPECT_TRUE(read->automatic_updates);

  // The first pair fixes the element type for the braced ones after it. Each string is raw JSON,
  // so "nature" carries its own quotes while 3 and null are values of the wrong type, which also
  // give list.
  for (const auto& [grouping, expected] :
       {std::pair{R"("nature")", domain::ChangesGrouping::nature}, {"3", domain::ChangesGrouping::list},
        {R"("list")", domain::ChangesGrouping::list}, {"null", domain::ChangesGrouping::list}}) {
    auto value = parse_workspace(minimal("[]", "[]", R"(, "changesGrouping": )"s + grouping));
    ASSERT_TRUE(value) << grouping;
    EXPECT_EQ(value->changes_grouping, expected) << grouping;
  }
  EXPECT_TRUE(parse_workspace(" \r\n\t" + minimal("[]", "[]") + "\n "));
  // The version number read is not kept: a file marked 7 is accepted and written again as 1.
  auto version = parse_workspace(R"({"version": 7, "repositories": [], "openTabs": [], "theme": "light"})");
  ASSERT_TRUE(version);
  EXPECT_TRUE(write_workspace_text(*version)->starts_with("{\n  \"version\": 1,"));
}

// Integer sizes out of range are pulled to the nearest bound, not refused: 5000 becomes 900, 0
// becomes 120 and 159 becomes 160. The second read shows that 161, just inside the bound, is left
// alone.
TEST(WorkspaceStore, ClampsPanelSizes) {
  auto read = parse_workspace(minimal(
      "[]", "[]",
      R"(, "panels": {"right": true, "bottom": false, "rightWidth": 5000, "bottomHeight": 0, "leftWidth": 159})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->panels, (domain::StoredPanels{true, false, 900, 120, 160}));
  read = parse_workspace(minimal(
      "[]", "[]", R"(, "panels": {"right": true, "bottom": true, "leftWidth": 161})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->panels.left_width, 161u);
}

TEST(WorkspaceStore, NormalisesRepositoriesTabsAndAppearances) {
  const std::string long_name(81, 'n');
  auto read = parse_workspace(minimal(
      R"(["C:/a", "  ", "C:/a", "C:/b", "C:/A", "\u3000"])", R"(["C:/b", "C:/x", "C:/b", " "])",
      R"(, "appearances": {
          " C:/a": {"displayName": "Espace"},
          "C:/x": {"displayName": "Absent"},
          "C:/a": {"displayName": ")" + long_name + R"(", "icon": {"kind": "builtin", "name": "leaf"}},
          "C:/A": {"displayName": ")" + long_name + R"(", "icon": {"kind": "builtin", "name": "Rocket"}},
          "C:/b": {"displayName": "Premier"},
          "C:/b": {"displayName": 5, "icon": {"kind": "image", "file": "00000000000000aa.png", "extra": 1}},
          "": {"displayName": "Vide"}
        })"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->repositories, (std::vector<std::string>{"C:/a", "C:/b", "C:/A"}));
  EXPECT_EQ(read->open_tabs, (std::vector<std::string>{"C:/b"}));
  // The 81-character name is too long and is dropped, but the leaf icon beside it stays. C:/A
  // loses both its name and its unknown icon, so no entry remains. For C:/b the later entry
  // replaces the earlier one whole: "Premier" does not come back when the new name is a number.
  const std::map<std::string, domain::RepositoryAppearance> expected{
      {"C:/a", {std::nullopt, BuiltinIcon::leaf}},
      {"C:/b", {std::nullopt, ImageIcon{"00000000000000aa.png", false}}},
  };
  EXPECT_EQ(read->appearances, expected);
}

TEST(WorkspaceStore, MissingFileGivesDefaultsAndIsNotCreated) {
  Folder folder;
  const fs::path file = folder.path() / "workspace.json";
  EXPECT_EQ(load_workspace(file), Workspace{});
  EXPECT_FALSE(fs::exists(file));
}

TEST(WorkspaceStore, UnreadableFileIsSetAsideOnlyByTheLoad) {
  Folder folder;
  const fs::path file = folder.path() / "workspace.json";
  const fs::path aside = folder.path() / "workspace.illisible-2.json";
  // Takes the unnumbered name in advance, so the load has to move on to -2.
  write_bytes(folder.path() / "workspace.illisible.json", "older");
  write_bytes(file, "null");

  // Reading only reports the damage through a flag; moving the file is left to the load.
  auto read = read_workspace_file(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->unreadable);
  EXPECT_TRUE(fs::exists(file));

  EXPECT_EQ(load_workspace(file), Workspace{});
  EXPECT_FALSE(fs::exists(file));
  // The earlier copy stays; each damaged file gets the next number.
  EXPECT_EQ(read_bytes(folder.path() / "workspace.illisible.json"), "older");
  EXPECT_EQ(read_bytes(aside), "null");
  write_bytes(file, "[]");
  EXPECT_EQ(load_workspace(file), Workspace{});
  EXPECT_EQ(read_bytes(folder.path() / "workspace.illisible-3.json"), "[]");
}

TEST(WorkspaceStore, SavesThroughTheTemporaryFileAndReadsBack) {
  Folder folder;
  const fs::path file = folder.path() / "deep" / "er" / "workspace.json";
  Workspace workspace;
  workspace.repositories = {"/r"};
  workspace.open_tabs = {"/r"};
  ASSERT_TRUE(save_workspace(file, workspace));
  EXPECT_EQ(read_bytes(file), write_workspace_text(workspace).value());
  EXPECT_EQ(load_workspace(file), workspace);
  // The missing parent folders were created, and no temporary file is left beside the result.
  EXPECT_EQ(names_in(folder.path() / "deep" / "er"), (std::vector<std::string>{"workspace.json"}));
}

TEST(WorkspaceStore, FailuresCarryTheSystemTextAndKeepThePreviousFile) {
  Folder folder;
  const fs::path file = folder.path() / "workspace.json";
  ASSERT_TRUE(save_workspace(file, Workspace{}));
  const std::string before = read_bytes(file);

  Workspace changed;
  changed.theme = domain::Theme::dark;
  // Long enough to push the text past the 1024-byte limit set below.
  changed.repositories = {std::string(4096, 'r')};

  // A full disk, as far as this process can tell: the write fails part way. The temporary file
  // goes and the previous file stays.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privilege. The child leaves through _exit, so it runs no
  // destructors; otherwise its copy of the folder object would delete the directory the parent
  // still checks.
  if (child == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write return
    // error 27 instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto saved = save_workspace(file, changed);
    ::_exit(!saved && saved.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails this check too, since it has no exit status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail as expected";
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"workspace.json"}));

  // A folder where the file should go: the rename fails, the temporary file goes too.
  const fs::path taken = folder.path() / "taken" / "workspace.json";
  // Creating a subfolder makes workspace.json itself a directory, which a file cannot be renamed
  // over.
  fs::create_directories(taken / "inside");
  auto renamed = save_workspace(taken, changed);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(folder.path() / "taken"), (std::vector<std::string>{"workspace.json"}));

  // A file where the folder should be.
  auto blocked = save_workspace(file / "workspace.json", changed);
  ASSERT_FALSE(blocked);
  // Error 17 says the path exists and 20 that it is not a directory; either is a fair answer,
  // depending on which call meets the file first.
  EXPECT_TRUE(blocked.error().ends_with("(os error 17)") || blocked.error().ends_with("(os error 20)"))
      << blocked.error();

  // A folder named like the file cannot be read; it is not set aside.
  const fs::path odd = folder.path() / "odd.json";
  fs::create_directory(odd);
  // Here the read itself fails, so the load returns the error. Defaults are given only for a
  // missing file or for contents that do not parse.
  auto loaded = load_workspace(odd);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(odd));
}

TEST(WorkspaceStore, IconFiles) {
  Folder folder;
  const fs::path icons = folder.path() / "repository-icons";
  EXPECT_TRUE(remove_unused_icons(icons, {}));  // no folder yet

  fs::create_directories(icons);
  for (const char* name : {"00000000000000aa.png", "00000000000000bb.svg", "00000000000000cc.png",
                           "notes.txt", "00000000000000dd.tmp"}) {
    // Each file holds its own name, so the bytes read back show which file was opened.
    write_bytes(icons / name, name);
  }
  EXPECT_EQ(read_icon_file(icons, "00000000000000bb.svg", true)->bytes, "00000000000000bb.svg");
  EXPECT_EQ(read_icon_file(icons, "00000000000000ee.png", false).error(),
            (domain::IconError{domain::IconError::missing, {}}));

  // The list names the icons to keep, and the full name must match: cc.svg does not protect
  // cc.png. The .txt and .tmp files stay although they are not listed.
  ASSERT_TRUE(remove_unused_icons(icons, {{"00000000000000bb.svg", true}, {"00000000000000cc.svg", true}}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(icons)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00000000000000bb.svg", "00000000000000dd.tmp", "notes.txt"}));
}

}  // namespace
}  // namespace tarnbeck::infra
