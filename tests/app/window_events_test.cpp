/*
 * Checks how closing the main window hides it behind a tray icon, and how the icon brings it back
 * or ends the program. The fixture connects WindowEvents to a fake shell that records calls and
 * events, and to a fake tray whose stored callbacks the tests call in place of clicks.
 */
#include "app/window_events.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace tarnbeck::app {
namespace {

class FakeTray final : public NotificationArea {
 public:
  bool exists() const override { return present; }
  bool create(std::function<void(std::string_view)> menu, std::function<void()> left) override {
    // Counted before the host is looked at, so a refused attempt counts too and 0 means that no
    // creation was tried.
    ++creations;
    if (!host) return false;
    present = true;
    on_menu = std::move(menu);
    on_left = std::move(left);
    return true;
  }
  // Leaves the callbacks stored: a restore reaches this call from inside on_left or on_menu, and
  // clearing them would destroy the function that is still running.
  void remove() override { present = false; }

  bool host = true;
  bool present = false;
  int creations = 0;
  std::function<void(std::string_view)> on_menu;
  std::function<void()> on_left;
};

struct WindowEventsFixture : ::testing::Test {
  testing::FakeShell shell;
  FakeTray tray;
  bool keep = true;
  // Declared after the members it refers to. The lambda reads keep at each call, so a test can
  // change it after construction.
  WindowEvents events{shell, tray, [this] { return keep; }};

  std::vector<nlohmann::json> hidden_events() {
    std::vector<nlohmann::json> out;
    for (auto& [name, payload] : shell.events)
      if (name == "window-hidden") out.push_back(payload);
    return out;
  }
};

TEST_F(WindowEventsFixture, ClosingWithTheSettingOffLetsTheProgramEnd) {
  keep = false;
  EXPECT_FALSE(events.on_close_requested("main"));
  EXPECT_EQ(tray.creations, 0);
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(WindowEventsFixture, OnlyTheMainWindowGoesToTheTray) {
  EXPECT_FALSE(events.on_close_requested("splash"));
  EXPECT_EQ(tray.creations, 0);
}

TEST_F(WindowEventsFixture, HidingAndRestoringCreateAndRemoveTheIcon) {
  EXPECT_TRUE(events.on_close_requested("main"));
  EXPECT_TRUE(tray.present);
  EXPECT_EQ(shell.calls_of("hide").size(), 1u);
  tray.on_left();
  EXPECT_FALSE(tray.present);
  EXPECT_EQ(shell.calls_of("show").size(), 1u);
  EXPECT_EQ(shell.calls_of("focus").size(), 1u);
  // A later close creates the icon anew; "ouvrir" restores, an unknown item does nothing.
  EXPECT_TRUE(events.on_close_requested("main"));
  EXPECT_EQ(tray.creations, 2);
  tray.on_menu("autre");
  EXPECT_TRUE(tray.present);
  tray.on_menu("ouvrir");
  EXPECT_FALSE(tray.present);
  EXPECT_EQ(hidden_events(), (std::vector<nlohmann::json>{true, false, true, false}));
}

TEST_F(WindowEventsFixture, WithoutAHostTheCloseGoesAhead) {
  tray.host = false;
  EXPECT_FALSE(events.on_close_requested("main"));
  EXPECT_TRUE(shell.calls_of("hide").empty());
  EXPECT_TRUE(hidden_events().empty());
}

TEST_F(WindowEventsFixture, QuitEndsTheProgramWithCodeZero) {
  ASSERT_TRUE(events.on_close_requested("main"));
  tray.on_menu("quitter");
  auto exits = shell.calls_of("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].detail, "0");
}

TEST_F(WindowEventsFixture, ARestoreWhileShownOnlySaysSo) {
  // The window was not hidden, so no icon is involved, but the event with false is sent all the
  // same.
  events.on_second_instance({}, "/");
  EXPECT_EQ(tray.creations, 0);
  EXPECT_EQ(hidden_events(), (std::vector<nlohmann::json>{false}));
}

}  // namespace
}  // namespace tarnbeck::app
