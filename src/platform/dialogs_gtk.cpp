/*
 * Shows GTK dialogs on the main loop while the calling thread waits for the answer. Each method
 * posts a function that builds its dialog, connects a response callback and hands that callback a
 * heap object holding the promise. The callback fulfils the promise, which wakes the caller, and
 * then releases the dialog. The folder picker also keeps its last choice, which sets where the
 * next one opens.
 */
#include "platform/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <future>
#include <memory>

namespace tarnbeck::platform {
namespace {

using Picked = std::expected<std::optional<std::string>, std::string>;

// Runs `show` on the main loop, handing it the promise its dialog fulfils when answered, and
// waits. A dialog dropped unanswered (the loop ending) breaks the promise, which the command
// layer reports as a failed call.
template <class T, class Show>
T on_main_loop(app::Shell& shell, Show show) {
  // Held through a shared pointer because `post` takes a std::function, which must be copyable,
  // while a promise can only be moved.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  shell.post([promise, show = std::move(show)]() mutable { show(std::move(promise)); });
  // Blocks the calling thread. Called on the main loop itself it would wait for a task that this
  // very wait keeps from running.
  return answer.get();
}

// What a picker's response callback needs, allocated per dialog and freed by that callback.
struct PickRequest {
  std::shared_ptr<std::promise<Picked>> promise;
  const char* not_local;  // the answer when the choice has no local path
  // Points into the GtkDialogs object, which therefore has to outlive the open picker.
  std::optional<std::string>* chosen = nullptr;  // where a chosen path is kept, when it is
};

// Answers in one of three ways: a path, an empty optional when the user cancels or closes the
// picker, or the `not_local` text when the choice has no local path.
void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal's raw pointer, so the request is freed on every way out.
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  Picked picked = std::optional<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
      picked = std::optional<std::string>(filename);
      if (request->chosen != nullptr) *request->chosen = filename;
      g_free(filename);
    } else {
      picked = std::unexpected(std::string(request->not_local));
    }
  }
  request->promise->set_value(std::move(picked));
  // GTK does not own a native chooser as it does a top-level window; this drops the reference
  // obtained when it was created.
  g_object_unref(dialog);
}

// Case-insensitive glob of one extension ("png" gives "*.[pP][nN][gG]"): GTK 3 patterns are
// case-sensitive and the portal only speaks globs.
std::string extension_glob(const std::string& extension) {
  std::string glob = "*.";
  for (const char c : extension) {
    // The cast matters: passing a negative char to tolower or toupper is undefined behaviour.
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    const char upper = char(std::toupper(static_cast<unsigned char>(c)));
    // Characters without case stay outside brackets, so "mp3" gives "*.[mM][pP]3".
    if (lower == upper) {
      glob += c;
    } else {
      glob += '[';
      glob += lower;
      glob += upper;
      glob += ']';
    }
  }
  return glob;
}

// Any response other than the confirm button's, including closing the dialog, counts as a refusal.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<std::promise<bool>>> promise(
      static_cast<std::shared_ptr<std::promise<bool>>*>(data));
  (*promise)->set_value(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The window a dialog belongs to: it stays above it, centred on it, and blocks it while open.
GtkWindow* main_window(GtkShell& shell) {
  return static_cast<GtkWindow*>(shell.native_window("main"));
}

// A button whose label is shown as given: no mnemonic underscores.
void add_plain_button(GtkDialog* dialog, const std::string& label, gint response) {
  GtkWidget* button = gtk_button_new_with_label(label.c_str());
  // GTK accepts a button as the default response only if it can be a default; `confirm` relies on
  // this for its cancel button.
  gtk_widget_set_can_default(button, TRUE);
  // Presenting the dialog does not show children added by hand, so the button is shown here.
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(dialog, button, response);
}

}  // namespace

std::string folder_picker_start(const std::optional<std::string>& last_chosen, const std::string& home) {
  std::error_code error;
  // The overload with an error code returns false for a folder that is gone or unreachable, where
  // the other one could throw.
  if (last_chosen && std::filesystem::is_directory(*last_chosen, error)) return *last_chosen;
  return home;
}

Picked GtkDialogs::pick_folder(const std::string& title) {
  return on_main_loop<Picked>(shell_, [this, title](std::shared_ptr<std::promise<Picked>> promise) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), main_window(shell_),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choisir", "_Annuler");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                        folder_picker_start(last_folder_, g_get_home_dir()).c_str());
    // The callback owns the request from here. Passing `last_folder_` is what makes this picker
    // remember its choice; `pick_file` leaves that pointer null.
    g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response),
                     (new PickRequest{std::move(promise), "le dossier choisi n’est pas un dossier local",
                                      &last_folder_}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

Picked GtkDialogs::pick_file(const std::string& title, const app::FileFilter& filter) {
  return on_main_loop<Picked>(shell_, [this, title, filter](std::shared_ptr<std::promise<Picked>> promise) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), main_window(shell_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir", "_Annuler");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_set_name(images, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(images, extension_glob(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), images);
    g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response),
                     (new PickRequest{std::move(promise), "le fichier choisi n’est pas un fichier local"}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

bool GtkDialogs::confirm(const app::Confirmation& confirmation) {
  return on_main_loop<bool>(shell_, [this, confirmation](std::shared_ptr<std::promise<bool>> promise) {
    // The texts go through "%s" because GTK takes a printf format here: a title such as "100%
    // sure" would otherwise be read as one.
    GtkWidget* dialog = gtk_message_dialog_new(
        main_window(shell_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", confirmation.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             confirmation.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), confirmation.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    add_plain_button(GTK_DIALOG(dialog), confirmation.cancel_label, GTK_RESPONSE_CANCEL);
    add_plain_button(GTK_DIALOG(dialog), confirmation.confirm_label, GTK_RESPONSE_ACCEPT);
    // Enter keeps things as they are; confirming takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The signal carries a single raw pointer, so the shared pointer itself is placed on the heap
    // and deleted in the callback.
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response),
                     new std::shared_ptr<std::promise<bool>>(std::move(promise)));
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

}  // namespace tarnbeck::platform
