/*
 * Builds "git config" command lines for one chosen file or for the user's global settings, and
 * runs them without a repository. The choice is made in config_arguments, which the reading and
 * writing paths share; the identity functions work on two keys in turn and stop at the first
 * failure.
 */
#include "infrastructure/git_config.h"

#include <utility>

#include "domain/graph_text.h"

namespace tarnbeck::infra {
namespace {

GitArgs config_arguments(const ConfigFile& file) {
  if (file) return {"config", "--file", git_text(file->native())};
  return {"config", "--global"};
}

}  // namespace

std::expected<std::string, GitFailure> git_read_config_value(const ConfigFile& file,
                                                             std::string_view key) {
  GitArgs args = config_arguments(file);
  // Without a default, git exits with a failure for a key that is not set; the empty default turns
  // that case into a successful run with an empty value.
  args.insert(args.end(), {"--default", "", "--get", std::string(key)});
  auto value = run_git(std::nullopt, args);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::string(domain::trim_trailing_white_space(*value));
}

std::expected<std::string, GitFailure> git_config(const ConfigFile& file, const GitArgs& args) {
  GitArgs full = config_arguments(file);
  full.insert(full.end(), args.begin(), args.end());
  return run_git(std::nullopt, full);
}

std::expected<Identity, GitFailure> git_read_identity(const ConfigFile& file) {
  auto name = git_read_config_value(file, "user.name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto email = git_read_config_value(file, "user.email");
  if (!email) return std::unexpected(std::move(email.error()));
  return Identity{std::move(*name), std::move(*email)};
}

std::expected<void, GitFailure> git_write_identity(const ConfigFile& file, const Identity& identity) {
  // The two keys are written by separate runs, so the pair is not updated as one unit.
  if (auto written = git_config(file, {"user.name", identity.name}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = git_config(file, {"user.email", identity.email}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

}  // namespace tarnbeck::infra
