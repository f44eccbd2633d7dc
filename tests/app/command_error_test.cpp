#include "app/command_error.h"

#include <gtest/gtest.h>

#include "app/fake_invocation.h"

namespace tarnbeck::app {
namespace {

using domain::ErrorKind;

TEST(CommandError, JsonHasCodeThenMessageAndNothingElse) {
  const std::string text = write_json(command_error_to_json(to_command_error(ErrorKind::staleDiff)));
  EXPECT_EQ(text, R"({"code":"staleDiff","message":"le fichier a changé depuis son affichage"})");
}

TEST(CommandError, CarriedTextsSurviveEscapingUnchanged) {
  for (const std::string& carried : {std::string(), std::string("fatal: \"x\"\\y\nz\ttab"),
                                    std::string("déjà « vu »")}) {
    const CommandError error = to_command_error(ErrorKind(ErrorKind::git, carried));
    EXPECT_EQ(error.code, "git");
    const auto decoded = nlohmann::json::parse(write_json(command_error_to_json(error)));
    EXPECT_EQ(decoded.at("message"), carried);
  }
  const std::string escaped = write_json(command_error_to_json({"git", "a\"b\\c\nd"}));
  EXPECT_NE(escaped.find(R"(a\"b\\c\nd)"), std::string::npos) << escaped;
}

TEST(CommandError, RejectionsKeepTheCodeEvenWhenTheCarriedTextIsBroken) {
  testing::FakeShell shell;
  auto [call, answer] = testing::make_call(shell, "git_status");
  reject_with_error(*call, to_command_error(ErrorKind(ErrorKind::git, "bad \xff byte")));
  ASSERT_EQ(answer->count, 1);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->json().at("code"), "git");
}

TEST(CommandError, StringResultsAreJsonStrings) {
  testing::FakeShell shell;
  struct Case {
    std::expected<std::string, CommandError> result;
    bool resolved;
    std::string text;
  };
  const Case cases[] = {
      {std::string("https://example.com/a.git"), true, R"("https://example.com/a.git")"},
      {std::string("say \"hi\" \\o/"), true, R"("say \"hi\" \\o/")"},
      {std::unexpected(to_command_error(ErrorKind::notFound)), false,
       R"({"code":"notFound","message":"introuvable"})"},
  };
  for (const Case& c : cases) {
    auto [call, answer] = testing::make_call(shell, "remote_url");
    respond_string_result(*call, c.result);
    EXPECT_EQ(answer->resolved, c.resolved);
    EXPECT_EQ(answer->text, c.text);
  }
  // A text the writer refuses is a plain rejection, not a crash and not a success.
  auto [call, answer] = testing::make_call(shell, "remote_url");
  respond_string_result(*call, std::string("\xc3("));
  EXPECT_FALSE(answer->resolved);
  EXPECT_TRUE(answer->json().is_string());
}

}  // namespace
}  // namespace tarnbeck::app
