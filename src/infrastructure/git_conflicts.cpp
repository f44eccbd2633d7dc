/*
 * Reads and resolves merge conflicts for one path at a time. The index stages listed by git tell
 * which sides still exist; a resolution either takes one side through git or writes new text, and
 * both end by updating the index. Text is written by walking to the file's folder one descriptor
 * at a time, refusing symbolic links, then renaming a finished temporary file over the target. The
 * folder descriptor from that walk is used for every later file operation, so the path is not
 * looked up again from the top.
 */
#include "infrastructure/git_conflicts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "domain/text.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_history_ops.h"
#include "infrastructure/git_working_tree.h"
#include "infrastructure/process.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;

GitFailure system_failure(int error) {
  return {GitFailure::failed, std::system_category().message(error)};
}

std::expected<std::string, GitFailure> run_on_path(std::string_view folder, GitArgs command,
                                                   std::string_view path) {
  const std::array<std::string, 1> paths{std::string(path)};
  return run_git(folder, with_literal_paths(std::move(command), paths));
}

// The folder that holds the file, opened without following any link below the repository
// folder, and the file's name in it.
struct FileFolder {
  // Kept open so that the temporary file, the rename and the cleanup all act in this same folder,
  // even if its path is changed meanwhile.
  UniqueFd fd;
  std::string name;
};

struct WalkFailure {
  bool link = false;  // a component is a symbolic link
  int error = 0;      // otherwise the system's error
};

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // Empty and "." components are dropped, so "a//./b" gives "a" and "b". A search that finds no
  // slash is clamped to the size, which makes the next start pass the end and stops the loop. An
  // empty path gives an empty list.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return components;
}

