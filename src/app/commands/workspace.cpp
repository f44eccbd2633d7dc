/*
 * Carries the interface's requests about the workspace, its settings and its repositories to the
 * application layer, and shows the native dialogs. Each command names the service and arguments it
 * needs, and spawn_command runs the lambda with them; the readers at the top turn JSON into typed
 * values or throw before the lambda starts. Settings and repository commands share the
 * WorkspaceService, while pickers and confirmations use Dialogs. Picked paths pass through
 * picked_path_to_string before they are answered. A dialog command only reports the user's choice:
 * acting on it takes a further command.
 */
#include "app/commands/workspace.h"

#include <cstdint>
#include <limits>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/dialogs.h"
#include "application/workspace_service.h"
#include "domain/text.h"

namespace tarnbeck::app {
namespace {

using application::WorkspaceService;
using nlohmann::json;

// Argument shapes. A value outside its shape is refused by the command layer before the
// command runs, so these throw the JSON library's own type error.
[[noreturn]] void refuse(const json& value, const std::string& what) {
  throw json::type_error::create(302, what, &value);
}

// Strict on purpose of shape: 0, 1, "true" and null are refused, and a missing key is refused with
// the same message instead of counting as false.
bool member_bool(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) refuse(object, std::string(key) + " : booléen attendu");
  return found->get<bool>();
}

std::uint32_t member_u32(const json& object, const char* key) {
  const auto found = object.find(key);
  // The order of the tests matters: the iterator is compared with end() before it is used, and the
  // number is read only once it is known to be an integer. 4294967295 passes; 4294967296, -1 and
  // 2.5 are refused.
  if (found == object.end() || !found->is_number_integer() ||
      (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) ||
      found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    refuse(object, std::string(key) + " : entier positif attendu");
  }
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// Returns a reference to the string inside `value`, not a copy, so it may be used only while
// `value` lives. refuse never returns, so get_ref meets strings only.
const std::string& text_of(const json& value) {
  if (!value.is_string()) refuse(value, "texte attendu");
  return value.get_ref<const std::string&>();
}

// A wrapper of this namespace, so that the JSON library finds the from_json below by
// argument-dependent lookup and the domain type needs no knowledge of JSON. The wrappers that
// follow work the same way.
struct ThemeArg {
  domain::Theme value;
};
void from_json(const json& value, ThemeArg& theme) {
  const auto parsed = domain::parse_theme(text_of(value));
  // A value that is not text has already been refused by text_of with its own message; this one
  // covers text that names no theme.
  if (!parsed) refuse(value, "thème inconnu");
  theme.value = *parsed;
}

struct GroupingArg {
  domain::ChangesGrouping value;
};
void from_json(const json& value, GroupingArg& grouping) {
  const auto parsed = domain::parse_grouping(text_of(value));
  if (!parsed) refuse(value, "regroupement inconnu");
  grouping.value = *parsed;
}

struct PanelsDto {
  domain::StoredPanels value;
};
void from_json(const json& value, PanelsDto& panels) {
  if (!value.is_object()) refuse(value, "objet attendu");
  // The values are given by position, so their order must match the fields of StoredPanels. Three
  // of them are plain 32-bit numbers, and swapping two would compile. Braces evaluate from left to
  // right, so the first bad member in this order is the one reported.
  panels.value = {member_bool(value, "right"), member_bool(value, "bottom"),
                  member_u32(value, "rightWidth"), member_u32(value, "bottomHeight"),
                  member_u32(value, "leftWidth")};
}

struct NotificationSettingsDto {
  domain::StoredNotifications value;
};
void from_json(const json& value, NotificationSettingsDto& settings) {
  if (!value.is_object()) refuse(value, "objet attendu");
  // The table pairs each JSON key with a pointer to the field it fills, so a new entry there is
  // read here without a change. Each listed key must be present as a boolean; there is no partial
  // update.
  for (const auto& [key, member] : domain::kNotificationKeys) {
    // The temporary string gives the key a terminating null and lives until the end of this
    // statement, long enough for the call.
    settings.value.*member = member_bool(value, std::string(key).c_str());
  }
}

constexpr std::string_view kService = "service";
constexpr std::string_view kDialogs = "dialogs";

}  // namespace

namespace commands {

// Three outcomes are kept apart: an error for an unusable choice, an empty optional when the user
// cancelled, and a path. Cancelling is a success, not an error.
std::expected<std::optional<std::string>, CommandError> picked_path_to_string(
    std::expected<std::optional<std::string>, std::string> picked) {
  // Both refusals share the code invalidPath and differ only in their message.
  const auto invalid_path = [](std::string message) {
    return std::unexpected(CommandError{domain::error_code(domain::ErrorKind::invalidPath), std::move(message)});
  };
  if (!picked) return invalid_path(std::move(picked.error()));
  // `*picked` tests whether a path was chosen before `**picked` reads it. JSON text has to be
  // valid UTF-8, so other bytes are refused here rather than failing when the answer is written.
  if (*picked && !domain::is_valid_utf8(**picked)) {
    return invalid_path("le chemin contient des caractères non pris en charge");
  }
  return std::move(*picked);
}

void get_workspace(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService)),
                [](WorkspaceService& workspace) { return application::read_workspace(workspace); });
}

