#pragma once
// The frame of every hosting command: the managed `HostingService` under the parameter name
// `service` and the `forge` argument, read before any check or request. A forge other than
// "bitbucket", "gitlab", "github" or "azure" (exactly, case included) is an argument failure:
// a plain text without code, like a missing key or a value of the wrong JSON type.

#include <expected>
#include <string>
#include <string_view>

#include "app/arguments.h"
#include "atlassian/domain.h"
#include "atlassian/hosting_service.h"

namespace tarnbeck::app::commands {

// The forge of an IPC name; the failure names the value and the four accepted names.
[[nodiscard]] std::expected<atlassian::Forge, std::string> parse_forge(std::string_view text);

// The forge under `key` of the call's arguments, as an argument failure of the command.
[[nodiscard]] std::expected<atlassian::Forge, std::string> read_forge_arg(Invocation& call, std::string_view key);

struct ForgeArg {
  using value_type = atlassian::Forge;
  std::string_view key;

  std::expected<atlassian::Forge, std::string> read(Invocation& call) const { return read_forge_arg(call, key); }
  static atlassian::Forge pass(atlassian::Forge forge) { return forge; }
};

inline ForgeArg forge_arg() { return ForgeArg{"forge"}; }

inline Service<atlassian::HostingService> hosting_service() {
  return service<atlassian::HostingService>("service");
}

}  // namespace tarnbeck::app::commands
