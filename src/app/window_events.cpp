/*
 * Hides the main window in the notification area on close and brings it back. A close request
 * hides it only once an icon exists. The icon's left release, its "ouvrir" item and a second
 * launch all end in restore_main_window, which shows the window before removing the icon. The
 * callbacks given to the icon capture this object, so it must outlive them.
 */
#include "app/window_events.h"

namespace tarnbeck::app {

WindowEvents::WindowEvents(Shell& shell, NotificationArea& tray, std::function<bool()> keep_in_tray)
    : shell_(shell), tray_(tray), keep_in_tray_(std::move(keep_in_tray)) {}

bool WindowEvents::on_close_requested(std::string_view label) {
  if (label != "main") return false;
  // An empty function counts as off, so the close goes ahead.
  if (!keep_in_tray_ || !keep_in_tray_()) return false;
  // Never hide the window without a way back.
  if (!tray_.exists() &&
      !tray_.create([this](std::string_view item) { on_tray_menu_event(item); },
                    [this] { on_tray_left_release(); })) {
    return false;
  }
  shell_.hide_window("main");
  shell_.emit("window-hidden", true);
  return true;
}

void WindowEvents::restore_main_window() {
  shell_.show_window("main");
  shell_.focus_window("main");
  if (tray_.exists()) tray_.remove();
  shell_.emit("window-hidden", false);
}

void WindowEvents::on_tray_menu_event(std::string_view item) {
  if (item == "ouvrir") {
    restore_main_window();
  } else if (item == "quitter") {
    shell_.exit(0);
  }
}

void WindowEvents::on_tray_left_release() { restore_main_window(); }

void WindowEvents::on_second_instance(const std::vector<std::string>&, const std::string&) {
  restore_main_window();
}

void emit_working_tree_changed(Shell& shell, const std::string& path) {
  shell.emit("working-tree-changed", path);
}

}  // namespace tarnbeck::app