// The list is passed on as received; nothing is checked here beyond each entry being text.
void set_open_tabs(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkspaceService>(kService), arg<std::vector<std::string>>("tabs")),
                [](WorkspaceService& workspace, std::vector<std::string> tabs) {
                  return application::set_open_tabs(workspace, tabs);
                });
}

void set_theme(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<ThemeArg>("theme")),
                [](WorkspaceService& workspace, ThemeArg theme) {
                  return application::set_theme(workspace, theme.value);
                });
}

// The five panel values travel together, so the interface must send the complete object even when
// only one has changed.
void set_panels(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<PanelsDto>("panels")),
                [](WorkspaceService& workspace, PanelsDto panels) {
                  return application::set_panels(workspace, panels.value);
                });
}

void set_changes_grouping(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<GroupingArg>("grouping")),
                [](WorkspaceService& workspace, GroupingArg grouping) {
                  return application::set_changes_grouping(workspace, grouping.value);
                });
}

void set_notifications(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkspaceService>(kService), arg<NotificationSettingsDto>("settings")),
                [](WorkspaceService& workspace, NotificationSettingsDto settings) {
                  return application::set_notifications(workspace, settings.value);
                });
}

void set_automatic_updates(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<bool>("enabled")),
                [](WorkspaceService& workspace, bool enabled) {
                  return application::set_automatic_updates(workspace, enabled);
                });
}

// Takes no path: the question is about git itself and not about one repository.
void git_status(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService)),
                [](WorkspaceService&) { return application::git_status(); });
}

void add_existing_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<std::string>("path")),
                [](WorkspaceService& workspace, std::string path) {
                  return application::add_existing_repository(workspace, path);
                });
}

// allowNonEmpty is required, so the caller has to state its choice about a folder that already
// holds files; the flag is passed on unchanged.
void create_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkspaceService>(kService), arg<std::string>("path"), arg<bool>("allowNonEmpty")),
                [](WorkspaceService& workspace, std::string path, bool allow_non_empty) {
                  return application::create_repository(workspace, path, allow_non_empty);
                });
}

void trust_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<std::string>("path")),
                [](WorkspaceService& workspace, std::string path) {
                  return application::trust_repository(workspace, path);
                });
}

void remove_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<std::string>("path")),
                [](WorkspaceService& workspace, std::string path) {
                  return application::remove_repository(workspace, path);
                });
}

// Only asks the question and answers true or false. The repository is created by a separate
// create_repository call.
void confirm_non_empty_folder(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<Dialogs>(kDialogs), arg<std::string>("path")),
                [](Dialogs& dialogs, std::string path) {
                  // The four texts fill Confirmation by position: title, message, confirming
                  // label, cancelling label.
                  return dialogs.confirm({"Créer un dépôt ici ?",
                                          "Le dossier « " + path +
                                              " » contient déjà des fichiers.\n\nGit y créera un dépôt sans "
                                              "modifier ces fichiers, et sans les ajouter au suivi.",
                                          "Créer le dépôt", "Annuler"});
                });
}

// The dialog blocks its thread until the user answers, so it must go through spawn_command; run on
// the main loop it would wait for a loop that it is itself holding up.
void pick_directory(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<Dialogs>(kDialogs), arg<std::string>("title")),
                [](Dialogs& dialogs, std::string title) {
                  return picked_path_to_string(dialogs.pick_folder(title));
                });
}

void pick_icon_image(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<Dialogs>(kDialogs), arg<std::string>("title")),
                [](Dialogs& dialogs, std::string title) {
                  // The extensions only filter what the picker shows. The chosen file's content is
                  // not examined here.
                  const FileFilter images{"Images", {"png", "jpg", "jpeg", "svg", "webp", "gif", "bmp", "ico"}};
                  return picked_path_to_string(dialogs.pick_file(title, images));
                });
}

void import_repository_icon(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkspaceService>(kService), arg<std::string>("source")),
                [](WorkspaceService& workspace, std::string source) {
                  return application::import_repository_icon(workspace, source);
                });
}

// Path, name and icon are set in one call, and all three arguments are required by their readers.
void customize_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkspaceService>(kService), arg<std::string>("path"),
                     arg<std::string>("displayName"), arg<application::IconChoice>("icon")),
                [](WorkspaceService& workspace, std::string path, std::string display_name,
                   application::IconChoice icon) {
                  return application::customize_repository(workspace, path, display_name, icon);
                });
}

void confirm_action(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<Dialogs>(kDialogs), arg<std::string>("title"), arg<std::string>("message"),
                     arg<std::string>("action")),
                [](Dialogs& dialogs, std::string title, std::string message, std::string action) {
                  // The caller supplies the confirming label, while the cancelling one is fixed.
                  // The strings are this lambda's own copies, so they can be moved into the
                  // dialog's texts.
                  return dialogs.confirm({std::move(title), std::move(message), std::move(action), "Conserver"});
                });
}

}  // namespace commands
}  // namespace tarnbeck::app
