/*
 * Recognises which hosting service a git remote address belongs to, and checks or normalises texts
 * before they go into requests or settings. An address is first split into a lower-case host and a
 * path; the four recognisers then get that pair in turn, and the first to accept both host and
 * path gives the result. They apply the same naming rules as `check_repo_slug`, so coordinates
 * read from a remote also pass that later check. Refusals come back as an empty optional or false,
 * and the functions share nothing but constants.
 */
#include "atlassian/domain.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

#include "atlassian/forge_client.h"
#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

// Indexed by the value of `Forge`, so the order must be that of the enumerators: `forge_text`
// reads by index and `parse_forge` casts the index back.
constexpr std::array<std::string_view, 4> kForgeTexts{"bitbucket", "gitlab", "github", "azure"};

// The services' public hosts.
constexpr std::string_view kGithubHost = "github.com";
constexpr std::string_view kGithubWwwHost = "www.github.com";
constexpr std::string_view kGithubSshHost = "ssh.github.com";
constexpr std::string_view kGitlabHost = "gitlab.com";
constexpr std::string_view kGitlabWwwHost = "www.gitlab.com";
constexpr std::string_view kBitbucketHost = "bitbucket.org";
constexpr std::string_view kAzureHost = "dev.azure.com";
constexpr std::string_view kAzureSshHost = "ssh.dev.azure.com";
// The leading dot belongs to the suffix, so cutting it from "acme.visualstudio.com" leaves exactly
// "acme".
constexpr std::string_view kLegacyAzureSuffix = ".visualstudio.com";
constexpr std::string_view kLegacyAzureSshHost = "vs-ssh.visualstudio.com";

// Plain ASCII ranges do not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fail all three.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_login_char(char c) { return is_ascii_alnum(c) || c == '-'; }
bool is_login_char_or_dot(char c) { return is_login_char(c) || c == '.'; }

template <class Pred>
bool all_chars(std::string_view text, Pred pred) {
  // True for an empty text, so a caller that needs at least one character must test for that
  // itself.
  return std::all_of(text.begin(), text.end(), pred);
}

// 1 to `limit` bytes of name characters, not starting with ".".
bool is_plain_name(std::string_view text, std::size_t limit) {
  // The emptiness test has to stay first, because `front()` on an empty view is undefined.
  return !text.empty() && text.size() <= limit && text.front() != '.' && all_chars(text, is_name_char);
}

// A name that also must not end with "." or ".git" (GitLab's rule).
bool is_gitlab_name(std::string_view text) {
  return is_plain_name(text, 128) && !text.ends_with('.') && !text.ends_with(".git");
}

bool is_github_owner(std::string_view text) {
  return !text.empty() && text.size() <= 39 && text.front() != '-' && text.back() != '-' &&
         text.find("--") == std::string_view::npos && all_chars(text, is_login_char);
}
bool is_github_repository(std::string_view text) {
  // Unlike `is_plain_name`, this accepts a leading dot, so ".github" is a valid repository; only
  // the exact names "." and ".." are refused.
  return !text.empty() && text.size() <= 100 && text != "." && text != ".." &&
         !text.ends_with(".git") && all_chars(text, is_name_char);
}
bool is_azure_organisation(std::string_view text) {
  return !text.empty() && text.size() <= 50 && text.front() != '-' && text.back() != '-' &&
         all_chars(text, is_login_char);
}

// One alias form a host may take: the service's host, "-" and a name, as in ~/.ssh/config.
bool is_alias_of(std::string_view host, std::string_view service_host) {
  // The length test asks for at least one character after the dash and keeps the index in range:
  // "github.com-work" passes, "github.com-" and "github.com" do not.
  return host.size() > service_host.size() + 1 && host.starts_with(service_host) &&
         host[service_host.size()] == '-';
}

