#pragma once
// Forwarding of the interface's error reports. The interface builds each report envelope; the
// back end replaces the user's home folder by "~" and posts the envelope, and sends no reports
// of its own. Everything is off unless the build names a reporting address (build setting
// TARNBECK_ERROR_REPORTING_DSN, empty by default).

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace tarnbeck::app {

struct ReportingSettings {
  std::string dsn;
  std::string release;
  std::string environment;
};

// The build settings TARNBECK_ERROR_REPORTING_DSN, _RELEASE and _ENVIRONMENT; none without an
// address. The release defaults to "tarnbeck@" and the version, the environment to "production".
std::optional<ReportingSettings> reporting_settings_from_build();

// Where envelopes go and how. The HTTP transport posts on a thread of its own.
class ReportTransport {
 public:
  virtual ~ReportTransport() = default;
  virtual void send(std::string envelope) = 0;
  // Waits until everything handed over has been sent or `limit` has passed; true when sent.
  virtual bool flush(std::chrono::milliseconds limit) = 0;
};

// Posts to the envelope endpoint that `dsn` names; none when the address cannot be read.
std::unique_ptr<ReportTransport> make_http_transport(const ReportingSettings& settings);

// The process-wide report client, registered as managed state when an address is configured.
class ErrorReporter {
 public:
  ErrorReporter(ReportingSettings settings, std::unique_ptr<ReportTransport> transport);
  const ReportingSettings& settings() const { return settings_; }
  void forward(std::string envelope) { transport_->send(std::move(envelope)); }
  // Called once at exit, bounded to a couple of seconds.
  bool flush(std::chrono::milliseconds limit) { return transport_->flush(limit); }

 private:
  ReportingSettings settings_;
  std::unique_ptr<ReportTransport> transport_;
};

// From the build settings and the HTTP transport; null when reporting is off.
std::shared_ptr<ErrorReporter> error_reporter_from_build();

// Home-folder scrubbing. Forms are the texts to look for, in order.
std::vector<std::string> home_folder_forms(std::string_view home);
void dedup_adjacent_strings(std::vector<std::string>& texts);
// Each text that holds a backslash, with every backslash doubled (its form inside JSON).
std::vector<std::string> escaped_backslash_variants(std::span<const std::string> texts);
// Replaces every occurrence of each form by "~" unless a name character follows it (so a
// sibling folder such as the home folder's name plus "2" stays).
std::string scrub_home_paths(std::string text, std::span<const std::string> forms);
// The envelope as forwarded: made valid UTF-8 (each stray byte becomes U+FFFD), its home folder
// (when known) replaced and the user information of addresses redacted, with each item's
// `length` made to match its new payload.
std::string scrub_envelope(std::string bytes, const std::optional<std::string>& home);
// HOME, else the password database's entry of the current user.
std::optional<std::string> user_home_folder();

// The two inline commands.
void error_reporting_config(std::unique_ptr<Invocation> call);
void report_interface_errors(std::unique_ptr<Invocation> call);

}  // namespace tarnbeck::app
