/*
 * Carries the provider-specific half of OAuth: it builds the address the browser opens, then
 * trades the returned grant for a token set over HTTP. Settings decide which providers can be
 * used, and both steps read the same client registrations, so a provider refused in one is refused
 * in the other for the same missing value. For GitLab and Azure, building the address also stores
 * a PKCE verifier in the settings, which the later exchange has to present. Deep-link returns are
 * parsed here too and settle a mutex-guarded pending authorization, matched by its state.
 */
#include "atlassian/oauth.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "atlassian/domain.h"
#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

// A value made only of white space counts as absent, so a blank setting never yields a client with
// an empty identifier.
std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = domain::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Absent and empty differ here: "code=" leaves an empty string in `code`, while an address without
// that parameter leaves it unset.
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
  // The '?' must follow the prefix directly, so a longer path that merely begins with the
  // call-back address is turned away, as is one without a query.
  if (!address.starts_with('?')) return std::nullopt;
  address.remove_prefix(1);

  CallbackQuery query;
  while (true) {
    // Without a further '&', `end` is npos and `substr` takes the whole rest. A part without '='
    // is a name with an empty value: "code=a&state" gives code "a" and state "".
    std::size_t end = address.find('&');
    std::string_view part = address.substr(0, end);
    std::size_t equals = part.find('=');
    std::string_view name = part.substr(0, equals);
    std::string_view raw = equals == std::string_view::npos ? "" : part.substr(equals + 1);
    auto value = parse_query_value(raw);
    // One undecodable value rejects the whole address, even when its parameter is not one of the
    // three kept.
    if (!value) return std::nullopt;
    // Names are compared as received, without decoding, and a repeated parameter keeps its last
    // value.
    if (name == "code") query.code = std::move(value);
    else if (name == "state") query.state = std::move(value);
    else if (name == "error") query.error = std::move(value);
    // The exit must come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut
    // and the last part would be read forever.
    if (end == std::string_view::npos) break;
    address.remove_prefix(end + 1);
  }
  return query;
}

constexpr std::string_view kNotConfigured = "connexion par le navigateur non configurée";
constexpr std::string_view kDeviceFlowOnly = "GitHub se connecte par code d'appareil";
// Sent both in the authorization address and in each token request; `offline_access` is what asks
// for a refresh token.
constexpr std::string_view kAzureScope =
    "499b84ac-1321-427f-aa17-267ca6975798/.default offline_access";

ClientError not_configured() { return {ClientError::service, std::string(kNotConfigured)}; }

// The Jira and Bitbucket token requests can be made when the account service relays them or
// the program holds the client's secret.
const OAuthClient* usable_client(const OAuthSettings& settings, OAuthProvider provider) {
  // Any provider other than Jira falls to the Bitbucket client, so callers pass only these two.
  // The result points into `settings` and must not outlive it or a change of that client.
  const auto& client =
      provider == OAuthProvider::jira ? settings.jira_client : settings.bitbucket_client;
  if (!client) return nullptr;
  if (client->client_secret.empty() && !settings.account_service) return nullptr;
  return &*client;
}

// Values are inserted as they are, so the caller encodes whatever may hold reserved characters.
// The first pair gets '?' because the text is still empty: {a, 1}, {b, 2} gives "?a=1&b=2".
std::string query(std::initializer_list<std::pair<std::string_view, std::string>> parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    text += text.empty() ? '?' : '&';
    text.append(name).append("=").append(value);
  }
  return text;
}

std::string encoded(std::string_view value) { return encode_path_segment(value); }

// A new verifier for the provider, kept until its exchange, and its challenge.
ClientResult<std::string> new_pkce_challenge(OAuthSettings& settings, OAuthProvider provider) {
  std::array<unsigned char, 32> random{};
  if (!fill_random_bytes(random)) {
    return std::unexpected(ClientError(ClientError::service, "aléa du système indisponible"));
  }
  // 32 random bytes become 43 base64url characters, the shortest verifier PKCE permits, and none
  // of them needs escaping in a URL.
  std::string verifier =
      base64url_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  // Computed before the verifier is moved into the settings, which leaves the local string
  // unusable.
  std::string challenge = pkce_challenge(verifier);
  remember_pkce_verifier(settings, provider, std::move(verifier));
  return challenge;
}

std::string form_text(const FormPairs& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += '&';
    text += encode_path_segment(name) + "=" + encode_path_segment(value);
  }
  return text;
}

// Members in ascending byte order of their names (the ordering of `nlohmann::json`); a later
// pair replaces an earlier one of the same name.
nlohmann::json json_object(const FormPairs& pairs, bool without_redirect) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : pairs) {
    // Left out when the account service makes the exchange, since it supplies its own redirect.
    if (without_redirect && name == "redirect_uri") continue;
    object[name] = value;
  }
  return object;
}