std::string_view without_git_suffix(std::string_view path) {
  // Takes off one suffix only. "app.git.git" becomes "app.git", which the GitLab and GitHub name
  // rules then refuse.
  if (path.size() >= 4 && path.ends_with(".git")) path.remove_suffix(4);
  return path;
}

// Only the host is a copy, since it gets lower-cased. The path is a view into the address given to
// `split_address`, so that text must outlive this value.
struct HostAndPath {
  std::string host;  // lower case, without user information or port
  std::string_view path;
};

std::optional<HostAndPath> split_address(std::string_view address) {
  address = domain::trim_white_space(address);
  std::string_view host;
  std::string_view path;
  bool matched_scheme = false;
  for (const std::string_view scheme : {"https://", "http://", "ssh://"}) {
    if (!address.starts_with(scheme)) continue;
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    host = authority.substr(0, authority.find(':'));
    path = rest.substr(slash + 1);
    matched_scheme = true;
    break;
  }
  if (!matched_scheme) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    path = address.substr(colon + 1);
  }
  // Lower-casing lets the recognisers compare hosts exactly. The path keeps its letter case.
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  // With the outer slashes gone, "/owner/app/" splits into "owner" and "app" instead of producing
  // empty names.
  return HostAndPath{std::move(lower), path};
}

// Splits at the first "/" (or the last, with `last`); none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view path, bool last) {
  // Which slash is used matters for deeper paths. Splitting "group/sub/app" at the last gives
  // "group/sub" and "app"; at the first, "sub/app" stays in the second half, and the GitHub and
  // Bitbucket name rules refuse it for its slash.
  const std::size_t slash = last ? path.rfind('/') : path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

std::optional<HostedRemote> bitbucket(std::string_view remote, const HostAndPath& address) {
  bool host_matches = false;
  // The service's host must start the name or follow a dot, and must end the name or be followed
  // by a dash. So "altssh.bitbucket.org" and "bitbucket.org-work" match, while "notbitbucket.org"
  // and "bitbucket.org.example" do not. The search goes on after a failed place, because a later
  // occurrence may still fit.
  for (std::size_t at = address.host.find(kBitbucketHost); at != std::string::npos;
       at = address.host.find(kBitbucketHost, at + 1)) {
    const std::size_t after = at + kBitbucketHost.size();
    if ((at == 0 || address.host[at - 1] == '.') &&
        (after == address.host.size() || address.host[after] == '-')) {
      host_matches = true;
      break;
    }
  }
  if (!host_matches) return std::nullopt;
  const auto parts = split_once(without_git_suffix(address.path), false);
  if (!parts || !is_plain_name(parts->first, 128) || !is_plain_name(parts->second, 128)) {
    return std::nullopt;
  }
  return HostedRemote{std::string(remote), std::string(parts->first), std::string(parts->second),
                      Forge::bitbucket};
}

std::optional<HostedRemote> gitlab(std::string_view remote, const HostAndPath& address) {
  const std::string_view host = address.host;
  if (host != kGitlabHost && host != kGitlabWwwHost && !is_alias_of(host, kGitlabHost)) {
    return std::nullopt;
  }
  // Groups can be nested, so everything before the last slash is the namespace.
  const auto parts = split_once(without_git_suffix(address.path), true);
  if (!parts || !check_gitlab_namespace(parts->first) || !is_gitlab_name(parts->second)) {
    return std::nullopt;
  }
  return HostedRemote{std::string(remote), std::string(parts->first), std::string(parts->second),
                      Forge::gitlab};
}

std::optional<HostedRemote> github(std::string_view remote, const HostAndPath& address) {
  const std::string_view host = address.host;
  if (host != kGithubHost && host != kGithubWwwHost && host != kGithubSshHost &&
      !is_alias_of(host, kGithubHost)) {
    return std::nullopt;
  }
  const auto parts = split_once(without_git_suffix(address.path), false);
  if (!parts || !is_github_owner(parts->first) || !is_github_repository(parts->second)) {
    return std::nullopt;
  }
  return HostedRemote{std::string(remote), std::string(parts->first), std::string(parts->second),
                      Forge::github};
}

