/*
 * Runs the GTK application, shows its pages in WebKit views and carries calls between those pages
 * and the C++ side. `run` enters the main loop, whose first command-line signal prepares the web
 * context, queues the windows and then queues the ready callbacks and the setup hook. Pages are
 * served from memory by `serve_asset`; a page's message goes through `dispatch` to a shell
 * operation or to the command handler, and its answer returns through a `Reply`. The window list
 * has no lock, so changes to it are posted to the main loop, where tasks run in the order they
 * were posted.
 */
#include "platform/gtk_shell.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>

#include "platform/assets.h"
#include "platform/bridge_script.h"
#include "platform/plugins.h"
#include "platform/rendering.h"

namespace tarnbeck::platform {
namespace {

constexpr std::string_view kScheme = "app";
constexpr std::string_view kOrigin = "app://localhost/";
constexpr std::string_view kShellPrefix = "shell:";

// Gives 48 hex digits for 24 random bytes; a byte 0xa7 becomes "a7". Hex digits need no escaping,
// which `bridge_script` relies on when it puts the key between quotes. Without random bytes the
// program stops, since calls from pages could not be told apart from others.
std::string random_key() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fprintf(stderr, "tarnbeck: no random bytes for the IPC key\n");
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// Serialises text for a script: ASCII only, so U+2028 and friends cannot end a line.
std::string script_literal(const nlohmann::json& value) {
  // The `true` asks for ASCII output, and the `replace` handler turns invalid UTF-8 into a
  // replacement character where dump would otherwise throw.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer);
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
std::vector<std::string> command_line_arguments(GApplicationCommandLine* line);

// Runs the task without freeing it; GLib calls `delete_posted` when the source goes away, whether
// or not the task ran.
void run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// One open window and its web view. Signal handlers hold the address of this record, so it must
// not move while the window exists.
struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::function<void()>> load_callbacks;
  // The last button press, so that "start dragging" can begin a move from it.
  guint drag_button = 0;
  // Screen coordinates rather than widget ones, as GTK's move and resize calls expect.
  gint drag_x = 0, drag_y = 0;
  guint32 drag_time = 0;
};

// One pending reply to the page; answered once, always on the main loop.
struct Reply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  // Atomic because an answer may come from a worker thread while another is being given on the
  // main loop.
  std::atomic<bool> answered{false};

  // Gives back the two references taken in `on_script_message`. Every posted answer holds the
  // shared pointer, so they last until it has been delivered.
  ~Reply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
};

struct GtkShell::Impl {
  GtkShell* owner = nullptr;
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  // Made once per process: the bridge script of each window carries it and `dispatch` compares
  // against it.
  std::string key = random_key();
  std::list<Window> windows;  // stable addresses for signal data
  // Set by the first command-line signal. It tells a first launch from a later one, and in `run`
  // it tells whether this process became the program or only passed its arguments on.
  bool started = false;
  int exit_code = 0;
  bool restart_requested = false;
  std::vector<std::string> argv_for_restart;
  // The executable's path at start: an update renames a new file over it, and a restart must
  // start that file, not the replaced one /proc/self/exe still names.
  std::string executable_for_restart;

  Window* find(std::string_view label) {
    for (auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }

  // The first answer wins: `exchange` returns the earlier value, so a second resolve or reject
  // stops here. Delivery is posted because the JavaScript context and the reply belong to the main
  // loop, while callers may be on other threads.
  void answer(std::shared_ptr<Reply> reply, std::string envelope) {
    if (reply->answered.exchange(true)) return;
    owner->post([reply, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(reply->context, envelope.c_str());
      webkit_script_message_reply_return_value(reply->reply, value);
      g_object_unref(value);
    });
  }

  // The text is spliced in unchecked, so it must already be valid JSON: "42" gives
  // {"ok":true,"value":42}, which the bridge parses before handing 42 to the page.
  void resolve(std::shared_ptr<Reply> reply, const std::string& json_text) {
    answer(std::move(reply), "{\"ok\":true,\"value\":" + json_text + "}");
  }

  // The error is JSON as well. The bridge throws it as it is, so a page catches a string or an
  // object depending on what was given here.
  void reject(std::shared_ptr<Reply> reply, const std::string& json_text) {
    answer(std::move(reply), "{\"ok\":false,\"error\":" + json_text + "}");
  }

  // For plain text: it is quoted and escaped into a JSON string first, then sent like any other
  // error.
  void reject_text(std::shared_ptr<Reply> reply, std::string_view text) {
    reject(std::move(reply), script_literal(std::string(text)));
  }
};

namespace {

// A command call as the command handler sees it. It owns its name, arguments and body and shares
// the reply, so it can be kept and answered after `dispatch` has returned. It refers to the
// shell's state without owning it, so the shell must outlive it.
class WebViewInvocation final : public app::Invocation {
 public:
  WebViewInvocation(GtkShell::Impl& impl, std::string name, nlohmann::json args,
                    std::optional<std::string> body, std::shared_ptr<Reply> reply)
      : impl_(impl),
        name_(std::move(name)),
        args_(std::move(args)),
        body_(std::move(body)),
        reply_(std::move(reply)) {}

