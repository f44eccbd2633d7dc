#include "domain/history_ops.h"

#include <array>

#include "domain/checks.h"

namespace tarnbeck::domain {
namespace {

constexpr std::array<std::string_view, 5> kOperationKindNames = {"none", "merge", "rebase",
                                                                 "cherryPick", "revert"};

}  // namespace

std::string_view operation_kind_name(OperationKind kind) {
  return kOperationKindNames[static_cast<std::size_t>(kind)];
}

std::optional<OperationKind> parse_operation_kind(std::string_view text) {
  for (std::size_t i = 0; i < kOperationKindNames.size(); ++i) {
    if (kOperationKindNames[i] == text) return static_cast<OperationKind>(i);
  }
  return std::nullopt;
}

std::optional<std::string> conflict_marker_label(std::string_view line, char marker) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 7) return std::nullopt;
  for (std::size_t i = 0; i < 7; ++i) {
    if (line[i] != marker) return std::nullopt;
  }
  if (line.size() == 7) return std::string();
  if (line[7] != ' ') return std::nullopt;
  return std::string(line.substr(8));
}

std::optional<std::vector<ConflictSegment>> parse_conflict_file(std::string_view text) {
  enum class Section { outside, ours, base, theirs };
  Section section = Section::outside;
  std::vector<ConflictSegment> segments;
  std::string common;
  ConflictHunk hunk;
  bool any_conflict = false;

  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;

    switch (section) {
      case Section::outside:
        if (auto label = conflict_marker_label(line, '<')) {
          if (!common.empty()) segments.emplace_back(CommonText{std::move(common)});
          common.clear();
          hunk = ConflictHunk{};
          hunk.ours_label = std::move(*label);
          section = Section::ours;
        } else {
          common += line;
        }
        break;
      case Section::ours:
        if (auto label = conflict_marker_label(line, '='); label && label->empty()) {
          section = Section::theirs;
        } else if (conflict_marker_label(line, '|')) {
          hunk.base.emplace();
          section = Section::base;
        } else {
          hunk.ours += line;
        }
        break;
      case Section::base:
        if (auto label = conflict_marker_label(line, '='); label && label->empty()) {
          section = Section::theirs;
        } else {
          *hunk.base += line;
        }
        break;
      case Section::theirs:
        if (auto label = conflict_marker_label(line, '>')) {
          hunk.theirs_label = std::move(*label);
          segments.emplace_back(std::move(hunk));
          any_conflict = true;
          section = Section::outside;
        } else {
          hunk.theirs += line;
        }
        break;
    }
  }
  if (section != Section::outside) return std::nullopt;
  if (!common.empty()) segments.emplace_back(CommonText{std::move(common)});
  if (!any_conflict) return std::nullopt;
  return segments;
}

std::optional<std::string> join_resolution(std::span<const ConflictSegment> segments,
                                           std::span<const ConflictChoice> choices) {
  std::string resolved;
  std::size_t next = 0;
  for (const ConflictSegment& segment : segments) {
    if (const auto* common = std::get_if<CommonText>(&segment)) {
      resolved += common->text;
      continue;
    }
    if (next == choices.size()) return std::nullopt;
    const auto& hunk = std::get<ConflictHunk>(segment);
    switch (choices[next++]) {
      case ConflictChoice::ours:
        resolved += hunk.ours;
        break;
      case ConflictChoice::theirs:
        resolved += hunk.theirs;
        break;
      case ConflictChoice::both:
        resolved += hunk.ours;
        resolved += hunk.theirs;
        break;
    }
  }
  if (next != choices.size()) return std::nullopt;
  return resolved;
}

void push_exec_line(std::optional<std::string>& pending, std::string& todo) {
  if (!pending) return;
  todo += "exec ";
  todo += *pending;
  todo += '\n';
  pending.reset();
}

std::optional<std::string> amend_exec_command(std::string_view message_path) {
  if (message_path.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string command = "git commit --amend -q -F '";
  for (char c : message_path) {
    if (c == '\'') {
      command += "'\\''";
    } else {
      command += c;
    }
  }
  command += '\'';
  return command;
}

std::string short_commit_id(std::span<const std::uint8_t, 20> id) {
  return object_id_hex(id).substr(0, 7);
}

}  // namespace tarnbeck::domain
