#pragma once
// The start-up hand-over: a splash window appears only when start-up takes longer than 300 ms,
// shows the steps the interface reports, and gives way to the main window when the interface
// is ready (or a watchdog fires), paced so that it never flashes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/shell.h"

namespace tarnbeck::app {

// Time and threads of the hand-over, replaceable in tests.
class StartupTiming {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~StartupTiming() = default;
  virtual Instant now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Runs `body` on a short-lived thread of its own.
  virtual void spawn(std::function<void()> body) = 0;
};

std::shared_ptr<StartupTiming> real_startup_timing();

struct StartupProgress {
  std::string label;
  double fraction = 0;  // as reported, not clamped
};

class Startup final : public StartupSink {
 public:
  static constexpr std::chrono::milliseconds kSplashDelay{300};
  static constexpr std::chrono::milliseconds kWatchdog{14700};
  static constexpr std::chrono::milliseconds kMinimumVisible{700};
  static constexpr std::chrono::milliseconds kShortestReveal{280};
  static constexpr std::chrono::milliseconds kCloseDelay{220};

  Startup(Shell& shell, std::shared_ptr<StartupTiming> timing);

  // `startup_progress`: relays the step to the splash and keeps it.
  void progress(double fraction, std::string label);
  // `finish_startup`: ends start-up once; later calls do nothing.
  void finish();
  bool is_done() const;

  // The two inline commands reach start-up through these.
  void report_progress(Shell&, double fraction, std::string label) override {
    progress(fraction, std::move(label));
  }
  void ready(Shell&) override { finish(); }
  std::optional<StartupProgress> last_progress() const;

  // Body of the splash thread started by the setup hook.
  void splash_thread(bool dark, std::string theme);
  // The splash page has finished loading.
  void on_splash_page_load();

  // Scripts evaluated in the splash page.
  static std::string progress_script(double fraction, const std::string& label);
  static std::string leave_script();
  static std::string init_script(const std::string& theme, std::string_view version);

 private:
  void reveal_main_window();
  void reveal_timer(std::chrono::nanoseconds visible);

  Shell& shell_;
  std::shared_ptr<StartupTiming> timing_;
  mutable std::mutex mutex_;
  std::optional<StartupProgress> last_progress_;
  std::optional<StartupTiming::Instant> shown_at_;
  bool done_ = false;
};

}  // namespace tarnbeck::app