std::optional<HostedRemote> azure(std::string_view remote, const HostAndPath& address) {
  // Pieces are decoded before they are compared or checked, so a project written "My%20Shop" is
  // kept as "My Shop". An encoded slash cannot add a piece, as the splitting comes first.
  const auto pieces = decode_path_segments(address.path);
  if (!pieces) return std::nullopt;
  // `project` and `repository` below are views into these strings, so `pieces` must live until
  // `join_workspace_slug` has copied them.
  const std::vector<std::string>& s = *pieces;
  const std::size_t n = s.size();
  const std::string_view host = address.host;

  std::string organisation;
  std::string_view project;
  std::string_view repository;
  const bool legacy = host.size() > kLegacyAzureSuffix.size() && host.ends_with(kLegacyAzureSuffix);
  // The short form names no project because the repository has the same name: "acme/_git/shop"
  // means project "shop", repository "shop".
  if (host == kAzureHost && n == 3 && s[1] == "_git") {
    organisation = s[0], project = s[2], repository = s[2];
  } else if (host == kAzureHost && n == 4 && s[2] == "_git") {
    organisation = s[0], project = s[1], repository = s[3];
  } else if ((host == kAzureSshHost || host == kLegacyAzureSshHost) && n == 4 && s[0] == "v3") {
    organisation = s[1], project = s[2], repository = s[3];
  } else if (legacy) {
    // The organisation comes from the host here, so it is always lower case, whatever the address
    // had.
    organisation = host.substr(0, host.size() - kLegacyAzureSuffix.size());
    if (n == 2 && s[0] == "_git") {
      project = s[1], repository = s[1];
    } else if (n == 3 && s[1] == "_git") {
      project = s[0], repository = s[2];
    } else if (n == 4 && s[0] == "DefaultCollection" && s[2] == "_git") {
      project = s[1], repository = s[3];
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  repository = without_git_suffix(repository);
  if (!is_azure_organisation(organisation) || !check_azure_name(project) ||
      !check_azure_name(repository)) {
    return std::nullopt;
  }
  auto [workspace, slug] = join_workspace_slug(organisation, project, repository);
  return HostedRemote{std::string(remote), std::move(workspace), std::move(slug), Forge::azure};
}

bool has_white_space_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const domain::DecodedChar c = domain::decode_utf8(text, i);
    if (domain::is_white_space(c.value) || domain::is_control(c.value)) return true;
    i += c.length;
  }
  return false;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return domain::hex_digit_value(c) >= 0; }

}  // namespace

// The index is not checked, so the value must be one of the enumerators.
std::string_view forge_text(Forge forge) { return kForgeTexts[static_cast<std::size_t>(forge)]; }

std::optional<Forge> parse_forge(std::string_view text) {
  // The match is exact, letter case included: "github" is found, "GitHub" gives none.
  for (std::size_t i = 0; i < kForgeTexts.size(); ++i) {
    if (kForgeTexts[i] == text) return static_cast<Forge>(i);
  }
  return std::nullopt;
}

std::optional<HostedRemote> parse_hosting_remote(std::string_view remote, std::string_view address) {
  const auto split = split_address(address);
  if (!split) return std::nullopt;
  // The recognisers need identical signatures to stand in one braced list. One that knows the host
  // but refuses the path also returns none, and the loop simply goes on to the next.
  for (const auto recognise : {bitbucket, gitlab, github, azure}) {
    if (auto found = recognise(remote, *split)) return found;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> decode_path_segments(std::string_view path) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t slash = path.find('/');
    // Empty pieces are kept: "a//b" gives three and an empty path gives one. Callers that count
    // pieces rely on that to refuse such addresses.
    const std::string_view piece = path.substr(0, slash);
    std::string decoded;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] != '%') {
        decoded += piece[i];
        continue;
      }
      unsigned char byte = 0;
      const char* digits = piece.data() + i + 1;
      // The length test runs first so that the two digits are never read past the piece: "a%2"
      // stops there. For "%2G" the conversion ends one character early, which the returned pointer
      // reveals.
      if (i + 2 >= piece.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) {
        return std::nullopt;
      }
      decoded += static_cast<char>(byte);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    }
    // Checked after decoding, because escapes can form bytes that are not UTF-8, such as a lone
    // "%FF".
    if (!domain::is_valid_utf8(decoded)) return std::nullopt;
    pieces.push_back(std::move(decoded));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

