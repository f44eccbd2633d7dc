#pragma once
// Closing the main window, the notification-area icon, bringing the window back, and the two
// events of the shell layer.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace tarnbeck::app {

// The notification-area icon ("tarnbeck": tooltip "Tarnbeck", items "ouvrir" and "quitter").
class NotificationArea {
 public:
  virtual ~NotificationArea() = default;
  virtual bool exists() const = 0;
  // Creates the icon; false when it cannot be created or no host would show it.
  virtual bool create(std::function<void(std::string_view item)> on_menu,
                      std::function<void()> on_left_release) = 0;
  virtual void remove() = 0;
};

class WindowEvents {
 public:
  // `keep_in_tray` reads the setting afresh at every close; a failure counts as off.
  WindowEvents(Shell& shell, NotificationArea& tray, std::function<bool()> keep_in_tray);

  // A close request of window `label`: true cancels it (the window went to the tray).
  bool on_close_requested(std::string_view label);
  void restore_main_window();
  void on_tray_menu_event(std::string_view item);
  void on_tray_left_release();
  // A second launch: its addresses go to the deep links (done by the shell), then the window
  // comes back.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

 private:
  Shell& shell_;
  NotificationArea& tray_;
  std::function<bool()> keep_in_tray_;
};

void emit_working_tree_changed(Shell& shell, const std::string& path);

}  // namespace tarnbeck::app