  std::string_view name() const override { return name_; }
  const nlohmann::json& arguments() const override { return args_; }
  // None means the page sent arguments rather than a body; an empty body is still a body. The view
  // points into this object and ends with it.
  std::optional<std::string_view> raw_body() const override {
    if (!body_) return std::nullopt;
    return std::string_view(*body_);
  }
  app::Shell& shell() override { return *impl_.owner; }
  // Passes a copy of the shared reply, so calling again is harmless: `answer` drops everything
  // after the first.
  void resolve(std::string json_text) override { impl_.resolve(reply_, json_text); }
  void reject(std::string json_text) override { impl_.reject(reply_, json_text); }

 private:
  GtkShell::Impl& impl_;
  std::string name_;
  nlohmann::json args_;
  std::optional<std::string> body_;
  std::shared_ptr<Reply> reply_;
};

}  // namespace

// The functions given to GTK as C callbacks, together with the handling of page messages. The
// shell they work on arrives as the signal's data or as the first argument.
struct ShellAccess {
  static GtkShell::Impl& impl(GtkShell& shell) { return *shell.impl_; }

  // Returning TRUE keeps the window open; FALSE lets GTK go on and destroy it. So a close handler
  // returning true vetoes the close, and without a handler the window closes.
  static gboolean close_requested(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (auto& w : self->impl_->windows) {
      if (GTK_WIDGET(w.window) == widget)
        return self->close_handler_ && self->close_handler_(w.label) ? TRUE : FALSE;
    }
    return FALSE;
  }

  // Drops the record of a window that GTK is destroying, whichever way that began. The label is
  // compared before the record is erased, because it is gone afterwards.
  static void window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    bool main_window = false;
    self->impl_->windows.remove_if([widget, &main_window](const Window& w) {
      if (GTK_WIDGET(w.window) != widget) return false;
      main_window = w.label == "main";
      return true;
    });
    // The program lives as long as its main window.
    if (main_window && self->impl_->application)
      g_application_quit(G_APPLICATION(self->impl_->application));
  }

