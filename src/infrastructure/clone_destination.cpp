/*
 * Readies the folder a clone writes into and, when the clone fails, takes back what it left there.
 * Preparing either accepts an empty folder or makes a new one, and records which in the created
 * flag. Cleaning depends on that flag: a folder made here is deleted whole, while one that existed
 * loses the files listed in the clone's HEAD, then its .git folder, then itself if nothing
 * remains. Nothing is remembered between the two calls, so the CloneDestination from the first
 * must reach the second unchanged.
 */
#include "infrastructure/clone_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "domain/names.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/workspace_store.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;

GitFailure os_failure(int error) { return {GitFailure::failed, os_error_text(error)}; }

enum class Look { absent, empty, notEmpty };

// Comparing the fresh iterator with the end tells whether there is a first entry, so a large
// folder is not walked. Only ENOENT means absent: a plain file at the path gives ENOTDIR and is a
// failure.
std::expected<Look, GitFailure> look_at(const std::string& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) {
    if (error.value() == ENOENT) return Look::absent;
    return std::unexpected(os_failure(error.value()));
  }
  return entries == fs::directory_iterator{} ? Look::empty : Look::notEmpty;
}

// The false flag later keeps remove_failed_clone from deleting the folder whole.
std::expected<CloneDestination, GitFailure> existing(const std::string& path, Look look) {
  if (look == Look::notEmpty) return std::unexpected(GitFailure::destinationNotEmpty);
  return CloneDestination{path, false};
}

// lstat does not follow a final symbolic link, so a link to a folder gives false.
bool is_real_folder(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The files git's checkout wrote, read from the clone's own repository (never from one found
// further up), as paths below the destination. Names that could lead outside it are dropped.
std::vector<std::string> checked_out_files(const std::string& path) {
  const fs::path git_dir = fs::path(path) / ".git";
  if (!is_real_folder(git_dir)) return {};
  auto listing = run_git(path, {"--git-dir=" + git_dir.string(), "ls-tree", "-r", "-z",
                                "--name-only", "--full-tree", "HEAD"});
  if (!listing) return {};
  std::vector<std::string> files;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    // With -z git ends each name with a NUL and does not quote it; if the last NUL is absent, the
    // remainder still counts as a name.
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (domain::is_valid_relative_path(name) && name.find('\\') == std::string_view::npos) {
      files.emplace_back(name);
    }
  }
  return files;
}

// Removes one checked-out file and the folders above it that are left empty, never through a
// symbolic link.
void remove_checked_out(const fs::path& root, const std::string& file) {
  fs::path folder = root;
  const fs::path relative(file);
  std::vector<fs::path> folders;
  // For "a/b/c.txt" this visits root/a and root/a/b, stopping before the last part. A missing
  // folder or a link on the way returns before anything is removed.
  for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
    folder /= *part;
    if (!is_real_folder(folder)) return;
    folders.push_back(folder);
  }
  const fs::path target = root / relative;
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      ::rmdir(target.c_str());  // a submodule's empty folder
    } else {
      ::unlink(target.c_str());
    }
  }
  // Deepest first, since a parent can be empty only once its child is gone. rmdir refuses a folder
  // that still holds something, which ends the climb; the root is not in the list.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
}

}  // namespace

std::expected<CloneDestination, GitFailure> prepare_clone_destination(const std::string& path) {
  auto look = look_at(path);
  if (!look) return std::unexpected(std::move(look.error()));
  if (*look != Look::absent) return existing(path, *look);

  const fs::path parent = fs::path(path).parent_path();
  std::error_code error;
  if (!fs::is_directory(parent, error)) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "le dossier " + parent.string() + " est introuvable"));
  }
  // mkdir fails on an existing path, so created is true only when this very call made the folder.
  if (::mkdir(path.c_str(), 0777) == 0) return CloneDestination{path, true};
  const int failure = errno;
  if (failure != EEXIST) return std::unexpected(os_failure(failure));
  // Made by someone else meanwhile: it is theirs, as an existing folder would be.
  look = look_at(path);
  if (!look) return std::unexpected(std::move(look.error()));
  if (*look == Look::absent) return std::unexpected(os_failure(EEXIST));
  return existing(path, *look);
}

void remove_failed_clone(const CloneDestination& destination) {
  const fs::path root(destination.path);
  // Listed once before the loop, because a pass may delete .git and the list could not be read
  // again.
  const std::vector<std::string> files =
      destination.created ? std::vector<std::string>{} : checked_out_files(destination.path);
  // Twenty passes have nineteen pauses between them, so about 1.9 seconds of waiting at most.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code error;
    if (destination.created) {
      fs::remove_all(root, error);
      if (!error || error.value() == ENOENT) return;
      continue;
    }
    for (const std::string& file : files) remove_checked_out(root, file);
    if (is_real_folder(root / ".git")) fs::remove_all(root / ".git", error);
    if (error && error.value() != ENOENT) continue;
    // Still holding something that is not the clone's: the folder stays with it.
    if (::rmdir(root.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return;
  }
}

}  // namespace tarnbeck::infra
