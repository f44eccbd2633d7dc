#pragma once
// Reading and writing git's configuration outside any repository: the user's global file, or a
// named one. The commit identity (user.name, user.email) is kept there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/git_cli.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// The configuration a run reads or writes: this file, or the user's global one when none.
using ConfigFile = std::optional<std::filesystem::path>;

// The value of `key`, white space removed at its end only; the empty text when it is not set.
[[nodiscard]] std::expected<std::string, GitFailure> git_read_config_value(const ConfigFile& file,
                                                                         std::string_view key);

// "config" on the file with `args` after it; git's standard output.
[[nodiscard]] std::expected<std::string, GitFailure> git_config(const ConfigFile& file,
                                                              const GitArgs& args);

struct Identity {
  std::string name;
  std::string email;
};

// user.name, then user.email when that worked; either may be empty.
[[nodiscard]] std::expected<Identity, GitFailure> git_read_identity(const ConfigFile& file);

// Writes user.name, then user.email only when the name was written; a name written before a
// failing address stays written. The values are stored as they are given.
[[nodiscard]] std::expected<void, GitFailure> git_write_identity(const ConfigFile& file,
                                                               const Identity& identity);

}  // namespace tarnbeck::infra
