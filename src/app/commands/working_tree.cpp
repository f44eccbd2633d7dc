/*
 * Answers the interface's requests about a repository's uncommitted changes: arguments are
 * checked, git is run through the infra functions, and the results are shaped as JSON. The
 * from_json readers run first, so a command's lambda receives typed values and hands them to a
 * reading or an applying function. A diff answered by read_working_diff carries a fingerprint that
 * apply_selected_lines later compares with a fresh read, which ties the two calls together.
 * Between calls the code relies on the service's counted_sides, which records the sides whose
 * lines were counted for a path. Failures travel back as ErrorKind values, git's own after
 * translation by from_git.
 */
#include "app/commands/working_tree.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/text.h"
#include "domain/working_tree.h"
#include "infrastructure/git_working_tree.h"

// Argument readers, found by the JSON library next to their types. A value they refuse throws,
// which the argument reader turns into the shell's argument error.
namespace tarnbeck::infra {

// get_ref throws by itself when the JSON value is not a string, so the comparisons see text only.
// The match is exact: "Staged" with a capital is refused like any unknown word, and `side` is then
// left untouched.
void from_json(const nlohmann::json& json, DiffSide& side) {
  const std::string& text = json.get_ref<const std::string&>();
  if (text == "staged") {
    side = DiffSide::staged;
  } else if (text == "unstaged") {
    side = DiffSide::unstaged;
  } else {
    throw nlohmann::json::other_error::create(501, "côté inconnu : " + text, &json);
  }
}

}  // namespace tarnbeck::infra

