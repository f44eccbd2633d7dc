// Opening a pull request on the repository's service, once every field passed its check.

#include <string>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/hosting.h"
#include "atlassian/pull_request_creation.h"

namespace tarnbeck::app::commands {

void create_pull_request(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(hosting_service(), forge_arg(), arg<std::string>("workspace"), arg<std::string>("slug"),
                     arg<atlassian::NewPullRequestDto>("pullRequest")),
                atlassian::create_pull_request_request);
}

}  // namespace tarnbeck::app::commands
