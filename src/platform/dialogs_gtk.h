#pragma once
// The native dialogs on GTK: the folder and file pickers through the desktop portal where there
// is one (GtkFileChooserNative) and the confirmation as a warning GtkMessageDialog, each
// transient for and modal to the main window. A call from a worker thread posts the dialog to
// the main loop and waits there for the user's answer.

#include "app/dialogs.h"
#include "platform/gtk_shell.h"

namespace tarnbeck::platform {

class GtkDialogs final : public app::Dialogs {
 public:
  explicit GtkDialogs(GtkShell& shell) : shell_(shell) {}

  std::expected<std::optional<std::string>, std::string> pick_folder(const std::string& title) override;
  std::expected<std::optional<std::string>, std::string> pick_file(const std::string& title,
                                                                   const app::FileFilter& filter) override;
  bool confirm(const app::Confirmation& confirmation) override;

 private:
  GtkShell& shell_;
};

}  // namespace tarnbeck::platform