namespace tarnbeck::domain {

// Besides choosing how the patch is built and applied, the action read here decides which side's
// diff apply_selected_lines reads again, so an unknown word must throw rather than fall back to a
// default.
void from_json(const nlohmann::json& json, LineActionDto& action) {
  const std::string& text = json.get_ref<const std::string&>();
  if (text == "stage") {
    action = LineActionDto::stage;
  } else if (text == "unstage") {
    action = LineActionDto::unstage;
  } else if (text == "discard") {
    action = LineActionDto::discard;
  } else {
    throw nlohmann::json::other_error::create(501, "action inconnue : " + text, &json);
  }
}

namespace {

// Reads one zero-based-or-greater index by hand because the library's own conversion to a 32-bit
// type would silently cut the number. A missing key throws from at() before these checks are
// reached.
std::uint32_t read_index(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = object.at(key);
  // The library stores a whole number either as unsigned or as signed, depending on how it was
  // made, so a signed one is accepted too when it is not negative. 3 passes in both forms; -1, 3.0
  // and "3" are refused.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " : entier positif attendu", &value);
  }
  const auto number = value.get<std::uint64_t>();
  // The comparison is made in 64 bits, before the cast. 4294967295 passes; 4294967296 would become
  // 0 once cast and point at another line, so it throws instead.
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    throw nlohmann::json::out_of_range::create(406, std::string(key) + " : entier hors limites", &value);
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace

// Only the shape of the numbers is checked here. Whether they point into a real hunk cannot be
// known until apply_selected_lines has read the diff.
void from_json(const nlohmann::json& json, LineRefDto& ref) {
  ref.hunk = read_index(json, "hunk");
  ref.line = read_index(json, "line");
}

// The selection is a tagged object: "kind" decides which other member is read.
void from_json(const nlohmann::json& json, FileSelectionDto& files) {
  const std::string& kind = json.at("kind").get_ref<const std::string&>();
  if (kind == "all") {
    // Any "paths" member sent along with "all" is ignored. The empty list also makes the later
    // path checks pass without looking at anything.
    files = {true, {}};
  } else if (kind == "paths") {
    // "paths" is required for this kind: a missing list, or an entry that is not text, throws. An
    // empty list is accepted by this reader.
    files = {false, json.at("paths").get<std::vector<std::string>>()};
  } else {
    throw nlohmann::json::other_error::create(501, "sélection inconnue : " + kind, &json);
  }
}

}  // namespace tarnbeck::domain

namespace tarnbeck::app::commands {

using application::WorkingTreeService;
using domain::ErrorKind;
using nlohmann::ordered_json;

namespace {

// Indexed by the numeric value of a line's kind in file_diff_dto, so the order here must follow
// the enumerators; inserting one in the middle of the enum would shift the texts without a compile
// error.
constexpr std::string_view kLineKindTexts[] = {"context", "added", "removed", "note"};
// Indexed by FileDiffKind in the same way, with the same need to keep both orders equal.
constexpr std::string_view kFileDiffKindTexts[] = {"text", "binary", "tooLarge"};

ErrorKind from_git(const infra::GitFailure& failure) { return infra::error_from_git_failure(failure); }

// Stops at the first refused path and returns its error. An empty list passes.
[[nodiscard]] std::expected<void, ErrorKind> check_paths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (auto checked = domain::check_path_arg(path); !checked) return checked;
  }
  return {};
}

// The checks of the commands that take a file selection: its paths first, then the repository.
[[nodiscard]] std::expected<void, ErrorKind> check_selection(const std::string& path,
                                                             const domain::FileSelectionDto& files) {
  // With both a bad file path and a blank repository, the caller sees the error of the file path.
  if (auto checked = check_paths(files.paths); !checked) return checked;
  return check_repository_path(path);
}

// An absent number becomes an explicit null, so the key stays present in the answer and 0 remains
// distinct from "not known".
ordered_json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Line counts for one side, when it is small enough to be worth a second read of the tree:
// from the run started with the status when there is one (stopped when not wanted), else read
// now. Answers whether the side was counted.
[[nodiscard]] std::expected<bool, ErrorKind> count_lines(const std::string& path,
                                                         infra::DiffSide side,
                                                         std::optional<infra::BackgroundGitRun>& run,
                                                         std::vector<infra::FileChange>& changes) {
  // 1 to 2000 entries are counted; 0 or 2001 are not. The size is known only once the status has
  // been parsed, which is why a run started earlier may turn out to be unwanted here.
  if (changes.empty() || changes.size() > kChangesPerSide) {
    if (run) run->stop();
    return false;
  }
  // Both branches ask git for the same numstat output; they differ only in when the command was
  // started.
  auto output = run ? run->result() : infra::run_git_submodule_fallback(path, infra::numstat_arguments(side));
  if (!output) return std::unexpected(from_git(output.error()));
  // Writes the counts into the entries of `changes` itself, so the caller must still hold the full
  // list at this point and move it only afterwards.
  infra::attach_line_counts(changes, infra::parse_numstat(*output));
  return true;
}

struct WorkingDiffDto {
  infra::FileDiff diff;
  // Stays empty for an untracked file and whenever the diff comes without its text.
  std::string fingerprint;
  bool lines_selectable = false;
};

void to_json(ordered_json& json, const WorkingDiffDto& dto) {
  json = ordered_json::object();
  json["diff"] = file_diff_dto(dto.diff);
  json["fingerprint"] = dto.fingerprint;
  json["linesSelectable"] = dto.lines_selectable;
}

// Reads one file's diff for display. An untracked file takes a separate path in which `side` and
// `old_file` play no part in the read, although `old_file` is still checked when given.
[[nodiscard]] std::expected<WorkingDiffDto, ErrorKind> read_working_diff(
    const std::string& path, const std::string& file, const std::optional<std::string>& old_file,
    infra::DiffSide side, bool untracked, bool full) {
  if (auto checked = check_repository_path(path); !checked) return std::unexpected(checked.error());
  if (auto checked = domain::check_path_arg(file); !checked) return std::unexpected(checked.error());
  if (old_file) {
    if (auto checked = domain::check_path_arg(*old_file); !checked) {
      return std::unexpected(checked.error());
    }
  }
  // `full` only raises the size limit. apply_selected_lines reads with the full limit in every
  // case.
  const std::size_t limit = full ? infra::kFullOutputLimit : infra::kDiffOutputLimit;
  if (untracked) {
    auto diff = infra::read_untracked_file_diff(path, file, limit);
    // This reader fails with a plain message instead of a GitFailure, so the message is wrapped as
    // a git error here rather than through from_git.
    if (!diff) return std::unexpected(ErrorKind(ErrorKind::git, std::move(diff.error())));
    // The empty fingerprint and false tell the interface that no lines of this file can be chosen.
    return WorkingDiffDto{std::move(*diff), "", false};
  }
  auto read = infra::working_tree_file_diff(path, side, file, old_file, limit);
  if (!read) return std::unexpected(from_git(read.error()));
  // Only the `diff` member is moved out; `read->text` is a separate member and is still read
  // below.
  WorkingDiffDto dto{std::move(read->diff), "", false};
  if (read->text) {
    dto.fingerprint = domain::stable_hash(*read->text);
    // Two conditions, since the parsed kind and the raw text each can rule out a selection.
    // apply_selected_lines repeats the text check, so this flag guides the interface and is not
    // the deciding test.
    dto.lines_selectable =
        dto.diff.kind == infra::FileDiffKind::text && domain::diff_allows_line_selection(*read->text);
  }
  return dto;
}

// Maps a git-layer outcome without a value onto the command's.
[[nodiscard]] std::expected<void, ErrorKind> done(std::expected<void, infra::GitFailure> run) {
  if (!run) return std::unexpected(from_git(run.error()));
  return {};
}

using SelectionRun = std::expected<void, infra::GitFailure> (*)(std::string_view,
                                                                const domain::FileSelectionDto&);

// stage_files and unstage_files: the same arguments and checks, another git operation.
void spawn_selection_command(std::unique_ptr<Invocation> call, SelectionRun run) {
  // `run` is a plain function pointer captured by value, so the lambda stays valid after this
  // function has returned.
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path"),
                     arg<domain::FileSelectionDto>("files")),
                [run](WorkingTreeService&, const std::string& path,
                      const domain::FileSelectionDto& files) -> std::expected<void, ErrorKind> {
                  if (auto checked = check_selection(path, files); !checked) return checked;
                  return done(run(path, files));
                });
}

}  // namespace

