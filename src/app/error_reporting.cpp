#include "app/error_reporting.h"

#include <curl/curl.h>
#include <pwd.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/build_info.h"
#include "app/command_error.h"
#include "domain/remote.h"
#include "domain/text.h"

namespace tarnbeck::app {
namespace {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Lossy conversion to UTF-8: every byte that is not part of a valid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const domain::DecodedChar c = domain::decode_utf8(bytes, i);
    if (c.value == 0xFFFD && c.length == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      text += "\xEF\xBF\xBD";
    } else {
      text.append(bytes.substr(i, c.length));
    }
    i += c.length;
  }
  return text;
}

bool is_name_character(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  }
  // Letters and digits of every script: a home folder followed by "é" names another folder.
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

struct EnvelopeTarget {
  std::string url;
  std::string auth_header;
};

// scheme://key[:secret]@host[:port][/prefix]/project gives the project's envelope endpoint.
std::optional<EnvelopeTarget> envelope_target(std::string_view dsn) {
  const std::size_t scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = dsn.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  const std::string_view rest = dsn.substr(scheme_end + 3);
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) {
    return std::nullopt;
  }
  const std::string_view key = rest.substr(0, rest.substr(0, at).find(':'));
  const std::string_view host = rest.substr(at + 1, slash - at - 1);
  std::string_view path = rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t last = path.rfind('/');
  const std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
  const std::string_view prefix = last == std::string_view::npos ? "" : path.substr(0, last + 1);
  if (key.empty() || host.empty() || project.empty()) return std::nullopt;
  EnvelopeTarget target;
  target.url = std::string(scheme) + "://" + std::string(host) + "/" + std::string(prefix) +
               "api/" + std::string(project) + "/envelope/";
  target.auth_header = "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + std::string(key) +
                       ", sentry_client=tarnbeck/" + std::string(application_version());
  return target;
}

class HttpTransport final : public ReportTransport {
 public:
  explicit HttpTransport(EnvelopeTarget target) : target_(std::move(target)) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_ = std::jthread([this] { run(); });
  }

  ~HttpTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      abandon_ = true;
    }
    changed_.notify_all();
  }

  void send(std::string envelope) override {
    {
      std::lock_guard lock(mutex_);
      // A page stuck in an error loop must not grow this without bound.
      if (queue_.size() >= kMaxQueued) return;
      queue_.push_back(std::move(envelope));
    }
    changed_.notify_all();
  }

  bool flush(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
  }

 private:
  static constexpr std::size_t kMaxQueued = 100;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::string envelope = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
      lock.unlock();
      post(envelope);
      lock.lock();
      sending_ = false;
      changed_.notify_all();
    }
  }

  void post(const std::string& envelope) const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, target_.auth_header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, target_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
    // A send still running when the process ends is abandoned, so exit never waits on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abandon_);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                       return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
                     });
    curl_easy_perform(curl);  // a failed send is dropped: nobody waits for reports
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }

  const EnvelopeTarget target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  std::atomic<bool> abandon_ = false;
  std::jthread thread_;  // last: joined before the members it uses go away
};

}  // namespace

std::optional<ReportingSettings> reporting_settings_from_build() {
  ReportingSettings settings;
  settings.dsn = std::string(domain::trim_white_space(TARNBECK_ERROR_REPORTING_DSN));
  if (settings.dsn.empty()) return std::nullopt;
  settings.release = TARNBECK_ERROR_REPORTING_RELEASE;
  if (settings.release.empty()) settings.release = "tarnbeck@" + std::string(application_version());
  settings.environment = TARNBECK_ERROR_REPORTING_ENVIRONMENT;
  if (settings.environment.empty()) settings.environment = "production";
  return settings;
}

std::unique_ptr<ReportTransport> make_http_transport(const ReportingSettings& settings) {
  auto target = envelope_target(settings.dsn);
  if (!target) return nullptr;
  return std::make_unique<HttpTransport>(std::move(*target));
}

ErrorReporter::ErrorReporter(ReportingSettings settings, std::unique_ptr<ReportTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

std::shared_ptr<ErrorReporter> error_reporter_from_build() {
  auto settings = reporting_settings_from_build();
  if (!settings) return nullptr;
  auto transport = make_http_transport(*settings);
  if (!transport) return nullptr;
  return std::make_shared<ErrorReporter>(std::move(*settings), std::move(transport));
}

std::vector<std::string> home_folder_forms(std::string_view home) {
  std::string text = to_valid_utf8(home);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  std::string slashed = text;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> forms;
  for (std::string* form : {&slashed, &text}) {
    if (form->size() >= 2) forms.push_back(std::move(*form));
  }
  dedup_adjacent_strings(forms);
  return forms;
}

void dedup_adjacent_strings(std::vector<std::string>& texts) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (kept > 0 && texts[i] == texts[kept - 1]) continue;
    if (kept != i) texts[kept] = std::move(texts[i]);
    ++kept;
  }
  texts.resize(kept);
}

