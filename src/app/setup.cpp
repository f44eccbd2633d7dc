#include "app/setup.h"

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/build_info.h"
#include "app/startup.h"
#include "app/task_runtime.h"
#include "app/window_events.h"
#include "application/graph_service.h"
#include "application/services.h"
#include "application/workspace_service.h"
#include "atlassian/hosting_service.h"
#include "domain/graph_layout.h"
#include "infrastructure/credential_store.h"
#include "infrastructure/watcher.h"
#include "infrastructure/workspace_store.h"

namespace tarnbeck::app {
namespace {

constexpr std::uint32_t kDarkBackdrop = 0x0B0C0FFF;
constexpr std::uint32_t kLightBackdrop = 0xE7E9EEFF;

}  // namespace

bool keep_in_tray_setting(Shell& shell) {
  auto service = shell.state().get<application::WorkspaceService>();
  if (!service) return false;
  auto workspace = service->load();
  return workspace && workspace->notifications.keep_in_tray;
}

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<std::filesystem::path, std::string> resolve_config_dir(const EnvironmentReader& env) {
  if (auto dir = env("CONFIG_DIR")) return std::filesystem::path(*dir);
  std::filesystem::path base;
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return std::unexpected("dossier de configuration introuvable");
  }
  return base / std::string(kApplicationIdentifier);
}

Backdrop backdrop_for(const std::string& saved_theme, const std::optional<std::string>& window_theme) {
  if (saved_theme == "dark") return {kDarkBackdrop, true};
  if (saved_theme == "light") return {kLightBackdrop, false};
  bool dark = window_theme && *window_theme == "dark";
  return {dark ? kDarkBackdrop : kLightBackdrop, dark};
}

std::expected<void, std::string> app_setup(Shell& shell, const EnvironmentReader& env) {
  auto config_dir = resolve_config_dir(env);
  if (!config_dir) return std::unexpected(config_dir.error());
  // The shell registers the system keyring; tests register the in-memory store. None is a fault
  // of the program's assembly, never a reason to keep secrets elsewhere.
  auto credential_store = shell.state().get<infra::CredentialStore>();
  if (!credential_store) return std::unexpected("trousseau du système indisponible");
  const auto workspace_file = *config_dir / "workspace.json";
  const auto icon_dir = *config_dir / "repository-icons";
  infra::remove_stale_temporaries(workspace_file, std::chrono::minutes(1));
  // Created now for the saved theme, registered in its turn below.
  auto workspace = std::make_shared<application::WorkspaceService>(workspace_file, icon_dir);
  auto loaded = workspace->load();
  const std::string theme(domain::theme_text(loaded ? loaded->theme : domain::Theme::system));

  auto startup = std::make_shared<Startup>(shell, real_startup_timing());
  shell.state().manage(startup);
  shell.state().manage<StartupSink>(startup);

  auto backdrop = backdrop_for(theme, theme == "system" ? shell.window_theme("main") : std::nullopt);
  shell.set_window_background("main", backdrop.rgba);

  try {
    std::thread([startup, dark = backdrop.splash_dark, theme] { startup->splash_thread(dark, theme); }).detach();
  } catch (const std::system_error&) {
    return std::unexpected("fil de démarrage impossible");
  }
  shell.state().manage(workspace);

  auto hosting = atlassian::build_hosting(*config_dir, env, std::move(credential_store));
  shell.state().manage(hosting.service);
  if (auto listener = hosting.deep_link_listener) {
    shell.on_deep_link([&shell, listener](const std::string& address) {
      (*listener)(nlohmann::json::array({address}), [&shell] {
        if (auto events = shell.state().get<WindowEvents>()) events->restore_main_window();
      });
    });
  }
  shell.state().manage(hosting.redirect_state);

  auto& state = shell.state();
  auto graphs = std::make_shared<application::GraphService>();
  state.manage(graphs);
  // The first restored tab is the likeliest to be opened first: its history is walked and laid
  // out in the view a tab opens with while the window and the page start, so that the page's
  // first open joins that walk or finds both ready. One history at most, and only what the tab
  // would build anyway.
  if (loaded && !loaded->open_tabs.empty()) {
    TaskRuntime::global().spawn([graphs, path = loaded->open_tabs.front()] {
      if (auto graph = graphs->load_graph(path)) (void)domain::graph_view(**graph, domain::GraphMode::all());
    });
  }
  state.manage(std::make_shared<application::CommitService>());
  state.manage(std::make_shared<application::WorkingTreeService>());
  state.manage(std::make_shared<application::ReferenceService>());
  state.manage(std::make_shared<application::RemoteService>());
  state.manage(std::make_shared<application::HistoryService>());
  state.manage(std::make_shared<application::ExtrasService>());

  shell.state().manage(std::make_shared<infra::RepositoryWatcher>(
      [&shell](const std::string& path) { emit_working_tree_changed(shell, path); }));
  return {};
}

}  // namespace tarnbeck::app