std::expected<WorkingChanges, ErrorKind> read_working_changes(const std::string& path,
                                                              application::CountedSides& counted) {
  if (auto checked = check_repository_path(path); !checked) return std::unexpected(checked.error());
  // What the previous read counted serves as a guess for this one. If it counted only the unstaged
  // side, only that numstat starts now; a staged side that has since gained entries is counted
  // after the status.
  const application::CountedSides::Sides expected = counted.last(path);
  std::optional<infra::BackgroundGitRun> staged_counts, unstaged_counts;
  if (expected.staged) staged_counts.emplace(path, infra::numstat_arguments(infra::DiffSide::staged));
  if (expected.unstaged) {
    unstaged_counts.emplace(path, infra::numstat_arguments(infra::DiffSide::unstaged));
  }
  // Runs while the background counts started above are under way, so the waiting overlaps instead
  // of adding up.
  auto status = infra::run_git_submodule_fallback(path, infra::status_arguments());
  if (!status) return std::unexpected(from_git(status.error()));
  infra::StatusChanges sides = infra::parse_status_records(*status);
  const auto staged = count_lines(path, infra::DiffSide::staged, staged_counts, sides.staged);
  if (!staged) return std::unexpected(staged.error());
  const auto unstaged = count_lines(path, infra::DiffSide::unstaged, unstaged_counts, sides.unstaged);
  if (!unstaged) return std::unexpected(unstaged.error());
  // Reached only when both sides succeeded; an error above returns first and leaves the earlier
  // record in place. A side that was empty or too large is recorded as not counted, so no run is
  // started for it next time.
  counted.record(path, {*staged, *unstaged});
  WorkingChanges changes;
  // Totals are taken before the lists are moved and cut. With 2500 staged files, total_staged is
  // 2500, `staged` keeps the first 2000, and none of them carries counts from count_lines.
  changes.total_staged = sides.staged.size();
  changes.total_unstaged = sides.unstaged.size();
  changes.staged = std::move(sides.staged);
  changes.unstaged = std::move(sides.unstaged);
  if (changes.staged.size() > kChangesPerSide) changes.staged.resize(kChangesPerSide);
  if (changes.unstaged.size() > kChangesPerSide) changes.unstaged.resize(kChangesPerSide);
  return changes;
}

