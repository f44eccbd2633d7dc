/*
 * Exercises how a command's arguments are read, its services found and its result written as JSON.
 * Most tests build a call on a fake shell, run a body through run_command and compare the recorded
 * answer, which must have arrived exactly once. Two forms of refusal are told apart: a plain JSON
 * string for bad arguments, missing services and exceptions, and an object with code and message
 * for errors the body returns. The last test uses spawn_command and a task runtime instead, and so
 * has to wait for its answers.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "app/fake_invocation.h"

namespace tarnbeck::app {
namespace {

using domain::ErrorKind;
using nlohmann::json;
using testing::make_call;

struct Counter {
  int value = 0;
};

struct PointDto {
  int x = 0;
  int y = 0;
};
// at() throws when a member is missing, which is how a record without "y" becomes a rejection in
// the tests below.
void from_json(const json& j, PointDto& p) {
  j.at("x").get_to(p.x);
  j.at("y").get_to(p.y);
}
// Writes y before x on purpose: a container that sorts its keys would give x first, so the tests
// can tell whether member order survives.
void to_json(nlohmann::ordered_json& j, const PointDto& p) { j = {{"y", p.y}, {"x", p.x}}; }

// Runs `body` with `params` against `arguments` and returns the answer.
template <class... Params, class Body>
std::shared_ptr<testing::Answer> run(testing::FakeShell& shell, json arguments,
                                     std::tuple<Params...> params, Body body) {
  auto [call, answer] = make_call(shell, "demo_command", std::move(arguments));
  // run_command must have answered by the time it returns, since the count is checked straight
  // away without waiting.
  run_command(*call, params, body);
  EXPECT_EQ(answer->count, 1);
  return answer;
}

// A plain rejection is a JSON string rather than an object, and it must name both the command and
// the argument or service at fault.
void expect_plain_rejection(const testing::Answer& answer, std::string_view mentions) {
  EXPECT_FALSE(answer.resolved);
  const json value = json::parse(answer.text);
  ASSERT_TRUE(value.is_string()) << answer.text;
  EXPECT_NE(value.get<std::string>().find(mentions), std::string::npos) << value;
  EXPECT_NE(value.get<std::string>().find("demo_command"), std::string::npos) << value;
}

TEST(Arguments, ReadsInDeclaredOrderAndTheFirstFailureStopsTheCommand) {
  testing::FakeShell shell;
  bool ran = false;
  auto body = [&](double, std::string) { ran = true; };
  const auto params = with(arg<double>("fraction"), arg<std::string>("label"));

  // Here "fraction" is valid, so the missing "label" is the first failure. In the next two calls
  // both arguments are unusable, and the one declared first must be named.
  expect_plain_rejection(*run(shell, {{"fraction", 0.5}}, params, body), "label");
  expect_plain_rejection(*run(shell, {{"fraction", "x"}}, params, body), "fraction");
  expect_plain_rejection(*run(shell, json::object(), params, body), "fraction");
  // Arguments that are not an object at all are reported like a missing first argument.
  expect_plain_rejection(*run(shell, json::array(), params, body), "fraction");
  EXPECT_FALSE(ran);

  // The integer 1 is accepted where a double is declared. A body that returns nothing answers
  // "null".
  auto answer = run(shell, {{"fraction", 1}, {"label", "ok"}}, params, body);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(answer->resolved);
  EXPECT_EQ(answer->text, "null");
}

TEST(Arguments, RefusesValuesOfTheWrongShape) {
  testing::FakeShell shell;
  struct Case {
    const char* name;
    json value;
    std::function<std::shared_ptr<testing::Answer>(testing::FakeShell&, json)> read;
  };
  // Hides the parameter's type behind one function signature, so that readers for different types
  // fit in one table. The body accepts whatever is decoded and does nothing, because only the
  // rejection matters.
  auto reader = [](auto param) {
    return [param](testing::FakeShell& s, json value) {
      return run(s, {{"value", std::move(value)}}, with(param), [](auto) {});
    };
  };
  // The numeric rows sit outside their type's range: 300 exceeds 255, -1 is below zero, and
  // -3000000000 is below -2147483648. Each must be refused rather than wrapped. The last row shows
  // that an optional excuses a missing or null value, not one of the wrong type.
  const Case cases[] = {
      {"bool from number", 1, reader(arg<bool>("value"))},
      {"int from float", 1.5, reader(arg<int>("value"))},
      {"int from text", "1", reader(arg<int>("value"))},
      {"int from bool", true, reader(arg<int>("value"))},
      {"uint8 overflow", 300, reader(arg<std::uint8_t>("value"))},
      {"unsigned from negative", -1, reader(arg<std::uint32_t>("value"))},
      {"int32 underflow", -3000000000LL, reader(arg<std::int32_t>("value"))},
      {"double from text", "0.5", reader(arg<double>("value"))},
      {"text from number", 3, reader(arg<std::string>("value"))},
      {"text from null", nullptr, reader(arg<std::string>("value"))},
      {"list with a bad item", json::array({"a", 2}), reader(arg<std::vector<std::string>>("value"))},
      {"record without a field", {{"x", 1}}, reader(arg<PointDto>("value"))},
      {"optional of the wrong type", 4, reader(arg<std::optional<std::string>>("value"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plain_rejection(*c.read(shell, c.value), "value");
  }
}

TEST(Arguments, DecodesWhatCommandsTake) {
  testing::FakeShell shell;
  // The limit 4000000000 is above the int32 maximum of 2147483647 but fits in 32 unsigned bits, so
  // it must survive unchanged. A null value and an absent key both give an empty optional. The
  // body folds the checks into one bool, so a single "true" covers them.
  auto answer = run(
      shell,
      {{"files", {"a", "b"}}, {"point", {{"x", 1}, {"y", 2}}}, {"limit", 4000000000u},
       {"nothing", nullptr}},
      with(arg<std::vector<std::string>>("files"), arg<PointDto>("point"),
           arg<std::uint32_t>("limit"), arg<std::optional<std::string>>("nothing"),
           arg<std::optional<int>>("absent")),
      [](std::vector<std::string> files, PointDto point, std::uint32_t limit,
         std::optional<std::string> nothing, std::optional<int> absent) {
        return files.size() == 2 && point.y == 2 && limit == 4000000000u && !nothing && !absent;
      });
  EXPECT_EQ(answer->text, "true");
}

TEST(Arguments, ServicesAreFoundByTypeAndMissingOnesNamed) {
  testing::FakeShell shell;
  auto body = [](Counter& counter, int step) { return counter.value += step; };
  const auto params = with(service<Counter>("counters"), arg<int>("step"));

  // The missing state is reported before the argument that follows it is read.
  expect_plain_rejection(*run(shell, json::object(), params, body), "counters");

  shell.state().manage(std::make_shared<Counter>());
  // The body changes the managed object itself, not a copy: 0 + 2 gives 2, and the second call
  // continues from there, 2 + 3 = 5.
  EXPECT_EQ(run(shell, {{"step", 2}}, params, body)->text, "2");
  EXPECT_EQ(run(shell, {{"step", 3}}, params, body)->text, "5");
}

TEST(Arguments, AnswersEachKindOfResult) {
  testing::FakeShell shell;
  struct Case {
    const char* name;
    std::function<void(Invocation&)> run;
    bool resolved;
    std::string text;
  };
  // Wraps a body of whatever return type into one callable, so that the table can hold them side
  // by side; with() declares no arguments.
  auto body = [](auto f) {
    return [f](Invocation& call) { run_command(call, with(), f); };
  };
  // An ErrorKind without a text answers with its default message, while one that carries a text
  // shows that text instead. In the text row quotes and backslashes are escaped but "é" stays as
  // it is. The record and object rows would fail if keys were sorted, since y comes before x and z
  // before a.
  const Case cases[] = {
      {"void", body([] {}), true, "null"},
      {"expected void", body([]() -> std::expected<void, ErrorKind> { return {}; }), true, "null"},
      {"failure kind",
       body([]() -> std::expected<int, ErrorKind> { return std::unexpected(ErrorKind::notFound); }),
       false, R"({"code":"notFound","message":"introuvable"})"},
      {"carried failure",
       body([]() -> std::expected<void, ErrorKind> {
         return std::unexpected(ErrorKind(ErrorKind::storage, "disque plein"));
       }),
       false, R"({"code":"storage","message":"disque plein"})"},
      {"command error",
       body([]() -> std::expected<int, CommandError> {
         return std::unexpected(CommandError{"cancelled", "x"});
       }),
       false, R"({"code":"cancelled","message":"x"})"},
      {"text", body([] { return std::string("a \"b\" \\ é"); }), true, R"("a \"b\" \\ é")"},
      {"record keeps its member order", body([] { return PointDto{1, 2}; }), true,
       R"({"y":2,"x":1})"},
      {"list of records", body([] { return std::vector<PointDto>{{1, 2}}; }), true,
       R"([{"y":2,"x":1}])"},
      {"none", body([] { return std::optional<int>(); }), true, "null"},
      {"ordered object",
       body([] { return nlohmann::ordered_json{{"z", 1}, {"a", 2}}; }), true, R"({"z":1,"a":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [call, answer] = make_call(shell, "demo_command");
    c.run(*call);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->resolved, c.resolved);
    EXPECT_EQ(answer->text, c.text);
  }
}

TEST(Arguments, WriterFailuresAndThrowingBodiesArePlainRejections) {
  testing::FakeShell shell;
  // A Linux file name is any bytes; the writer refuses invalid UTF-8.
  auto broken = run(shell, json::object(), with(), [] { return std::vector<std::string>{"ok", "f\xe9.txt"}; });
  EXPECT_FALSE(broken->resolved);
  EXPECT_TRUE(json::parse(broken->text).is_string());

  auto thrown = run(shell, json::object(), with(), []() -> int { throw std::runtime_error("boom"); });
  expect_plain_rejection(*thrown, "boom");
  // A thrown int is not a std::exception and has no message to quote, yet the call must still be
  // rejected.
  auto odd = run(shell, json::object(), with(), []() -> int { throw 42; });
  EXPECT_FALSE(odd->resolved);
}

TEST(Arguments, LongTasksAnswerEachToItsOwnCall) {
  testing::FakeShell shell;
  TaskRuntime runtime;
  // Both bodies hold until both have started: this only finishes when they run side by side.
  std::latch both_started(2);
  auto body = [&both_started](std::string id) {
    both_started.arrive_and_wait();
    return id;
  };
  // Both calls use the same command name, so only the id echoed by the body shows whether an
  // answer reached the right call. The calls are moved into the runtime; the answers stay here to
  // be waited on.
  auto [first, first_answer] = make_call(shell, "fetch_remotes", {{"id", "one"}});
  auto [second, second_answer] = make_call(shell, "fetch_remotes", {{"id", "two"}});
  spawn_command(std::move(first), with(arg<std::string>("id")), body, runtime);
  spawn_command(std::move(second), with(arg<std::string>("id")), body, runtime);
  ASSERT_TRUE(first_answer->wait());
  ASSERT_TRUE(second_answer->wait());
  EXPECT_EQ(first_answer->text, R"("one")");
  EXPECT_EQ(second_answer->text, R"("two")");
}

}  // namespace
}  // namespace tarnbeck::app
