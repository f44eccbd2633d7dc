/*
 * Gives hosting tests a complete service whose outside addresses all lead to one fake server.
 * Tests script answers on the fake, prepare accounts on the service, issue commands through the
 * shell and then look at the recorded requests or the stored data. The folder, the fake and the
 * credential store last for the whole test, while start() replaces the service and the shell built
 * on top of them.
 */
#pragma once
// Hosting commands run through the dispatcher against one loopback stand-in that answers for
// every service under its own base path, with an in-memory credential store.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "atlassian/hosting_service.h"
#include "atlassian/secrets.h"
#include "infrastructure/credential_store.h"
#include "support/command_outcome.h"
#include "support/fake_service.h"
#include "support/forge_requests.h"
#include "support/git_fixture.h"

namespace tarnbeck::app {

class HostingCommandTest : public ::testing::Test {
 protected:
  // Done in the constructor, not in SetUp, so a derived class can override SetUp and use the
  // service there without calling the base.
  HostingCommandTest() { start(); }

  // A fresh service over the same folder and store, as after a restart.
  void start() {
    const std::map<std::string, std::string> environment{
        {"GITHUB_API_URL", fake.url("/github")},
        {"GITLAB_API_URL", fake.url("/gitlab/api/v4")},
        {"BITBUCKET_API_URL", fake.url("/bitbucket/2.0")},
        {"AZURE_DEVOPS_API_URL", fake.url("/azure")},
        {"SECRET_SERVICE", "tarnbeck-test"},
    };
    // The lookup holds its own copy of the map, so it stays valid after start() returns. Names
    // outside the map read as unset, whatever the real environment contains.
    service = atlassian::build_hosting(
                  config,
                  [environment](const char* name) -> std::optional<std::string> {
                    auto found = environment.find(name);
                    if (found == environment.end()) return std::nullopt;
                    return found->second;
                  },
                  store)
                  .service;
    // The Jira gateway has no entry in the map above, so its address is set on the finished
    // service.
    service->jira_api.base = fake.url("/gateway");
    shell = std::make_unique<testing::FakeShell>();
    shell->state().manage(service);
  }

  testing::CommandOutcome call(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    auto [invocation, answer] = testing::make_call(*shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    EXPECT_TRUE(answer->wait());
    // The answer is filled in by whoever completes the call, so its fields are read under its
    // mutex even after the wait.
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }

  // A refusal of the command layer: a plain text without code, and no request made.
  void expect_argument_failure(const std::string& name, const nlohmann::json& arguments) {
    // Comparing with the count beforehand lets a test use this check after earlier commands have
    // made requests.
    const std::size_t before = fake.requests().size();
    const testing::CommandOutcome outcome = call(name, arguments);
    EXPECT_FALSE(outcome.resolved) << name << " " << arguments;
    EXPECT_TRUE(outcome.value().is_string()) << name << " " << arguments << ": " << outcome.text;
    EXPECT_EQ(fake.requests().size(), before) << name << " " << arguments;
  }

  // The failure code, checking that no request was made.
  std::string code_without_request(const std::string& name, const nlohmann::json& arguments) {
    const std::size_t before = fake.requests().size();
    const testing::CommandOutcome outcome = call(name, arguments);
    EXPECT_EQ(fake.requests().size(), before) << name << " " << arguments;
    return outcome.code();
  }

  // Reads the store directly, under the secret name the service itself carries, so a test sees
  // what was really kept.
  std::optional<std::string> stored(const std::string& account) {
    return store->credential_read(service->secret_service, account).value();
  }

  std::vector<test::RecordedRequest> requests() const { return fake.requests(); }
  std::vector<std::string> targets() const { return test::request_targets(fake); }

  std::string settings_text() const {
    const auto file = config / "atlassian.json";
    // "(none)" keeps a missing settings file apart from an empty one.
    return std::filesystem::exists(file) ? test::read_file(file) : std::string("(none)");
  }

  test::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  std::filesystem::path config = dir / "config";
  test::FakeService fake;
  std::shared_ptr<infra::MemoryCredentialStore> store = std::make_shared<infra::MemoryCredentialStore>();
  std::shared_ptr<atlassian::HostingService> service;
  std::unique_ptr<testing::FakeShell> shell;
};

}  // namespace tarnbeck::app
