/*
 * Signs in to GitHub with the OAuth device flow, in two calls. The first asks for a user code to
 * show, keeps the device code with its polling interval and deadline in the service, and marks
 * GitHub as the pending provider. The second takes that record, polls the token endpoint until
 * approval, refusal, expiry or cancellation, then reads the account name, stores the secret and
 * saves the settings entry. Both share the device record and the pending generation, so the first
 * call has to come before the second, and one device record serves a single completion.
 */
#include "atlassian/device_flow.h"

#include <algorithm>
#include <utility>

#include "atlassian/authorization.h"
#include "atlassian/connections.h"
#include "atlassian/github_rest.h"
#include "atlassian/oauth.h"
#include "atlassian/secrets.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using std::chrono::seconds;

// In seconds, fifteen minutes; used when the answer gives no lifetime.
constexpr std::uint64_t kDefaultExpiresIn = 900;
// Both the default and the floor of the polling interval: an answer of 0 is raised to 5, one of 8
// stays 8.
constexpr std::uint64_t kDefaultInterval = 5;
constexpr std::uint64_t kSlowDownInterval = 10;
// A pause is cut into slices of this length, so a cancelled sign-in is noticed after about 200 ms
// instead of a whole interval.
constexpr std::chrono::milliseconds kSleepSlice{200};
// Far beyond any real code's life; keeps a service's absurd number from overflowing the clock.
constexpr std::uint64_t kLongestSpan = 10ULL * 365 * 24 * 3600;

// Capping before the cast also keeps a huge unsigned count from turning into a negative duration.
seconds span_of(std::uint64_t count) {
  return seconds(static_cast<seconds::rep>(std::min(count, kLongestSpan)));
}

ErrorKind service_error(std::string text) { return ErrorKind(ErrorKind::service, std::move(text)); }

ClientError status_error(std::uint16_t status) {
  if (status == 429) return ClientError::rateLimited;
  return ClientError(ClientError::service, "le service a répondu " + std::to_string(status));
}

// Text that does not parse, such as a proxy's HTML page, becomes JSON null instead of an
// exception. The lookups then find no member and the caller falls back on the HTTP status or its
// unreadable-answer error.
nlohmann::json json_of(const HttpAnswer& answer) {
  nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return nullptr;
  return body;
}

