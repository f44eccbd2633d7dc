#pragma once
// The workspace as the commands see it: the one lock around every change of "workspace.json",
// the repository records of the home page, and the changes to the repository list and settings.
//
// Every change runs lock, fresh load, one change, save, unlock, so two changes sent together are
// applied one after the other and neither is lost. The lock is this service's mutex and the
// file lock beside "workspace.json", so changes made by another process sharing the
// configuration folder are ordered the same way. Readers load without the lock. Git never runs
// under it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/domain.h"
#include "domain/error_kind.h"
#include "domain/workspace.h"
#include "infrastructure/git_repository.h"
#include "infrastructure/workspace_store.h"

namespace tarnbeck::application {

class WorkspaceService {
 public:
  WorkspaceService(std::filesystem::path workspace_file, std::filesystem::path icon_folder);

  const std::filesystem::path& workspace_file() const { return workspace_file_; }
  const std::filesystem::path& icon_folder() const { return icon_folder_; }

  // Without the lock. An unreadable file is set aside under the lock, once it has been read
  // again there and is still unreadable.
  [[nodiscard]] std::expected<domain::Workspace, domain::ErrorKind> load() const;

  // Under the lock: load, `change` (its result is the answer), save, then `after_save`.
  template <class Change, class AfterSave = void (*)(const domain::Workspace&)>
  auto update(Change&& change, AfterSave&& after_save = [](const domain::Workspace&) {})
      -> std::expected<std::invoke_result_t<Change, domain::Workspace&>, domain::ErrorKind> {
    using Result = std::invoke_result_t<Change, domain::Workspace&>;
    std::lock_guard guard(lock_);
    auto file_lock = infra::WorkspaceFileLock::acquire(workspace_file_);
    if (!file_lock) return std::unexpected(storage(std::move(file_lock.error())));
    auto workspace = infra::load_workspace(workspace_file_);
    if (!workspace) return std::unexpected(storage(std::move(workspace.error())));
    if constexpr (std::is_void_v<Result>) {
      change(*workspace);
      if (auto saved = infra::save_workspace(workspace_file_, *workspace); !saved) {
        return std::unexpected(storage(std::move(saved.error())));
      }
      after_save(*workspace);
      return {};
    } else {
      Result result = change(*workspace);
      if (auto saved = infra::save_workspace(workspace_file_, *workspace); !saved) {
        return std::unexpected(storage(std::move(saved.error())));
      }
      after_save(*workspace);
      return result;
    }
  }

 private:
  static domain::ErrorKind storage(std::string text) {
    return domain::ErrorKind(domain::ErrorKind::storage, std::move(text));
  }

  std::filesystem::path workspace_file_;
  std::filesystem::path icon_folder_;
  mutable std::mutex lock_;
};

// --- Repository records --------------------------------------------------------------------

struct ForgeLink {
  atlassian::Forge forge;
  std::string remote;
  std::string workspace;
  std::string slug;
  std::string web_url;

  friend bool operator==(const ForgeLink&, const ForgeLink&) = default;
};

struct RepositoryIconDto {
  domain::RepositoryIcon icon;
  std::string src;  // the data URL of an image; empty for a built-in icon