std::expected<void, ErrorKind> apply_selected_lines(
    const std::string& path, const std::string& file, domain::LineActionDto action,
    const std::vector<domain::LineRefDto>& lines, const std::string& fingerprint) {
  if (auto checked = check_repository_path(path); !checked) return checked;
  if (auto checked = domain::check_path_arg(file); !checked) return checked;
  // Staged lines are what unstaging takes back, so it works on the staged diff. Staging and
  // discarding both start from changes not yet in the index.
  const infra::DiffSide side = action == domain::LineActionDto::unstage ? infra::DiffSide::staged
                                                                        : infra::DiffSide::unstaged;
  // The text alone: the lines it is made of are not needed, only the patch built from it. Its
  // fingerprint is taken while git still prints it.
  domain::StableHash hash;
  // The callback feeds each piece to the hash as it arrives. No old path is passed, and the full
  // limit applies whatever limit the displayed diff was read with.
  auto read = infra::working_tree_file_diff_bytes(
      path, side, file, std::nullopt, infra::kFullOutputLimit,
      [&hash](std::string_view piece) { hash.write(piece); });
  if (!read) return std::unexpected(from_git(read.error()));
  const std::string& text = read->bytes;
  // The lines were chosen on a diff the user saw; act only if it is still the same text.
  if (read->too_large || !domain::is_valid_utf8(text) || hash.finish() != fingerprint) {
    return std::unexpected(ErrorKind::staleDiff);
  }
  // Tested after the fingerprint, so a changed file is reported as stale rather than as a
  // selection problem.
  if (!domain::diff_allows_line_selection(text)) return std::unexpected(ErrorKind::emptySelection);
  // The patch is built from the text just matched against the fingerprint, so the hunk and line
  // numbers refer to the same diff the user chose them on. Having no patch to build is reported as
  // an empty selection.
  const auto patch = domain::build_selection_patch(text, lines, action);
  if (!patch) return std::unexpected(ErrorKind::emptySelection);
  if (auto applied = infra::git_apply_patch(path, *patch, action); !applied) {
    return std::unexpected(from_git(applied.error()));
  }
  return {};
}

ordered_json change_entry_dto(const infra::FileChange& change) {
  ordered_json json = ordered_json::object();
  json["path"] = change.path;
  // Null when the entry has no old path, so the key is present for each entry.
  json["oldPath"] = change.old_path ? ordered_json(*change.old_path) : ordered_json(nullptr);
  json["status"] = infra::change_kind_text(change.kind);
  json["untracked"] = change.untracked;
  json["conflicted"] = change.conflicted;
  json["additions"] = optional_number(change.additions);
  json["deletions"] = optional_number(change.deletions);
  return json;
}

ordered_json working_changes_dto(const WorkingChanges& changes) {
  // Shared by both sides so their entries have the same form; an empty side gives [] and not null.
  const auto side = [](const std::vector<infra::FileChange>& entries) {
    ordered_json array = ordered_json::array();
    for (const infra::FileChange& change : entries) array.push_back(change_entry_dto(change));
    return array;
  };
  ordered_json json = ordered_json::object();
  json["staged"] = side(changes.staged);
  json["unstaged"] = side(changes.unstaged);
  json["totalStaged"] = changes.total_staged;
  json["totalUnstaged"] = changes.total_unstaged;
  return json;
}