// Accepts ASCII letters, digits and hyphens, 4 to 16 in all: "ABCD-1234" passes with 9, "AB 12"
// fails on the space. The explicit ranges keep the test independent of the locale.
bool is_user_code(std::string_view text) {
  return text.size() >= 4 && text.size() <= 16 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// GitHub's own page, or a stand-in of it on this machine.
bool is_verification_address(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://127.0.0.1:");
}

// What one poll of the token endpoint said.
struct PollVerdict {
  enum Kind { approved, wait, expired, denied, failed } kind;
  TokenSet tokens;
  bool expiring = false;  // a refresh token and a lifetime came with the token
  std::optional<ClientError> failure;
};

// Reads the body before the status: a token wins, then a named error, and the status counts only
// when neither is there. The interval is the caller's and may be lengthened here for the following
// polls.
PollVerdict read_poll(const HttpAnswer& answer, seconds& interval) {
  const nlohmann::json body = json_of(answer);
  if (auto token = text_at(body, "/access_token")) {
    // A GitHub App's user token expires and comes with a refresh token; an OAuth app's does not.
    auto refresh = text_at(body, "/refresh_token");
    const auto lifetime = number_at(body, "/expires_in");
    // Both parts are required. A refresh token without a lifetime counts as not expiring, and the
    // access token itself then becomes the stored secret.
    const bool expiring = refresh && lifetime;
    return {PollVerdict::approved, TokenSet{std::move(*token), std::move(refresh), lifetime.value_or(0)}, expiring, {}};
  }
  if (auto error = text_at(body, "/error")) {
    if (*error == "authorization_pending") return {PollVerdict::wait, {}, {}};
    if (*error == "slow_down") {
      // The interval never shrinks: from 5 seconds, a slow_down without a number gives 10, while
      // one that says 3 leaves it at 5.
      interval = std::max(interval, span_of(number_at(body, "/interval").value_or(kSlowDownInterval)));
      return {PollVerdict::wait, {}, {}};
    }
    if (*error == "expired_token") return {PollVerdict::expired, {}, {}};
    if (*error == "access_denied") return {PollVerdict::denied, {}, {}};
    return {PollVerdict::failed, {}, false, map_oauth_error(*error, body)};
  }
  return {PollVerdict::failed, {}, false, status_error(answer.status)};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DeviceCodeDto& code) {
  out = nlohmann::ordered_json::object();
  out["userCode"] = code.user_code;
  out["verificationUri"] = code.verification_uri;
  out["expiresIn"] = code.expires_in;
}

// The codes with a message of their own come first, so the service's description cannot replace
// it. Other codes show that description, cut to 200 characters, or the bare code when there is
// none. The polling codes for waiting, expiry and denial are handled in read_poll before it calls
// this.
ClientError map_oauth_error(std::string_view code, const nlohmann::json& answer) {
  if (code == "invalid_client" || code == "unauthorized_client" || code == "incorrect_client_credentials") {
    return ClientError(ClientError::service,
                       "le service refuse l'application Tarnbeck : ses identifiants OAuth sont à vérifier");
  }
  if (code == "device_flow_disabled") {
    return ClientError(ClientError::service,
                       "la connexion par code d'appareil n'est pas activée sur l'application GitHub de Tarnbeck");
  }
  if (code == "incorrect_device_code") return ClientError::unauthorized;
  if (auto description = text_at(answer, "/error_description")) {
    return ClientError(ClientError::service, truncate_chars(*description, 200));
  }
  return ClientError(ClientError::service, "le service a refusé la demande (" + std::string(code) + ")");
}

ErrorKind code_expired_error() {
  return service_error("le code a expiré : recommencez la connexion à GitHub");
}

std::expected<DeviceCodeDto, ErrorKind> begin_github_authorization(HostingService& service) {
  const OAuthSettings& settings = service.oauth_settings;
  if (!settings.github_client_id) return std::unexpected(ErrorKind::oauthUnavailable);
  // Comes after the client id check, so a build without GitHub sign-in leaves an earlier pending
  // authorization alone.
  cancel_pending_authorization(service);

  auto answer = post_form_or_json(*settings.agent, settings.github_authorize_base + "/login/device/code",
                                  std::nullopt,
                                  FormPairs{{"client_id", *settings.github_client_id}, {"scope", "repo read:user"}});
  if (!answer) return std::unexpected(client_error_kind(answer.error()));
  const nlohmann::json body = json_of(*answer);
  // Tested before the status because GitHub can report an OAuth error in a 200 answer.
  if (auto error = text_at(body, "/error")) return std::unexpected(client_error_kind(map_oauth_error(*error, body)));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(client_error_kind(status_error(answer->status)));
  }
  auto user_code = text_at(body, "/user_code");
  auto verification_uri = text_at(body, "/verification_uri");
  auto device_code = text_at(body, "/device_code");
  // All three parts are checked before anything is stored, so an unusable answer leaves no device
  // record behind.
  if (!user_code || !is_user_code(*user_code) || !verification_uri ||
      !is_verification_address(*verification_uri) || !device_code) {
    return std::unexpected(service_error(std::string(kUnreadableAnswer)));
  }
  const std::uint64_t expires_in = number_at(body, "/expires_in").value_or(kDefaultExpiresIn);
  // A shorter interval than the default, 0 included, would poll GitHub without a pause.
  const std::uint64_t interval = std::max(number_at(body, "/interval").value_or(kDefaultInterval), kDefaultInterval);
  {
    std::lock_guard lock(service.device_authorization.mutex);
    // The deadline is an absolute time on the service's wait clock, the clock the completion
    // compares it with.
    service.device_authorization.value = DeviceAuthorization{
        std::move(*device_code), span_of(interval), service.wait_clock->now() + span_of(expires_in)};
  }
  // Marked pending once the device record is in place, the same order in which the completion
  // reads the two.
  begin_pending_provider(service, OAuthProvider::github);
  return DeviceCodeDto{std::move(*user_code), std::move(*verification_uri), expires_in};
}