  friend bool operator==(const RepositoryIconDto&, const RepositoryIconDto&) = default;
};

struct RepositoryRecord {
  std::string path;
  std::string name;
  std::string folder_name;
  std::optional<std::string> display_name;
  std::optional<RepositoryIconDto> icon;
  infra::RepositorySummary state;  // its path and remotes are not part of the record
  std::optional<ForgeLink> forge;
};

void to_json(nlohmann::ordered_json& out, const RepositoryIconDto& icon);
void to_json(nlohmann::ordered_json& out, const RepositoryRecord& record);

// One listed repository as read for the home page.
struct RepositoryView {
  std::string path;
  infra::RepositorySummary summary;
  std::optional<domain::RepositoryAppearance> appearance;
  std::optional<infra::IconFile> icon;  // the image's bytes, when it could be read
};

struct WorkspaceSnapshot {
  std::vector<RepositoryView> repositories;
  domain::Workspace workspace;  // the settings as loaded
};

// The answer of get_workspace.
void to_json(nlohmann::ordered_json& out, const WorkspaceSnapshot& snapshot);

using SummaryReader = std::function<infra::RepositorySummary(const std::string& path)>;

// "data:image/png;base64,..." (or image/svg+xml).
[[nodiscard]] std::string icon_data_url(std::string_view bytes, bool svg);

inline constexpr std::size_t kSummaryBatch = 8;

// One thread per repository, at most eight at a time, results in list order. A thread that
// fails, or cannot be started, leaves its repository unreadable.
[[nodiscard]] std::vector<infra::RepositorySummary> read_summaries(
    const std::vector<std::string>& paths, const SummaryReader& reader);

[[nodiscard]] std::expected<WorkspaceSnapshot, domain::ErrorKind> read_workspace(
    const WorkspaceService& service, const SummaryReader& reader = infra::repository_summary);

[[nodiscard]] RepositoryRecord repository_entry(const RepositoryView& view);

// The record of the listed repository whose path is exactly `path`; storage "le dépôt ajouté
// est introuvable" when none is.
[[nodiscard]] std::expected<RepositoryRecord, domain::ErrorKind> find_repository_record(
    const WorkspaceService& service, std::string_view path,
    const SummaryReader& reader = infra::repository_summary);

// The repository's page on its service.
[[nodiscard]] std::string forge_web_url(const atlassian::HostedRemote& hosted);

// "origin" first, then the other remotes in order.
[[nodiscard]] std::optional<ForgeLink> forge_link(const std::vector<infra::RemoteAddress>& remotes);

// --- Settings ------------------------------------------------------------------------------

[[nodiscard]] std::expected<void, domain::ErrorKind> set_open_tabs(WorkspaceService& service,
                                                                   const std::vector<std::string>& tabs);
[[nodiscard]] std::expected<void, domain::ErrorKind> set_theme(WorkspaceService& service, domain::Theme theme);
[[nodiscard]] std::expected<void, domain::ErrorKind> set_panels(WorkspaceService& service,
                                                                domain::StoredPanels panels);
[[nodiscard]] std::expected<void, domain::ErrorKind> set_changes_grouping(WorkspaceService& service,
                                                                          domain::ChangesGrouping grouping);
[[nodiscard]] std::expected<void, domain::ErrorKind> set_notifications(
    WorkspaceService& service, const domain::StoredNotifications& notifications);
[[nodiscard]] std::expected<void, domain::ErrorKind> set_automatic_updates(WorkspaceService& service,
                                                                           bool enabled);

// --- Repository list -----------------------------------------------------------------------

struct GitStatus {
  bool available = false;
  std::optional<std::string> version;
};
void to_json(nlohmann::ordered_json& out, const GitStatus& status);

// Never fails: a git that cannot run is not available.
[[nodiscard]] GitStatus git_status();

// Lists the repository `folder` lies in and answers its top-level path.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> add_repository(WorkspaceService& service,
                                                                           const std::string& folder);

[[nodiscard]] std::expected<RepositoryRecord, domain::ErrorKind> add_existing_repository(
    WorkspaceService& service, const std::string& path);

[[nodiscard]] std::expected<RepositoryRecord, domain::ErrorKind> create_repository(
    WorkspaceService& service, const std::string& path, bool allow_non_empty);

// Adds the folder to git's global safe.directory list when git refuses it for its owner, then
// lists it.
[[nodiscard]] std::expected<RepositoryRecord, domain::ErrorKind> trust_repository(
    WorkspaceService& service, const std::string& path);

[[nodiscard]] std::expected<void, domain::ErrorKind> remove_repository(WorkspaceService& service,
                                                                       const std::string& path);

// --- Appearance ----------------------------------------------------------------------------

// The `icon` argument of customize_repository, tagged by "kind".
struct IconChoice {
  enum class Kind : std::uint8_t { none, builtin, image };
  Kind kind = Kind::none;
  std::string value;  // the built-in name or the image file name
};
void from_json(const nlohmann::json& in, IconChoice& choice);

struct ImportedIcon {
  std::string file;
  std::string src;
};
void to_json(nlohmann::ordered_json& out, const ImportedIcon& icon);

struct CustomizedAppearance {
  std::optional<std::string> display_name;
  std::optional<RepositoryIconDto> icon;
};
void to_json(nlohmann::ordered_json& out, const CustomizedAppearance& appearance);

// Copies the image into the icon folder; the workspace file is not touched.
[[nodiscard]] std::expected<ImportedIcon, domain::ErrorKind> import_repository_icon(
    const WorkspaceService& service, const std::string& source);

// Stores the display name and icon of a listed repository, then removes icon files that no
// repository uses any more.
[[nodiscard]] std::expected<CustomizedAppearance, domain::ErrorKind> customize_repository(
    WorkspaceService& service, const std::string& path, std::string_view display_name,
    const IconChoice& icon);

}  // namespace tarnbeck::application