std::pair<std::string, std::string> join_workspace_slug(std::string_view organisation,
                                                        std::string_view project,
                                                        std::string_view repository) {
  // `check_repo_slug` splits this text again at its first slash, which is unambiguous because a
  // valid organisation contains none.
  std::string workspace(organisation);
  workspace += '/';
  workspace += project;
  return {std::move(workspace), std::string(repository)};
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // A slash is encoded too, so this must be given one segment at a time, not a whole path.
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      // `char` may be signed, and a negative value would index outside the digit table. The two
      // bytes of "é", C3 and A9, become "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

bool check_gitlab_namespace(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  std::size_t pieces = 0;
  for (;;) {
    const std::size_t slash = text.find('/');
    // An empty piece fails the name rule, so a leading, trailing or doubled slash refuses the
    // whole namespace.
    if (++pieces > 20 || !is_gitlab_name(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

bool check_azure_name(std::string_view text) {
  // Collected as code points so that the limit of 64 counts characters, not bytes, and the end
  // tests see whole characters.
  std::vector<char32_t> characters;
  for (std::size_t i = 0; i < text.size();) {
    const domain::DecodedChar c = domain::decode_utf8(text, i);
    characters.push_back(c.value);
    i += c.length;
  }
  if (characters.empty() || characters.size() > 64) return false;
  const auto is_end_forbidden = [](char32_t c) { return c == U' ' || c == U'.'; };
  if (is_end_forbidden(characters.front()) || is_end_forbidden(characters.back())) return false;
  return std::all_of(characters.begin(), characters.end(), [](char32_t c) {
    if (c == U' ' || c == U'-' || c == U'.' || c == U'_') return true;
    const auto code_point = static_cast<UChar32>(c);
    // The mask covers all Unicode number categories, not just decimal digits. A slash passes none
    // of these tests, which keeps "organisation/project" divisible.
    return u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(code_point) & U_GC_N_MASK) != 0;
  });
}

}  // namespace tarnbeck::atlassian

namespace tarnbeck::atlassian {

std::optional<std::string> check_token_text(std::string_view token) {
  const std::string_view trimmed = domain::trim_white_space(token);
  if (trimmed.empty() || trimmed.size() > 4096 || has_white_space_or_control(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<AccountText> check_account_text(std::string_view email, std::string_view token) {
  auto checked_token = check_token_text(token);
  if (!checked_token || !is_valid_email(email)) return std::nullopt;
  // `is_valid_email` trims only its own view, so the e-mail has to be trimmed again before it is
  // stored.
  return AccountText{std::string(domain::trim_white_space(email)), std::move(*checked_token)};
}

std::optional<std::string> check_azure_organization(std::string_view text) {
  text = domain::trim_white_space(text);
  if (!is_azure_organisation(text)) return std::nullopt;
  return std::string(text);
}

bool is_valid_email(std::string_view text) {
  text = domain::trim_white_space(text);
  // The part after the first "@" is examined: "a@b" fails for having no dot, "a@.org" for starting
  // with one.
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain_part = text.substr(at + 1);
  return domain_part.find('.') != std::string_view::npos && !domain_part.starts_with('.') &&
         !text.ends_with('.') && !has_white_space_or_control(text);
}

bool check_repo_slug(Forge forge, std::string_view workspace, std::string_view slug) {
  switch (forge) {
    case Forge::bitbucket: return is_plain_name(workspace, 128) && is_plain_name(slug, 128);
    case Forge::gitlab: return check_gitlab_namespace(workspace) && is_gitlab_name(slug);
    case Forge::github: return is_github_owner(workspace) && is_github_repository(slug);
    case Forge::azure: {
      const auto parts = split_once(workspace, false);
      return parts && is_azure_organisation(parts->first) && check_azure_name(parts->second) &&
             check_azure_name(slug);
    }
  }
  // Reached only by a value outside the enumerators.
  return false;
}

bool is_github_login(std::string_view text) { return is_github_owner(text); }

std::optional<std::string> check_jira_issue_key(std::string_view text) {
  // A second dash ends up in the number and is refused there, so "AB-1-2" is no key.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view project = text.substr(0, dash);
  const std::string_view number = text.substr(dash + 1);
  if (project.size() < 2 || project.size() > 10 || !is_ascii_upper(project.front()) ||
      !all_chars(project, [](char c) { return is_ascii_upper(c) || is_ascii_digit(c) || c == '_'; })) {
    return std::nullopt;
  }
  // At most nine digits, so the number fits a signed 32-bit integer.
  if (number.empty() || number.size() > 9 || number.front() == '0' || !all_chars(number, is_ascii_digit)) {
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> normalize_jira_site(std::string_view text) {
  text = domain::trim_white_space(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty() || has_white_space_or_control(text)) return std::nullopt;
  std::string site = text.find("://") == std::string_view::npos ? "https://" + std::string(text)
                                                                 : std::string(text);
  // Always found, since the scheme was either given or just added. The views taken from here on
  // point into `site`, which must not change while they are used.
  const std::size_t separator = site.find("://");
  const std::string_view scheme = std::string_view(site).substr(0, separator);
  const std::string_view rest = std::string_view(site).substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::string_view host = authority.substr(0, authority.find(':'));

  const bool loopback = host == "localhost" || host == "127.0.0.1";
  if (scheme != "https" && !(scheme == "http" && loopback)) return std::nullopt;
  // Also refuses an empty host, which has no dot.
  if (!loopback && (host.find('.') == std::string_view::npos || host.starts_with('.'))) return std::nullopt;
  if (!all_chars(host, is_login_char_or_dot)) return std::nullopt;
  if (rest.find_first_of("#?@\\") != std::string_view::npos) return std::nullopt;
  return site;
}

bool check_bitbucket_uuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    // The groups of 8, 4, 4, 4 and 12 digits, shifted by one for the opening brace, put the dashes
    // at 9, 14, 19 and 24. With two braces that makes the 38 bytes tested first, which keep these
    // indexes in range.
    const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace tarnbeck::atlassian

namespace tarnbeck::atlassian {

std::optional<std::uint64_t> run_number_from_url(const CommitStatus& status) {
  if (!status.url) return std::nullopt;
  const std::string_view url = *status.url;
  std::string_view rest;
  bool found = false;
  // Markers are tried in this order, wherever they stand in the address.
  for (const std::string_view marker : {"/pipelines/results/", "/-/pipelines/", "/actions/runs/", "/_build/results?"}) {
    const std::size_t at = url.find(marker);
    if (at == std::string_view::npos) continue;
    rest = url.substr(at + marker.size());
    // Here the number is a query parameter that need not come first: "?view=logs&buildId=57" gives
    // 57.
    if (marker == "/_build/results?") {
      constexpr std::string_view kBuildId = "buildId=";
      const std::size_t id = rest.find(kBuildId);
      if (id == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(id + kBuildId.size());
    }
    found = true;
    break;
  }
  if (!found) return std::nullopt;
  const std::string_view digits = rest.substr(0, rest.find_first_of("/?&#"));
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The conversion must use up the whole text, so "12a" is refused rather than read as 12; an
  // overflow is reported through `error`.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace tarnbeck::atlassian