ordered_json file_diff_dto(const infra::FileDiff& diff) {
  ordered_json json = ordered_json::object();
  json["kind"] = kFileDiffKindTexts[static_cast<std::size_t>(diff.kind)];
  // A binary or too large diff answers its kind alone, without a "hunks" key, so readers must look
  // at "kind" first.
  if (diff.kind != infra::FileDiffKind::text) return json;
  ordered_json hunks = ordered_json::array();
  for (const infra::DiffHunk& hunk : diff.hunks) {
    ordered_json lines = ordered_json::array();
    for (const infra::DiffLine& line : hunk.lines) {
      ordered_json entry = ordered_json::object();
      entry["kind"] = kLineKindTexts[static_cast<std::size_t>(line.kind)];
      // Either number may be null, for a line that has no place on that side of the diff.
      entry["oldLine"] = optional_number(line.old_line);
      entry["newLine"] = optional_number(line.new_line);
      entry["content"] = line.content;
      lines.push_back(std::move(entry));
    }
    ordered_json entry = ordered_json::object();
    entry["header"] = hunk.header;
    entry["lines"] = std::move(lines);
    hunks.push_back(std::move(entry));
  }
  json["hunks"] = std::move(hunks);
  return json;
}

void working_changes(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path")),
                [](WorkingTreeService& service,
                   const std::string& path) -> std::expected<ordered_json, ErrorKind> {
                  // The service's counted_sides is passed by reference: this call reads the record
                  // left by the last one and replaces it on success.
                  auto changes = read_working_changes(path, service.counted_sides);
                  if (!changes) return std::unexpected(std::move(changes.error()));
                  return working_changes_dto(*changes);
                });
}

void working_diff(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path"),
                     arg<std::string>("file"), arg<std::optional<std::string>>("oldFile"),
                     arg<infra::DiffSide>("side"), arg<bool>("untracked"), arg<bool>("full")),
                [](WorkingTreeService&, const std::string& path, const std::string& file,
                   const std::optional<std::string>& old_file, infra::DiffSide side, bool untracked,
                   bool full) { return read_working_diff(path, file, old_file, side, untracked, full); });
}

void stage_files(std::unique_ptr<Invocation> call) {
  spawn_selection_command(std::move(call), infra::git_stage_paths);
}

void unstage_files(std::unique_ptr<Invocation> call) {
  spawn_selection_command(std::move(call), infra::git_unstage_paths);
}

// Tracked and untracked paths arrive as two lists and stay apart down to git_discard_paths.
void discard_files(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path"),
                     arg<std::vector<std::string>>("tracked"),
                     arg<std::vector<std::string>>("untracked")),
                [](WorkingTreeService&, const std::string& path,
                   const std::vector<std::string>& tracked,
                   const std::vector<std::string>& untracked) -> std::expected<void, ErrorKind> {
                  // All checks come before the single git call, so one refused path in either list
                  // means that nothing is discarded.
                  if (auto checked = check_paths(tracked); !checked) return checked;
                  if (auto checked = check_paths(untracked); !checked) return checked;
                  if (auto checked = check_repository_path(path); !checked) return checked;
                  return done(infra::git_discard_paths(path, tracked, untracked));
                });
}

// `fingerprint` must be the one working_diff answered for this file on the side the action works
// on; a differing value ends in staleDiff.
void apply_lines(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path"),
                     arg<std::string>("file"), arg<domain::LineActionDto>("action"),
                     arg<std::vector<domain::LineRefDto>>("lines"), arg<std::string>("fingerprint")),
                [](WorkingTreeService&, const std::string& path, const std::string& file,
                   domain::LineActionDto action, const std::vector<domain::LineRefDto>& lines,
                   const std::string& fingerprint) {
                  return apply_selected_lines(path, file, action, lines, fingerprint);
                });
}

}  // namespace tarnbeck::app::commands
