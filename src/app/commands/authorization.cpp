// Browser sign-in, the GitHub device flow and the choice of a Jira site or an Azure DevOps
// organisation. The waits block their worker for minutes; the task runtime grows around them.

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "atlassian/authorization.h"
#include "atlassian/completion.h"
#include "atlassian/device_flow.h"

namespace tarnbeck::app {
namespace {

using atlassian::HostingService;
using nlohmann::json;

// Wraps the product enum in a type of this namespace, so that the JSON library finds the from_json
// below by argument-dependent lookup. The value has no default and means nothing until that
// conversion has succeeded.
struct ProductArg {
  atlassian::AuthorizationProduct value;
};
void from_json(const json& value, ProductArg& product) {
  // get_ref throws its own error on a value that is not a string, so the type is tested first. A
  // number, a null and an unknown word then all end in the one throw below, before product is
  // written.
  const auto parsed = value.is_string()
                          ? atlassian::parse_authorization_product(value.get_ref<const std::string&>())
                          : std::nullopt;
  if (!parsed) {
    throw json::type_error::create(302, "produit attendu : jira, bitbucket, gitlab ou azure", &value);
  }
  product.value = *parsed;
}

// The return type is deduced, so this must stay above the commands that call it.
auto hosting() { return service<HostingService>("service"); }

}  // namespace

namespace commands {

// The lambda only unwraps ProductArg into the enum; the other commands here pass the library
// function straight to spawn_command.
void begin_atlassian_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting(), arg<ProductArg>("product")),
                [](HostingService& service, ProductArg product) {
                  return atlassian::begin_atlassian_authorization(service, product.value);
                });
}

void complete_jira_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::complete_jira_authorization);
}

void complete_bitbucket_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::complete_bitbucket_authorization);
}

void complete_gitlab_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::complete_gitlab_authorization);
}

void complete_azure_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::complete_azure_authorization);
}

// Only the shared service is passed on, with no product and no attempt id.
void cancel_atlassian_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::cancel_pending_authorization);
}

void begin_github_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::begin_github_authorization);
}

void complete_github_authorization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting()), atlassian::complete_github_authorization);
}

void choose_jira_site(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting(), arg<std::string>("id")), atlassian::choose_jira_site);
}

// The argument key is "name", where the Jira choice reads "id". The string comes after the
// service, in the order in which the called function receives them.
void choose_azure_organization(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting(), arg<std::string>("name")),
                atlassian::choose_azure_organization);
}

}  // namespace commands
}  // namespace tarnbeck::app
