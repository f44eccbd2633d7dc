/*
 * Joins the saved workspace with the live state of its repositories, turns the result into JSON
 * for the interface, and applies the interface's changes. Reading goes from load through
 * read_workspace, which runs the summaries on batches of threads, to repository_entry and the
 * to_json overloads. Changes go through the service's update, which is given a function that edits
 * the workspace and, where icons may fall out of use, a second one that cleans up from the saved
 * result. Commands that add a repository save first and then read everything again to answer with
 * its record. Failures travel back as ErrorKind values.
 */
#include "application/workspace_service.h"

#include <openssl/evp.h>

#include <system_error>
#include <thread>

#include "domain/text.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/icon_import.h"

namespace tarnbeck::application {
namespace {

using domain::ErrorKind;
using nlohmann::ordered_json;

ErrorKind from_git(const infra::GitFailure& failure) { return infra::error_from_git_failure(failure); }

// Details go out just for an available repository, with null standing for a missing branch or last
// commit. The unreadable case leaves the switch for the final return, which also catches any value
// outside the enumeration, so the function gives an object with a "kind" whatever the state holds.
ordered_json state_json(const infra::RepositorySummary& state) {
  switch (state.state) {
    case infra::RepositorySummary::available: {
      ordered_json object = {{"kind", "available"}};
      object["branch"] = state.branch ? ordered_json(*state.branch) : ordered_json(nullptr);
      object["ahead"] = state.ahead;
      object["behind"] = state.behind;
      object["changedFiles"] = state.changed_files;
      object["lastCommit"] = state.last_commit
                                 ? ordered_json{{"message", state.last_commit->message},
                                                {"timestamp", state.last_commit->timestamp}}
                                 : ordered_json(nullptr);
      return object;
    }
    case infra::RepositorySummary::missing: return {{"kind", "missing"}};
    case infra::RepositorySummary::unsafe: return {{"kind", "unsafe"}};
    case infra::RepositorySummary::unreadable: break;
  }
  return {{"kind", "unreadable"}, {"message", state.message}};
}

// The folder a path text names, so that symbolic links, "." and "..", and trailing
// separators do not make two texts different folders.
std::filesystem::path folder_identity(const std::string& text) {
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a folder
  // that is not created yet can be compared too. If it fails, the text itself is used and gets
  // just the lexical clean-up below.
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(text, error);
  if (error) path = text;
  path = path.lexically_normal();
  // A path that ends in a separator has an empty file name: "/srv/new/" becomes "/srv/new" here
  // and so equals the same folder written without the separator. The root has no file name either,
  // but it has nothing to strip and stays as it is.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

}  // namespace

WorkspaceService::WorkspaceService(std::filesystem::path workspace_file, std::filesystem::path icon_folder)
    : workspace_file_(std::move(workspace_file)), icon_folder_(std::move(icon_folder)) {}

// The common case reads the file without taking any lock. An unreadable file leads to the slower
// path, which holds lock_ and then the file lock until the function returns, so the second reading
// cannot overlap a writer that takes them. Code that needs both locks has to take them in this
// same order, or two threads could block each other.
std::expected<domain::Workspace, ErrorKind> WorkspaceService::load() const {
  auto read = infra::read_workspace_file(workspace_file_);
  if (!read) return std::unexpected(storage(std::move(read.error())));
  if (!read->unreadable) return std::move(read->workspace);
  // Reading again under the lock: a writer may have replaced the file since.
  std::lock_guard guard(lock_);
  auto file_lock = infra::WorkspaceFileLock::acquire(workspace_file_);
  if (!file_lock) return std::unexpected(storage(std::move(file_lock.error())));
  auto loaded = infra::load_workspace(workspace_file_);
  if (!loaded) return std::unexpected(storage(std::move(loaded.error())));
  return std::move(*loaded);
}

// --- Records -------------------------------------------------------------------------------

void to_json(ordered_json& out, const RepositoryIconDto& icon) {
  // A built-in icon is sent by name, while an image also carries its content in "src" so that it
  // can be shown without another request. Whatever is not built-in is taken for an image: a third
  // alternative in the variant would make std::get throw here.
  if (const auto* builtin = std::get_if<domain::BuiltinIcon>(&icon.icon)) {
    out = {{"kind", "builtin"}, {"name", domain::builtin_icon_name(*builtin)}};
  } else {
    out = {{"kind", "image"}, {"file", std::get<domain::ImageIcon>(icon.icon).file}, {"src", icon.src}};
  }
}

// Each key is written even when its value is absent, as null, so the reader can count on one fixed
// set of keys. The icon, when there is one, is converted by the overload above.
void to_json(ordered_json& out, const RepositoryRecord& record) {
  out = ordered_json::object();
  out["path"] = record.path;
  out["name"] = record.name;
  out["folderName"] = record.folder_name;
  out["displayName"] = record.display_name ? ordered_json(*record.display_name) : ordered_json(nullptr);
  // Null here can also mean that an image is stored but its file could not be read;
  // repository_entry leaves the icon out in that case.
  out["icon"] = record.icon ? ordered_json(*record.icon) : ordered_json(nullptr);
  out["state"] = state_json(record.state);
  if (record.forge) {
    out["forge"] = {{"forge", atlassian::forge_text(record.forge->forge)},
                    {"remote", record.forge->remote},
                    {"workspace", record.forge->workspace},
                    {"slug", record.forge->slug},
                    {"webUrl", record.forge->web_url}};
  } else {
    out["forge"] = nullptr;
  }
}

void to_json(ordered_json& out, const WorkspaceSnapshot& snapshot) {
  ordered_json repositories = ordered_json::array();
  // push_back converts each record through the RepositoryRecord overload. The order is that of the
  // saved repository list.
  for (const RepositoryView& view : snapshot.repositories) repositories.push_back(repository_entry(view));
  const domain::Workspace& workspace = snapshot.workspace;
  out = ordered_json::object();
  out["repositories"] = std::move(repositories);
  out["openTabs"] = workspace.open_tabs;
  out["theme"] = domain::theme_text(workspace.theme);
  out["panels"] = infra::panels_json(workspace.panels);
  out["automaticUpdates"] = workspace.automatic_updates;
  out["notifications"] = infra::notifications_json(workspace.notifications);
  out["changesGrouping"] = domain::grouping_text(workspace.changes_grouping);
}

std::string icon_data_url(std::string_view bytes, bool svg) {
  std::string url = svg ? "data:image/svg+xml;base64," : "data:image/png;base64,";
  const std::size_t prefix = url.size();
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero, hence the extra 1. For 10 bytes this reserves 4 * ((10 + 2) / 3) + 1 = 17
  // characters after the prefix. The call then returns 16, its count without the zero, and the
  // last resize cuts the zero off. The length is passed as an int, so the input must fit in one.
  url.resize(prefix + 4 * ((bytes.size() + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  url.resize(prefix + static_cast<std::size_t>(written));
  return url;
}

// Gives one summary per path, in the order of the paths, whatever fails on the way; read_workspace
// relies on this when it matches the two by index. At most kSummaryBatch readers run at once, and
// a batch has to finish before the next one starts. With a batch size of 4, ten paths would run as
// 0 to 3, 4 to 7, then 8 and 9. The reader is called from several threads at the same time and
// must allow that.
std::vector<infra::RepositorySummary> read_summaries(const std::vector<std::string>& paths,
                                                     const SummaryReader& reader) {
  // Sized once and not resized while threads run. Each thread writes just the slot of its own
  // index, so the slots need no lock.
  std::vector<std::optional<infra::RepositorySummary>> results(paths.size());
  for (std::size_t start = 0; start < paths.size(); start += kSummaryBatch) {
    const std::size_t end = std::min(paths.size(), start + kSummaryBatch);
    std::vector<std::thread> threads;
    // With the room set aside, adding a thread does not have to grow the vector, an allocation
    // that could fail while earlier threads are still running.
    threads.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      try {
        // The index is captured by value because the loop moves on while the thread runs. The
        // references stay valid because the batch is joined before this function goes on. The
        // inner catch is needed since an exception that leaves a thread's function ends the whole
        // process.
        threads.emplace_back([&reader, &paths, &results, i] {
          try {
            results[i] = reader(paths[i]);
          } catch (...) {
            // Left empty: the repository reads as unreadable.
          }
        });
      } catch (const std::system_error&) {
        // No thread for this one; the others of the batch still run.
      }
    }
    // Joining makes the results visible to this thread, and it has to happen before the vector
    // goes away: destroying a thread that is still joinable terminates the process.
    for (std::thread& thread : threads) thread.join();
  }

  std::vector<infra::RepositorySummary> summaries;
  summaries.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (results[i]) {
      summaries.push_back(std::move(*results[i]));
    } else {
      infra::RepositorySummary failed;
      failed.path = paths[i];
      failed.state = infra::RepositorySummary::unreadable;
      failed.message = "la lecture du dépôt a échoué";
      summaries.push_back(std::move(failed));
    }
  }
  return summaries;
}

// Fails only when the workspace itself cannot be loaded. A repository that cannot be read still
// gets its view, with the unreadable state in its summary.
std::expected<WorkspaceSnapshot, ErrorKind> read_workspace(const WorkspaceService& service,
                                                           const SummaryReader& reader) {
  auto workspace = service.load();
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  WorkspaceSnapshot snapshot;
  std::vector<infra::RepositorySummary> summaries = read_summaries(workspace->repositories, reader);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    RepositoryView view{workspace->repositories[i], std::move(summaries[i]), std::nullopt, std::nullopt};
    if (const auto found = workspace->appearances.find(view.path); found != workspace->appearances.end()) {
      view.appearance = found->second;
      if (found->second.icon) {
        if (const auto* image = std::get_if<domain::ImageIcon>(&*found->second.icon)) {
          // An icon file that cannot be read is not an error here: view.icon stays empty and the
          // record goes out without an icon, while the stored appearance is left as it was.
          if (auto bytes = infra::read_icon_file(service.icon_folder(), image->file, image->svg)) {
            view.icon = std::move(*bytes);
          }
        }
      }
    }
    snapshot.repositories.push_back(std::move(view));
  }
  // Moved last, because the loop above still takes paths and appearances from it.
  snapshot.workspace = std::move(*workspace);
  return snapshot;
}

std::string forge_web_url(const atlassian::HostedRemote& hosted) {
  switch (hosted.forge) {
    case atlassian::Forge::github: return "https://github.com/" + hosted.workspace + "/" + hosted.slug;
    case atlassian::Forge::gitlab: return "https://gitlab.com/" + hosted.workspace + "/" + hosted.slug;
    case atlassian::Forge::bitbucket: return "https://bitbucket.org/" + hosted.workspace + "/" + hosted.slug;
    case atlassian::Forge::azure: break;
  }
  // For this forge the workspace field holds two parts, split at the first slash: "team/tools"
  // with the slug "api" ends in the path /team/tools/_git/api. The parts are encoded one by one so
  // that the separators between them stay plain slashes.
  const std::string_view workspace = hosted.workspace;
  const std::size_t slash = workspace.find('/');
  const std::string_view organisation = workspace.substr(0, slash);
  // Without a slash the project has to be set to empty explicitly: npos + 1 wraps round to 0, and
  // substr(0) would repeat the organisation as the project.
  const std::string_view project =
      slash == std::string_view::npos ? std::string_view{} : workspace.substr(slash + 1);
  return "https://dev.azure.com/" + atlassian::encode_path_segment(organisation) + "/" +
         atlassian::encode_path_segment(project) + "/_git/" + atlassian::encode_path_segment(hosted.slug);
}

// Two passes over the remotes give "origin" precedence wherever it stands in the list. With
// "backup" before "origin", both on a known forge, "origin" is chosen; if its address is not
// recognised, the second pass takes "backup". None means that no remote could be parsed.
std::optional<ForgeLink> forge_link(const std::vector<infra::RemoteAddress>& remotes) {
  for (const bool origin_pass : {true, false}) {
    for (const infra::RemoteAddress& remote : remotes) {
      if ((remote.name == "origin") != origin_pass) continue;
      if (auto hosted = atlassian::parse_hosting_remote(remote.name, remote.address)) {
        // Built before the return, whose initialisers run from left to right and would already
        // have moved the workspace and slug out of the remote.
        std::string web_url = forge_web_url(*hosted);
        return ForgeLink{hosted->forge, std::move(hosted->remote), std::move(hosted->workspace),
                         std::move(hosted->slug), std::move(web_url)};
      }
    }
  }
  return std::nullopt;
}

// Works from the view alone, without touching the disk. The name shown is the chosen display name,
// or else the folder name: a folder "www" displayed as "Site" gets the name "Site" and still
// reports "www" as its folder name. Remotes are looked at just for an available repository, so the
// others have no forge.
RepositoryRecord repository_entry(const RepositoryView& view) {
  RepositoryRecord record;
  record.path = view.path;
  record.folder_name = domain::folder_name(view.path);
  if (view.appearance) record.display_name = view.appearance->display_name;
  record.name = record.display_name.value_or(record.folder_name);
  if (view.appearance && view.appearance->icon) {
    const domain::RepositoryIcon& icon = *view.appearance->icon;
    if (std::holds_alternative<domain::BuiltinIcon>(icon)) {
      // A built-in icon needs no content, so its src stays empty. An image without loaded bytes
      // matches neither branch and leaves the record without an icon.
      record.icon = RepositoryIconDto{icon, {}};
    } else if (view.icon) {
      record.icon = RepositoryIconDto{icon, icon_data_url(view.icon->bytes, view.icon->svg)};
    }
  }
  record.state = view.summary;
  if (view.summary.state == infra::RepositorySummary::available) {
    record.forge = forge_link(view.summary.remotes);
  }
  return record;
}

// Reads the whole workspace, every summary included, to answer for one repository. The path is
// compared byte for byte with the stored one, so callers pass the top level that was saved, not
// the text the user gave. The entry can be absent even just after it was added, if another writer
// changed the list in between.
std::expected<RepositoryRecord, ErrorKind> find_repository_record(const WorkspaceService& service,
                                                                  std::string_view path,
                                                                  const SummaryReader& reader) {
  auto snapshot = read_workspace(service, reader);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  for (const RepositoryView& view : snapshot->repositories) {
    if (view.path == path) return repository_entry(view);
  }
  return std::unexpected(ErrorKind(ErrorKind::storage, "le dépôt ajouté est introuvable"));
}

// --- Settings ------------------------------------------------------------------------------

std::expected<void, ErrorKind> set_open_tabs(WorkspaceService& service, const std::vector<std::string>& tabs) {
  // One blank tab refuses the whole list before anything is changed.
  for (const std::string& tab : tabs) {
    if (domain::trim_white_space(tab).empty()) return std::unexpected(ErrorKind::invalidPath);
  }
  return service.update([&](domain::Workspace& workspace) { domain::keep_known_tabs(workspace, tabs); });
}

// Like the other setters here, this hands update the one field to change instead of a workspace
// read earlier, which could carry old values of the other settings back into the file.
std::expected<void, ErrorKind> set_theme(WorkspaceService& service, domain::Theme theme) {
  return service.update([&](domain::Workspace& workspace) { workspace.theme = theme; });
}

// What gets stored is the clamped form, so the next snapshot can show other sizes than the caller
// sent.
std::expected<void, ErrorKind> set_panels(WorkspaceService& service, domain::StoredPanels panels) {
  return service.update([&](domain::Workspace& workspace) { workspace.panels = domain::clamp_panels(panels); });
}

std::expected<void, ErrorKind> set_changes_grouping(WorkspaceService& service, domain::ChangesGrouping grouping) {
  return service.update([&](domain::Workspace& workspace) { workspace.changes_grouping = grouping; });
}

std::expected<void, ErrorKind> set_notifications(WorkspaceService& service,
                                                 const domain::StoredNotifications& notifications) {
  return service.update([&](domain::Workspace& workspace) { workspace.notifications = notifications; });
}

std::expected<void, ErrorKind> set_automatic_updates(WorkspaceService& service, bool enabled) {
  return service.update([&](domain::Workspace& workspace) { workspace.automatic_updates = enabled; });
}

// --- Repository list -----------------------------------------------------------------------

void to_json(ordered_json& out, const GitStatus& status) {
  out = {{"available", status.available},
         {"version", status.version ? ordered_json(*status.version) : ordered_json(nullptr)}};
}

// A git that cannot be run is reported through a default GitStatus, not as an error. The output is
// trimmed first because it ends in a line break. The prefix, with its trailing space, is 12
// characters long; an output that does not start with it is kept whole as the version.
GitStatus git_status() {
  auto output = infra::run_git(std::nullopt, {"--version"});
  if (!output) return {};
  std::string_view version = domain::trim_white_space(*output);
  if (version.size() >= 12 && version.starts_with("git version ")) version.remove_prefix(12);
  return {true, std::string(version)};
}

// The folder may lie anywhere inside a repository: what is stored and returned is its top level.
// The discovery has two ways to come back without one, a failure of git, passed on as it is, and
// an empty result, which means the folder belongs to no repository.
std::expected<std::string, ErrorKind> add_repository(WorkspaceService& service, const std::string& folder) {
  auto toplevel = infra::discover_toplevel(folder);
  if (!toplevel) return std::unexpected(from_git(toplevel.error()));
  if (!*toplevel) return std::unexpected(ErrorKind::notRepository);
  const std::string path = std::move(**toplevel);
  auto added = service.update([&](domain::Workspace& workspace) { domain::add_repository_entry(workspace, path); });
  if (!added) return std::unexpected(std::move(added.error()));
  return path;
}

std::expected<RepositoryRecord, ErrorKind> add_existing_repository(WorkspaceService& service,
                                                                   const std::string& path) {
  auto toplevel = add_repository(service, path);
  if (!toplevel) return std::unexpected(std::move(toplevel.error()));
  // Looked up by the top level, since the path given may be a subfolder that is not in the list
  // itself.
  return find_repository_record(service, *toplevel);
}

// Checks first and writes last: init_repository changes the disk, so the folder has to pass every
// test before it is called. The workspace is updated after that, with the path that
// init_repository gives back.
std::expected<RepositoryRecord, ErrorKind> create_repository(WorkspaceService& service, const std::string& path,
                                                             bool allow_non_empty) {
  auto existing = infra::discover_toplevel(path);
  // A path that is in no repository yields an empty result here, not a failure.
  if (!existing) return std::unexpected(from_git(existing.error()));
  // Inside another repository is fine (a nested one); at its top level is not.
  if (*existing && folder_identity(**existing) == folder_identity(path)) return std::unexpected(ErrorKind::alreadyRepository);
  if (!allow_non_empty) {
    auto empty = infra::is_folder_empty(path);
    if (!empty) return std::unexpected(ErrorKind(ErrorKind::git, std::move(empty.error())));
    if (!*empty) return std::unexpected(ErrorKind::directoryNotEmpty);
  }
  auto created = infra::init_repository(path);
  if (!created) return std::unexpected(from_git(created.error()));
  const std::string toplevel = std::move(*created);
  auto added = service.update([&](domain::Workspace& workspace) { domain::add_repository_entry(workspace, toplevel); });
  if (!added) return std::unexpected(std::move(added.error()));
  return find_repository_record(service, toplevel);
}

// Adds a repository that git refuses to open over its ownership check, after recording it as
// trusted. A repository that already opens skips the trust step and is simply added. The refusal
// must be exactly unsafeRepository: with any other reason, nothing is written to git's
// configuration and the reason goes back to the caller.
std::expected<RepositoryRecord, ErrorKind> trust_repository(WorkspaceService& service, const std::string& path) {
  std::error_code ignored;
  // The error_code overload does not throw; a path that cannot be examined counts as no directory.
  if (!std::filesystem::is_directory(path, ignored)) return std::unexpected(ErrorKind::notRepository);
  auto refusal = infra::check_repository_opens(path);
  if (!refusal) return std::unexpected(from_git(refusal.error()));
  if (*refusal) {
    const infra::OpenRefusal& refused = **refusal;
    if (refused.failure != infra::GitFailure::unsafeRepository) return std::unexpected(from_git(refused.failure));
    const std::string whole_text(domain::trim_white_space(refused.error_text));
    // The value to trust comes from git's own error text, not from the path given, because git
    // compares it with its own spelling of the folder. When the text holds no such value, the
    // whole text goes back as the error.
    auto value = infra::safe_directory_suggestion(refused.error_text);
    if (!value) return std::unexpected(ErrorKind(ErrorKind::git, whole_text));
    if (auto trusted = infra::add_safe_directory(*value); !trusted) {
      return std::unexpected(ErrorKind(ErrorKind::git, trusted.error().text()));
    }
  }
  // Discovery runs again here, so a repository that git still refuses comes back as an error and
  // is not added.
  return add_existing_repository(service, path);
}

// The list entry, the open tab and the appearance go in one update, so that no saved state keeps a
// tab or an appearance for a repository that has left the list. A path that is not listed erases
// nothing and is not reported as an error here. The clean-up looks at the icons the saved
// workspace still refers to, since another repository may use the same file.
std::expected<void, ErrorKind> remove_repository(WorkspaceService& service, const std::string& path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(ErrorKind::invalidPath);
  return service.update(
      [&](domain::Workspace& workspace) {
        std::erase(workspace.repositories, path);
        std::erase(workspace.open_tabs, path);
        domain::remove_appearance(workspace, path);
      },
      [&](const domain::Workspace& saved) {
        // Best effort: a file left behind is removed by the next clean-up.
        (void)infra::remove_unused_icons(service.icon_folder(), domain::referenced_icon_files(saved));
      });
}

// --- Appearance ----------------------------------------------------------------------------

void from_json(const nlohmann::json& in, IconChoice& choice) {
  const std::string& kind = in.at("kind").get_ref<const std::string&>();
  if (kind == "default") {
    choice = {IconChoice::Kind::none, {}};
  } else if (kind == "builtin") {
    choice = {IconChoice::Kind::builtin, in.at("name").get<std::string>()};
  } else if (kind == "image") {
    choice = {IconChoice::Kind::image, in.at("file").get<std::string>()};
  } else {
    throw nlohmann::json::other_error::create(501, "genre d’icône inconnu : " + kind, &in);
  }
}

void to_json(ordered_json& out, const ImportedIcon& icon) {
  out = {{"file", icon.file}, {"src", icon.src}};
}

void to_json(ordered_json& out, const CustomizedAppearance& appearance) {
  out = ordered_json::object();
  out["displayName"] = appearance.display_name ? ordered_json(*appearance.display_name) : ordered_json(nullptr);
  out["icon"] = appearance.icon ? ordered_json(*appearance.icon) : ordered_json(nullptr);
}

// The icon is read back from the icon folder after the import, so the preview shows the stored
// file and not the source. No repository refers to it yet: until customize_repository saves it in
// an appearance, a clean-up may remove it.
std::expected<ImportedIcon, ErrorKind> import_repository_icon(const WorkspaceService& service,
                                                              const std::string& source) {
  auto icon = infra::import_icon(service.icon_folder(), source);
  if (!icon) return std::unexpected(domain::icon_error_kind(icon.error()));
  auto stored = infra::read_icon_file(service.icon_folder(), icon->file, icon->svg);
  if (!stored) return std::unexpected(domain::icon_error_kind(stored.error()));
  return ImportedIcon{icon->file, icon_data_url(stored->bytes, stored->svg)};
}

// Works in two stages: the name and the icon are checked first, so bad input is refused without an
// update, then the appearance is stored. It replaces the earlier appearance as a whole, so
// Kind::none drops an icon chosen before.
std::expected<CustomizedAppearance, ErrorKind> customize_repository(WorkspaceService& service,
                                                                    const std::string& path,
                                                                    std::string_view display_name,
                                                                    const IconChoice& choice) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(ErrorKind::invalidPath);
  auto name = domain::normalize_display_name(display_name);
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<domain::RepositoryIcon> icon;
  switch (choice.kind) {
    case IconChoice::Kind::none:
      break;
    case IconChoice::Kind::builtin: {
      const auto builtin = domain::builtin_icon_index(choice.value);
      if (!builtin) return std::unexpected(ErrorKind::invalidReference);
      icon = *builtin;
      break;
    }
    case IconChoice::Kind::image: {
      // The text from the interface is not used as a file name directly: it has to parse as an
      // icon file name, and the parsed form is what gets read and stored.
      auto image = domain::parse_icon_file_name(choice.value);
      if (!image) return std::unexpected(ErrorKind::invalidReference);
      // Just a check: the bytes are dropped, and the answer is built from the second reading
      // below.
      if (auto file = infra::read_icon_file(service.icon_folder(), image->file, image->svg); !file) {
        return std::unexpected(domain::icon_error_kind(file.error()));
      }
      icon = std::move(*image);
      break;
    }
  }
  // The image is read again under the lock: a clean-up since the check above may have removed
  // it, and a saved appearance must never name a file that is gone.
  using Stored = std::expected<CustomizedAppearance, ErrorKind>;
  // The first function builds the answer from the same name and icon it stores, so the interface
  // shows what was saved. The name is copied and not moved because both need it. Afterwards the
  // clean-up can remove the image this choice has replaced, unless another repository still uses
  // it.
  auto result = service.update(
      [&](domain::Workspace& workspace) -> Stored {
        CustomizedAppearance answer{*name, std::nullopt};
        if (icon) {
          if (const auto* image = std::get_if<domain::ImageIcon>(&*icon)) {
            auto file = infra::read_icon_file(service.icon_folder(), image->file, image->svg);
            if (!file) return std::unexpected(domain::icon_error_kind(file.error()));
            answer.icon = RepositoryIconDto{*icon, icon_data_url(file->bytes, file->svg)};
          } else {
            answer.icon = RepositoryIconDto{*icon, {}};
          }
        }
        if (!domain::set_appearance(workspace, path, domain::RepositoryAppearance{*name, icon})) {
          return std::unexpected(ErrorKind::notFound);
        }
        return answer;
      },
      [&](const domain::Workspace& saved) {
        (void)infra::remove_unused_icons(service.icon_folder(), domain::referenced_icon_files(saved));
      });
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

}  // namespace tarnbeck::application
