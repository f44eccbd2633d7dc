#pragma once
// The native dialogs on GTK: the folder and file pickers through the desktop portal where there
// is one (GtkFileChooserNative) and the confirmation as a warning GtkMessageDialog, each
// transient for and modal to the main window. A call from a worker thread posts the dialog to
// the main loop and waits there for the user's answer.

#include "app/dialogs.h"
#include "platform/gtk_shell.h"

namespace tarnbeck::platform {

// The folder a folder picker opens on: the last one chosen while it is still a folder, else the
// home folder. Left to itself the picker opens on its list of recent files, where a typed path
// leads nowhere.
std::string folder_picker_start(const std::optional<std::string>& last_chosen, const std::string& home);

class GtkDialogs final : public app::Dialogs {
 public:
  explicit GtkDialogs(GtkShell& shell) : shell_(shell) {}

  std::expected<std::optional<std::string>, std::string> pick_folder(const std::string& title) override;
  std::expected<std::optional<std::string>, std::string> pick_file(const std::string& title,
                                                                   const app::FileFilter& filter) override;
  bool confirm(const app::Confirmation& confirmation) override;

 private:
  GtkShell& shell_;
  // For this run of the program; read and written on the main loop only.
  std::optional<std::string> last_folder_;
};

}  // namespace tarnbeck::platform
