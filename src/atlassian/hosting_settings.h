#pragma once
// "atlassian.json": which hosting accounts are connected and how, never their secrets. Read
// strictly (an unreadable file is moved aside and the defaults used), written whole through
// "atlassian.tmp" and a rename. Nothing here locks: `HostingService` serialises every use.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::atlassian {

inline constexpr std::string_view kHostingSettingsFileName = "atlassian.json";

// Written "oauth" and "apiToken"; an entry without a method was connected with a token.
enum class AccountMethod : std::uint8_t { oauth, apiToken };

struct StoredJira {
  std::string site;  // in the form of `normalize_jira_site`
  std::optional<std::string> cloud_id;
  std::string email;  // the user of token requests; empty for a browser connection
  std::string display_name;
  AccountMethod method = AccountMethod::apiToken;
  friend bool operator==(const StoredJira&, const StoredJira&) = default;
};

struct StoredBitbucket {
  std::string email;
  std::string display_name;
  AccountMethod method = AccountMethod::apiToken;
  friend bool operator==(const StoredBitbucket&, const StoredBitbucket&) = default;
};

// The GitLab and the GitHub entries.
struct StoredGitLab {
  std::string display_name;
  AccountMethod method = AccountMethod::apiToken;
  // GitHub only: the stored secret is a refresh token and the access tokens it gives expire (a
  // GitHub App's user tokens). Written as "expiringToken": true, and only then.
  bool expiring_token = false;
  friend bool operator==(const StoredGitLab&, const StoredGitLab&) = default;
};

struct StoredAzure {
  std::string organization;
  std::string display_name;
  AccountMethod method = AccountMethod::apiToken;
  friend bool operator==(const StoredAzure&, const StoredAzure&) = default;
};

// The file's content in memory; the file's version is not kept.
struct HostingSettings {
  std::optional<StoredJira> jira;
  std::optional<StoredBitbucket> bitbucket;
  std::optional<StoredGitLab> gitlab;
  std::optional<StoredGitLab> github;
  std::optional<StoredAzure> azure;
  bool link_issues = true;
  friend bool operator==(const HostingSettings&, const HostingSettings&) = default;
};

// 1 to 64 characters of '-' and hexadecimal digits of either case: the form of a Jira cloud id.
[[nodiscard]] bool is_cloud_id(std::string_view text);

// The bytes read as the file, without the corrections of `correct_jira_entry`. None when they
// are not one: a byte-order mark, invalid UTF-8, trailing text, a key given twice in one object,
// a wrong type, a missing required key, a `version` that is not an unsigned 32-bit integer, an
// unknown method, `linkIssues` that is not a boolean. Unknown keys are skipped.
[[nodiscard]] std::optional<HostingSettings> parse_hosting_settings(std::string_view bytes);

// A cloud id is kept only when it has 1 to 64 characters of '-', digits and 'A'-'F' in either
// case, and only for a browser connection, which cannot do without one; the site is normalised,
// and an entry whose site is refused is dropped.
void correct_jira_entry(HostingSettings& settings);

// The file's text: version 1, keys in their fixed order, two-space indent, no final newline.
// Jira and Bitbucket without an account are written null; the three others are left out.
[[nodiscard]] std::string hosting_settings_text(const HostingSettings& settings);

// Reads the file at `path` and corrects the Jira entry. No file gives the defaults and creates
// none; an unreadable one is set aside as "<stem>.illisible.json" (numbered after earlier
// copies) and gives the defaults. The failure is the system's message.
[[nodiscard]] std::expected<HostingSettings, std::string> load_hosting_settings(
    const std::filesystem::path& path);

// Creates the folder, writes "<stem>.tmp" (removed again when a later step fails) and renames
// it over `path`. The failure is the system's message for the step that failed.
[[nodiscard]] std::expected<void, std::string> save_hosting_settings(
    const std::filesystem::path& path, const HostingSettings& settings);

}  // namespace tarnbeck::atlassian
