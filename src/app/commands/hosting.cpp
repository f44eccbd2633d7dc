/*
 * Turns the text a forge has over IPC into its enum value: a bare parse whose failure names the
 * accepted texts, then an argument reader that frames that failure with the command's name and
 * key.
 */
#include "app/commands/hosting.h"

namespace tarnbeck::app::commands {

std::expected<atlassian::Forge, std::string> parse_forge(std::string_view text) {
  if (auto forge = atlassian::parse_forge(text)) return *forge;
  return std::unexpected("service « " + std::string(text) +
                         " » inconnu, attendu bitbucket, gitlab, github ou azure");
}

std::expected<atlassian::Forge, std::string> read_forge_arg(Invocation& call, std::string_view key) {
  auto text = arg<std::string>(key).read(call);
  // The reader's own failure passes through unchanged.
  if (!text) return std::unexpected(std::move(text.error()));
  auto forge = parse_forge(*text);
  if (!forge) return std::unexpected(invalid_argument_text(call.name(), key, forge.error()));
  return *forge;
}

}  // namespace tarnbeck::app::commands
