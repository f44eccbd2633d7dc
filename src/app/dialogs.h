#pragma once
// The native dialogs the commands show: a folder picker and a two-button confirmation. The
// desktop shell implements them (platform/dialogs_gtk.h) and registers the implementation as
// managed state under this type; tests use fakes.
//
// Both calls block the calling worker thread until the user answers, while the dialog itself
// runs on the shell's main loop. Never call them from the main loop.

#include <expected>
#include <optional>
#include <string>

namespace tarnbeck::app {

struct Confirmation {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The chosen folder as the file system's bytes (not necessarily UTF-8), none when cancelled,
  // or the dialog's description of a choice that is no local path.
  virtual std::expected<std::optional<std::string>, std::string> pick_folder(const std::string& title) = 0;

  // A warning dialog without parent window; true only when the confirming button is chosen.
  virtual bool confirm(const Confirmation& confirmation) = 0;
};

}  // namespace tarnbeck::app
