#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "app/build_info.h"
#include "app/dispatcher.h"
#include "app/error_reporting.h"
#include "app/setup.h"
#include "app/updater.h"
#include "app/window_events.h"
#include "app/dialogs.h"
#include "platform/assets.h"
#include "platform/dialogs_gtk.h"
#include "platform/gtk_shell.h"
#include "platform/plugins.h"
#include "platform/rendering.h"
#include "platform/secret_store.h"
#include "platform/tray.h"

namespace tarnbeck::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The compiled-in application configuration.
struct ApplicationContext {
  platform::ShellConfig shell;
  bool has_updater_section = false;
};

ApplicationContext build_context() {
  ApplicationContext context;
  context.shell.identifier = std::string(kApplicationIdentifier);
  context.shell.devtools = TARNBECK_DEVTOOLS;
  context.has_updater_section = build_configures_updates();
  WindowSpec main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = std::string(kApplicationName);
  main_window.width = 1280;
  main_window.height = 800;
  main_window.min_width = 900;
  main_window.min_height = 600;
  main_window.visible = false;
  main_window.decorations = false;
  main_window.resizable = true;
  context.shell.windows.push_back(main_window);
  context.shell.main_window_grants = {
      "app.version", "app.name", "app.identifier", "app.shellVersion",
      "event.emit",
      "notification.permission", "notification.requestPermission", "notification.show",
      "opener.open",
      "process.restart",
      "updater.check", "updater.download", "updater.downloadAndInstall", "updater.install",
      "window.minimize", "window.toggleMaximize", "window.close", "window.startDragging",
      "window.startResizeDragging", "window.isMaximized", "window.isFocused",
      "window.isDecorated", "window.isVisible", "window.isMinimized", "window.title",
      "window.innerSize", "window.outerPosition", "window.scaleFactor", "window.theme",
  };
  if (!platform::find_asset("index.html")) {
    throw std::runtime_error("l'interface intégrée est absente");
  }
  return context;
}

// Builds the context on a thread of its own with a large stack, as nothing else may run there.
std::optional<ApplicationContext> build_context_on_large_stack() {
  struct Job {
    std::optional<ApplicationContext> context;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  auto body = +[](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    try {
      j->context = build_context();
    } catch (const std::exception& error) {
      j->failure = error.what();
    }
    return nullptr;
  };
  int created = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  if (!job.context) std::fprintf(stderr, "tarnbeck: %s\n", job.failure.c_str());
  return std::move(job.context);
}

}  // namespace

int run(int argc, char** argv) {
  platform::choose_web_renderer();
  auto context = build_context_on_large_stack();
  if (!context) return 1;
  const bool supported = context->has_updater_section;

  platform::GtkShell shell(std::move(context->shell));
  platform::StatusNotifierTray tray;
  auto window_events =
      std::make_shared<WindowEvents>(shell, tray, [&shell] { return keep_in_tray_setting(shell); });
  // Completed browser authorizations restore the window through it too.
  shell.state().manage(window_events);
  shell.add_plugin(platform::single_instance_plugin(
      shell, [window_events](std::vector<std::string> args, std::string cwd) {
        platform::deliver_second_launch_links(args);
        window_events->on_second_instance(args, cwd);
      }));
  shell.add_plugin(platform::deep_link_plugin(shell, "tarnbeck"));
  shell.add_plugin(platform::dialog_plugin());
  shell.state().manage<Dialogs>(std::make_shared<platform::GtkDialogs>(shell));
  shell.state().manage<infra::CredentialStore>(std::make_shared<platform::SecretServiceStore>());
  shell.add_plugin(platform::notification_plugin());
  shell.add_plugin(platform::opener_plugin());
  shell.add_plugin(platform::process_plugin());
  if (supported) {
    shell.add_plugin(platform::updater_plugin(std::make_shared<Updater>(updater_settings_from_build())));
  }

  shell.state().manage(std::make_shared<UpdatesSupport>(UpdatesSupport{supported}));
  if (auto reporter = error_reporter_from_build()) shell.state().manage(reporter);
  shell.set_command_handler(ipc_dispatcher);
  shell.set_exit_hook([&shell] {
    if (auto reporter = shell.state().get<ErrorReporter>()) reporter->flush(std::chrono::seconds(2));
  });
  shell.set_close_handler(
      [window_events](std::string_view label) { return window_events->on_close_requested(label); });
  shell.set_setup_hook([](platform::GtkShell& s) {
    auto setup = app_setup(s, process_environment());
    if (!setup) std::fprintf(stderr, "tarnbeck: %s\n", setup.error().c_str());
    return setup.has_value();
  });

  try {
    return shell.run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "erreur au lancement de Tarnbeck : %s\n", error.what());
    return 1;
  }
}

}  // namespace tarnbeck::app
