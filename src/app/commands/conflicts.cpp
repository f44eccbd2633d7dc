// read_conflict, resolve_conflict_side and apply_conflict_resolution (state HistoryService):
// a conflicted file as common text and conflict blocks, and its resolution, written only while
// the file still has the fingerprint the user was shown.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/history.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/history_ops.h"
#include "infrastructure/git_conflicts.h"

namespace tarnbeck::app::commands {
namespace {

using application::HistoryService;
using domain::ConflictChoice;
using domain::ErrorKind;
using history_rules::check_path;
using history_rules::reported;
using nlohmann::ordered_json;

// A type of this namespace around the enum, so that the JSON library picks the from_json below for
// it by argument-dependent lookup. The default is never an answer for bad input, which throws
// instead.
struct ConflictSideDto {
  infra::ConflictSide side = infra::ConflictSide::ours;
};

// Kept apart from ConflictSideDto because a single block also accepts "both", which has no
// counterpart when one side settles a file.
struct ConflictChoiceDto {
  ConflictChoice choice = ConflictChoice::ours;
};

// Both throw for anything but their strings, which the argument reader refuses.
[[maybe_unused]] void from_json(const nlohmann::json& json, ConflictSideDto& dto) {
  // get_ref throws by itself when the value is not a string, so a number or a null never reaches
  // the comparisons. They are exact: "Ours" is refused.
  const std::string& text = json.get_ref<const std::string&>();
  if (text == "ours") {
    dto.side = infra::ConflictSide::ours;
  } else if (text == "theirs") {
    dto.side = infra::ConflictSide::theirs;
  } else {
    throw nlohmann::json::other_error::create(501, "côté inconnu", &json);
  }
}

// Also runs for each element when a whole list is read, so one unknown word makes the conversion
// of the list fail and no partial list is used.
[[maybe_unused]] void from_json(const nlohmann::json& json, ConflictChoiceDto& dto) {
  const std::string& text = json.get_ref<const std::string&>();
  if (text == "ours") {
    dto.choice = ConflictChoice::ours;
  } else if (text == "theirs") {
    dto.choice = ConflictChoice::theirs;
  } else if (text == "both") {
    dto.choice = ConflictChoice::both;
  } else {
    throw nlohmann::json::other_error::create(501, "choix inconnu", &json);
  }
}

// The kind key tells the reader which other keys to expect: a text segment has only its text, a
// conflict has both sides, a base and two labels.
ordered_json segment_json(const domain::ConflictSegment& segment) {
  if (const auto* common = std::get_if<domain::CommonText>(&segment)) {
    return ordered_json{{"kind", "text"}, {"text", common->text}};
  }
  const auto& hunk = std::get<domain::ConflictHunk>(segment);
  // A block without a recorded base sends null, which differs from a base that is present but
  // empty.
  return ordered_json{{"kind", "conflict"},
                      {"ours", hunk.ours},
                      {"theirs", hunk.theirs},
                      {"base", hunk.base ? ordered_json(*hunk.base) : ordered_json(nullptr)},
                      {"oursLabel", hunk.ours_label},
                      {"theirsLabel", hunk.theirs_label}};
}

// Has three outcomes. Without text, segments is null and the fingerprint stays empty; with text
// that does not parse, segments is null but the fingerprint is set; with text that parses, both
// are filled. The two side flags are sent in each case.
ordered_json document_json(const infra::ConflictFile& file) {
  ordered_json segments = nullptr;
  std::string fingerprint;
  if (file.text) {
    // Hashes the text as read, not the parsed segments. apply_resolution must use the same hash on
    // the same text, or each resolution would be refused as stale.
    fingerprint = domain::stable_hash(*file.text);
    if (const auto parsed = domain::parse_conflict_file(*file.text)) {
      segments = ordered_json::array();
      for (const auto& segment : *parsed) segments.push_back(segment_json(segment));
    }
  }
  return ordered_json{{"segments", std::move(segments)},
                      {"fingerprint", std::move(fingerprint)},
                      {"hasOurs", file.has_ours},
                      {"hasTheirs", file.has_theirs}};
}

// The file name is checked first, so a bad name is reported even when the repository path is bad
// too.
std::expected<void, ErrorKind> check_file_call(const std::string& path, const std::string& file) {
  if (auto valid = domain::check_path_arg(file); !valid) return valid;
  return check_path(path);
}

// Reads the file again, compares it with the fingerprint, parses it, joins it with the choices and
// writes last. A failure at an earlier step returns before anything is written.
std::expected<void, ErrorKind> apply_resolution(const std::string& path, const std::string& file,
                                                const std::vector<ConflictChoiceDto>& dtos,
                                                const std::string& fingerprint) {
  if (auto checked = check_file_call(path, file); !checked) return checked;
  // The interface sends back only choices, never text, so the blocks have to be rebuilt from the
  // file as it is now.
  auto read = reported(infra::git_read_conflict(path, file));
  if (!read) return std::unexpected(std::move(read.error()));
  // Compared exactly: the fingerprint is opaque to the interface, which only sends it back.
  if (!read->text || domain::stable_hash(*read->text) != fingerprint) {
    return std::unexpected(ErrorKind::staleDiff);
  }
  const auto segments = domain::parse_conflict_file(*read->text);
  // A file that no longer parses gets the same answer as a changed one, since in both cases the
  // caller has to read the conflict again.
  if (!segments) return std::unexpected(ErrorKind::staleDiff);
  // The wrappers served only the JSON reading; the domain function takes plain enums, in the order
  // in which they were sent.
  std::vector<ConflictChoice> choices;
  choices.reserve(dtos.size());
  for (const ConflictChoiceDto& dto : dtos) choices.push_back(dto.choice);
  const auto resolved = domain::join_resolution(*segments, choices);
  // Choices that cannot be joined with these segments are refused whole, with no partly resolved
  // file.
  if (!resolved) return std::unexpected(ErrorKind::staleDiff);
  return reported(infra::git_write_resolution(path, file, *resolved));
}

}  // namespace

void read_conflict(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("file")),
                [](HistoryService&, const std::string& path,
                   const std::string& file) -> std::expected<ordered_json, ErrorKind> {
                  if (auto checked = check_file_call(path, file); !checked) {
                    return std::unexpected(checked.error());
                  }
                  // A file without text or without readable blocks is not an error here: it comes
                  // back with null segments, and the side flags still tell what exists.
                  auto read = reported(infra::git_read_conflict(path, file));
                  if (!read) return std::unexpected(std::move(read.error()));
                  return document_json(*read);
                });
}

void resolve_conflict_side(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("file"), arg<ConflictSideDto>("side")),
                [](HistoryService&, const std::string& path, const std::string& file,
                   ConflictSideDto side) -> std::expected<void, ErrorKind> {
                  if (auto checked = check_file_call(path, file); !checked) return checked;
                  // Nothing is compared with what the user was shown, unlike in
                  // apply_conflict_resolution; the side is applied to the file as git finds it.
                  return reported(infra::git_resolve_conflict_side(path, file, side.side));
                });
}

// The lambda states no return type, so it takes that of apply_resolution: nothing on success, or
// an ErrorKind.
void apply_conflict_resolution(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<HistoryService>("history"), arg<std::string>("path"),
                     arg<std::string>("file"), arg<std::vector<ConflictChoiceDto>>("choices"),
                     arg<std::string>("fingerprint")),
                [](HistoryService&, const std::string& path, const std::string& file,
                   const std::vector<ConflictChoiceDto>& choices, const std::string& fingerprint) {
                  return apply_resolution(path, file, choices, fingerprint);
                });
}

}  // namespace tarnbeck::app::commands
