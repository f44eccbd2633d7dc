/*
 * Converts the hosting settings to and from a JSON file. Loading goes from the bytes through
 * parse_hosting_settings, which accepts or refuses the file as a whole, to correct_jira_entry,
 * which drops Jira data that does not fit together. A missing file gives default settings, and an
 * unreadable one is first set aside; other read failures are reported. Saving writes a temporary
 * file and renames it over the old one. The temporary name is fixed, so saves to the same path
 * must not overlap.
 */
#include "atlassian/hosting_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/domain.h"
#include "domain/text.h"
#include "infrastructure/workspace_store.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Thrown inside the reader only, and caught by `parse_hosting_settings`.
struct Unreadable {};

// The pointer leads into `object`. A key holding null is found and differs from a missing key,
// which the readers below rely on.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Missing, null and other types are all refused, while an empty text passes.
std::string required_text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) throw Unreadable{};
  return value->get<std::string>();
}

AccountMethod read_method(const json& object) {
  const json* value = member(object, "method");
  // A missing method means an API token, but a null one is not text and makes the file unreadable.
  if (value == nullptr) return AccountMethod::apiToken;
  if (!value->is_string()) throw Unreadable{};
  const auto& text = value->get_ref<const std::string&>();
  if (text == "oauth") return AccountMethod::oauth;
  if (text == "apiToken") return AccountMethod::apiToken;
  throw Unreadable{};
}

// The entry object, or none when the key is absent or null.
const json* entry(const json& root, const char* key) {
  const json* value = member(root, key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) throw Unreadable{};
  return value;
}

// One wrong type in any entry refuses the whole file, not just that entry. Unknown keys are
// ignored.
HostingSettings read_settings(const json& root) {
  if (!root.is_object()) throw Unreadable{};
  const json* version = member(root, "version");
  // Only the form is checked: -1, 1.0 and 4294967296 are refused, while 2 is read by the same
  // rules as 1.
  if (version == nullptr || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw Unreadable{};
  }

  HostingSettings settings;
  if (const json* jira = entry(root, "jira")) {
    StoredJira stored{.site = required_text(*jira, "site")};
    // Null counts as absent here. Whether the text has the form of a cloud id is left to
    // correct_jira_entry, so a malformed one does not refuse the file.
    if (const json* cloud_id = member(*jira, "cloudId"); cloud_id && !cloud_id->is_null()) {
      if (!cloud_id->is_string()) throw Unreadable{};
      stored.cloud_id = cloud_id->get<std::string>();
    }
    stored.email = required_text(*jira, "email");
    stored.display_name = required_text(*jira, "displayName");
    stored.method = read_method(*jira);
    settings.jira = std::move(stored);
  }
  if (const json* bitbucket = entry(root, "bitbucket")) {
    settings.bitbucket = StoredBitbucket{required_text(*bitbucket, "email"),
                                         required_text(*bitbucket, "displayName"),
                                         read_method(*bitbucket)};
  }
  // GitLab and GitHub entries have the same stored type, so one loop fills both through a pointer
  // to the slot.
  for (auto [key, slot] : {std::pair{"gitlab", &settings.gitlab}, {"github", &settings.github}}) {
    if (const json* account = entry(root, key)) {
      *slot = StoredGitLab{required_text(*account, "displayName"), read_method(*account)};
      const json* expiring = member(*account, "expiringToken");
      if (expiring && !expiring->is_boolean()) throw Unreadable{};
      // The type is checked for both services but the value is kept for GitHub only: a GitLab
      // entry with true ends up with false.
      slot->value().expiring_token = slot == &settings.github && expiring && expiring->get<bool>();
    }
  }
  if (const json* azure = entry(root, "azure")) {
    settings.azure = StoredAzure{required_text(*azure, "organization"),
                                 required_text(*azure, "displayName"), read_method(*azure)};
  }
  // When absent, the default of HostingSettings stays. Null is refused, unlike for the account
  // entries.
  if (const json* link = member(root, "linkIssues")) {
    if (!link->is_boolean()) throw Unreadable{};
    settings.link_issues = link->get<bool>();
  }
  return settings;
}

}  // namespace

// Checks length and characters, not the grouping of a uuid: "ab-1" passes, "xyz" does not.
bool is_cloud_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (c != '-' && domain::hex_digit_value(c) < 0) return false;
  }
  return true;
}

namespace {

// Must write exactly the words read_method accepts; another word would make the whole saved file
// unreadable at the next load.
std::string_view method_text(AccountMethod method) {
  return method == AccountMethod::oauth ? "oauth" : "apiToken";
}

ordered entry_json(const StoredJira& jira) {
  ordered object = ordered::object();
  object["site"] = jira.site;
  // Left out when absent, which the reader treats the same as null.
  if (jira.cloud_id) object["cloudId"] = *jira.cloud_id;
  object["email"] = jira.email;
  object["displayName"] = jira.display_name;
  object["method"] = method_text(jira.method);
  return object;
}

ordered entry_json(const StoredBitbucket& bitbucket) {
  return {{"email", bitbucket.email},
          {"displayName", bitbucket.display_name},
          {"method", method_text(bitbucket.method)}};
}

ordered entry_json(const StoredGitLab& account) {
  ordered object{{"displayName", account.display_name}, {"method", method_text(account.method)}};
  // Written only when true, as a missing key reads back as false.
  if (account.expiring_token) object["expiringToken"] = true;
  return object;
}

ordered entry_json(const StoredAzure& azure) {
  return {{"organization", azure.organization},
          {"displayName", azure.display_name},
          {"method", method_text(azure.method)}};
}

}  // namespace

