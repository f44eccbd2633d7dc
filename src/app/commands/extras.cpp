// Worktrees, submodules and LFS of one repository, and the two network commands that fetch what
// they refer to (LFS contents, a submodule). Every argument is checked before git runs; a
// repository path that is not blank reaches git as it was received.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/network.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/folders.h"
#include "domain/names.h"
#include "domain/text.h"
#include "domain/workspace.h"
#include "infrastructure/git_extras.h"
#include "infrastructure/git_remote.h"
#include "infrastructure/git_working_tree.h"

namespace tarnbeck::infra {

void to_json(nlohmann::ordered_json& out, const WorktreeRecord& worktree) {
  const auto short_id = [](const std::optional<domain::ObjectId>& id) -> nlohmann::ordered_json {
    if (!id) return nullptr;
    return domain::object_id_hex(*id).substr(0, 7);
  };
  out = nlohmann::ordered_json::object();
  out["path"] = worktree.path;
  out["shortId"] = short_id(worktree.head);
  out["branch"] = worktree.branch ? nlohmann::ordered_json(*worktree.branch) : nullptr;
  out["isCurrent"] = worktree.is_current;
  out["isMain"] = worktree.is_main;
  out["locked"] = worktree.locked;
  out["missing"] = worktree.prunable;
}

void to_json(nlohmann::ordered_json& out, const SubmoduleStatus& submodule) {
  static constexpr const char* kStates[] = {"notInitialized", "upToDate", "modified", "conflict"};
  out = nlohmann::ordered_json::object();
  out["path"] = submodule.path;
  out["shortId"] = submodule.id ? nlohmann::ordered_json(domain::object_id_hex(*submodule.id).substr(0, 7))
                                : nullptr;
  out["state"] = kStates[static_cast<std::size_t>(submodule.state)];
}

}  // namespace tarnbeck::infra

namespace tarnbeck::app::commands {
namespace {

using application::ExtrasService;
using application::RemoteService;
using domain::ErrorKind;

using Outcome = std::expected<void, ErrorKind>;
using Saving = domain::CredentialRequest::Saving;

// Ends the enclosing command body with the failure of a check, so a body reads as its steps.
#define TARNBECK_CHECK(expression)                       \
  if (auto checked_ = (expression); !checked_) {         \
    return std::unexpected(std::move(checked_.error())); \
  }

template <class T>
std::expected<T, ErrorKind> from_git(std::expected<T, infra::GitFailure> result) {
  if (!result) return std::unexpected(infra::error_from_git_failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

struct LfsStatus {
  bool installed = false;
  std::vector<std::string> patterns;
};

void to_json(nlohmann::ordered_json& out, const LfsStatus& status) {
  out = nlohmann::ordered_json::object();
  out["installed"] = status.installed;
  out["patterns"] = status.patterns;
}

// Far above any real attributes file; git itself ignores one past 100 MB.
constexpr std::size_t kAttributesLimit = std::size_t{8} << 20;

// A missing, unreadable, oversized or non-UTF-8 file reads as empty, and so does anything that
// is no regular file: a clone may put a link to a device there.
std::string read_attributes(const std::string& path) {
  auto file = infra::read_working_tree_file(path, ".gitattributes", kAttributesLimit);
  if (!file || file->kind != infra::WorkingTreeFile::Kind::regular ||
      file->bytes.size() > kAttributesLimit || !domain::is_valid_utf8(file->bytes)) {
    return {};
  }
  return std::move(file->bytes);
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

using LfsEdit = std::expected<void, infra::GitFailure> (*)(std::string_view, std::string_view);

void spawn_lfs_edit(std::unique_ptr<Invocation> call, LfsEdit edit) {
  spawn_command(std::move(call),
                with(service<ExtrasService>("extras"), arg<std::string>("path"),
                     arg<std::string>("pattern")),
                [edit](ExtrasService&, const std::string& path, const std::string& pattern) -> Outcome {
                  const auto trimmed = domain::check_lfs_pattern(pattern);
                  TARNBECK_CHECK(trimmed);
                  TARNBECK_CHECK(check_open_repository(path));
                  return from_git(edit(path, *trimmed));
                });
}

// LFS contents live beside the default remote: a pair typed without naming a server goes there.
std::vector<std::string> lfs_addresses(const std::string& path) {
  const std::string remote = infra::git_default_remote(path, infra::RemoteDirection::fetch);
  return infra::git_remote_addresses(path, remote, infra::RemoteDirection::fetch)
      .value_or(std::vector<std::string>{});
}

}  // namespace

void worktrees(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<ExtrasService>("extras"), arg<std::string>("path")),
                [](ExtrasService&, const std::string& path)
                    -> std::expected<std::vector<infra::WorktreeRecord>, ErrorKind> {
                  TARNBECK_CHECK(check_open_repository(path));
                  return from_git(infra::git_list_worktrees(path));
                });
}

void add_worktree(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ExtrasService>("extras"), arg<std::string>("path"),
                     arg<std::string>("target"), arg<std::string>("branch"),
                     arg<bool>("createBranch")),
                [](ExtrasService&, const std::string& path, const std::string& target,
                   const std::string& branch, bool create_branch) -> Outcome {
                  const auto trimmed = domain::check_worktree_target(target);
                  TARNBECK_CHECK(trimmed);
                  TARNBECK_CHECK(domain::check_ref_name_arg(branch));
                  TARNBECK_CHECK(check_open_repository(path));
                  auto added = infra::git_add_worktree(path, *trimmed, branch, create_branch);
                  if (!added && added.error() == infra::GitFailure::failed &&
                      added.error().text().find("already exists") != std::string::npos) {
                    return std::unexpected(ErrorKind::alreadyExists);
                  }
                  return from_git(std::move(added));
                });
}

