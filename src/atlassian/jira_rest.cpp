/*
 * Reads Jira's REST answers into plain values and writes those values as JSON. A request starts
 * from the root `jira_api_url` picks for the connection, goes out through `get_json`, and its
 * fields are read one by one with the lenient readers, so a missing field becomes an empty or
 * absent value while a failed request is passed on as it came. A description takes a longer path:
 * `adf_to_text` walks the document into raw text, `cleaned_lines` tidies it and
 * `jira_description_text` cuts it. The functions share no changing state, so the order of calls
 * does not matter.
 */
#include "atlassian/jira_rest.h"

#include <array>
#include <utility>
#include <variant>

#include "atlassian/domain.h"
#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

// Names the fields `fetch_jira_issue` reads. One read there but not asked for here would simply
// come back absent and show as empty, with no error.
constexpr std::string_view kIssueFields = "summary,description,status,issuetype,priority,assignee,parent";
constexpr std::string_view kBullet = "\u2022 ";

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> types) {
  for (const std::string_view candidate : types) {
    if (type == candidate) return true;
  }
  return false;
}

// Borrows the string inside `value` where `text_at` would give a trimmed copy: the spaces at the
// ends of a text node separate it from its neighbours and must survive. The pointer lasts only as
// long as the JSON it points into.
const std::string* string_at(const json& value, std::string_view pointer) {
  const json* found = value_at(value, pointer);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

void append_string_at(std::string& out, const json& node, std::string_view pointer) {
  if (const std::string* text = string_at(node, pointer)) out += *text;
}

// A node whose children are still being written: the walk's own stack holds one per level.
struct OpenNode {
  enum Kind : std::uint8_t { bullets, numbers, other };
  const json::array_t* content;  // null when the node has none
  // Index of the next child to enter. It is advanced before the child is entered, so during that
  // step it is also the child's number counted from 1.
  std::size_t next = 0;
  Kind kind = other;
  bool children_in_list = false;
  std::string_view closing;  // written after the last child
};

// Writes what a node writes before its children and opens it when it has any to walk.
void enter(const json& node, std::optional<std::string_view> prefix, bool in_list, std::string& out,
           std::vector<OpenNode>& open) {
  // A child that is not an object still uses up its place in a list: its bullet or number is
  // written, then nothing.
  if (!node.is_object()) {
    if (prefix) out += *prefix;
    return;
  }
  const std::string* type_text = string_at(node, "/type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();

  // The leaf types from here to the cards return without opening anything, so the walk goes on
  // with the next sibling. They also ignore `prefix`: only list items and other containers show a
  // bullet.
  if (type == "text") return append_string_at(out, node, "/text");
  if (type == "hardBreak") {
    out += '\n';
    return;
  }
  if (type == "rule") {
    out += "\n\u2014\n";
    return;
  }
  if (type == "emoji") {
    const std::string* text = string_at(node, "/attrs/text");
    if (text && !text->empty()) {
      out += *text;
    } else {
      append_string_at(out, node, "/attrs/shortName");
    }
    return;
  }
  if (type == "mention") return append_string_at(out, node, "/attrs/text");
  if (type == "blockCard" || type == "inlineCard") return append_string_at(out, node, "/attrs/url");

  const json* content = value_at(node, "/content");
  // Null when "content" is missing or not an array. The node is opened all the same, so that its
  // closing text is still written.
  const json::array_t* children = content && content->is_array() ? &content->get_ref<const json::array_t&>() : nullptr;
  // A list never writes the prefix it was given, since its own items bring theirs. Its closing
  // line break makes the empty line after an outermost list; a nested one adds none, because its
  // last paragraph has already ended the line.
  if (type == "bulletList" || type == "orderedList") {
    // A list's own start number is not shown: items count from 1.
    open.push_back({.content = children,
                    .kind = type == "bulletList" ? OpenNode::bullets : OpenNode::numbers,
                    .children_in_list = true,
                    .closing = in_list ? "" : "\n"});
    return;
  }
  if (prefix) out += *prefix;
  const bool block = is_one_of(type, {"paragraph", "heading", "codeBlock", "blockquote", "panel", "tableRow", "mediaGroup"});
  const bool spaced = !in_list && is_one_of(type, {"paragraph", "heading", "codeBlock", "panel"});
  open.push_back({.content = children,
                  .kind = OpenNode::other,
                  .children_in_list = in_list || type == "listItem",
                  .closing = spaced ? "\n\n" : block ? "\n" : ""});
}

// Counts characters, not bytes: "é" takes two bytes and counts once. The limit it is compared with
// is in the same unit as `truncate_chars`.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += domain::decode_utf8(text, at).length) ++count;
  return count;
}

// Walks forward because UTF-8 is decoded from its first byte, and remembers where the last visible
// character ended: "a b  " sets `end` to 1, then 3, and gives "a b". A line of white space alone
// gives an empty view.
std::string_view without_trailing_white_space(std::string_view line) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < line.size();) {
    const auto decoded = domain::decode_utf8(line, at);
    at += decoded.length;
    if (!domain::is_white_space(decoded.value)) end = at;
  }
  return line.substr(0, end);
}