std::vector<std::string> escaped_backslash_variants(std::span<const std::string> texts) {
  std::vector<std::string> variants;
  for (const std::string& text : texts) {
    if (text.find('\\') == std::string::npos) continue;
    std::string doubled;
    for (char c : text) {
      doubled += c;
      if (c == '\\') doubled += '\\';
    }
    variants.push_back(std::move(doubled));
  }
  return variants;
}

std::string scrub_home_paths(std::string text, std::span<const std::string> forms) {
  for (const std::string& form : forms) {
    if (form.empty()) continue;
    std::string result;
    bool replaced = false;
    std::size_t copied = 0;
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
      const std::size_t after = at + form.size();
      const bool followed_by_name =
          after < text.size() && is_name_character(domain::decode_utf8(text, after).value);
      if (!followed_by_name) {
        result.append(text, copied, at - copied);
        result += '~';
        copied = after;
        replaced = true;
      }
      at = after;
    }
    if (replaced) {
      result.append(text, copied);
      text = std::move(result);
    }
  }
  return text;
}

namespace {

struct Scrubber {
  std::vector<std::string> forms;
  std::vector<std::string> escaped;

  // A stray byte that is not UTF-8 must not let the rest through unscrubbed.
  std::string operator()(std::string_view text) const {
    std::string result = to_valid_utf8(text);
    if (!forms.empty()) result = scrub_home_paths(scrub_home_paths(std::move(result), escaped), forms);
    return domain::redact_url_credentials(result);
  }
};

// Header line, then items: a header line and a payload of `length` bytes, or up to the next
// line break when the header gives none. None when the bytes do not follow that shape.
std::optional<std::string> scrub_items(std::string_view envelope, const Scrubber& scrub) {
  const auto line_end = [envelope](std::size_t from) {
    const std::size_t end = envelope.find('\n', from);
    return end == std::string_view::npos ? envelope.size() : end;
  };
  std::size_t at = line_end(0);
  std::string out = scrub(envelope.substr(0, at));
  while (at < envelope.size()) {
    out += '\n';
    if (++at == envelope.size()) break;
    std::size_t end = line_end(at);
    const std::string header_text = scrub(envelope.substr(at, end - at));
    nlohmann::ordered_json header = nlohmann::ordered_json::parse(header_text, nullptr, false);
    if (!header.is_object()) return std::nullopt;
    at = end;
    const auto length = header.find("length");
    if (length == header.end()) {
      out += header_text;
      if (at == envelope.size()) break;
      out += '\n';
      end = line_end(++at);
      out += scrub(envelope.substr(at, end - at));
      at = end;
      continue;
    }
    if (!length->is_number_unsigned() || at == envelope.size()) return std::nullopt;
    const std::size_t size = length->get<std::size_t>();
    if (size > envelope.size() - at - 1) return std::nullopt;
    const std::string payload = scrub(envelope.substr(at + 1, size));
    at += 1 + size;
    if (at < envelope.size() && envelope[at] != '\n') return std::nullopt;
    *length = payload.size();
    out += header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
    out += payload;
  }
  return out;
}

}  // namespace

std::string scrub_envelope(std::string bytes, const std::optional<std::string>& home) {
  Scrubber scrub;
  if (home) {
    scrub.forms = home_folder_forms(*home);
    scrub.escaped = escaped_backslash_variants(scrub.forms);
  }
  if (auto items = scrub_items(bytes, scrub)) return std::move(*items);
  return scrub(bytes);
}

std::optional<std::string> user_home_folder() {
  std::string home = environment_value("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

void error_reporting_config(std::unique_ptr<Invocation> call) {
  const auto reporter = call->shell().state().get<ErrorReporter>();
  if (!reporter) {
    call->resolve("null");
    return;
  }
  const ReportingSettings& settings = reporter->settings();
  if (settings.dsn.empty() || settings.release.empty() || settings.environment.empty()) {
    call->resolve("null");
    return;
  }
  nlohmann::ordered_json config = {
      {"dsn", settings.dsn}, {"release", settings.release}, {"environment", settings.environment}};
  call->resolve(config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void report_interface_errors(std::unique_ptr<Invocation> call) {
  const auto reporter = call->shell().state().get<ErrorReporter>();
  if (!reporter) {
    call->resolve("null");
    return;
  }
  std::string bytes;
  if (const auto raw = call->raw_body()) {
    bytes = std::string(*raw);
  } else if (call->arguments().is_string()) {
    bytes = call->arguments().get<std::string>();
  } else {
    reject_with_text(*call, "enveloppe Sentry attendue");
    return;
  }
  reporter->forward(scrub_envelope(std::move(bytes), user_home_folder()));
  call->resolve("null");
}

}  // namespace tarnbeck::app
