/* Stands in for a desktop's notification-area host: owns the watcher's name on the session bus
 * and accepts item registrations, printing each registered item. Runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks incoming calls against this description, so on_call and on_get see only the members
   and argument types listed here. */
static const char *introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void on_call(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                    const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer d) {
  (void)c; (void)path; (void)iface; (void)d;
  const char *item = NULL;
  /* Both methods take a single string, so one format fits. "&s" borrows the text from params
     without copying, so it is printed before the invocation is completed and given up. */
  g_variant_get(params, "(&s)", &item);
  printf("%s %s %s\n", method, sender, item);
  /* Output to a pipe is buffered in full, and a process that runs until killed would leave its
     lines unseen without the flush. */
  fflush(stdout);
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *on_get(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                        const char *name, GError **error, gpointer d) {
  (void)c; (void)sender; (void)path; (void)iface; (void)error; (void)d;
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
  /* The remaining property is the item list, reported as an empty string array because
     registrations are printed and not kept. */
  return g_variant_new_strv(NULL, 0);
}

/* No setter is needed, as the properties are read-only. */
static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* Runs once the bus connection exists and before the name is requested, so the object is already
   there when clients see the name appear. */
static void on_bus(GDBusConnection *bus, const char *name, gpointer d) {
  (void)name; (void)d;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
}

/* Runs only once the name is owned, so a test can wait for "ready" before it registers items. */
static void on_name(GDBusConnection *bus, const char *name, gpointer d) {
  (void)bus; (void)d;
  printf("ready %s\n", name);
  fflush(stdout);
}

int main(void) {
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, NULL, NULL, NULL);
  /* Owning the name is asynchronous: the callbacks above are run from this loop, and nothing here
     quits it. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