std::expected<nlohmann::ordered_json, ErrorKind> complete_github_authorization(HostingService& service) {
  // Taking the record empties the slot, so a second completion of the same code ends as cancelled.
  std::optional<DeviceAuthorization> device = take(service.device_authorization);
  if (!device) return std::unexpected(ErrorKind::cancelled);
  const auto generation = pending_generation(service, OAuthProvider::github);
  if (!generation) return std::unexpected(ErrorKind::cancelled);

  const WaitClock& clock = *service.wait_clock;
  const OAuthSettings& settings = service.oauth_settings;
  auto still_pending = [&] { return pending_provider_is(service, OAuthProvider::github, *generation); };
  // Clears the pending mark under this sign-in's own generation before handing the error back. The
  // cancelled exit in the loop skips it, because the mark is then no longer this sign-in's.
  auto ending = [&](ErrorKind kind) {
    end_pending_provider(service, *generation);
    return std::unexpected(std::move(kind));
  };

  TokenSet tokens;
  bool expiring = false;
  while (true) {
    // Cancellation is tested before the deadline, so a sign-in that is both cancelled and expired
    // reports cancelled. The first poll follows at once, without waiting an interval.
    if (!still_pending()) return std::unexpected(ErrorKind::cancelled);
    if (clock.now() >= device->deadline) return ending(code_expired_error());

    ClientResult<HttpAnswer> answer = std::unexpected(
        ClientError(ClientError::service, "connexion par le navigateur non configurée"));
    if (settings.github_client_id) {
      answer = post_form_or_json(*settings.agent, settings.github_authorize_base + "/login/oauth/access_token",
                                 std::nullopt,
                                 FormPairs{{"client_id", *settings.github_client_id},
                                           {"device_code", device->device_code},
                                           {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    }
    // A failed request ends the sign-in; it is not retried at the next interval.
    if (!answer) return ending(client_error_kind(answer.error()));
    PollVerdict verdict = read_poll(*answer, device->interval);
    if (verdict.kind == PollVerdict::approved) {
      tokens = std::move(verdict.tokens);
      expiring = verdict.expiring;
      break;
    }
    if (verdict.kind == PollVerdict::expired) return ending(code_expired_error());
    if (verdict.kind == PollVerdict::denied) return ending(service_error("l'autorisation a été refusée sur GitHub"));
    if (verdict.kind == PollVerdict::failed) return ending(client_error_kind(*verdict.failure));

    // The end is fixed once and the last slice shortened to fit, so the slices do not add up to
    // more than the interval: 5 seconds make at most 25 full slices. The deadline is looked at
    // again only after the pause.
    const auto end = clock.now() + device->interval;
    for (auto now = clock.now(); now < end && still_pending(); now = clock.now()) {
      clock.sleep_for(std::min<WaitClock::duration>(kSleepSlice, end - now));
    }
  }

  // Polling is over, and the steps below no longer consult the pending mark. The account name is
  // read before anything is stored, so a failure there leaves the earlier secret and settings
  // entry as they were.
  end_pending_provider(service, *generation);
  const GitHubRestClient client(service.github_api.base, service.github_api.agent);
  auto name = client.fetch_account_name(HttpAuth{HttpAuth::Bearer{tokens.access_token}});
  if (!name) return std::unexpected(client_error_kind(name.error()));
  // An expiring token is kept as the other services' are: the refresh token stored, the access
  // token cached for its life. Otherwise the token itself is the secret.
  auto stored = expiring ? store_token_set(service, OAuthProvider::github, tokens)
                         : store_account_token(service, OAuthProvider::github, tokens.access_token);
  if (!stored) return std::unexpected(stored.error());
  // The last member records which kind of secret was stored: true for a refresh token, false for
  // the access token itself. The account is passed on as a copy because the returned record is
  // still written from it.
  StoredGitLab account{std::move(*name), AccountMethod::oauth, expiring};
  if (auto saved = save_github_account(service, account); !saved) return std::unexpected(saved.error());
  return write_github_account(account);
}

}  // namespace tarnbeck::atlassian