// Trailing white space off every line and runs of empty lines folded to one.
std::string cleaned_lines(std::string_view text) {
  std::string cleaned;
  bool first = true;
  bool last_empty = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Trimming comes before the test for emptiness, so lines holding only spaces fold too: "a \n
    // \n\nb" becomes "a\n\nb\n", and the final trim takes off the last line break.
    const std::string_view line = without_trailing_white_space(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() && !first && last_empty) continue;
    cleaned += line;
    cleaned += '\n';
    first = false;
    last_empty = line.empty();
  }
  return std::string(domain::trim_white_space(cleaned));
}

JiraStatusCategory category_of(const std::optional<std::string>& key) {
  if (key == "indeterminate") return JiraStatusCategory::inProgress;
  if (key == "done") return JiraStatusCategory::done;
  return JiraStatusCategory::toDo;
}

// An empty "scopes" array refuses the resource, while a missing one accepts it. A resource that is
// not an object passes here and is then skipped by `parse_jira_sites` for want of an id.
bool may_read_issues(const json& resource) {
  const json::array_t* scopes = nullptr;
  if (resource.is_object()) {
    const auto found = resource.find("scopes");
    if (found != resource.end() && found->is_array()) scopes = &found->get_ref<const json::array_t&>();
  }
  if (!scopes) return true;
  for (const json& scope : *scopes) {
    if (scope.is_string() && scope.get_ref<const std::string&>() == "read:jira-work") return true;
  }
  return false;
}

}  // namespace

// `agent` must not be null: it is dereferenced without a check for each request.
JiraRestClient::JiraRestClient(std::string api_base, std::shared_ptr<const HttpAgent> agent)
    : api_base_(std::move(api_base)), agent_(std::move(agent)) {}

ClientResult<std::string> JiraRestClient::fetch_account_name(const JiraConnection& connection) const {
  auto user = get_json(*agent_, jira_api_url(*this, connection) + "/rest/api/3/myself", connection.auth);
  if (!user) return std::unexpected(std::move(user.error()));
  // An answer without a usable name is still a success; only a failed request gives an error.
  if (auto name = text_at(*user, "/displayName")) return std::move(*name);
  if (const auto* basic = std::get_if<HttpAuth::Basic>(&connection.auth.form)) return basic->user;
  return std::string("Compte Atlassian");
}

void to_json(nlohmann::ordered_json& out, JiraStatusCategory category) {
  // Indexed by the enumerator's value, so the order must stay that of `JiraStatusCategory`. A new
  // enumerator needs its text here, or the lookup reads past the end.
  static constexpr std::array<std::string_view, 3> kTexts{"toDo", "inProgress", "done"};
  out = kTexts[static_cast<std::size_t>(category)];
}

void to_json(nlohmann::ordered_json& out, const JiraSite& site) {
  out = nlohmann::ordered_json::object();
  out["id"] = site.id;
  out["url"] = site.url;
  out["name"] = site.name;
}

// Absent optional values are written as null rather than left out, so a reader finds the same ten
// members in each issue.
void to_json(nlohmann::ordered_json& out, const JiraIssue& issue) {
  out = nlohmann::ordered_json::object();
  out["key"] = issue.key;
  out["summary"] = issue.summary;
  out["description"] = issue.description;
  out["status"] = issue.status;
  out["category"] = issue.category;
  out["issueType"] = issue.issue_type;
  out["priority"] = issue.priority ? nlohmann::ordered_json(*issue.priority) : nullptr;
  out["assignee"] = issue.assignee ? nlohmann::ordered_json(*issue.assignee) : nullptr;
  if (issue.parent) {
    out["parent"] = nlohmann::ordered_json::object();
    out["parent"]["key"] = issue.parent->key;
    out["parent"]["summary"] = issue.parent->summary;
  } else {
    out["parent"] = nullptr;
  }
  out["url"] = issue.url;
}

// Callers append a path that starts with '/', which is why neither root may end with one. The
// cloud id is encoded because it becomes a single path segment.
std::string jira_api_url(const JiraRestClient& client, const JiraConnection& connection) {
  if (!connection.cloud_id) return connection.site;
  return client.api_base() + "/ex/jira/" + encode_path_segment(*connection.cloud_id);
}

