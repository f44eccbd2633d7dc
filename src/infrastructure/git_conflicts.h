#pragma once
// The files a stopped merge, rebase, cherry-pick or revert left in conflict: which sides the
// index holds, the working file as text within fixed bounds, taking one side whole, and
// writing a resolution. Both resolutions mark the path resolved.
//
// Paths are repository-relative and checked by the callers. Below the repository folder no
// symbolic link is ever followed: each component is opened relative to the one before it
// without following links, so a link swapped in after a look is refused all the same.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// Ours is index stage 2, theirs stage 3 (stage 1 is the common base).
enum class ConflictSide : std::uint8_t { ours, theirs };

// The stages of a path's unmerged index entries, in git's order.
using StageList = std::vector<std::uint8_t>;

struct ConflictFile {
  std::optional<std::string> text;  // none when the file cannot be shown as text
  bool has_ours = false;
  bool has_theirs = false;
};

// The largest file read as text: a file of exactly this size is read, one byte more is not.
inline constexpr std::size_t kConflictTextLimit = 8 * 1024 * 1024;

inline constexpr std::string_view kSymlinkRefusal = "ce fichier passe par un lien symbolique";

[[nodiscard]] std::expected<StageList, GitFailure> list_unmerged_stages(std::string_view folder,
                                                                       std::string_view path);

// Records of "ls-files -u -z": "<mode> <id> <stage>\t<path>\0"; a record whose stage does not
// read as a number from 0 to 255 is passed over.
[[nodiscard]] StageList parse_unmerged_entries(std::string_view output);

// The file's full path, or failed with kSymlinkRefusal when the path passes through a symbolic
// link. Components that do not exist pass.
[[nodiscard]] std::expected<std::filesystem::path, GitFailure> check_no_symlink(
    std::string_view folder, std::string_view path);

// The text is absent, without failing, for a path through a link, a file that cannot be
// opened, is not a regular file, is larger than kConflictTextLimit, holds a NUL byte or is not
// UTF-8. Only a read error after the file was opened fails.
[[nodiscard]] std::expected<ConflictFile, GitFailure> git_read_conflict(std::string_view folder,
                                                                       std::string_view path);

// Checks the side out and adds it; removes the path when that side deleted it. A path that
// has no unmerged entry any more is refused: removing it would throw its resolution away.
[[nodiscard]] std::expected<void, GitFailure> git_resolve_conflict_side(std::string_view folder,
                                                                       std::string_view path,
                                                                       ConflictSide side);

// Replaces the file with `text`, byte for byte, and adds it. The text goes to a temporary file
// beside it that is renamed over it with the file's mode, so the file is never half written.
[[nodiscard]] std::expected<void, GitFailure> git_write_resolution(std::string_view folder,
                                                                  std::string_view path,
                                                                  std::string_view text);

}  // namespace tarnbeck::infra