// The client's own pairs, then the grant's.
FormPairs public_client_form(FormPairs client, const FormPairs& pairs) {
  client.insert(client.end(), pairs.begin(), pairs.end());
  return client;
}

// The order of the tests matters: success needs both a 2xx status and no error code, then the
// specific refusals are tried, and what remains becomes a generic message with the status.
ClientResult<TokenSet> read_token_answer(const HttpAnswer& answer) {
  nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  // An unparsable body, such as a proxy's HTML page, is replaced by null instead of ending the
  // function, so the status can still choose the error.
  if (body.is_discarded()) body = nullptr;
  const std::string code = text_at(body, "/error").value_or("");
  // GitHub refuses with 200 and an error code.
  if (answer.status >= 200 && answer.status <= 299 && code.empty()) {
    auto access = text_at(body, "/access_token");
    if (!access) return std::unexpected(ClientError(ClientError::service, std::string(kUnreadableAnswer)));
    // The refresh token may be missing; a lifetime that is not given counts as 3600 seconds.
    return TokenSet{std::move(*access), text_at(body, "/refresh_token"),
                    number_at(body, "/expires_in").value_or(3600)};
  }
  if (answer.status == 429) return std::unexpected(ClientError::rateLimited);
  // These codes mean the grant itself is no longer accepted, whatever the status, so they are
  // reported as a lost authorization and not as a service fault.
  if (code == "invalid_grant" || code == "bad_refresh_token") return std::unexpected(ClientError::unauthorized);
  // Only a 401 without a code is blamed on the user's authorization. A 401 with "invalid_client"
  // concerns the application's own credentials and must reach the next test.
  if (answer.status == 401 && code.empty()) return std::unexpected(ClientError::unauthorized);
  if (code == "unauthorized_client" || code == "invalid_client") {
    return std::unexpected(ClientError(
        ClientError::service,
        "le service refuse l'application Tarnbeck : ses identifiants OAuth sont à vérifier"));
  }
  std::string text = "le service a répondu " + std::to_string(answer.status);
  if (auto description = text_at(body, "/error_description")) text += service_error_detail(*description);
  return std::unexpected(ClientError(ClientError::service, std::move(text)));
}

}  // namespace

