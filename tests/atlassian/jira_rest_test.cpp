/*
 * Runs the Jira client against a scripted local HTTP service, and calls the site-list parser and
 * the description renderer directly. A network test first registers answers under exact method and
 * target strings, then fetches an issue or an account name through one of two connections, and
 * compares the result, sometimes also the recorded requests. The connections differ in cloud id
 * and authorization, which decide the route and the account-name fallback. Description cases build
 * small document trees with the helpers below and compare the plain text.
 */
#include "atlassian/jira_rest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/forge_requests.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;
using test::FakeService;
using test::request_targets;

// The stubs that append this pin the list of requested fields and its order. Stubs registered
// without it serve the same fetch with no such check.
constexpr std::string_view kFields = "?fields=summary,description,status,issuetype,priority,assignee,parent";

class JiraRestTest : public ::testing::Test {
 protected:
  FakeService service_;
  // Members are initialised in declaration order, so service_ has to stand above this line for its
  // address to exist.
  JiraRestClient client_{service_.url("/gateway"), build_http_agent()};
  // The blank in the cloud id is deliberate: it must reach the path as cloud%201. The site plays
  // no part in routing here and shows up just in the browse link.
  JiraConnection oauth_{.site = "https://team.example.test", .cloud_id = "cloud 1", .auth = {HttpAuth::Bearer{"tok"}}};
  // With no cloud id the site itself is called, and its /jira prefix has to survive in front of
  // the REST path.
  JiraConnection token_{.site = service_.url("/jira"), .auth = {HttpAuth::Basic{"ann@example.test", "secret"}}};
};

TEST_F(JiraRestTest, AnOAuthConnectionGoesThroughTheGatewayAndKeepsTheAnswersKey) {
  service_.on("GET", "/gateway/ex/jira/cloud%201/rest/api/3/issue/ABC-1" + std::string(kFields), {.body = R"({
      "key":"abc-1",
      "fields":{"summary":" Fix it ","status":{"name":"En cours","statusCategory":{"key":"indeterminate"}},
                "issuetype":{"name":"Bug"},"priority":{"name":"High"},"assignee":null,
                "description":{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"A"}]}]}}})"});

  const auto issue = fetch_jira_issue(client_, oauth_, "ABC-1");
  ASSERT_TRUE(issue.has_value());
  // The browse link takes the site, not the gateway, and the answer's key in upper case: abc-1
  // gives browse/ABC-1. In the next test AB-12 is answered as AB-13 and the link follows AB-13.
  // Dumping through ordered_json also pins the order of the members.
  EXPECT_EQ(nlohmann::ordered_json(*issue).dump(),
            R"({"key":"abc-1","summary":"Fix it","description":"A","status":"En cours","category":"inProgress",)"
            R"("issueType":"Bug","priority":"High","assignee":null,"parent":null,)"
            R"("url":"https://team.example.test/browse/ABC-1"})");
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer tok");
}

TEST_F(JiraRestTest, ATokenConnectionGoesToItsSiteWithBasic) {
  // Missing summary, status name and issue type become empty strings, while a missing priority
  // becomes null. The description is a plain string, so its inner blank lines survive and just its
  // ends are trimmed.
  service_.on("GET", "/jira/rest/api/3/issue/AB-12" + std::string(kFields), {.body = R"({
      "key":"AB-13",
      "fields":{"status":{"statusCategory":{"key":"done"}},"assignee":{"displayName":"Bea"},
                "parent":{"key":"AB-1","fields":{"summary":"Epic"}},"description":"  text\n\n\n kept  "}})"});
  // No key in this answer, so the requested one is used; a parent without fields is kept with an
  // empty summary.
  service_.on("GET", "/jira/rest/api/3/issue/AB-14", {.body = R"({"fields":{"parent":{"key":"AB-1"},
      "status":{"statusCategory":{"key":"new"}}}})"});

  const auto issue = fetch_jira_issue(client_, token_, "AB-12");
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(nlohmann::ordered_json(*issue).dump(),
            R"({"key":"AB-13","summary":"","description":"text\n\n\n kept","status":"","category":"done",)"
            R"("issueType":"","priority":null,"assignee":"Bea","parent":{"key":"AB-1","summary":"Epic"},)"
            R"("url":")" + service_.url("/jira/browse/AB-13") + R"("})");
  EXPECT_EQ(service_.requests()[0].header("Authorization"), basic_auth_header("ann@example.test", "secret"));

  const auto sparse = fetch_jira_issue(client_, token_, "AB-14");
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->key, "AB-14");
  EXPECT_EQ(sparse->category, JiraStatusCategory::toDo);
  EXPECT_EQ(sparse->parent->summary, "");
  EXPECT_EQ(sparse->description, "");

  EXPECT_EQ(fetch_jira_issue(client_, token_, "AB-15").error(), ClientError(ClientError::notFound));
}

