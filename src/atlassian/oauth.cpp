#include "atlassian/oauth.h"

#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = domain::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// The parameters of a call-back address, or none when it is not one or a value is undecodable.
std::optional<CallbackQuery> read_callback(std::string_view address) {
  address = domain::trim_white_space(address);
  if (!address.starts_with(kDeepLinkCallback)) return std::nullopt;
  address.remove_prefix(kDeepLinkCallback.size());
  if (!address.starts_with('?')) return std::nullopt;
  address.remove_prefix(1);

  CallbackQuery query;
  while (true) {
    std::size_t end = address.find('&');
    std::string_view part = address.substr(0, end);
    std::size_t equals = part.find('=');
    std::string_view name = part.substr(0, equals);
    std::string_view raw = equals == std::string_view::npos ? "" : part.substr(equals + 1);
    auto value = parse_query_value(raw);
    if (!value) return std::nullopt;
    if (name == "code") query.code = std::move(value);
    else if (name == "state") query.state = std::move(value);
    else if (name == "error") query.error = std::move(value);
    if (end == std::string_view::npos) break;
    address.remove_prefix(end + 1);
  }
  return query;
}

}  // namespace

std::optional<std::string> account_service_base(std::string_view configured) {
  std::string base = without_trailing_slashes(domain::trim_white_space(configured));
  constexpr std::string_view secure = "https://";
  if (base.size() > secure.size() && base.starts_with(secure)) return base;
  if (is_loopback_http_url(base)) return base;
  return std::nullopt;
}

std::optional<OAuthClient> oauth_client_with_secret(std::optional<std::string_view> id,
                                                    std::optional<std::string_view> secret) {
  auto client_id = trimmed_non_empty(id);
  auto client_secret = trimmed_non_empty(secret);
  if (!client_id || !client_secret) return std::nullopt;
  return OAuthClient{std::move(*client_id), std::move(*client_secret)};
}

std::optional<OAuthClient> oauth_client_public(std::optional<std::string_view> id) {
  auto client_id = trimmed_non_empty(id);
  if (!client_id) return std::nullopt;
  return OAuthClient{std::move(*client_id), {}};
}

bool deep_link_handler(const nlohmann::json& payload, PendingAuthorization& pending,
                       const std::function<void()>& restore_main_window) {
  if (!payload.is_array()) return false;
  for (const auto& entry : payload) {
    if (!entry.is_string()) return false;
  }
  for (const auto& entry : payload) {
    auto query = read_callback(entry.get_ref<const std::string&>());
    if (!query || !query->state || query->state->empty()) continue;
    AuthorizationReturn outcome = std::unexpected(AuthorizationFailure::denied);
    if (!query->error) {
      auto code = check_authorization_code(query->code);
      if (!code) continue;
      outcome = std::move(*code);
    }
    {
      std::lock_guard lock(pending.mutex);
      if (!pending.expected_state || *pending.expected_state != *query->state ||
          pending.outcome) {
        continue;
      }
      pending.outcome = std::move(outcome);
      pending.wake.notify_all();
    }
    if (restore_main_window) restore_main_window();
    return true;
  }
  return false;
}

}  // namespace tarnbeck::atlassian
