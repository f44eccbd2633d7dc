#pragma once
// The native dialogs the commands show: a folder picker, a file picker and a two-button confirmation. The
// desktop shell implements them (platform/dialogs_gtk.h) and registers the implementation as
// managed state under this type; tests use fakes.
//
// Both calls block the calling worker thread until the user answers, while the dialog itself
// runs on the shell's main loop. Never call them from the main loop.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::app {

struct Confirmation {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

// One named filter of a file picker: the extensions it shows, without the dot, in order.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The chosen folder as the file system's bytes (not necessarily UTF-8), none when cancelled,
  // or the dialog's description of a choice that is no local path.
  virtual std::expected<std::optional<std::string>, std::string> pick_folder(const std::string& title) = 0;

  // One existing file, shown through `filter`; the same answers as pick_folder.
  virtual std::expected<std::optional<std::string>, std::string> pick_file(const std::string& title,
                                                                           const FileFilter& filter) = 0;

  // A warning dialog without parent window; true only when the confirming button is chosen.
  virtual bool confirm(const Confirmation& confirmation) = 0;
};

}  // namespace tarnbeck::app
