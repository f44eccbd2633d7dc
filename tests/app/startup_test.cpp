/*
 * Checks the hand-over from the splash screen to the main window by calling the steps of Startup
 * in a chosen order and reading back what a fake shell recorded. Each test shares its clock with
 * the Startup under test, so it can move time forward between steps and compare the exact pauses
 * asked for.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace tarnbeck::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

// Virtual time: sleeping advances the clock, spawned threads run at once, in order. The
// hand-over then reads as a sequence of steps.
class FakeTiming final : public StartupTiming {
 public:
  Instant now() override { return Instant{} + elapsed; }
  void sleep(std::chrono::milliseconds duration) override {
    elapsed += duration;
    sleeps.push_back(duration);
  }
  // The body has finished when this returns, so its effects can be checked at once.
  void spawn(std::function<void()> body) override { body(); }
  std::chrono::nanoseconds elapsed{0};
  std::vector<std::chrono::milliseconds> sleeps;
};

struct StartupFixture : ::testing::Test {
  FakeShell shell;
  // Must stay above startup, whose initializer uses both the shell and this clock.
  std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
  Startup startup{shell, timing};

  // Scripts are left out so that the order of window operations can be compared by itself.
  std::vector<std::string> window_operations() {
    std::vector<std::string> out;
    for (auto& call : shell.calls_snapshot())
      if (call.operation != "script") out.push_back(call.operation + " " + call.label);
    return out;
  }
};

TEST_F(StartupFixture, ReadyBeforeTheSplashDelayShowsNoSplash) {
  startup.finish();
  // Runs after the end of start-up, so it must neither create a splash nor reveal the main window
  // again.
  startup.splash_thread(false, "system");
  EXPECT_TRUE(shell.created.empty());
  auto ops = window_operations();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "show main");
  EXPECT_EQ(ops[1], "focus main");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "show main"), 1) << "the watchdog must not reveal twice";
}

TEST_F(StartupFixture, ProgressBeforeThePageLoadedIsShownWhenTheSplashAppears) {
  startup.progress(1.7, "Recherche de Git…");
  ASSERT_TRUE(startup.last_progress());
  // The fraction is stored as given and limited to 0 to 1 only in the script: 1.7 is sent as 1,
  // and -0.5 below as 0.
  EXPECT_DOUBLE_EQ(startup.last_progress()->fraction, 1.7);
  EXPECT_EQ(shell.calls_of("script").back().detail,
            "window.tarnbeckSplash && window.tarnbeckSplash.progress(1, \"Recherche de Git\\u2026\");");

  startup.progress(-0.5, "Restauration des dépôts…");
  EXPECT_EQ(shell.calls_of("script").back().detail,
            "window.tarnbeckSplash && window.tarnbeckSplash.progress(0, \"Restauration des d\\u00e9p\\u00f4ts\\u2026\");");

  // The page loads: the last step is replayed, then the window is shown.
  timing->sleep(300ms);
  startup.on_splash_page_load();
  auto calls = shell.calls_snapshot();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].detail,
            "window.tarnbeckSplash && window.tarnbeckSplash.progress(0, \"Restauration des d\\u00e9p\\u00f4ts\\u2026\");");
  EXPECT_EQ(calls.back(), (FakeShell::Call{"show", "splash", ""}));
}

TEST_F(StartupFixture, ReadyShortlyAfterTheSplashFillsTheBarAndPacesTheHandOver) {
  startup.on_splash_page_load();
  timing->sleep(100ms);
  // The clock also records the test's own sleep; clearing leaves only the pauses of the hand-over.
  timing->sleeps.clear();
  startup.finish();
  // The bar fills, the splash stays 600 ms more, then the main window, then 220 ms to close.
  ASSERT_EQ(timing->sleeps.size(), 2u);
  EXPECT_EQ(timing->sleeps[0], 600ms);
  EXPECT_EQ(timing->sleeps[1], 220ms);
  auto ops = window_operations();
  EXPECT_EQ(ops, (std::vector<std::string>{"show splash", "show main", "focus main", "destroy splash"}));
  auto scripts = shell.calls_of("script");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].detail, "window.tarnbeckSplash && window.tarnbeckSplash.progress(1, \"\");");
  EXPECT_EQ(scripts[1].detail, "window.tarnbeckSplash && window.tarnbeckSplash.leave();");
}

TEST_F(StartupFixture, ALongVisibleSplashStillWaitsTheShortestReveal) {
  startup.on_splash_page_load();
  timing->sleep(2s);
  timing->sleeps.clear();
  startup.finish();
  // After two seconds on screen the first pause is shorter than the 600 ms above, but it does not
  // drop to zero.
  EXPECT_EQ(timing->sleeps.front(), 280ms);
}

TEST_F(StartupFixture, TheWatchdogEndsAStartThatNeverReportsReady) {
  // Nothing calls finish() and the page never loads, so the whole sequence runs inside this call:
  // 300 ms before the splash is created, 14,700 ms more until the watchdog steps in at 15 seconds,
  // then 220 ms before the splash is closed.
  startup.splash_thread(true, "dark");
  ASSERT_EQ(shell.created.size(), 1u);
  const auto& splash = shell.created[0];
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(splash.width, 560);
  EXPECT_EQ(splash.height, 340);
  EXPECT_FALSE(splash.visible);
  EXPECT_FALSE(splash.decorations);
  EXPECT_EQ(splash.background, 0x16181DFFu);
  EXPECT_EQ(splash.init_script, "window.__TARNBECK_SPLASH__ = {\"theme\":\"dark\",\"version\":\"1.0.0\"};");
  EXPECT_EQ(timing->sleeps, (std::vector<std::chrono::milliseconds>{300ms, 14700ms, 220ms}))
      << "never shown: revealed at once, no pacing";
  EXPECT_TRUE(startup.is_done());
  auto ops = window_operations();
  EXPECT_EQ(ops, (std::vector<std::string>{"create splash", "show main", "focus main", "destroy splash"}));
}

TEST_F(StartupFixture, ASecondReadyDoesNothing) {
  startup.finish();
  auto before = shell.calls_snapshot().size();
  startup.finish();
  // The count includes scripts, so even a repeated progress call would show.
  EXPECT_EQ(shell.calls_snapshot().size(), before);
}

TEST_F(StartupFixture, ASplashPageLoadedAfterTheEndIsDestroyed) {
  startup.finish();
  startup.on_splash_page_load();
  // With start-up over, nothing else would close this late window, so loading its page destroys it
  // instead of showing it.
  EXPECT_EQ(window_operations().back(), "destroy splash");
}

}  // namespace
}  // namespace tarnbeck::app
