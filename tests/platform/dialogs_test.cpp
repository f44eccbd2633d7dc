/*
 * Checks that the folder picker starts in the last chosen folder while that is still a directory,
 * and at home otherwise.
 */
#include "platform/dialogs_gtk.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/git_fixture.h"

namespace tarnbeck::platform {
namespace {

TEST(FolderPickerStart, TheLastChosenFolderWhileItIsOneElseHome) {
  test::TempDir dir;
  // Never created on disk, so the cases also show that home is returned without a check that it
  // exists.
  const std::string home = (dir / "home").string();
  const std::string chosen = (dir / "projets").string();
  std::filesystem::create_directories(chosen);
  std::ofstream(dir / "notes.txt") << "texte";
  struct Case {
    const char* what;
    std::optional<std::string> last;
    std::string start;
  };
  const Case cases[] = {
      {"nothing chosen yet", std::nullopt, home},
      {"a folder chosen", chosen, chosen},
      {"chosen, then removed", (dir / "parti").string(), home},
      {"a file where the folder was", (dir / "notes.txt").string(), home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folder_picker_start(c.last, home), c.start);
  }
}

}  // namespace
}  // namespace tarnbeck::platform