TEST_F(JiraRestTest, AccountNameFallsBackByTheKindOfConnection) {
  // A name made of blanks counts as missing. The OAuth connection then gets a fixed label and the
  // Basic one its user name.
  service_.on("GET", "/gateway/ex/jira/cloud%201/rest/api/3/myself", {.body = R"({"displayName":" "})"});
  service_.on("GET", "/jira/rest/api/3/myself", {.body = R"({"displayName":" "})"});
  EXPECT_EQ(client_.fetch_account_name(oauth_), "Compte Atlassian");
  EXPECT_EQ(client_.fetch_account_name(token_), "ann@example.test");
  // The cloud id alone picks the gateway, whatever the authorization.
  JiraConnection basic_with_cloud = token_;
  basic_with_cloud.cloud_id = "cloud 1";
  // The fallback follows the authorization, not the route: this request passes through the gateway
  // and still yields the user name.
  EXPECT_EQ(client_.fetch_account_name(basic_with_cloud), "ann@example.test");
  EXPECT_EQ(request_targets(service_).back(), "GET /gateway/ex/jira/cloud%201/rest/api/3/myself");

  // Registering a target again replaces its earlier answer, so one connection meets a blank name,
  // a real one and a 401 in turn.
  service_.on("GET", "/jira/rest/api/3/myself", {.body = R"({"displayName":"Ann Onyme"})"});
  EXPECT_EQ(client_.fetch_account_name(token_), "Ann Onyme");
  service_.on("GET", "/jira/rest/api/3/myself", {.status = 401});
  EXPECT_EQ(client_.fetch_account_name(token_).error(), ClientError(ClientError::unauthorized));
}

