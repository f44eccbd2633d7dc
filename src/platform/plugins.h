#pragma once
// The shell's plugins, registered by the application run in a fixed order.

#include <functional>
#include <memory>
#include <string>

#include "app/updater.h"
#include "platform/gtk_shell.h"

namespace tarnbeck::platform {

// A second launch reaches the running instance (GtkApplication on the session bus, so only the
// same user's launches arrive) and hands over its arguments and folder.
ShellPlugin single_instance_plugin(GtkShell& shell,
                                   std::function<void(std::vector<std::string>, std::string)> on_second_instance);
// Addresses of the scheme "tarnbeck://", given on the command line of the first or a later
// launch, go to the listener set with set_deep_link_listener.
ShellPlugin deep_link_plugin(GtkShell& shell, std::string scheme);
// Hands a later launch's arguments to the deep-link listener.
void deliver_second_launch_links(const std::vector<std::string>& args);
void set_deep_link_listener(std::function<void(const std::string& address)> listener);
ShellPlugin dialog_plugin();
ShellPlugin notification_plugin();
ShellPlugin opener_plugin();
ShellPlugin process_plugin();
// Checks the build's release manifest and installs a verified package over the running
// executable; registered only when the build configures updates.
ShellPlugin updater_plugin(std::shared_ptr<app::Updater> updater);

// Only these schemes leave the app for the system's handler.
bool opener_allows(std::string_view address);

}  // namespace tarnbeck::platform