  // Automation sessions end by closing the view; the window goes with it.
  static void view_closed(GtkShell* self, WebKitWebView* view) {
    // `destroy_window` copies the label and posts its work, so the list does not change during
    // this loop.
    for (auto& w : self->impl_->windows)
      if (w.view == view) self->destroy_window(w.label);
  }
  // GLib emits this in the first process for its own launch and again for each later launch of the
  // same application, whose arguments it forwards. Only the first call sets the program up.
  static int command_line(GApplication* app, GApplicationCommandLine* line, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     auto args = command_line_arguments(line);
                     const gchar* cwd = g_application_command_line_get_cwd(line);
                     // A later launch hands over its arguments and working folder and ends with
                     // status 0. The windows are left to the handler.
                     if (self->impl_->started) {
                       if (self->second_instance_handler_)
                         self->second_instance_handler_(std::move(args), cwd ? cwd : "");
                       return 0;
                     }
                     self->impl_->started = true;
                     GVariantDict* options = g_application_command_line_get_options_dict(line);
                     self->automation_ = g_variant_dict_contains(options, "automation");
                     // The switch is already recorded in `automation_`, so `arguments_` keeps only
                     // the rest.
                     std::erase(args, std::string("--automation"));
                     self->arguments_ = std::move(args);
                     // The windows are made by posted tasks and do not exist yet when this
                     // function returns. Without the hold, the application would have nothing
                     // keeping it alive and would end at once. There is no matching release: the
                     // loop ends through g_application_quit.
                     g_application_hold(app);

                     auto& impl = *self->impl_;
                     impl.context = webkit_web_context_new();
                     // Every page and asset is served from memory by the program itself: no
                     // resource cache, no back-forward cache, the web process kept small.
                     webkit_web_context_set_cache_model(impl.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
                     // Comes before the first window, whose first load already uses this scheme.
                     webkit_web_context_register_uri_scheme(impl.context, std::string(kScheme).c_str(),
                                                            serve_asset, nullptr, nullptr);
                     WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
                     // A custom scheme is not a secure context by default, and the web features
                     // reserved for secure contexts would be missing from the pages.
                     webkit_security_manager_register_uri_scheme_as_secure(security, "app");
                     webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
                     if (self->automation_) {
                       // Set before any view is created. The signal's data is the `Impl`, through
                       // which `on_automation_create_view` finds the main window.
                       webkit_web_context_set_automation_allowed(impl.context, TRUE);
                       g_signal_connect(impl.context, "automation-started",
                                        G_CALLBACK(on_automation_started), &impl);
                     }
                     // This only queues the creation. The task posted next has the same priority
                     // and so runs after these, which is why ready callbacks and the setup hook
                     // find the configured windows in place.
                     for (const auto& spec : self->config_.windows) self->create_window(spec);
                     self->post([self] {
                       for (auto& callback : self->ready_callbacks_) callback(*self);
                       // The hook runs after the plugins' ready callbacks. If it returns false,
                       // the loop ends and `run` returns 1.
                       if (self->setup_hook_ && !self->setup_hook_(*self)) {
                         std::fprintf(stderr, "tarnbeck: la préparation a échoué\n");
                         self->impl_->exit_code = 1;
                         g_application_quit(G_APPLICATION(self->impl_->application));
                       }
                     });
                     return 0;
                     }

  // Checks a message in a fixed order: the page's address, the key, then the command name. The
  // payload is read after all three hold, and each refusal answers the page, so its promise does
  // not stay pending.
  static void dispatch(GtkShell& shell, Window& window, JSCValue* message,
                       std::shared_ptr<Reply> reply) {
    auto& impl = *shell.impl_;
    // Only the app's own pages may call: other origins never get the key, and a page that
    // somehow is not ours is refused outright.
    const char* uri = webkit_web_view_get_uri(window.view);
    if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
      impl.reject_text(reply, "appel refusé : page étrangère");
      return;
    }
    char* text = jsc_value_to_json(message, 0);
    // With exceptions off, malformed text gives a discarded value. That is not an object, so
    // `valid_key` refuses it.
    nlohmann::json parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    auto valid_key = [&] {
      if (!parsed.is_object()) return false;
      auto key = parsed.find("key");
      if (key == parsed.end() || !key->is_string()) return false;
      const auto& text = key->get_ref<const std::string&>();
      // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
      // both sides. Its running time does not depend on where they differ, so it does not show how
      // much of a key was right.
      return text.size() == impl.key.size() &&
             CRYPTO_memcmp(text.data(), impl.key.data(), impl.key.size()) == 0;
    };
    if (!valid_key()) {
      impl.reject_text(reply, "appel refusé : clé invalide");
      return;
    }
    if (!parsed.contains("name") || !parsed["name"].is_string()) {
      impl.reject_text(reply, "appel refusé : nom de commande manquant");
      return;
    }
    std::string name = parsed["name"].get<std::string>();
    std::optional<std::string> body;
    nlohmann::json args = nlohmann::json::object();
    // The three payload shapes the bridge builds: text, bytes as base64, or an arguments object.
    // The first one present wins. With none, or with `args` that is not an object, the call goes
    // on with an empty object and no body, so handlers can look members up without testing the
    // type.
    if (auto it = parsed.find("body"); it != parsed.end() && it->is_string()) {
      body = it->get<std::string>();
    } else if (auto b64 = parsed.find("bodyBase64"); b64 != parsed.end() && b64->is_string()) {
      gsize size = 0;
      guchar* bytes = g_base64_decode(b64->get_ref<const std::string&>().c_str(), &size);
      // The decoded length is used because the bytes may hold zeros: "AAE=" gives the two bytes 00
      // 01.
      body = std::string(reinterpret_cast<const char*>(bytes), size);
      g_free(bytes);
    } else if (auto a = parsed.find("args"); a != parsed.end() && a->is_object()) {
      args = std::move(*a);
    }

    if (std::string_view(name).starts_with(kShellPrefix)) {
      // Cuts the 6 characters of the prefix: "shell:window.close" becomes "window.close", the form
      // used by both the grants and the operation table.
      run_shell_operation(shell, window, name.substr(kShellPrefix.size()), std::move(args), reply);
      return;
    }
    if (!shell.command_handler_) {
      impl.reject_text(reply, "commande introuvable : " + name);
      return;
    }
    // The invocation gets its own share of `reply`; the one kept here serves the refusal below.
    auto invocation =
        std::make_unique<WebViewInvocation>(impl, name, std::move(args), std::move(body), reply);
    // Ownership passes to the handler, which may answer later. False means it knows no such
    // command, and the page is told so.
    if (!shell.command_handler_(std::move(invocation))) {
      impl.reject_text(reply, "commande introuvable : " + name);
    }
  }

