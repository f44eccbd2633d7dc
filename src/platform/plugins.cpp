/*
 * Builds tables of named operations that the page can call, and routes links found on the command
 * line to one listener. Each factory returns a ShellPlugin by value, and its operations answer
 * through the ShellCall they are given, so a path that ends an operation must have answered
 * exactly once. Deep links share a listener and a queue under one mutex: links that arrive before
 * a listener is bound wait in the queue, and binding one drains it.
 */
#include "platform/plugins.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cctype>
#include <mutex>

namespace tarnbeck::platform {
namespace {

// Guards the listener and the queue together, so that a link cannot slip between the check for a
// listener and the binding of one.
std::mutex deep_link_mutex;
std::function<void(const std::string&)> deep_link_listener;
std::vector<std::string> early_deep_links;  // received before a listener was bound

void deliver_deep_links(const std::vector<std::string>& args, const std::string& scheme) {
  const std::string prefix = scheme + "://";
  for (const auto& arg : args) {
    if (arg.size() < prefix.size()) continue;
    bool match = true;
    for (size_t i = 0; i < prefix.size(); ++i)
      match = match && std::tolower(static_cast<unsigned char>(arg[i])) == prefix[i];
    if (!match) continue;
    std::unique_lock lock(deep_link_mutex);
    if (deep_link_listener) {
      // The listener is copied and the lock released before the call: the mutex is not recursive,
      // so a listener that binds another one would otherwise block on itself.
      auto listener = deep_link_listener;
      lock.unlock();
      listener(arg);
    } else {
      early_deep_links.push_back(arg);
    }
  }
}

}  // namespace

ShellPlugin single_instance_plugin(
    GtkShell& shell, std::function<void(std::vector<std::string>, std::string)> on_second_instance) {
  shell.set_second_instance_handler(std::move(on_second_instance));
  return {"single-instance", {}, nullptr};
}

ShellPlugin deep_link_plugin(GtkShell& shell, std::string scheme) {
  // Chains after the single-instance callback so a second launch's address is seen too.
  ShellPlugin plugin{"deep-link", {}, nullptr};
  plugin.on_ready = [scheme](GtkShell& s) { deliver_deep_links(s.arguments(), scheme); };
  (void)shell;
  return plugin;
}

void deliver_second_launch_links(const std::vector<std::string>& args) {
  deliver_deep_links(args, "tarnbeck");
}

void set_deep_link_listener(std::function<void(const std::string&)> listener) {
  std::vector<std::string> pending;
  {
    // The queue is taken in the same locked step that binds the listener; the waiting links are
    // then delivered in arrival order with the lock released.
    std::lock_guard lock(deep_link_mutex);
    deep_link_listener = listener;
    pending.swap(early_deep_links);
  }
  if (listener)
    for (const auto& address : pending) listener(address);
}

ShellPlugin dialog_plugin() { return {"dialog", {}, nullptr}; }

ShellPlugin notification_plugin() {
  ShellPlugin plugin{"notification", {}, nullptr};
  auto permission = [](GtkShell&, ShellCall call) {
    call.resolve(notify_is_initted() || notify_init("Tarnbeck") ? "granted" : "denied");
  };
  plugin.operations.emplace_back("notification.permission", permission);
  plugin.operations.emplace_back("notification.requestPermission", permission);
  plugin.operations.emplace_back("notification.show", [](GtkShell&, ShellCall call) {
    const auto title = call.argument<std::string>("title", "Tarnbeck");
    // A title of the wrong type has already rejected the call, so the body is not read: a second
    // bad argument would reject it again.
    const auto body = title ? call.argument<std::string>("body", "") : std::nullopt;
    if (!body) return;
    if (!notify_is_initted() && !notify_init("Tarnbeck")) {
      call.resolve(false);
      return;
    }
    NotifyNotification* note = notify_notification_new(title->c_str(), body->c_str(), nullptr);
    // With no notification daemon the call fails at once; that is an answer, not a wait.
    gboolean shown = notify_notification_show(note, nullptr);
    g_object_unref(note);
    call.resolve(shown != FALSE);
  });
  return plugin;
}

bool opener_allows(std::string_view address) {
  auto starts = [&](std::string_view scheme) {
    if (address.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    return true;
  };
  return starts("http:") || starts("https:") || starts("mailto:") || starts("tel:");
}

ShellPlugin opener_plugin() {
  ShellPlugin plugin{"opener", {}, nullptr};
  plugin.operations.emplace_back("opener.open", [](GtkShell&, ShellCall call) {
    const auto url = call.argument<std::string>("url", "");
    if (!url) return;
    if (!opener_allows(*url)) {
      call.reject("adresse refusée");
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "ouverture impossible";
      if (error) g_error_free(error);
      call.reject(text);
      return;
    }
    call.resolve(nullptr);
  });
  return plugin;
}

ShellPlugin process_plugin() {
  ShellPlugin plugin{"process", {}, nullptr};
  plugin.operations.emplace_back("process.restart", [](GtkShell& shell, ShellCall call) {
    // Answered first, since a restart may end the process that has to send the answer.
    call.resolve(nullptr);
    shell.restart();
  });
  return plugin;
}

ShellPlugin updater_plugin() {
  ShellPlugin plugin{"updater", {}, nullptr};
  auto unavailable = [](GtkShell&, ShellCall call) {
    call.reject("mise à jour indisponible sur cette plateforme");
  };
  for (const char* name : {"updater.check", "updater.download", "updater.downloadAndInstall", "updater.install"})
    plugin.operations.emplace_back(name, unavailable);
  return plugin;
}

}  // namespace tarnbeck::platform