// For GitLab and Azure each call draws a new verifier and replaces the stored one, so an address
// built earlier for the same provider can no longer be matched at the exchange.
ClientResult<std::string> authorization_url(OAuthSettings& settings, OAuthProvider provider,
                                            std::string_view state, std::string_view redirect_uri) {
  switch (provider) {
    case OAuthProvider::jira: {
      const OAuthClient* client = usable_client(settings, provider);
      if (!client) return std::unexpected(not_configured());
      return settings.jira_authorize_base + "/authorize" +
             query({{"audience", std::string(kAtlassianApiHost)},
                    {"client_id", encoded(client->client_id)},
                    {"scope", encoded("read:jira-work read:jira-user offline_access")},
                    {"redirect_uri", encoded(redirect_uri)},
                    {"state", encoded(state)},
                    {"response_type", "code"},
                    {"prompt", "consent"}});
    }
    case OAuthProvider::bitbucket: {
      const OAuthClient* client = usable_client(settings, provider);
      if (!client) return std::unexpected(not_configured());
      // `redirect_uri` is not used for Bitbucket: neither it nor a scope is sent, which leaves
      // both to the client's registration with the service.
      return settings.bitbucket_authorize_base + "/authorize" +
             query({{"client_id", encoded(client->client_id)},
                    {"response_type", "code"},
                    {"state", encoded(state)}});
    }
    case OAuthProvider::gitlab: {
      if (!settings.gitlab_client_id) return std::unexpected(not_configured());
      // Drawn only once the client identifier is known, so an unconfigured provider leaves the
      // stored verifier untouched. The challenge goes into the query unencoded because base64url
      // has no reserved characters.
      auto challenge = new_pkce_challenge(settings, provider);
      if (!challenge) return std::unexpected(challenge.error());
      return settings.gitlab_authorize_base + "/oauth/authorize" +
             query({{"client_id", encoded(*settings.gitlab_client_id)},
                    {"redirect_uri", encoded(redirect_uri)},
                    {"response_type", "code"},
                    {"state", encoded(state)},
                    {"scope", encoded("api read_user")},
                    {"code_challenge", std::move(*challenge)},
                    {"code_challenge_method", "S256"}});
    }
    case OAuthProvider::github:
      return std::unexpected(ClientError(ClientError::service, std::string(kDeviceFlowOnly)));
    case OAuthProvider::azure: {
      if (!settings.azure_client_id) return std::unexpected(not_configured());
      auto challenge = new_pkce_challenge(settings, provider);
      if (!challenge) return std::unexpected(challenge.error());
      return settings.azure_authorize_base + "/" + settings.tenant + "/oauth2/v2.0/authorize" +
             query({{"client_id", encoded(*settings.azure_client_id)},
                    {"response_type", "code"},
                    {"redirect_uri", encoded(redirect_uri)},
                    {"response_mode", "query"},
                    {"scope", encoded(kAzureScope)},
                    {"state", encoded(state)},
                    {"code_challenge", std::move(*challenge)},
                    {"code_challenge_method", "S256"},
                    {"prompt", "select_account"}});
    }
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return std::unexpected(not_configured());
}

// Applies the same conditions as `authorization_url`, without its side effect on the verifier; a
// change to one must be made in the other. GitHub is false because it does not go through the
// browser return.
bool has_browser_registration(const OAuthSettings& settings, OAuthProvider provider) {
  switch (provider) {
    case OAuthProvider::jira:
    case OAuthProvider::bitbucket: return usable_client(settings, provider) != nullptr;
    case OAuthProvider::gitlab: return settings.gitlab_client_id.has_value();
    case OAuthProvider::azure: return settings.azure_client_id.has_value();
    case OAuthProvider::github: break;
  }
  return false;
}

std::string callback_redirect_uri(const CallbackMode& mode) {
  if (const auto* deep_link = std::get_if<DeepLinkCallback>(&mode)) return deep_link->redirect_uri;
  return loopback_redirect_uri(std::get<LoopbackCallback>(mode));
}

std::string base64url_encode(std::string_view bytes) {
  // Base64 writes 4 characters for each started group of 3 bytes, and `EVP_EncodeBlock` adds a
  // NUL, hence the extra byte. For 32 bytes the buffer is 45, the returned length 44, and dropping
  // the one '=' leaves 43.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  while (text.ends_with('=')) text.pop_back();
  // The two characters of standard base64 that have a meaning in URLs are swapped for their
  // URL-safe counterparts.
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

// The hash covers the verifier's text, not the random bytes behind it, because the service
// recomputes it from the text sent at the exchange.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// One verifier is held per provider; the lock covers the shared map, and a new value overwrites
// the previous one.
void remember_pkce_verifier(OAuthSettings& settings, OAuthProvider provider, std::string verifier) {
  std::lock_guard lock(settings.pkce_verifiers.mutex);
  settings.pkce_verifiers.value[provider] = std::move(verifier);
}

// Only a failed send is an error here. An answer that arrives is handed back with its status
// unjudged, for the caller to interpret.
ClientResult<HttpAnswer> post_form_or_json(const HttpAgent& agent, std::string address,
                                           const std::optional<BasicCredentials>& basic,
                                           const PostBody& body) {
  PostRequest request = new_post_request(agent, std::move(address));
  request.header("Accept", "application/json");
  if (basic) request.header("Authorization", basic_auth_header(basic->user, basic->secret));
  if (const auto* form = std::get_if<FormPairs>(&body)) {
    request.header("Content-Type", "application/x-www-form-urlencoded").body(form_text(*form));
  } else {
    // The `replace` handler turns invalid UTF-8 into U+FFFD, where the default of `dump` would
    // throw.
    request.header("Content-Type", "application/json")
        .body(std::get<nlohmann::json>(body).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
  }
  auto answer = request.send();
  if (!answer) {
    return std::unexpected(ClientError(ClientError::serviceUnreachable, answer.error().description));
  }
  return std::move(*answer);
}

// The switch only settles address, credentials and body; all providers then share one send and one
// reading of the answer. `pairs` holds the grant's own parameters, to which the client's
// identification is added here.
ClientResult<TokenSet> exchange_token(const OAuthSettings& settings, OAuthProvider provider,
                                      const FormPairs& pairs) {
  std::string address;
  std::optional<BasicCredentials> basic;
  PostBody body;
  switch (provider) {
    case OAuthProvider::jira:
    case OAuthProvider::bitbucket: {
      const OAuthClient* client = usable_client(settings, provider);
      if (!client) return std::unexpected(not_configured());
      // The relay takes precedence even when a client secret is configured, so that secret is then
      // not sent.
      if (settings.account_service) {
        // The account service adds the client's credentials; the redirect is its own.
        address = *settings.account_service + "/v1/oauth/" + std::string(provider_name(provider)) +
                  "/token";
        body = json_object(pairs, /*without_redirect=*/true);
      } else if (provider == OAuthProvider::jira) {
        address = settings.jira_authorize_base + "/oauth/token";
        FormPairs all{{"client_id", client->client_id}, {"client_secret", client->client_secret}};
        all.insert(all.end(), pairs.begin(), pairs.end());
        body = json_object(all, /*without_redirect=*/false);
      } else {
        address = settings.bitbucket_authorize_base + "/access_token";
        // Bitbucket gets the client's credentials in the Basic header, and the grant's pairs go
        // out unchanged as a form.
        basic = BasicCredentials{client->client_id, client->client_secret};
        body = pairs;
      }
      break;
    }
    case OAuthProvider::gitlab: {
      if (!settings.gitlab_client_id) return std::unexpected(not_configured());
      address = settings.gitlab_authorize_base + "/oauth/token";
      body = public_client_form({{"client_id", *settings.gitlab_client_id}}, pairs);
      break;
    }
    case OAuthProvider::github: {
      // Only the refresh of an expiring user token: the device flow makes its own first request.
      const bool refresh = std::ranges::find(pairs, FormPairs::value_type{"grant_type", "refresh_token"}) != pairs.end();
      if (!refresh) return std::unexpected(ClientError(ClientError::service, std::string(kDeviceFlowOnly)));
      if (!settings.github_client_id) return std::unexpected(not_configured());
      address = settings.github_authorize_base + "/login/oauth/access_token";
      body = public_client_form({{"client_id", *settings.github_client_id}}, pairs);
      break;
    }
    case OAuthProvider::azure: {
      if (!settings.azure_client_id) return std::unexpected(not_configured());
      address = settings.azure_authorize_base + "/" + settings.tenant + "/oauth2/v2.0/token";
      // The scope is added here, so `pairs` should not carry one: unlike the JSON object, a form
      // keeps both pairs of the same name.
      body = public_client_form({{"client_id", *settings.azure_client_id}, {"scope", std::string(kAzureScope)}}, pairs);
      break;
    }
  }
  auto answer = post_form_or_json(*settings.agent, std::move(address), basic, body);
  if (!answer) return std::unexpected(answer.error());
  return read_token_answer(*answer);
}

std::string service_error_detail(std::string_view description) {
  return " : " + truncate_chars(description, 200);
}

std::string_view provider_name(OAuthProvider provider) {
  // Indexed by the enumerator's value, so the names must stay in the order of `OAuthProvider`.
  // They also form part of the account service's path.
  static constexpr std::string_view kNames[kProviderCount] = {"jira", "bitbucket", "gitlab",
                                                              "github", "azure"};
  return kNames[static_cast<std::size_t>(provider)];
}

std::optional<std::string> account_service_base(std::string_view configured) {
  std::string base = without_trailing_slashes(domain::trim_white_space(configured));
  if (is_loopback_http_url(base)) return base;
  // https with a host and without user information: the token requests of two services go
  // there, so "https://accounts.example@elsewhere.example" must not pass.
  constexpr std::string_view secure = "https://";
  if (!base.starts_with(secure)) return std::nullopt;
  for (char c : base) {
    // Refuses spaces, control characters and non-ASCII bytes. A byte from 0x80 up fails either
    // way: it is negative where `char` is signed, and above 0x7F where it is not.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  std::string_view authority = std::string_view(base).substr(secure.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.starts_with(':') || authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  return base;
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
  // The empty secret marks a client that `usable_client` accepts only when an account service is
  // configured.
  return OAuthClient{std::move(*client_id), {}};
}

// Returns true only when an entry has settled the pending authorization; entries that do not fit
// are skipped and the wait goes on.
bool deep_link_handler(const nlohmann::json& payload, PendingAuthorization& pending,
                       const std::function<void()>& restore_main_window) {
  if (!payload.is_array()) return false;
  // The whole payload is checked before any entry is acted on, so a malformed one has no partial
  // effect.
  for (const auto& entry : payload) {
    if (!entry.is_string()) return false;
  }
  for (const auto& entry : payload) {
    auto query = read_callback(entry.get_ref<const std::string&>());
    if (!query || !query->state || query->state->empty()) continue;
    // The presence of an `error` parameter, whatever its value, keeps this refusal, even if a code
    // came with it.
    AuthorizationReturn outcome = std::unexpected(AuthorizationFailure::denied);
    if (!query->error) {
      auto code = check_authorization_code(query->code);
      // An unusable code does not end the authorization; a later valid return can still complete
      // it.
      if (!code) continue;
      outcome = std::move(*code);
    }
    {
      std::lock_guard lock(pending.mutex);
      // Comparison and write happen under one lock, so of two returns with the same state only the
      // first is kept and its outcome is never overwritten.
      if (!pending.expected_state || *pending.expected_state != *query->state ||
          pending.outcome) {
        continue;
      }
      pending.outcome = std::move(outcome);
      pending.wake.notify_all();
    }
    // Called after the lock is released, so the callback neither delays the woken waiter nor
    // deadlocks if it takes the same mutex.
    if (restore_main_window) restore_main_window();
    return true;
  }
  return false;
}

}  // namespace tarnbeck::atlassian