  // An operation runs when the caller is the main window, the configuration grants it and it is
  // registered. A missing grant and an unknown name get the same answer.
  static void run_shell_operation(GtkShell& shell, Window& window, const std::string& operation,
                                  nlohmann::json args, std::shared_ptr<Reply> reply) {
    auto& impl = *shell.impl_;
    const auto& grants = shell.config_.main_window_grants;
    bool granted = window.label == "main" &&
                   std::find(grants.begin(), grants.end(), operation) != grants.end();
    auto it = shell.operations_.find(operation);
    if (!granted || it == shell.operations_.end()) {
      impl.reject_text(reply, "opération non autorisée : " + operation);
      return;
    }
    // Carries the window's label rather than its address, so an operation that finishes later
    // looks the window up again and may find it gone. The two functions share the reply, which
    // stays alive until the operation drops them; the first takes a JSON value, the second plain
    // text.
    ShellCall call{window.label, std::string(kShellPrefix) + operation, std::move(args),
                   [&impl, reply](nlohmann::json value) { impl.resolve(reply, script_literal(value)); },
                   [&impl, reply](std::string text) { impl.reject_text(reply, text); }};
    it->second(shell, std::move(call));
  }

  // The signal's body: nothing may unwind into WebKit's C frames, whatever the page sent.
  static void dispatch_guarded(GtkShell& shell, Window& window, JSCValue* message,
                               const std::shared_ptr<Reply>& reply) {
    try {
      dispatch(shell, window, message, reply);
    } catch (const std::exception& thrown) {
      // If the call had already been answered before it threw, this rejection is dropped by
      // `answer`.
      shell.impl_->reject_text(reply, std::string("échec interne de l’appel : ") + thrown.what());
    } catch (...) {
      shell.impl_->reject_text(reply, "échec interne de l’appel");
    }
  }
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // Allocated in `create_window` and deleted along with the signal connection.
  auto* pair = static_cast<std::pair<GtkShell*, Window*>*>(data);
  auto pending = std::make_shared<Reply>();
  // The arguments are only lent for the duration of the signal, while the answer may come much
  // later, so the reply and its context are both referenced.
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  ShellAccess::dispatch_guarded(*pair->first, *pair->second, message, pending);
  // Tells WebKit that the reply is taken care of, although it may not have been given yet.
  return TRUE;
}

// Answers a request for an address of the app's scheme from the embedded files. Another host is
// refused and an unknown path is reported as not found; both end the request, since otherwise the
// load would hang.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view address = uri ? uri : "";
  if (!address.starts_with(kOrigin)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "hors de l'application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path(address.substr(kOrigin.size()));
  if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  if (path.empty()) path = "index.html";
  auto asset = find_asset(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "introuvable : %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit reads the stream after this function has returned, so the body moves to the heap. The
  // GBytes uses it without copying and deletes it with its last reference.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes ownership of the headers, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds the references it needs by now; these calls drop the ones made here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Decides on every navigation, new window and response of a view. TRUE means the decision was made
// here, FALSE leaves it to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Handled first because a response decision is a different type, for which the navigation cast
  // below would be wrong.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_ignore(decision);  // no downloads
      return TRUE;
    }
    return FALSE;
  }
  // New-window requests reach this point too. They fail the type test below and are ignored even
  // for the app's own addresses.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string_view address = uri ? uri : "";
  // The web view stays on the app's pages; links leave only through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (address.starts_with(kOrigin) || address == "about:blank")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// No view means no window: a window.open from a page gets nothing.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<Window*>(data);
  // Works on a copy, so a callback may change the window's list without upsetting the loop. The
  // callbacks run at each finished load, so a reload runs them again.
  auto callbacks = window->load_callbacks;
  for (auto& callback : callbacks) callback();
}

