#pragma once
// The failure record every command answers with, and its JSON form.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "domain/error_kind.h"

namespace tarnbeck::app {

struct CommandError {
  std::string_view code;  // the kind's fixed code
  std::string message;    // its display text, or the text the kind carries
  std::optional<domain::CredentialRequest> credential_request;  // authRequired only

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The one conversion from a failure kind; every failing command body goes through it.
CommandError to_command_error(domain::ErrorKind kind);

// {"code": ..., "message": ...}, in that order; an authRequired that names the server that asked
// adds "host" and "save" ("available", "noHelper" or "never").
nlohmann::ordered_json command_error_to_json(const CommandError& error);

// Serialises `value` strictly: invalid UTF-8 throws nlohmann::json::type_error. Non-ASCII text
// is written as it is.
std::string write_json(const nlohmann::ordered_json& value);

// Rejects with `text` as a JSON string and no code: the shell-level failures that the
// interface shows with its general text. Invalid UTF-8 in `text` becomes U+FFFD.
void reject_with_text(Invocation& call, std::string_view text);

void reject_with_error(Invocation& call, const CommandError& error);

// For commands whose value is a text: the text as a JSON string, or the error object.
void respond_string_result(Invocation& call, const std::expected<std::string, CommandError>& result);

}  // namespace tarnbeck::app
