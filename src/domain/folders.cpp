/*
 * Refuses unsuitable folder names by looking at the text alone. A worktree target is trimmed
 * before the tests, a clone folder name is judged exactly as given.
 */
#include "domain/folders.h"

#include "domain/text.h"

namespace tarnbeck::domain {

std::expected<std::string, ErrorKind> check_worktree_target(std::string_view target) {
  const std::string_view trimmed = trim_white_space(target);
  if (trimmed.empty() || trimmed.front() == '-' || has_control_character(trimmed)) {
    return std::unexpected(ErrorKind::invalidPath);
  }
  return std::string(trimmed);
}

bool is_valid_clone_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '-') return false;
  // Setting bit 0x20 lowers an ASCII capital: 'G' (0x47) becomes 'g' (0x67), so ".GIT" is caught
  // too.
  if (name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
      (name[3] | 0x20) == 't') {
    return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  if (has_control_character(name)) return false;
  return name.find_first_of("\"*/:<>?\\|") == std::string_view::npos;
}

}  // namespace tarnbeck::domain