// The colour is 0xRRGGBBAA. For 0x1e2a38ff the red part is 0x1e, 30 of 255 or about 0.118, and the
// shift by 8 leaves "#1e2a38" for the CSS. The view gets the alpha, while the window behind it is
// painted opaque.
void paint_background(Window& window, std::uint32_t rgba) {
  GdkRGBA color{((rgba >> 24) & 255) / 255.0, ((rgba >> 16) & 255) / 255.0,
                ((rgba >> 8) & 255) / 255.0, (rgba & 255) / 255.0};
  webkit_web_view_set_background_color(window.view, &color);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgba >> 8);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window.window)),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The style context keeps its own reference when the provider was added; otherwise this frees
  // it.
  g_object_unref(provider);
}

// Remembers the press because the page's request to drag arrives in a later message, when the
// event itself is gone. FALSE lets the web view handle the click as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->drag_button = event->button;
  window->drag_x = static_cast<gint>(event->x_root);
  window->drag_y = static_cast<gint>(event->y_root);
  window->drag_time = event->time;
  return FALSE;
}

}  // namespace

namespace {

// Window controls and state queries of the calling window.
ShellPlugin window_operations() {
  // Wraps a body that needs the native window. The window is looked up by label when the call
  // runs, and a missing one rejects the call, so bodies get a valid pointer.
  auto on_window = [](auto body) -> ShellOperation {
    return [body](GtkShell& shell, ShellCall call) {
      auto* window = static_cast<GtkWindow*>(shell.native_window(call.label));
      if (window == nullptr) {
        call.reject("fenêtre introuvable");
        return;
      }
      body(shell, window, call);
    };
  };
  auto reply_null = [](ShellCall& call) { call.resolve(nullptr); };
  ShellPlugin plugin{"window", {}, nullptr};
  auto& ops = plugin.operations;
  ops.emplace_back("window.minimize", on_window([=](GtkShell&, GtkWindow* w, ShellCall& c) {
                     gtk_window_iconify(w);
                     reply_null(c);
                   }));
  ops.emplace_back("window.toggleMaximize", on_window([=](GtkShell&, GtkWindow* w, ShellCall& c) {
                     if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                     else gtk_window_maximize(w);
                     reply_null(c);
                   }));
  ops.emplace_back("window.close", on_window([=](GtkShell&, GtkWindow* w, ShellCall& c) {
                     // The answer is queued before the close, which may take away the view it is
                     // meant for. Closing this way asks the close handler first, unlike
                     // `destroy_window`.
                     reply_null(c);
                     gtk_window_close(w);
                   }));
  ops.emplace_back("window.startDragging", on_window([=](GtkShell& s, GtkWindow* w, ShellCall& c) {
                     // Cannot be null here: `on_window` has just found the same label on the same
                     // thread.
                     auto& window = *ShellAccess::impl(s).find(c.label);
                     // Zero means no press was seen yet. There is nothing to drag from, and the
                     // call still resolves.
                     if (window.drag_button != 0)
                       gtk_window_begin_move_drag(w, static_cast<gint>(window.drag_button),
                                                  window.drag_x, window.drag_y, window.drag_time);
                     reply_null(c);
                   }));
  // The window has no frame, so its edges resize through the page.
  ops.emplace_back("window.startResizeDragging",
                   on_window([=](GtkShell& s, GtkWindow* w, ShellCall& c) {
                     // The edge names a page may send. Any other name starts no resize and still
                     // resolves with null.
                     static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
                         {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
                         {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
                         {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                         {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
                     const auto edge = c.argument<std::string>("edge", "");
                     if (!edge) return;
                     auto& window = *ShellAccess::impl(s).find(c.label);
                     for (const auto& [name, value] : kEdges) {
                       if (name == *edge && window.drag_button != 0)
                         gtk_window_begin_resize_drag(w, value, static_cast<gint>(window.drag_button),
                                                      window.drag_x, window.drag_y, window.drag_time);
                     }
                     reply_null(c);
                   }));
  // Registers an operation that only reads the window and answers with the value. `read` is copied
  // into the stored operation; the captures by reference serve just this function's own calls.
  auto query = [&](const char* name, auto read) {
    ops.emplace_back(name, on_window([read](GtkShell&, GtkWindow* w, ShellCall& c) { c.resolve(read(w)); }));
  };
  query("window.isMaximized", [](GtkWindow* w) { return nlohmann::json(gtk_window_is_maximized(w) != 0); });
  query("window.isFocused", [](GtkWindow* w) { return nlohmann::json(gtk_window_is_active(w) != 0); });
  query("window.isDecorated", [](GtkWindow* w) { return nlohmann::json(gtk_window_get_decorated(w) != 0); });
  query("window.isVisible", [](GtkWindow* w) { return nlohmann::json(gtk_widget_get_visible(GTK_WIDGET(w)) != 0); });
  query("window.isMinimized", [](GtkWindow* w) {
    // A window that has not been realised has no GdkWindow and counts as not minimised.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return nlohmann::json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
  });
  query("window.title", [](GtkWindow* w) { return nlohmann::json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""); });
  // GTK counts in logical pixels: with a scale factor of 2, a width of 800 covers 1600 pixels on
  // the screen.
  query("window.innerSize", [](GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return nlohmann::json{{"width", width}, {"height", height}};
  });
  query("window.outerPosition", [](GtkWindow* w) {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  });
  query("window.scaleFactor", [](GtkWindow* w) { return nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
  // Reads the GTK preference alone, whereas `GtkShell::window_theme` asks the desktop's setting
  // first, so the two can differ.
  query("window.theme", [](GtkWindow*) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return nlohmann::json(dark ? "dark" : "light");
  });
  return plugin;
}

// Events sent by the page reach every web view, as the back end's own do.
ShellPlugin event_operations() {
  ShellPlugin plugin{"event", {}, nullptr};
  plugin.operations.emplace_back("event.emit", [](GtkShell& shell, ShellCall call) {
    // `dispatch` passes an object as arguments, which find and value need here. A missing payload
    // is sent as null.
    auto event = call.arguments.find("event");
    if (event == call.arguments.end() || !event->is_string()) {
      call.reject("nom d'événement manquant");
      return;
    }
    shell.emit(event->get<std::string>(), call.arguments.value("payload", nlohmann::json()));
    call.resolve(nullptr);
  });
  return plugin;
}

ShellPlugin application_operations(std::string identifier) {
  ShellPlugin plugin{"app", {}, nullptr};
  plugin.operations.emplace_back("app.version", [](GtkShell&, ShellCall call) {
    call.resolve(TARNBECK_VERSION);
  });
  plugin.operations.emplace_back("app.name", [](GtkShell&, ShellCall call) { call.resolve("Tarnbeck"); });
  // Captured by value, because the operation is called long after this function has returned.
  plugin.operations.emplace_back("app.identifier", [identifier](GtkShell&, ShellCall call) {
    call.resolve(identifier);
  });
  plugin.operations.emplace_back("app.shellVersion", [](GtkShell&, ShellCall call) {
    // The version of the library loaded at run time, which may be newer than the headers used for
    // the build.
    call.resolve(std::to_string(webkit_get_major_version()) + "." +
                 std::to_string(webkit_get_minor_version()) + "." +
                 std::to_string(webkit_get_micro_version()));
  });
  return plugin;
}

}  // namespace

GtkShell::GtkShell(ShellConfig config) : impl_(std::make_unique<Impl>()), config_(std::move(config)) {
  // Set first, because answers are posted through the owner.
  impl_->owner = this;
  // The shell's own operation groups; plugins add theirs with add_plugin.
  for (auto plugin : {window_operations(), event_operations(), application_operations(config_.identifier)}) {
    // The loop takes each plugin by value since the elements of an initialiser list are const; the
    // operations are moved out of that copy.
    for (auto& [name, operation] : plugin.operations) operations_[name] = std::move(operation);
  }
}

// Defined here, where `Impl` is complete, as the unique pointer needs in order to delete it.
GtkShell::~GtkShell() = default;

// An operation under a name already taken replaces the earlier one, the shell's own included.
// Ready callbacks run once, during start, so a plugin added after that would not have its callback
// called.
void GtkShell::add_plugin(ShellPlugin plugin) {
  plugin_names_.push_back(plugin.name);
  for (auto& [name, operation] : plugin.operations) operations_[name] = std::move(operation);
  if (plugin.on_ready) ready_callbacks_.push_back(std::move(plugin.on_ready));
}

// May be called from any thread. Even on the main loop the task does not run at once but on a
// later turn, after those posted before it. The default priority puts it ahead of idle work such
// as redrawing, which could otherwise hold it back.
void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        run_posted(data);
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), delete_posted);
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  // An event "x" with payload {"n":1} ends in a call with ("x", {"n":1}). The test in front makes
  // it do nothing in a page without the bridge. The script is built before posting, so neither
  // argument has to outlive this call.
  std::string script = "window.__TARNBECK_EVENT__ && window.__TARNBECK_EVENT__(" +
                       script_literal(std::string(event)) + ", " + script_literal(payload) + ");";
  post([this, script = std::move(script)] {
    for (auto& window : impl_->windows) {
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

// Builds the window on the main loop in an order that matters: scripts and message handler, then
// the view, then the signals, and the load last, so that the first page already finds the bridge
// and its load is reported.
void GtkShell::create_window(const app::WindowSpec& spec) {
  post([this, spec] {
    // A second request for an existing label is ignored, even if its settings differ.
    if (impl_->find(spec.label)) return;
    // Stored before anything else, because the signals below are given this record's address.
    auto& window = impl_->windows.emplace_back();
    window.label = spec.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Keeps the scripts, and with them the key, to the app's own pages. The null ends the list.
    const gchar* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(
        bridge_script(impl_->key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    // Added after the bridge, which therefore runs first.
    if (!spec.init_script.empty()) {
      WebKitUserScript* init = webkit_user_script_new(
          spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, init);
      webkit_user_script_unref(init);
    }
    // The name has to agree with the one the bridge script posts to and with the detail of the
    // signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarnbeck",
                                                                           nullptr);
    auto* data = new std::pair<GtkShell*, Window*>(this, &window);
    g_signal_connect_data(content, "script-message-with-reply-received::tarnbeck",
                          G_CALLBACK(on_script_message), data,
                          +[](gpointer p, GClosure*) { delete static_cast<std::pair<GtkShell*, Window*>*>(p); },
                          GConnectFlags(0));

    // These three properties can be set only while the view is being constructed, hence
    // g_object_new.
    window.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", content,
        "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the content manager from here on.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(window.view);
    webkit_settings_set_enable_developer_extras(settings, config_.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.devtools);
    if (!gpu_renders()) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window.view, "create", G_CALLBACK(on_create_view), nullptr);
    if (spec.on_load) window.load_callbacks.push_back(spec.on_load);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_button_press), &window);
    // Automation sessions end by closing the view; the window goes with it.
    g_signal_connect_swapped(window.view, "close", G_CALLBACK(ShellAccess::view_closed), this);

    window.window = GTK_WINDOW(gtk_application_window_new(impl_->application));
    gtk_window_set_title(window.window, spec.title.c_str());
    gtk_window_set_default_size(window.window, spec.width, spec.height);
    // Either minimum is enough to set the hint; the other then stays 0, which asks for nothing.
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window.window, spec.resizable);
    gtk_window_set_decorated(window.window, spec.decorations);
    gtk_window_set_keep_above(window.window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window.window, spec.skip_taskbar);
    if (spec.centered) gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
    // A window that can be neither minimised nor maximised is announced to the window manager as a
    // splash screen.
    if (!spec.minimizable && !spec.maximizable)
      gtk_window_set_type_hint(window.window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    // The view is shown even if the window stays hidden, so `show_window` has just the window left
    // to show.
    gtk_widget_show(GTK_WIDGET(window.view));
    g_signal_connect(window.window, "delete-event", G_CALLBACK(ShellAccess::close_requested), this);
    g_signal_connect(window.window, "destroy", G_CALLBACK(ShellAccess::window_destroyed), this);

    // Painted before the load and the first showing, so the colour is there before the page has
    // drawn.
    if (spec.background) paint_background(window, *spec.background);
    std::string address = std::string(kOrigin) + spec.page;
    webkit_web_view_load_uri(window.view, address.c_str());
    // A window created hidden has already begun to load its page; it can be shown later, for
    // example from its load callback.
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window.window));
  });
}

// The label is copied, here and in the functions below, because the view passed in may be gone
// when the task runs. A label without a window is ignored.
void GtkShell::show_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = impl_->find(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
}

void GtkShell::hide_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = impl_->find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
  });
}