void remove_worktree(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<ExtrasService>("extras"), arg<std::string>("path"),
                     arg<std::string>("target"), arg<bool>("force")),
                [](ExtrasService&, const std::string& path, const std::string& target,
                   bool force) -> Outcome {
                  // Checked trimmed; git receives the target as the interface sent it.
                  TARNBECK_CHECK(domain::check_worktree_target(target));
                  TARNBECK_CHECK(check_open_repository(path));
                  return from_git(infra::git_remove_worktree(path, target, force));
                });
}

void submodules(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<ExtrasService>("extras"), arg<std::string>("path")),
                [](ExtrasService&, const std::string& path)
                    -> std::expected<std::vector<infra::SubmoduleStatus>, ErrorKind> {
                  TARNBECK_CHECK(check_open_repository(path));
                  if (!exists(path + "/.gitmodules")) return std::vector<infra::SubmoduleStatus>{};
                  return from_git(infra::git_submodule_status(path));
                });
}

void lfs_status(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<ExtrasService>("extras"), arg<std::string>("path")),
                [](ExtrasService&, const std::string& path) -> std::expected<LfsStatus, ErrorKind> {
                  TARNBECK_CHECK(check_open_repository(path));
                  LfsStatus status;
                  status.patterns = domain::parse_lfs_patterns(read_attributes(path));
                  // Asking git costs a process; without patterns the answer is known.
                  if (!status.patterns.empty()) status.installed = infra::git_lfs_available();
                  return status;
                });
}

void lfs_track(std::unique_ptr<Invocation> call) { spawn_lfs_edit(std::move(call), infra::git_lfs_track); }

void lfs_untrack(std::unique_ptr<Invocation> call) {
  spawn_lfs_edit(std::move(call), infra::git_lfs_untrack);
}

// Credentials are handed to git for this run only: neither command stores them, and a refusal
// says so.
void lfs_pull(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<RemoteService>("remotes"), shell_handle(), arg<std::string>("path"),
           arg<std::optional<CredentialsDto>>("credentials"), arg<std::string>("operationId")),
      [](RemoteService& remotes, Shell& shell, const std::string& path,
         const std::optional<CredentialsDto>& credentials, const std::string& operation_id) -> Outcome {
        TARNBECK_CHECK(check_open_repository(path));
        NetworkOperation operation(shell, remotes, operation_id);
        // Local and quick: a cancel sent meanwhile is seen when the network run starts.
        if (auto installed = infra::git_lfs_install_if_missing(path); !installed) {
          return from_git(std::move(installed));
        }
        std::vector<std::string> addresses;
        if (credentials) addresses = lfs_addresses(path);
        auto pulled = operation.run(path, {"lfs", "pull"}, bind_credentials(credentials, addresses));
        if (!pulled) {
          return std::unexpected(network_failure(path, infra::lfs_run_failure(pulled.error()), Saving::never));
        }
        return {};
      });
}

void update_submodule(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<RemoteService>("remotes"), shell_handle(), arg<std::string>("path"),
           arg<std::string>("submodule"), arg<std::optional<CredentialsDto>>("credentials"),
           arg<std::string>("operationId")),
      [](RemoteService& remotes, Shell& shell, const std::string& path, const std::string& submodule,
         const std::optional<CredentialsDto>& credentials, const std::string& operation_id) -> Outcome {
        TARNBECK_CHECK(domain::check_path_arg(submodule));
        TARNBECK_CHECK(check_open_repository(path));
        NetworkOperation operation(shell, remotes, operation_id);
        // A pair typed without naming a server goes to the submodule's own address only; a nested
        // submodule elsewhere asks, is named, and gets the pair typed for it.
        std::vector<std::string> addresses;
        if (credentials) {
          if (auto address = infra::git_submodule_address(path, submodule)) addresses.push_back(*address);
        }
        auto updated = operation.run(path,
                                     {"--literal-pathspecs", "submodule", "update", "--init",
                                      "--recursive", "--progress", "--", submodule},
                                     bind_credentials(credentials, addresses));
        if (!updated) return std::unexpected(network_failure(path, updated.error(), Saving::never));
        return {};
      });
}

}  // namespace tarnbeck::app::commands
