#pragma once
// Rules for the names, paths, identities and messages that users type, applied before git
// sees them. None of them trims its input except compose_commit_message.

#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::domain {

// Whether git may receive `name` as a branch, tag, remote or reference name.
bool is_valid_ref_name(std::string_view name);
// A control character, space, or one of * : ? [ \ ^ ~.
bool has_forbidden_ref_char(std::string_view name);
// No "/"-separated component is empty, starts with "." or ends with ".lock".
bool ref_components_valid(std::string_view name);

// Whether `path` may be handed to git as a path inside the repository: relative, no drive
// prefix, no NUL, no ".." component and no ".git" component in any letter case. Both "/" and
// "\" count as separators here, so neither spelling slips through.
bool is_valid_relative_path(std::string_view path);

// The subject and body trimmed, joined by a blank line, ending with a line feed; none when the
// subject is blank.
std::optional<std::string> compose_commit_message(std::string_view subject, std::string_view body);

// Whether `value` may be written as user.name or user.email.
bool is_valid_identity_value(std::string_view value);

}  // namespace tarnbeck::domain
