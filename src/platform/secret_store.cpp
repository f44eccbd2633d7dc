/*
 * Reads, writes and deletes credentials through libsecret, turning its asynchronous calls into
 * blocking ones that end in time. Each operation first refuses names that are not UTF-8, then
 * hands run_with_time_limit a lambda that starts the call, and finally passes the returned
 * GAsyncResult to the matching finish function and releases it. Failures come back as texts with
 * the keyring prefix; a missing entry is not a failure. The operations share no state except the
 * constant schema and the time limit.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include "domain/text.h"

namespace tarnbeck::platform {
namespace {

// The attribute names must match those passed in the lookup, store and clear calls, and the null
// entry ends the list. With SECRET_SCHEMA_NONE the schema name takes part in matching too, so
// renaming it would hide entries already stored.
const SecretSchema kSchema = {
    "com.halvorne.tarnbeck.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

std::string failure(std::string_view text) { return std::string(infra::kKeyringFailurePrefix) + std::string(text); }

// Takes ownership of `error` and frees it after copying the message; the caller's pointer is
// dangling afterwards and must not be used again.
std::string failure(GError* error) {
  std::string text = failure(error && error->message ? error->message : "erreur inconnue");
  g_clear_error(&error);
  return text;
}

// Gives the refusal text, or none when both names may be used. Names travel to the keyring as
// D-Bus strings, which must be UTF-8.
std::optional<std::string> refused_names(const std::string& service, const std::string& account) {
  if (!domain::is_valid_utf8(service) || !domain::is_valid_utf8(account)) {
    return failure("le nom de l’entrée n’est pas un texte UTF-8 valide");
  }
  return std::nullopt;
}

struct Wait {
  GAsyncResult* result = nullptr;
};

// The extra reference keeps the result alive after this callback returns, so that it can be
// finished outside the loop. Whoever receives it must release it.
void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Wait*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_time_limit(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// Starts one call on a private main context and iterates that context until the call ends or
// the time limit cancels it. The answer is the call's result, to be finished by the caller.
template <class Start>
std::expected<GAsyncResult*, std::string> run_with_time_limit(std::chrono::milliseconds limit, Start start) {
  GMainContext* context = g_main_context_new();
  // Pushed before `start`, because an asynchronous call reports to the context that is the
  // thread's default when it begins. Otherwise the loop below would never see the answer.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* wait = new Wait;
  start(cancellable, on_ready, wait);
  GSource* timer = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(timer, on_time_limit, cancellable, nullptr);
  g_source_attach(timer, context);
  bool timed_out = false;
  // Each pass blocks until a source is ready; the timer makes sure one will be. With the default
  // limit of 30 s the wait ends after 30 s, and the grace period below can add up to 1 s for the
  // cancelled call to report.
  while (wait->result == nullptr && !timed_out) {
    g_main_context_iteration(context, TRUE);
    timed_out = g_cancellable_is_cancelled(cancellable);
  }
  // A cancelled call still reports; give it a moment, then leave it to its context.
  if (wait->result == nullptr) {
    GSource* grace = g_timeout_source_new(1000);
    bool expired = false;
    g_source_set_callback(
        grace, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &expired, nullptr);
    g_source_attach(grace, context);
    while (wait->result == nullptr && !expired) g_main_context_iteration(context, TRUE);
    // The grace source points at `expired` on this stack, so it must be detached before the block
    // ends; once expired it has already removed itself.
    if (!expired) g_source_destroy(grace);
    g_source_unref(grace);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  GAsyncResult* result = wait->result;
  if (result != nullptr) delete wait;  // otherwise its late answer may still land there
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (timed_out) {
    // An answer that arrives along with or after the cancellation is dropped, so the caller sees a
    // timeout even when a result exists.
    if (result != nullptr) g_object_unref(result);
    return std::unexpected(failure("le trousseau n’a pas répondu dans le temps imparti"));
  }
  if (result == nullptr) return std::unexpected(failure("le trousseau n’a pas répondu"));
  return result;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceStore::credential_read(
    const std::string& service, const std::string& account) {
  if (auto refused = refused_names(service, account)) return std::unexpected(std::move(*refused));
  auto result = run_with_time_limit(time_limit_, [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
    secret_password_lookup(&kSchema, cancel, ready, data, "service", service.c_str(), "account",
                           account.c_str(), nullptr);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(*result, &error);
  g_object_unref(*result);
  if (error != nullptr) return std::unexpected(failure(error));
  // Null without an error means that no entry matches, which is a successful read of nothing;
  // hence the error is checked first.
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> text(secret);
  secret_password_free(secret);
  return text;
}

std::expected<void, std::string> SecretServiceStore::credential_write(const std::string& service,
                                                                      const std::string& account,
                                                                      const std::string& secret) {
  if (auto refused = refused_names(service, account)) return std::unexpected(std::move(*refused));
  if (auto refused = infra::refused_secret(secret)) return std::unexpected(std::move(*refused));
  // The label is only for display: account "ana" and service "mail" give "ana.mail". Entries are
  // found by their attributes, so storing the same pair again replaces the secret.
  const std::string label = account + "." + service;
  auto result = run_with_time_limit(time_limit_, [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
    secret_password_store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancel, ready,
                          data, "service", service.c_str(), "account", account.c_str(), nullptr);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  GError* error = nullptr;
  const gboolean stored = secret_password_store_finish(*result, &error);
  g_object_unref(*result);
  if (error != nullptr) return std::unexpected(failure(error));
  if (!stored) return std::unexpected(failure("l’entrée n’a pas été enregistrée"));
  return {};
}

std::expected<void, std::string> SecretServiceStore::credential_delete(const std::string& service,
                                                                       const std::string& account) {
  if (auto refused = refused_names(service, account)) return std::unexpected(std::move(*refused));
  auto result = run_with_time_limit(time_limit_, [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
    secret_password_clear(&kSchema, cancel, ready, data, "service", service.c_str(), "account",
                          account.c_str(), nullptr);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  GError* error = nullptr;
  // False without an error: there was nothing to delete.
  (void)secret_password_clear_finish(*result, &error);
  g_object_unref(*result);
  if (error != nullptr) return std::unexpected(failure(error));
  return {};
}

}  // namespace tarnbeck::platform
