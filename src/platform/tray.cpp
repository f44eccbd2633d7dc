/*
 * Shows a notification-area icon with a two-entry menu through AppIndicator. Creation first asks
 * the session bus for a host, then writes the icon image to a file, builds the menu and activates
 * the indicator. A chosen entry comes back through on_item, which reads the id attached to it and
 * passes it to the stored callback. The indicator pointer in Impl doubles as the record of whether
 * the icon exists.
 */
#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>

#include "platform/assets.h"

namespace tarnbeck::platform {

// Its address is given to the menu entries as callback data, so it must stay in place while they
// can still fire.
struct StatusNotifierTray::Impl {
  AppIndicator* indicator = nullptr;
  std::function<void(std::string_view)> on_menu;
  std::function<void()> on_left_release;
};

namespace {

// The icon image is the application's own, written once where the host can read it.
std::string icon_file() {
  const char* runtime = g_get_user_runtime_dir();
  std::filesystem::path dir = std::filesystem::path(runtime ? runtime : g_get_tmp_dir()) / "tarnbeck";
  std::filesystem::path file = dir / "tarnbeck.png";
  std::error_code error;
  // A file left by an earlier run is reused without looking at its content, so a changed icon does
  // not replace it. An empty text means that no icon file could be provided.
  if (std::filesystem::exists(file, error)) return file.string();
  auto asset = find_asset("favicon.png");
  if (!asset) return {};
  std::filesystem::create_directories(dir, error);
  std::ofstream out(file, std::ios::binary);
  out << asset->body;
  return out ? file.string() : std::string();
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<StatusNotifierTray::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnbeck-id"));
  if (impl->on_menu && id) impl->on_menu(id);
}

}  // namespace

bool tray_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  // Asks the bus daemon whether anyone owns the watcher's name, waiting at most 2000 ms. `error`
  // is still null here, as GLib requires, because a failed connection has returned above. A failed
  // call leaves `reply` null and counts as no host.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool present = false;
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

StatusNotifierTray::StatusNotifierTray() : impl_(new Impl) {}

StatusNotifierTray::~StatusNotifierTray() {
  remove();
  delete impl_;
}

bool StatusNotifierTray::exists() const { return impl_->indicator != nullptr; }

bool StatusNotifierTray::create(std::function<void(std::string_view)> on_menu,
                                std::function<void()> on_left_release) {
  // An existing icon is kept along with its first callbacks; the ones passed now are ignored. To
  // change them, call remove() first.
  if (impl_->indicator) return true;
  if (!tray_host_present()) return false;
  impl_->on_menu = std::move(on_menu);
  impl_->on_left_release = std::move(on_left_release);

  std::string icon = icon_file();
  AppIndicator* indicator = app_indicator_new("tarnbeck", icon.empty() ? "" : icon.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return false;
  app_indicator_set_title(indicator, "Tarnbeck");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open_item = nullptr;
  for (auto [id, text] : {std::pair{"ouvrir", "Ouvrir Tarnbeck"}, std::pair{"quitter", "Quitter Tarnbeck"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    // GTK stores only the pointer and frees nothing, which suits these ids because they are string
    // literals. They are also the values the menu callback receives.
    g_object_set_data(G_OBJECT(item), "tarnbeck-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), impl_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (open_item == nullptr) open_item = item;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The protocol gives no plain left click: the host's primary activation goes to "ouvrir".
  app_indicator_set_secondary_activate_target(indicator, open_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  impl_->indicator = indicator;
  return true;
}

void StatusNotifierTray::remove() {
  if (!impl_->indicator) return;
  // Made passive first so the host hides the icon, even if something else still holds a reference.
  // Clearing the pointer afterwards makes a second remove() harmless and lets create() start
  // afresh.
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(impl_->indicator);
  impl_->indicator = nullptr;
}

}  // namespace tarnbeck::platform