bool is_link(int folder_fd, const std::string& name) {
  struct stat entry {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself and not its target. An entry that is missing or
  // cannot be examined counts as no link.
  return ::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(entry.st_mode);
}

std::expected<FileFolder, WalkFailure> open_file_folder(std::string_view folder,
                                                        std::string_view path) {
  const auto components = path_components(path);
  if (components.empty()) return std::unexpected(WalkFailure{.error = EINVAL});
  // The repository folder is opened without O_NOFOLLOW, so it may itself be reached through a
  // link; the refusal applies to the components below it.
  UniqueFd current(::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(WalkFailure{.error = errno});
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string name(components[i]);
    UniqueFd next(::openat(current.get(), name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // errno is saved first because the link test makes another system call that may overwrite
      // it. That test is needed because the error from opening a link as a folder does not
      // identify a link by itself.
      const int error = errno;
      if (is_link(current.get(), name)) return std::unexpected(WalkFailure{.link = true});
      return std::unexpected(WalkFailure{.error = error});
    }
    current = std::move(next);
  }
  std::string name(components.back());
  // The last component is only tested, not opened, so a file that does not exist yet is accepted
  // here.
  if (is_link(current.get(), name)) return std::unexpected(WalkFailure{.link = true});
  return FileFolder{std::move(current), std::move(name)};
}

GitFailure link_refusal() { return {GitFailure::failed, std::string(kSymlinkRefusal)}; }

std::optional<std::uint8_t> parse_stage(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range is checked before narrowing: 300 would otherwise become 44 in eight bits. Stages are
  // small, yet the text comes from parsed output and is not assumed to be valid.
  if (error != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::expected<void, GitFailure> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept only part of the bytes, so the loop drops what was taken and continues with
    // the rest. A call interrupted by a signal is simply repeated.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A new file beside the target, with a name no other writer uses.
std::expected<std::pair<UniqueFd, std::string>, GitFailure> create_temporary(int folder_fd) {
  // The process id separates running processes and the shared atomic counter separates threads
  // within one. A leftover file with the same name makes O_EXCL fail with EEXIST, and the next
  // attempt takes the next number, up to 100 times.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tarnbeck-resolution-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    UniqueFd fd(::openat(folder_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::unexpected(system_failure(errno));
  }
  return std::unexpected(system_failure(EEXIST));
}

std::expected<void, GitFailure> replace_file(const FileFolder& target, std::string_view text) {
  struct stat existing {};
  const bool exists = ::fstatat(target.fd.get(), target.name.c_str(), &existing,
                                AT_SYMLINK_NOFOLLOW) == 0;
  // The temporary file lives in the target's own folder because a rename cannot cross file
  // systems. Each later step runs only while the earlier ones succeeded, so the target keeps its
  // old content until the rename.
  auto temporary = create_temporary(target.fd.get());
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  auto& [fd, name] = *temporary;
  auto written = write_all(fd.get(), text);
  // Carries the old file's permission bits over, for instance the executable bit. With no old
  // file, the mode left by the process's umask stands.
  if (written && exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    written = std::unexpected(system_failure(errno));
  }
  // The data is flushed before the rename, so that a crash does not leave the target's name on a
  // file whose content never reached the disk.
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(system_failure(errno));
  // The descriptor is released and closed by hand so that an error reported by close still
  // prevents the rename.
  if (written && ::close(fd.release()) != 0) written = std::unexpected(system_failure(errno));
  if (written &&
      ::renameat(target.fd.get(), name.c_str(), target.fd.get(), target.name.c_str()) != 0) {
    written = std::unexpected(system_failure(errno));
  }
  if (!written) ::unlinkat(target.fd.get(), name.c_str(), 0);
  return written;
}

}  // namespace

std::expected<StageList, GitFailure> list_unmerged_stages(std::string_view folder,
                                                          std::string_view path) {
  auto listing = run_on_path(folder, {"ls-files", "-u", "-z"}, path);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return parse_unmerged_entries(*listing);
}

StageList parse_unmerged_entries(std::string_view output) {
  StageList stages;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\0', start), output.size());
    const std::string_view record = output.substr(start, end - start);
    start = end + 1;
    // A record is "100644 <id> 2", a tab, then the path. Cutting at the tab leaves three words,
    // the third being the stage, and keeps spaces in the path from adding words.
    const auto words = split_git_words(record.substr(0, record.find('\t')));
    if (words.size() < 3) continue;
    if (const auto stage = parse_stage(words[2])) stages.push_back(*stage);
  }
  return stages;
}

std::expected<fs::path, GitFailure> check_no_symlink(std::string_view folder,
                                                     std::string_view path) {
  auto opened = open_file_folder(folder, path);
  // Only a link is refused here. Other failures of the walk, such as a missing folder, still
  // return the joined path.
  if (!opened && opened.error().link) return std::unexpected(link_refusal());
  return fs::path(folder) / fs::path(path);
}

std::expected<ConflictFile, GitFailure> git_read_conflict(std::string_view folder,
                                                          std::string_view path) {
  auto stages = list_unmerged_stages(folder, path);
  if (!stages) return std::unexpected(std::move(stages.error()));
  ConflictFile file;
  // In git's index, stage 2 is our version and stage 3 theirs; a side that deleted the file has no
  // entry.
  file.has_ours = std::ranges::find(*stages, 2) != stages->end();
  file.has_theirs = std::ranges::find(*stages, 3) != stages->end();

  auto read = read_working_tree_file(folder, path, kConflictTextLimit);
  if (!read) {
    // A file that could not be opened gives a result without text, so the sides are still
    // reported; an error after opening is a real failure.
    if (!read.error().opened) return file;
    return std::unexpected(system_failure(read.error().error));
  }
  std::string& bytes = read->bytes;
  // Text is offered only for a regular file within the limit that is valid UTF-8 without NUL
  // bytes. Anything else keeps the stage flags and no text.
  if (read->kind != WorkingTreeFile::Kind::regular || bytes.size() > kConflictTextLimit ||
      bytes.find('\0') != std::string::npos || !domain::is_valid_utf8(bytes)) {
    return file;
  }
  file.text = std::move(bytes);
  return file;
}

std::expected<void, GitFailure> git_resolve_conflict_side(std::string_view folder,
                                                          std::string_view path,
                                                          ConflictSide side) {
  auto stages = list_unmerged_stages(folder, path);
  if (!stages) return std::unexpected(std::move(stages.error()));
  // The stages are read afresh, so a conflict settled since the caller last looked is reported and
  // the file is left alone.
  if (stages->empty()) {
    return std::unexpected(GitFailure(GitFailure::failed, "ce fichier n'est plus en conflit"));
  }
  const std::uint8_t wanted = side == ConflictSide::ours ? 2 : 3;
  if (std::ranges::find(*stages, wanted) == stages->end()) {
    // That side deleted the file.
    auto removed = run_on_path(folder, {"rm", "-q", "-f"}, path);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  auto checked_out = run_on_path(
      folder, {"checkout", side == ConflictSide::ours ? "--ours" : "--theirs"}, path);
  if (!checked_out) return std::unexpected(std::move(checked_out.error()));
  // checkout writes the chosen side to the working tree but leaves the conflict stages in the
  // index; add replaces them with one entry, which marks the path as resolved.
  auto added = run_on_path(folder, {"add"}, path);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

std::expected<void, GitFailure> git_write_resolution(std::string_view folder,
                                                     std::string_view path,
                                                     std::string_view text) {
  auto opened = open_file_folder(folder, path);
  if (!opened) {
    if (opened.error().link) return std::unexpected(link_refusal());
    return std::unexpected(system_failure(opened.error().error));
  }
  if (auto replaced = replace_file(*opened, text); !replaced) return replaced;
  // Staging comes after the rename so that git records the new text. If it fails, the file already
  // holds that text while the index still shows the conflict.
  auto added = run_on_path(folder, {"add"}, path);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

}  // namespace tarnbeck::infra