// Presenting also shows a hidden window, so `show_window` is not needed first.
void GtkShell::focus_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = impl_->find(label)) gtk_window_present(w->window);
  });
}

// Skips the close handler, as destroying sends no delete-event. `window_destroyed` still runs, so
// destroying "main" ends the program.
void GtkShell::destroy_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = impl_->find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
  });
}

void GtkShell::set_window_background(std::string_view label, std::uint32_t rgba) {
  post([this, label = std::string(label), rgba] {
    if (auto* w = impl_->find(label)) paint_background(*w, rgba);
  });
}

void GtkShell::evaluate_script(std::string_view label, std::string script) {
  post([this, label = std::string(label), script = std::move(script)] {
    if (auto* w = impl_->find(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

// The label is not used: all windows share the desktop's theme. The schema and the key are checked
// first because GSettings aborts the program when asked for one that is not installed. Any value
// other than the two preferences falls through to GTK.
std::optional<std::string> GtkShell::window_theme(std::string_view) {
  // The desktop's colour-scheme setting when the desktop has one, else the GTK preference.
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema =
            g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        std::string value = scheme ? scheme : "";
        g_free(scheme);
        g_object_unref(settings);
        if (value == "prefer-dark") return "dark";
        if (value == "prefer-light") return "light";
      }
    }
  }
  GtkSettings* gtk = gtk_settings_get_default();
  if (gtk == nullptr) return std::nullopt;
  gboolean dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name, nullptr);
  std::string name = theme_name ? theme_name : "";
  g_free(theme_name);
  // A theme's name can say dark when the preference does not: "Adwaita-dark" counts as dark.
  if (dark || name.ends_with("-dark") || name.ends_with(":dark")) return "dark";
  return "light";
}

void GtkShell::on_deep_link(std::function<void(const std::string&)> listener) {
  set_deep_link_listener(std::move(listener));
}

// Ends the loop from a posted task; `run` then calls the exit hook and returns this code.
void GtkShell::exit(int code) {
  post([this, code] {
    impl_->exit_code = code;
    if (impl_->application) g_application_quit(G_APPLICATION(impl_->application));
  });
}

// Only marks the request and ends the loop. `run` replaces the process after the exit hook has
// run.
void GtkShell::restart() {
  post([this] {
    impl_->restart_requested = true;
    if (impl_->application) g_application_quit(G_APPLICATION(impl_->application));
  });
}

// Looks the window up directly instead of posting, so it belongs on the main loop. The pointer is
// good until the window is destroyed.
void* GtkShell::native_window(std::string_view label) const {
  auto* w = impl_->find(label);
  return w ? w->window : nullptr;
}

bool GtkShell::window_visible(std::string_view label) const {
  auto* w = impl_->find(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
}

namespace {

// Gives the automation session the main window's existing view instead of a new one, or null when
// that window is gone.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  for (auto& w : impl->windows) {
    if (w.label == "main") return w.view;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tarnbeck");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// Without a GPU the window never draws with GL (the web view paints without hardware
// acceleration), yet GTK's start probes GLX and maps Mesa's software GL into this process. GTK
// is started here with its GL off, while no other thread runs, and the switch is not left for
// the programs this one starts.
void start_gtk_without_gl() {
  // A GDK_GL already in the environment is respected, and then neither set nor removed here.
  if (gpu_renders() || std::getenv("GDK_GL") != nullptr) return;
  ::setenv("GDK_GL", "disable", 1);
  gtk_init_check(nullptr, nullptr);
  ::unsetenv("GDK_GL");
}

std::vector<std::string> command_line_arguments(GApplicationCommandLine* line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

}  // namespace

int GtkShell::run(int argc, char** argv) {
  // Keeps the whole list, the program's name included, as execv needs it for a restart.
  for (int i = 0; i < argc; ++i) impl_->argv_for_restart.emplace_back(argv[i]);
  {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink does not end the text with a zero, so the returned length sets the string's size.
    // If it fails, the link itself is used.
    impl_->executable_for_restart = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "/proc/self/exe";
  }
  start_gtk_without_gl();
  impl_->application = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_application_add_main_option(G_APPLICATION(impl_->application), "automation", 0,
                                G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Autoriser le pilotage par WebDriver", nullptr);

  g_signal_connect(impl_->application, "command-line", G_CALLBACK(ShellAccess::command_line), this);

  // Returns when the loop ends. For a later launch it returns once the first process has dealt
  // with the forwarded arguments, and `started` is still false here.
  int status = g_application_run(G_APPLICATION(impl_->application), argc, argv);
  // Skipped for a launch that only forwarded its arguments, since nothing was set up in this
  // process.
  if (impl_->started && exit_hook_) exit_hook_();
  g_object_unref(impl_->application);
  // Cleared because the functions that quit test this pointer.
  impl_->application = nullptr;
  if (impl_->restart_requested) {
    std::vector<char*> args;
    // The pointers lead into `argv_for_restart`, which stays unchanged until execv; the null added
    // below ends the list.
    for (auto& a : impl_->argv_for_restart) args.push_back(a.data());
    args.push_back(nullptr);
    execv(impl_->executable_for_restart.c_str(), args.data());
    // Reached only if execv failed, since on success it does not return.
    std::perror("tarnbeck: redémarrage impossible");
    return 1;
  }
  // The chosen exit code if the program ran here, otherwise the status GLib reports, such as that
  // of a forwarded launch.
  return impl_->started ? impl_->exit_code : status;
}

}  // namespace tarnbeck::platform
