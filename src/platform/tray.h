#pragma once
// The notification-area icon on the StatusNotifier protocol. With no watcher on the session
// bus nobody would see the icon, so creating it fails.

#include "app/window_events.h"

namespace tarnbeck::platform {

class StatusNotifierTray final : public app::NotificationArea {
 public:
  StatusNotifierTray();
  ~StatusNotifierTray() override;
  bool exists() const override;
  bool create(std::function<void(std::string_view item)> on_menu,
              std::function<void()> on_left_release) override;
  void remove() override;

  struct Impl;

 private:
  Impl* impl_;
};

// Whether a notification-area host is there to show an icon.
bool tray_host_present();

}  // namespace tarnbeck::platform
