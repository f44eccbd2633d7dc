#pragma once
// Pure pieces of the history operations: the kinds of operation git can leave in progress,
// reading git's conflict markers, joining a resolution from one choice per conflict, the exec
// lines of an interactive-rebase todo list, short ids.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnbeck::domain {

// The operation git has stopped in, if any. The order of the values is fixed.
enum class OperationKind : std::uint8_t { none, merge, rebase, cherryPick, revert };

// "none", "merge", "rebase", "cherryPick" or "revert": the kind as it travels to the interface.
std::string_view operation_kind_name(OperationKind kind);

// The kind of exactly one of those texts; none for any other text.
std::optional<OperationKind> parse_operation_kind(std::string_view text);

// Lines common to both sides, exactly as in the file (line endings included).
struct CommonText {
  std::string text;
  friend bool operator==(const CommonText&, const CommonText&) = default;
};

// One conflict; marker lines belong to none of the texts.
struct ConflictHunk {
  std::string ours;
  std::optional<std::string> base;  // only when the file has a base section; may be empty
  std::string theirs;
  std::string ours_label;
  std::string theirs_label;
  friend bool operator==(const ConflictHunk&, const ConflictHunk&) = default;
};

using ConflictSegment = std::variant<CommonText, ConflictHunk>;

enum class ConflictChoice : std::uint8_t { ours, theirs, both };

// The label of a marker line of seven `marker` characters (optionally a space and a label),
// or none when `line` is not such a marker.
std::optional<std::string> conflict_marker_label(std::string_view line, char marker);

// The file's segments in order; none when it holds no conflict or ends inside one.
std::optional<std::vector<ConflictSegment>> parse_conflict_file(std::string_view text);

// The resolved text; none unless there is exactly one choice per conflict. Base texts are
// never used; `both` puts ours before theirs.
std::optional<std::string> join_resolution(std::span<const ConflictSegment> segments,
                                           std::span<const ConflictChoice> choices);

// Appends "exec <command>\n" when a command is pending, and clears it.
void push_exec_line(std::optional<std::string>& pending, std::string& todo);

// The exec command that gives a reworded commit its message from `message_path`, quoted for
// the shell that runs exec lines. None when the path holds a line feed or carriage return: it
// would split the todo line and let the rest run as a todo command of its own. Backslashes are
// ordinary file-name characters here and stay as they are.
std::optional<std::string> amend_exec_command(std::string_view message_path);

// The first 7 lowercase hexadecimal digits of a commit id.
std::string short_commit_id(std::span<const std::uint8_t, 20> id);

}  // namespace tarnbeck::domain