std::vector<JiraSite> parse_jira_sites(const json& resources) {
  std::vector<JiraSite> sites;
  if (!resources.is_array()) return sites;
  for (const json& resource : resources) {
    if (!may_read_issues(resource)) continue;
    auto id = text_at(resource, "/id");
    const auto url = text_at(resource, "/url");
    // The normalised address is what gets stored, and it also serves as the name when there is
    // none. An unusable resource is skipped without failing the others, whose order is kept.
    auto site = url ? normalize_jira_site(*url) : std::nullopt;
    if (!id || !site) continue;
    auto name = text_at(resource, "/name");
    sites.push_back({.id = std::move(*id), .url = *site, .name = name ? std::move(*name) : *site});
  }
  return sites;
}

ClientResult<JiraIssue> fetch_jira_issue(const JiraRestClient& client, const JiraConnection& connection,
                                         std::string_view key) {
  auto answer = get_json(client.agent(),
                         jira_api_url(client, connection) + "/rest/api/3/issue/" + encode_path_segment(key) +
                             "?fields=" + std::string(kIssueFields),
                         connection.auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Stands in when the answer has no "/fields": the readers below then find nothing and give their
  // defaults, where a null pointer could not be dereferenced. Otherwise `fields` refers into
  // `answer`, which must outlive it.
  static const json kNoFields;
  const json* found = value_at(*answer, "/fields");
  const json& fields = found ? *found : kNoFields;

  JiraIssue issue{.key = text_at(*answer, "/key").value_or(std::string(key)),
                  .summary = text_at(fields, "/summary").value_or(""),
                  .description = jira_description_text(value_at(fields, "/description")),
                  .status = text_at(fields, "/status/name").value_or(""),
                  .category = category_of(text_at(fields, "/status/statusCategory/key")),
                  .issue_type = text_at(fields, "/issuetype/name").value_or(""),
                  .priority = text_at(fields, "/priority/name"),
                  .assignee = text_at(fields, "/assignee/displayName")};
  // A parent counts only when it has a key; a summary alone gives no parent.
  if (auto parent_key = text_at(fields, "/parent/key")) {
    issue.parent = JiraParent{.key = std::move(*parent_key),
                              .summary = text_at(fields, "/parent/fields/summary").value_or("")};
  }
  // The page address is built from a key only when it has the shape of one.
  const std::string page_key = check_jira_issue_key(issue.key) ? issue.key : std::string(key);
  // Built on the site even for a connection with a cloud id, whose requests go to the gateway: the
  // page is opened in a browser.
  issue.url = connection.site + "/browse/" + page_key;
  return issue;
}

void adf_to_text(const json& node, std::string& out, std::optional<std::string_view> prefix, bool in_list) {
  std::vector<OpenNode> open;
  enter(node, prefix, in_list, out, open);
  std::string number;
  while (!open.empty()) {
    OpenNode& top = open.back();
    // A node with no children, or none left, writes its closing text and is removed, which brings
    // its parent back to the top. The walk ends when the first node is closed.
    if (!top.content || top.next >= top.content->size()) {
      out += top.closing;
      open.pop_back();
      continue;
    }
    // The index moves on before `enter` is called, since a push there may reallocate `open` and
    // leave `top` dangling.
    const json& child = (*top.content)[top.next++];
    std::optional<std::string_view> child_prefix;
    if (top.kind == OpenNode::bullets) {
      child_prefix = kBullet;
    } else if (top.kind == OpenNode::numbers) {
      // `next` is already advanced, so the first child gets "1. ". `number` is declared outside
      // the loop because `child_prefix` only views it and must stay readable until `enter` has
      // copied it.
      number = std::to_string(top.next) + ". ";
      child_prefix = number;
    }
    const bool child_in_list = top.children_in_list;
    enter(child, child_prefix, child_in_list, out, open);  // may grow `open`: `top` is not used after
  }
}

std::string jira_description_text(const json* description) {
  std::string text;
  if (description && description->is_object()) {
    std::string rendered;
    adf_to_text(*description, rendered);
    text = cleaned_lines(rendered);
  } else if (description && description->is_string()) {
    text = domain::trim_white_space(description->get_ref<const std::string&>());
  }
  // Cleaning comes first, so dropped white space does not count towards the limit. A text of
  // exactly 4000 characters stays whole; one of 4001 becomes 4000 and the ellipsis.
  if (char_count(text) > kJiraDescriptionChars) text = truncate_chars(text, kJiraDescriptionChars) + "\u2026";
  return text;
}

}  // namespace tarnbeck::atlassian
