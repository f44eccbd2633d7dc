/*
 * Runs the workspace commands through the dispatcher, from a name and JSON arguments to the answer
 * text, on a workspace service that keeps its file in a temporary folder and on scripted dialogs.
 * The fixture registers both as state of a fake shell, and call() builds an invocation on that
 * shell, dispatches it and waits for the answer. The tests keep two kinds of refusal apart: a
 * plain string when arguments or state don't fit the command, and an object with a code when the
 * values themselves are refused. The last test registers no state at all.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialogs.h"
#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "application/workspace_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers a dialog at once with what the test has put in picked or confirmed, and records what it
// was asked. Tests set and read the fields between calls, after call() has waited for the answer.
class FakeDialogs : public Dialogs {
 public:
  std::expected<std::optional<std::string>, std::string> pick_folder(const std::string& title) override {
    std::lock_guard lock(mutex);
    titles.push_back(title);
    return picked;
  }
  std::expected<std::optional<std::string>, std::string> pick_file(const std::string& title,
                                                                   const FileFilter& filter) override {
    std::lock_guard lock(mutex);
    titles.push_back(title);
    filters.push_back(filter);
    return picked;
  }
  bool confirm(const Confirmation& confirmation) override {
    std::lock_guard lock(mutex);
    confirmations.push_back(confirmation);
    return confirmed;
  }

  std::mutex mutex;
  // Holds a path, an empty optional for no choice (answered as null), or an error text, which
  // comes back as the message of an invalidPath error. No choice is the starting value.
  std::expected<std::optional<std::string>, std::string> picked = std::optional<std::string>{};
  bool confirmed = false;
  std::vector<std::string> titles;
  std::vector<Confirmation> confirmations;
  // Filled by pick_file alone, while titles collects from both pickers, so its size tells how many
  // file pickers were opened.
  std::vector<FileFilter> filters;
};

// The raw text is kept beside the parsed value because parsing into json sorts the keys; a test on
// key order or exact bytes has to look at text. value() throws if the text is not JSON.
struct Outcome {
  bool resolved;
  std::string text;
  json value() const { return json::parse(text); }
};

class WorkspaceCommands : public ::testing::Test {
 protected:
  // The type is spelled out for the dialogs so that the fake is registered as the Dialogs
  // interface and not as its own class.
  void SetUp() override {
    shell.state().manage(service);
    shell.state().manage<Dialogs>(dialogs);
  }

  // Runs one command to its end and copies the answer out under its lock. The checks are EXPECT
  // and not ASSERT because ASSERT can't be used in a function that returns a value.
  Outcome call(const std::string& name, json arguments = json::object()) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    // True is expected for refused commands as well: a refusal travels in the answer, not in this
    // result.
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    EXPECT_TRUE(answer->wait());
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  // A refusal by the command layer: a plain text, no code.
  void expect_plain_refusal(const std::string& name, json arguments) {
    const Outcome outcome = call(name, arguments);
    EXPECT_FALSE(outcome.resolved) << name << " " << arguments;
    EXPECT_TRUE(outcome.value().is_string()) << outcome.text;
  }
  // The marker for a missing file differs from the empty string, so a file created empty would not
  // pass for no file.
  std::string file_bytes() const {
    const fs::path file = config / "workspace.json";
    return fs::exists(file) ? test::read_file(file) : std::string("(none)");
  }
  // The service lists a repository under its canonical top level, so a temporary folder reached
  // through a symbolic link must be resolved before comparing.
  std::string top(const test::GitRepo& repo) const { return fs::canonical(repo.path()).string(); }

  // The order of these members matters: config is built from dir and service from config.
  // Destruction runs the other way, so the folder outlives the service and the shell.
  test::TempDir dir;
  fs::path config = dir / "config";
  std::shared_ptr<application::WorkspaceService> service =
      std::make_shared<application::WorkspaceService>(config / "workspace.json", config / "repository-icons");
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  testing::FakeShell shell;
};

// Without a file the command answers the defaults. The comparison is on the text, which also fixes
// the order of the keys, and the read must not create the file.
TEST_F(WorkspaceCommands, GetWorkspaceOnAMissingFile) {
  const Outcome outcome = call("get_workspace");
  ASSERT_TRUE(outcome.resolved);
  EXPECT_EQ(outcome.text,
            R"({"repositories":[],"openTabs":[],"theme":"system","panels":{"right":true,"bottom":true,)"
            R"("rightWidth":320,"bottomHeight":300,"leftWidth":232},"automaticUpdates":true,)"
            R"("notifications":{"enabled":true,"myBranchPipelines":true,"allPipelines":false,)"
            R"("myPullRequests":true,"reviewPullRequests":false,"onSuccess":true,"onFailure":true,)"
            R"("onStop":false,"allRepositories":false,"keepInTray":false},"changesGrouping":"list"})");
  EXPECT_EQ(file_bytes(), "(none)");
}

// The first half sends arguments of the wrong shape and expects no file afterwards; the second
// half sends well-formed ones and reads them back.
TEST_F(WorkspaceCommands, SettersRefuseMisshapenArgumentsBeforeTouchingTheFile) {
  const json panels = {{"right", true}, {"bottom", true}, {"rightWidth", 320}, {"bottomHeight", 300}, {"leftWidth", 232}};
  json missing_key = panels;
  missing_key.erase("leftWidth");
  json negative = panels;
  negative["rightWidth"] = -1;
  json fractional = panels;
  fractional["bottomHeight"] = 300.5;
  json too_big = panels;
  // This is 2 to the power 32, one more than an unsigned 32-bit integer holds, so a narrowing
  // conversion would turn it into 0 instead of refusing it.
  too_big["leftWidth"] = 4294967296ULL;
  json notifications = json::object();
  // Built from the domain's own key list, so the complete object follows that list when a key is
  // added; the copy below is one key short.
  for (const auto& [key, member] : domain::kNotificationKeys) notifications[std::string(key)] = true;
  json nine = notifications;
  nine.erase("keepInTray");

  // Names are matched with their case, a missing argument is not replaced by a default, and the
  // string "true" or the number 3 is not converted.
  const std::pair<std::string, json> refused[] = {
      {"set_theme", {{"theme", "Dark"}}},
      {"set_theme", json::object()},
      {"set_changes_grouping", {{"grouping", "Folder"}}},
      {"set_changes_grouping", {{"grouping", 3}}},
      {"set_panels", {{"panels", missing_key}}},
      {"set_panels", {{"panels", negative}}},
      {"set_panels", {{"panels", fractional}}},
      {"set_panels", {{"panels", too_big}}},
      {"set_notifications", {{"settings", nine}}},
      {"set_automatic_updates", {{"enabled", "true"}}},
      {"set_open_tabs", {{"tabs", {"/a", 1}}}},
  };
  for (const auto& [name, arguments] : refused) expect_plain_refusal(name, arguments);
  EXPECT_EQ(file_bytes(), "(none)");

  // Sizes out of range are not a refusal: they are stored at the nearest limit, so 100 becomes
  // 240, 1000 becomes 900 and 500 becomes 480. A setter that succeeds answers null.
  EXPECT_EQ(call("set_panels", {{"panels", {{"right", false}, {"bottom", true}, {"rightWidth", 100},
                                            {"bottomHeight", 1000}, {"leftWidth", 500}}}}).text, "null");
  EXPECT_EQ(call("set_notifications", {{"settings", notifications}}).text, "null");
  EXPECT_EQ(call("set_changes_grouping", {{"grouping", "module"}}).text, "null");
  EXPECT_EQ(call("set_theme", {{"theme", "light"}}).text, "null");
  EXPECT_EQ(call("set_automatic_updates", {{"enabled", false}}).text, "null");
  const json stored = call("get_workspace").value();
  EXPECT_EQ(stored["panels"], json::parse(R"({"right": false, "bottom": true, "rightWidth": 240,
      "bottomHeight": 900, "leftWidth": 480})"));
  EXPECT_EQ(stored["notifications"], notifications);
  EXPECT_EQ(stored["changesGrouping"], "module");
  EXPECT_EQ(stored["theme"], "light");
  EXPECT_EQ(stored["automaticUpdates"], false);
}

TEST_F(WorkspaceCommands, ABlankTabIsInvalidAndLeavesTheFileAlone) {
  // Writes a file first, so that the comparison below is on real content and not on two missing
  // files.
  ASSERT_EQ(call("set_theme", {{"theme", "dark"}}).text, "null");
  const std::string before = file_bytes();
  // A blank string has the right type and passes the argument check, so this refusal carries a
  // code and a message. The valid "/a" beside it is not stored either.
  const Outcome outcome = call("set_open_tabs", {{"tabs", {" ", "/a"}}});
  EXPECT_FALSE(outcome.resolved);
  EXPECT_EQ(outcome.value(), json::parse(R"({"code": "invalidPath", "message": "le chemin est invalide"})"));
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(WorkspaceCommands, AddListAndRemoveARepository) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "Premier");
  const Outcome added = call("add_existing_repository", {{"path", repo.str()}});
  ASSERT_TRUE(added.resolved) << added.text;
  const json record = added.value();
  EXPECT_EQ(record["path"], top(repo));
  // Looks at the text because the parsed record no longer has the order in which the keys were
  // sent.
  EXPECT_EQ(added.text.substr(0, 8), R"({"path":)");
  EXPECT_LT(added.text.find("\"folderName\""), added.text.find("\"forge\""));

  // "/elsewhere" is not a listed repository, so it is dropped without an error and one tab
  // remains.
  EXPECT_EQ(call("set_open_tabs", {{"tabs", {top(repo), "/elsewhere"}}}).text, "null");
  json workspace = call("get_workspace").value();
  ASSERT_EQ(workspace["repositories"].size(), 1u);
  EXPECT_EQ(workspace["repositories"][0], record);
  EXPECT_EQ(workspace["openTabs"], json::array({top(repo)}));

  // Removing the repository also closes its tab, as the empty openTabs below shows.
  EXPECT_EQ(call("remove_repository", {{"path", top(repo)}}).text, "null");
  workspace = call("get_workspace").value();
  EXPECT_TRUE(workspace["repositories"].empty());
  EXPECT_TRUE(workspace["openTabs"].empty());

  const Outcome not_repository = call("add_existing_repository", {{"path", (dir / "nowhere").string()}});
  EXPECT_EQ(not_repository.value()["code"], "notRepository");
  EXPECT_EQ(call("remove_repository", {{"path", "  "}}).value()["code"], "invalidPath");
  expect_plain_refusal("create_repository", {{"path", repo.str()}});  // allowNonEmpty missing
  EXPECT_EQ(call("create_repository", {{"path", repo.str()}, {"allowNonEmpty", true}}).value()["code"],
            "alreadyRepository");
}

// Needs a git that can be run on the machine.
TEST_F(WorkspaceCommands, GitStatusAnswersItsRecord) {
  const json status = call("git_status").value();
  EXPECT_EQ(status["available"], true);
  EXPECT_TRUE(status["version"].is_string());
}

TEST_F(WorkspaceCommands, FolderPicker) {
  dialogs->picked = std::optional<std::string>("/home/ann/été");
  EXPECT_EQ(call("pick_directory", {{"title", "Choisir un dossier"}}).value(), "/home/ann/été");
  EXPECT_EQ(dialogs->titles, std::vector<std::string>{"Choisir un dossier"});

  dialogs->picked = std::optional<std::string>{};
  EXPECT_EQ(call("pick_directory", {{"title", "t"}}).text, "null");

  // The byte 0xff never occurs in UTF-8, so this path can't be put into a JSON string. The command
  // has to answer an error instead of a damaged path.
  dialogs->picked = std::optional<std::string>("/home/ann/\xff");
  Outcome outcome = call("pick_directory", {{"title", "t"}});
  EXPECT_FALSE(outcome.resolved);
  EXPECT_EQ(outcome.value(), json::parse(R"({"code": "invalidPath",
      "message": "le chemin contient des caractères non pris en charge"})"));

  dialogs->picked = std::unexpected(std::string("élément distant"));
  outcome = call("pick_directory", {{"title", "t"}});
  EXPECT_EQ(outcome.value(), json::parse(R"({"code": "invalidPath", "message": "élément distant"})"));
}

TEST_F(WorkspaceCommands, IconPickerAndCustomisation) {
  dialogs->picked = std::optional<std::string>("/home/ann/logo.svg");
  EXPECT_EQ(call("pick_icon_image", {{"title", "Choisir une image"}}).value(), "/home/ann/logo.svg");
  ASSERT_EQ(dialogs->filters.size(), 1u);
  EXPECT_EQ(dialogs->filters[0].name, "Images");
  EXPECT_EQ(dialogs->filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "svg", "webp", "gif", "bmp", "ico"}));

  // Four icons that can't be read: a bare string, an unknown kind, a built-in icon without its
  // name and an image whose file is a number.
  for (const json& icon : {json("rocket"), json::parse(R"({"kind": "emoji"})"),
                           json::parse(R"({"kind": "builtin"})"), json::parse(R"({"kind": "image", "file": 3})")}) {
    expect_plain_refusal("customize_repository", {{"path", "/a"}, {"displayName", ""}, {"icon", icon}});
  }
  // This icon is well formed, so the call gets as far as looking for "/a", which is not listed.
  EXPECT_EQ(call("customize_repository", {{"path", "/a"}, {"displayName", ""}, {"icon", {{"kind", "default"}}}})
                .value()["code"],
            "notFound");
  EXPECT_EQ(call("import_repository_icon", {{"source", "/nonexistent/x.png"}}).value()["code"], "storage");
}

TEST_F(WorkspaceCommands, Confirmations) {
  dialogs->confirmed = true;
  EXPECT_EQ(call("confirm_action", {{"title", "Supprimer la branche ?"}, {"message", "m"}, {"action", "Supprimer"}}).text,
            "true");
  dialogs->confirmed = false;
  EXPECT_EQ(call("confirm_non_empty_folder", {{"path", "/srv/app"}}).text, "false");
  // The missing action is refused before a dialog opens, which is why two confirmations, not
  // three, are recorded below.
  expect_plain_refusal("confirm_action", {{"title", "t"}, {"message", "m"}});

  ASSERT_EQ(dialogs->confirmations.size(), 2u);
  const Confirmation& action = dialogs->confirmations[0];
  EXPECT_EQ(action.title, "Supprimer la branche ?");
  EXPECT_EQ(action.message, "m");
  EXPECT_EQ(action.confirm_label, "Supprimer");
  // The caller sends just the label of the confirming button; this one comes from the command.
  EXPECT_EQ(action.cancel_label, "Conserver");
  const Confirmation& folder = dialogs->confirmations[1];
  EXPECT_EQ(folder.title, "Créer un dépôt ici ?");
  EXPECT_EQ(folder.message,
            "Le dossier « /srv/app » contient déjà des fichiers.\n\nGit y créera un dépôt sans modifier ces "
            "fichiers, et sans les ajouter au suivi.");
  EXPECT_EQ(folder.confirm_label, "Créer le dépôt");
  EXPECT_EQ(folder.cancel_label, "Annuler");
}

// Uses no fixture, so the shell has neither service nor dialogs. The title completes the arguments
// of pick_directory, which leaves the missing state as the reason for its refusal.
TEST(WorkspaceCommandsWithoutState, AMissingServiceIsAPlainRefusal) {
  testing::FakeShell shell;
  for (const char* name : {"get_workspace", "pick_directory"}) {
    auto [invocation, answer] = testing::make_call(shell, name, {{"title", "t"}});
    ASSERT_TRUE(ipc_dispatcher(std::move(invocation)));
    ASSERT_TRUE(answer->wait());
    EXPECT_FALSE(answer->resolved);
    EXPECT_TRUE(answer->json().is_string()) << answer->text;
  }
}

}  // namespace
}  // namespace tarnbeck::app
