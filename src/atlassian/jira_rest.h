#pragma once
// The Jira Cloud client: the connected account's name, the sites an OAuth token reaches, and
// one issue with a plain-text rendering of its description. Not a forge client.
//
// A connection reaches Jira either straight on its site (API token, Basic with the e-mail
// address) or, when it carries the site's cloud id, through the API gateway (OAuth, Bearer).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/http_client.h"

namespace tarnbeck::atlassian {

// A description longer than this many characters is cut and ends in "…".
inline constexpr std::size_t kJiraDescriptionChars = 4000;

// What one request is made for.
struct JiraConnection {
  std::string site;                     // normalised, without trailing '/'
  std::optional<std::string> cloud_id;  // OAuth connections only
  HttpAuth auth;
};

class JiraRestClient {
 public:
  // `api_base` is the gateway root, without trailing '/'.
  JiraRestClient(std::string api_base, std::shared_ptr<const HttpAgent> agent);

  const std::string& api_base() const { return api_base_; }
  const HttpAgent& agent() const { return *agent_; }

  // "/displayName"; else the e-mail address of a Basic connection, or "Compte Atlassian".
  [[nodiscard]] ClientResult<std::string> fetch_account_name(const JiraConnection& connection) const;

 private:
  std::string api_base_;
  std::shared_ptr<const HttpAgent> agent_;
};

// A site an OAuth token reaches.
struct JiraSite {
  std::string id;  // the cloud id
  std::string url;
  std::string name;
};

enum class JiraStatusCategory : std::uint8_t { toDo, inProgress, done };

struct JiraParent {
  std::string key;
  std::string summary;
};

struct JiraIssue {
  std::string key;
  std::string summary;
  std::string description;  // plain text, at most 4000 characters then "…"
  std::string status;
  JiraStatusCategory category = JiraStatusCategory::toDo;
  std::string issue_type;
  std::optional<std::string> priority;
  std::optional<std::string> assignee;  // display name
  std::optional<JiraParent> parent;
  std::string url;  // the issue's page on the site
};

// JSON forms, members in this order:
//   JiraSite {id, url, name}
//   JiraIssue {key, summary, description, status, category, issueType, priority, assignee,
//              parent {key, summary} or null, url}
// with the category as "toDo", "inProgress" or "done".
void to_json(nlohmann::ordered_json& out, JiraStatusCategory category);
void to_json(nlohmann::ordered_json& out, const JiraSite& site);
void to_json(nlohmann::ordered_json& out, const JiraIssue& issue);

// The root of the REST paths: the site itself, or the gateway path of the cloud id when there
// is one, whatever the kind of authorization.
[[nodiscard]] std::string jira_api_url(const JiraRestClient& client, const JiraConnection& connection);

// The usable sites among the accessible resources of a token: those that may read issues (a
// resource without a "scopes" array is kept), with an id and an address that passes the site
// rule; a site without a name is named by its address.
[[nodiscard]] std::vector<JiraSite> parse_jira_sites(const nlohmann::json& resources);

// The issue of a key that has passed `check_jira_issue_key`. No field of the answer fails it.
[[nodiscard]] ClientResult<JiraIssue> fetch_jira_issue(const JiraRestClient& client,
                                                       const JiraConnection& connection, std::string_view key);

// Appends the plain text of one Atlassian Document Format node to `out`: list items start with
// `prefix`, and `in_list` keeps a list's paragraphs to single line breaks. The walk keeps its
// own stack, so no depth of nesting can exhaust the thread's.
void adf_to_text(const nlohmann::json& node, std::string& out, std::optional<std::string_view> prefix = std::nullopt,
                 bool in_list = false);

// A description field as shown: a document rendered and cleaned line by line (trailing white
// space removed, at most one empty line in a row, trimmed), a string trimmed, anything else
// empty; then cut to 4000 characters.
[[nodiscard]] std::string jira_description_text(const nlohmann::json* description);

}  // namespace tarnbeck::atlassian