std::optional<HostingSettings> parse_hosting_settings(std::string_view bytes) {
  // The parser would skip a byte-order mark; the file must not have one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // One set of seen keys per open object, innermost last.
  std::vector<std::set<std::string>> seen;
  // The parser would quietly keep one of two equal keys, so repeats are noted during parsing. Each
  // object has its own set: "email" under both jira and bitbucket is fine, twice under jira is
  // not.
  bool repeated = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end: seen.pop_back(); break;
      case json::parse_event_t::key:
        if (!seen.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    // True keeps the parsed value; false would make the parser discard it.
    return true;
  };
  json root = json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which must be caught before
  // reading. An empty file ends here too.
  if (root.is_discarded() || repeated) return std::nullopt;
  try {
    return read_settings(root);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

void correct_jira_entry(HostingSettings& settings) {
  if (!settings.jira) return;
  StoredJira& jira = *settings.jira;
  // This has to precede the OAuth test: an OAuth entry with the cloud id "xyz" first loses the id
  // and is then removed for lacking one. In the other order it would stay without an id.
  if (jira.cloud_id && !is_cloud_id(*jira.cloud_id)) jira.cloud_id.reset();
  if (jira.method == AccountMethod::oauth && !jira.cloud_id) {
    settings.jira.reset();
    return;
  }
  auto site = normalize_jira_site(jira.site);
  if (!site) {
    settings.jira.reset();
    return;
  }
  jira.site = std::move(*site);
  // An entry with an API token never keeps a cloud id, so the next save writes none.
  if (jira.method == AccountMethod::apiToken) jira.cloud_id.reset();
}

std::string hosting_settings_text(const HostingSettings& settings) {
  ordered document = ordered::object();
  document["version"] = 1;
  // Jira and Bitbucket are written as null when absent, while the three services below are left
  // out; `entry` reads both forms as no account.
  document["jira"] = settings.jira ? entry_json(*settings.jira) : ordered(nullptr);
  document["bitbucket"] = settings.bitbucket ? entry_json(*settings.bitbucket) : ordered(nullptr);
  if (settings.gitlab) document["gitlab"] = entry_json(*settings.gitlab);
  if (settings.github) document["github"] = entry_json(*settings.github);
  if (settings.azure) document["azure"] = entry_json(*settings.azure);
  document["linkIssues"] = settings.link_issues;
  // Texts come from services and users; a stray invalid byte must not stop the save.
  return document.dump(2, ' ', false, ordered::error_handler_t::replace);
}

std::expected<HostingSettings, std::string> load_hosting_settings(const std::filesystem::path& path) {
  auto bytes = infra::read_whole_file(path);
  if (!bytes) {
    // No file yet is the normal first start, not a failure.
    if (bytes.error().error_number == ENOENT) return HostingSettings{};
    return std::unexpected(infra::os_error_text(bytes.error().error_number));
  }
  auto settings = parse_hosting_settings(*bytes);
  if (!settings) {
    // Moved away before defaults are returned, because the next save would otherwise overwrite the
    // unreadable content. If the move fails, so does the load.
    if (auto moved = infra::set_aside(path); !moved) return std::unexpected(std::move(moved.error()));
    return HostingSettings{};
  }
  // Corrects only the settings in memory; the file keeps its old content until the next save.
  correct_jira_entry(*settings);
  return std::move(*settings);
}

std::expected<void, std::string> save_hosting_settings(const std::filesystem::path& path,
                                                       const HostingSettings& settings) {
  const std::string text = hosting_settings_text(settings);
  if (auto made = infra::create_folder_of(path); !made) return made;
  std::filesystem::path temporary = path;
  // Only the extension changes, so the temporary file lies in the same folder and the rename stays
  // within one file system.
  temporary.replace_extension("tmp");
  // Mode 0600 lets only the owner read and write a newly created file; O_TRUNC clears what an
  // interrupted save left behind.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(infra::os_error_text(errno));
  auto written = infra::write_durably(fd, text);
  // Renamed only after the text was written completely, so the settings path holds either the old
  // or the new content, never a part.
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    written = std::unexpected(infra::os_error_text(errno));
  }
  // The old settings file is still in place here. The error text was taken before unlink, which
  // may change errno.
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The file is in place; a folder that cannot be synced changes nothing of that.
  (void)infra::sync_folder(path.parent_path());
  return {};
}

}  // namespace tarnbeck::atlassian
