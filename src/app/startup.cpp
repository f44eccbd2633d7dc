/*
 * Carries start-up from the splash to the main window across several threads. The splash thread
 * waits, creates the splash if start-up is still running, and later calls finish() itself as the
 * watchdog. Progress reports, the page-load callback and finish() meet in the state guarded by
 * mutex_, while shell calls are made outside that lock. The time at which the splash was shown
 * decides whether the main window is revealed at once or after a pause.
 */
#include "app/startup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/build_info.h"

namespace tarnbeck::app {
namespace {

class RealTiming final : public StartupTiming {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void spawn(std::function<void()> body) override { std::thread(std::move(body)).detach(); }
};

// A plain decimal number with a dot, whatever the locale.
std::string decimal(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // Fixed notation of a tiny value such as 1e-100 does not fit in 64 characters; it is written as
  // 0.
  if (error != std::errc{}) return "0";
  std::string text(buffer, end);
  // Without the dot check, the text "0" would be trimmed to nothing.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

double clamp_fraction(double fraction) {
  // std::clamp lets NaN through, which would end up in the script as text.
  if (std::isnan(fraction)) return 0;
  return std::clamp(fraction, 0.0, 1.0);
}

// Escapes everything outside ASCII and replaces invalid UTF-8, where the default handler would
// throw.
std::string script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view kSplash = "splash";

}  // namespace

std::shared_ptr<StartupTiming> real_startup_timing() { return std::make_shared<RealTiming>(); }

Startup::Startup(Shell& shell, std::shared_ptr<StartupTiming> timing)
    : shell_(shell), timing_(std::move(timing)) {}

std::string Startup::progress_script(double fraction, const std::string& label) {
  return "window.tarnbeckSplash && window.tarnbeckSplash.progress(" + decimal(fraction) + ", " +
         script_json(label) + ");";
}

std::string Startup::leave_script() { return "window.tarnbeckSplash && window.tarnbeckSplash.leave();"; }

std::string Startup::init_script(const std::string& theme, std::string_view version) {
  nlohmann::ordered_json value{{"theme", theme}, {"version", std::string(version)}};
  return "window.__TARNBECK_SPLASH__ = " + script_json(value) + ";";
}

// A script sent before the page is ready has no effect, so the step is also kept for
// on_splash_page_load() to replay.
void Startup::progress(double fraction, std::string label) {
  shell_.evaluate_script(kSplash, progress_script(clamp_fraction(fraction), label));
  std::lock_guard lock(mutex_);
  last_progress_ = StartupProgress{std::move(label), fraction};
}

bool Startup::is_done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::optional<StartupProgress> Startup::last_progress() const {
  std::lock_guard lock(mutex_);
  return last_progress_;
}

void Startup::finish() {
  auto now = timing_->now();
  std::optional<std::chrono::nanoseconds> visible;
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    // The clock was read before locking, so the splash may have been shown after `now`; the
    // negative difference counts as zero.
    if (shown_at_) visible = std::max(std::chrono::nanoseconds(0), now - *shown_at_);
  }
  if (!visible) {
    reveal_main_window();
    return;
  }
  shell_.evaluate_script(kSplash, progress_script(1, ""));
  timing_->spawn([this, elapsed = *visible] { reveal_timer(elapsed); });
}

// Visible for 100 ms, the splash stays 600 ms more; after 500 ms the remaining 200 is raised to
// 280.
void Startup::reveal_timer(std::chrono::nanoseconds visible) {
  std::chrono::milliseconds wait{0};
  if (visible < kMinimumVisible)
    wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumVisible - visible);
  timing_->sleep(std::max(wait, kShortestReveal));
  reveal_main_window();
}

void Startup::reveal_main_window() {
  shell_.show_window("main");
  shell_.focus_window("main");
  shell_.evaluate_script(kSplash, leave_script());
  timing_->spawn([this] {
    timing_->sleep(kCloseDelay);
    shell_.destroy_window(kSplash);
  });
}

void Startup::splash_thread(bool dark, std::string theme) {
  timing_->sleep(kSplashDelay);
  if (!is_done()) {
    WindowSpec spec;
    spec.label = std::string(kSplash);
    spec.page = "splash.html";
    spec.title = std::string(kApplicationName);
    spec.width = 560;
    spec.height = 340;
    spec.decorations = false;
    spec.resizable = false;
    spec.minimizable = false;
    spec.maximizable = false;
    spec.centered = true;
    spec.visible = false;
    spec.background = dark ? 0x16181DFFu : 0xFFFFFFFFu;
    spec.init_script = init_script(theme, application_version());
    spec.on_load = [this] { on_splash_page_load(); };
    shell_.create_window(spec);
    // finish() may have run while the window was being created, when its own destroy call could
    // find nothing to close.
    if (is_done()) shell_.destroy_window(kSplash);
  }
  timing_->sleep(kWatchdog);
  finish();
}

void Startup::on_splash_page_load() {
  auto now = timing_->now();
  std::optional<StartupProgress> pending;
  bool too_late = false;
  {
    // Reading done_ and setting shown_at_ under one lock means that either finish() sees the
    // splash or this call sees that it is too late.
    std::lock_guard lock(mutex_);
    too_late = done_;
    if (!too_late) {
      shown_at_ = now;
      pending = last_progress_;
    }
  }
  if (too_late) {
    // The main window is already on its way.
    shell_.destroy_window(kSplash);
    return;
  }
  if (pending) shell_.evaluate_script(kSplash, progress_script(clamp_fraction(pending->fraction), pending->label));
  shell_.show_window(kSplash);
}

}  // namespace tarnbeck::app
