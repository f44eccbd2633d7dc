#pragma once
// "workspace.json": strict reading with defaults and normalisation, and the byte-exact writing
// through a temporary file. Also the icon folder's files. Loading and saving do not lock; whoever
// changes the file holds the workspace lock and the file lock below from before its load until
// after its save.
//
// Failure texts are the system's description of the error followed by " (os error N)".

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/workspace.h"

namespace tarnbeck::infra {

// The bytes read as a workspace and normalised; none when they are not one (wrong types,
// missing or repeated keys, a byte-order mark, trailing text, invalid UTF-8, ...).
[[nodiscard]] std::optional<domain::Workspace> parse_workspace(std::string_view bytes);

// The file's bytes: two-space indent, fixed member order, appearances by path bytes, no final
// newline. Fails only when a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_workspace_text(
    const domain::Workspace& workspace);

// The panels and the notification settings as the file and the interface both write them.
[[nodiscard]] nlohmann::ordered_json panels_json(const domain::StoredPanels& panels);
[[nodiscard]] nlohmann::ordered_json notifications_json(const domain::StoredNotifications& notifications);

struct WorkspaceFileRead {
  domain::Workspace workspace;  // the defaults when the file is missing or unreadable
  bool unreadable = false;      // the file exists but is not a workspace
};

// Reads the file without touching it: safe without the lock.
[[nodiscard]] std::expected<WorkspaceFileRead, std::string> read_workspace_file(
    const std::filesystem::path& file);

// Reads the file and sets an unreadable one aside (see `set_aside`), giving the defaults. Only under the lock, so the file renamed away is the one
// just read and never one a writer has saved meanwhile.
[[nodiscard]] std::expected<domain::Workspace, std::string> load_workspace(
    const std::filesystem::path& file);

// Writes a temporary file of its own beside the file ("<stem>.<random>.tmp"), flushes it to disk,
// renames it over the file and flushes the folder; the folder is created first. A failure leaves
// the previous file untouched and removes the temporary file.
[[nodiscard]] std::expected<void, std::string> save_workspace(const std::filesystem::path& file,
                                                              const domain::Workspace& workspace);

// The advisory lock ("<stem>.lock" beside the file, with flock) that orders every change of the
// file between processes sharing the configuration folder, and between threads. Held until
// destroyed; the folder is created first.
class WorkspaceFileLock {
 public:
  [[nodiscard]] static std::expected<WorkspaceFileLock, std::string> acquire(
      const std::filesystem::path& file);

  WorkspaceFileLock(WorkspaceFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WorkspaceFileLock& operator=(WorkspaceFileLock&&) = delete;
  WorkspaceFileLock(const WorkspaceFileLock&) = delete;
  WorkspaceFileLock& operator=(const WorkspaceFileLock&) = delete;
  ~WorkspaceFileLock();

 private:
  explicit WorkspaceFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct IconFile {
  std::string bytes;
  bool svg = false;
};

[[nodiscard]] std::expected<IconFile, domain::IconError> read_icon_file(
    const std::filesystem::path& icon_folder, std::string_view file_name, bool svg);

// Deletes every icon file of the folder that `referenced` does not name; other entries stay.
// A missing folder is nothing to do.
[[nodiscard]] std::expected<void, std::string> remove_unused_icons(
    const std::filesystem::path& icon_folder, const std::vector<domain::ImageIcon>& referenced);

[[nodiscard]] std::string os_error_text(int error_number);

// File steps shared by the writers of the configuration folder's JSON files.
struct ReadFailure {
  int error_number;
};
[[nodiscard]] std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& file);
// Writes the whole of `bytes` and puts them on disk before the rename, so a crash leaves either
// the old file or the whole new one. Closes `fd` in every case.
[[nodiscard]] std::expected<void, std::string> write_durably(int fd, std::string_view bytes);
// Puts the folder's entries (the rename) on disk. A file system that cannot sync a folder
// answers EINVAL; there is nothing more to do on it.
[[nodiscard]] std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> create_folder_of(const std::filesystem::path& file);
// Renames an unreadable file to "<stem>.illisible.json", or "<stem>.illisible-2.json" and so on
// when earlier copies are there: each stays for whoever wants to look at it.
[[nodiscard]] std::expected<void, std::string> set_aside(const std::filesystem::path& file);
// Removes the temporary files of `save_workspace` ("<stem>.<16 hex digits>.tmp" beside the file)
// older than `age`, left by a save that was killed part way; a running save's own is younger.
void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds age);

}  // namespace tarnbeck::infra
