// A stand-in notification daemon for the end-to-end flows: it owns the desktop's notification
// name on the session bus, answers as a daemon does, and writes each notification it is given
// to its standard output as one line of JSON {"title", "body"}.
#include <gio/gio.h>
#include <stdio.h>

// GDBus checks incoming calls against this description before on_call runs, so the handler can
// rely on the argument types and positions of Notify. The interface must stay the first in the
// node, because on_bus registers interfaces[0].
static const char kInterface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// Starts at 1 because the notification protocol does not allow 0 as an id.
static guint32 next_id = 1;

static void print_json_string(const char* text) {
  putchar('"');
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

// Each branch answers the invocation exactly once; a call left without an answer would keep the
// sender waiting until its timeout.
static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "tarnbeck", "1.0", "1.2"));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // The "^as" format reads up to the NULL, so the array must end in one.
    const gchar* capabilities[] = {"body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar* title = NULL;
    const gchar* body = NULL;
    // The "&s" format borrows the text from parameters, so it is not freed and is used only while
    // the call is handled. Counting from 0, children 3 and 4 are the fourth and fifth arguments.
    g_variant_get_child(parameters, 3, "&s", &title);
    g_variant_get_child(parameters, 4, "&s", &body);
    fputs("{\"title\":", stdout);
    print_json_string(title);
    fputs(",\"body\":", stdout);
    print_json_string(body);
    fputs("}\n", stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reader might not see the
    // line. Flushing before the reply means the line is out by the time the sender has its answer.
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

// The property handlers are NULL because the interface declares no properties.
static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

// Shared by the bus callbacks through their data pointer. It lives in main's frame, which lasts as
// long as the loop runs.
typedef struct {
  GDBusNodeInfo* node;
  GMainLoop* loop;
} Daemon;

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  const Daemon* daemon = data;
  // GDBus calls this before it asks for the name, so the object can already answer when the first
  // client finds the name.
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", daemon->node->interfaces[0],
                                    &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  // Printed once the name is held, as the sign that notifications can be sent. It is the one line
  // that is not JSON.
  puts("ready");
  fflush(stdout);
}

// Another owner of the name, or no bus at all, ends the stand-in.
static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name;
  const Daemon* daemon = data;
  g_main_loop_quit(daemon->loop);
}

int main(void) {
  Daemon daemon = {g_dbus_node_info_new_for_xml(kInterface, NULL), g_main_loop_new(NULL, FALSE)};
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, &daemon, NULL);
  g_main_loop_run(daemon.loop);
  // The loop ends only through on_lost, so coming here means the name could not be had or kept.
  return 1;
}