TEST(JiraSites, OnlyResourcesThatMayReadIssuesWithAnIdAndASiteAreKept) {
  const auto sites = parse_jira_sites(json::parse(R"([
      {"id":"1","url":"https://a.example.test/","name":"A","scopes":["read:jira-work","write:jira-work"]},
      {"id":"2","url":"https://b.example.test","name":"B","scopes":["read:jira-user"]},
      {"id":"3","url":"c.example.test"},
      {"id":"4","url":"https://nodot","name":"D"},
      {"url":"https://e.example.test","name":"E"},
      {"id":"6","url":"https://f.example.test","scopes":"read:jira-user"},
      "not an object"])"));
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(nlohmann::ordered_json(sites).dump(),
            R"([{"id":"1","url":"https://a.example.test","name":"A"},)"
            R"({"id":"3","url":"https://c.example.test","name":"https://c.example.test"},)"
            R"({"id":"6","url":"https://f.example.test","name":"https://f.example.test"}])");
  EXPECT_TRUE(parse_jira_sites(json::object()).empty());
}

// The JSON library reads a brace list made of pairs that start with a string as an object, which
// is what these builders rely on.
json text(std::string value) { return {{"type", "text"}, {"text", std::move(value)}}; }
json node(std::string type, json content = json::array()) { return {{"type", std::move(type)}, {"content", std::move(content)}}; }
json paragraph(std::string value) { return node("paragraph", json::array({text(std::move(value))})); }
json item(json content) { return node("listItem", std::move(content)); }
json doc(json content) { return node("doc", std::move(content)); }

TEST(JiraDescription, DocumentsRenderAsCleanedPlainText) {
  // These leaves join with nothing between them. The second emoji has an empty text and falls back
  // on its short name, the status adds nothing, and the link mark leaves its text unchanged.
  const json leaf_attrs = json::array({
      json{{"type", "mention"}, {"attrs", {{"text", "@Ann"}, {"id", "1"}}}},
      json{{"type", "emoji"}, {"attrs", {{"text", "😀"}, {"shortName", ":grin:"}}}},
      json{{"type", "emoji"}, {"attrs", {{"text", ""}, {"shortName", ":smile:"}}}},
      json{{"type", "inlineCard"}, {"attrs", {{"url", "https://x.test"}}}},
      json{{"type", "status"}, {"attrs", {{"text", "DONE"}}}},
      json{{"type", "text"}, {"text", "lien"}, {"marks", json::array({{{"type", "link"}}})}},
  });
  struct Case {
    const char* name;
    json description;
    std::string expected;
  };
  // Blocks are parted by one blank line, however many empty paragraphs lie between them. List
  // items take a single newline, a nested list is not indented, and numbering starts at 1 even
  // where the list asks for 5. The rule is the odd one: its dash is followed by one newline, not
  // two.
  const std::vector<Case> cases{
      {"two paragraphs", doc({paragraph("A"), paragraph("B")}), "A\n\nB"},
      {"empty paragraphs between", doc({paragraph("A  "), node("paragraph"), node("paragraph"), node("paragraph"),
                                        paragraph("B")}),
       "A\n\nB"},
      {"bullets", doc({node("bulletList", {item({paragraph("a")}), item({paragraph("b")})})}), "\u2022 a\n\u2022 b"},
      {"numbers ignore the start",
       doc({json{{"type", "orderedList"}, {"attrs", {{"order", 5}}},
                 {"content", {item({paragraph("a")}), item({paragraph("b")})}}}}),
       "1. a\n2. b"},
      {"nested list", doc({node("bulletList", {item({paragraph("a"), node("orderedList", {item({paragraph("b")})})})}),
                           paragraph("after")}),
       "\u2022 a\n1. b\n\nafter"},
      {"rule", doc({paragraph("A"), json{{"type", "rule"}}, paragraph("B")}), "A\n\n\u2014\nB"},
      {"hard break", doc({node("paragraph", {text("a"), json{{"type", "hardBreak"}}, text("b")})}), "a\nb"},
      {"leaves", doc({node("paragraph", leaf_attrs)}), "@Ann😀:smile:https://x.testlien"},
      {"block card", doc({json{{"type", "blockCard"}, {"attrs", {{"url", "https://card.test"}}}}}), "https://card.test"},
      {"table", doc({node("table", {node("tableRow", {node("tableCell", {paragraph("x")}), node("tableCell", {paragraph("y")})})})}),
       "x\n\ny"},
      {"carriage returns", doc({paragraph("a \r\nb")}), "a\nb"},
      {"a string is only trimmed", json("  a\n\n\n b \n"), "a\n\n\n b"},
      {"anything else", json(12), ""},
      {"a child that is not a node", doc({42, paragraph("x")}), "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jira_description_text(&c.description), c.expected) << c.name;
  }
  EXPECT_EQ(jira_description_text(nullptr), "");

  std::string out;
  adf_to_text(json(7), out, "\u2022 ", true);  // not a node: only the prefix
  EXPECT_EQ(out, "\u2022 ");
}

TEST(JiraDescription, LongTextsAreCutAtFourThousandCharacters) {
  // The limit counts characters, not bytes: 4000 times this two-byte letter is 8000 bytes and
  // still passes uncut.
  std::string at_limit;
  for (int i = 0; i < 4000; ++i) at_limit += "é";
  const json plain(at_limit);
  EXPECT_EQ(jira_description_text(&plain), at_limit);
  // With 4003 characters, the first 4000 stay and an ellipsis is added, so a cut text is 4001
  // long.
  const json longer = doc({paragraph(at_limit + "xyz")});
  EXPECT_EQ(jira_description_text(&longer), at_limit + "\u2026");
}

// Guards against recursion over the tree: one stack frame per level would likely exhaust the
// stack, whether in parsing, rendering or destruction. The nested nodes carry no type, so the case
// also shows that content under an untyped node is still rendered.
TEST_F(JiraRestTest, ADescriptionNestedThreeHundredThousandLevelsDeepRenders) {
  constexpr std::size_t kDepth = 300'000;
  std::string deep;
  // A level costs 12 characters to open and 2 to close, so 16 per level avoids regrowth.
  deep.reserve(kDepth * 16 + 64);
  for (std::size_t i = 0; i < kDepth; ++i) deep += R"({"content":[)";
  deep += R"({"type":"text","text":"fond"})";
  for (std::size_t i = 0; i < kDepth; ++i) deep += "]}";
  service_.on("GET", "/jira/rest/api/3/issue/ABC-1",
              {.body = R"({"key":"ABC-1","fields":{"description":{"type":"doc","content":[)" + deep + "]}}}"});
  const auto issue = fetch_jira_issue(client_, token_, "ABC-1");
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->description, "fond");
}

}  // namespace
}  // namespace tarnbeck::atlassian
