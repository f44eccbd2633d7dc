/*
 * Turns a JSON file into a domain::Workspace and back, using POSIX and Linux file calls. Reading
 * runs from read_whole_file through StrictBuilder, which grows a JSON tree from parser events, to
 * read_document, which checks that tree; load_workspace moves a file that fails either step aside
 * and hands out a fresh Workspace. Saving goes through a temporary file, a sync and a rename, so a
 * reader finds either the old text or the new one. No load or save takes WorkspaceFileLock itself:
 * a caller that loads, changes and saves must hold it throughout. The icon functions work on a
 * folder of image files.
 */
#include "infrastructure/workspace_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "domain/text.h"

namespace tarnbeck::infra {
namespace {

using nlohmann::json;
using domain::Workspace;

// The objects of the format whose known keys may appear once only; everything else is a value
// read leniently or a map (appearances), where a repeated key keeps its last value.
enum class Record : std::uint8_t { root, panels, notifications, appearances, appearance, other };

// Tells StrictBuilder which repeated keys are refused. A key newly added to the format must be
// listed here too, otherwise a second occurrence silently replaces the first.
bool is_known_key(Record record, std::string_view key) {
  static constexpr std::string_view kRoot[] = {"version",  "repositories",     "openTabs",
                                               "theme",    "panels",           "automaticUpdates",
                                               "notifications", "changesGrouping", "appearances"};
  static constexpr std::string_view kPanels[] = {"right", "bottom", "rightWidth", "bottomHeight",
                                                 "leftWidth"};
  static constexpr std::string_view kAppearance[] = {"displayName", "icon"};
  const auto among = [key](const auto& keys) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
  };
  switch (record) {
    case Record::root: return among(kRoot);
    case Record::panels: return among(kPanels);
    case Record::notifications:
      // The same key table drives read_notifications and notifications_json, so one new entry
      // there reaches the duplicate check, the reader and the writer together.
      return std::any_of(domain::kNotificationKeys.begin(), domain::kNotificationKeys.end(),
                         [key](const auto& entry) { return entry.first == key; });
    case Record::appearance: return among(kAppearance);
    // Keys of the appearances map are repository paths, not fixed names, so none of them counts as
    // known.
    case Record::appearances:
    case Record::other: return false;
  }
  return false;
}

// Builds the document from the parser's events, refusing a known key given twice in a record.
class StrictBuilder {
 public:
  // `root` must outlive the builder, which writes the parsed tree straight into it.
  explicit StrictBuilder(json& root) : root_(root) {}

  // The scalar handlers return whether the value was stored; returning false from any handler
  // stops the parser.
  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) { return place(value); }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return place(value); }
  bool string(json::string_t& value) { return place(std::move(value)); }
  // JSON text has no binary values; the parser interface requires the handler all the same.
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    // The record kind depends on the enclosing frame and its current key, so it is taken while
    // that frame is still on top.
    const Record record = child_record();
    json* object = place(json::object());
    if (object == nullptr) return false;
    // The empty object is already in the tree at this point; the frame only points at it, and
    // later members are filled in through that pointer.
    frames_.push_back({object, record, {}});
    return true;
  }
  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    // The tree holds only members whose value has begun, so the first "theme" passes and a second
    // one in the root is found here and ends the parse. A repeated unknown key goes on to place,
    // which overwrites the earlier value.
    if (frame.value->contains(name) && is_known_key(frame.record, name)) return false;
    frame.key = std::move(name);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* array = place(json::array());
    if (array == nullptr) return false;
    frames_.push_back({array, Record::other, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // Returning false makes sax_parse report failure through its result instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // One open object or array. `value` points into the tree and stays valid because only the
  // innermost container grows: an array can reallocate its elements only after the frames of its
  // children have been popped, and inserting into an object does not move its other members.
  struct Frame {
    json* value;
    Record record;
    std::string key;  // of the member being read, in an object
  };

  // Finds the kind of the object about to open from where it sits. For {"appearances": {"/a":
  // {"icon": {}}}} the outermost object is root, the value of "appearances" is appearances, the
  // value of "/a" is appearance, and the icon object is other.
  Record child_record() const {
    if (frames_.empty()) return Record::root;
    const Frame& parent = frames_.back();
    // Objects inside an array have no key of their own; without this test a stale or empty key
    // would be consulted.
    if (!parent.value->is_object()) return Record::other;
    switch (parent.record) {
      case Record::root:
        if (parent.key == "panels") return Record::panels;
        if (parent.key == "notifications") return Record::notifications;
        if (parent.key == "appearances") return Record::appearances;
        return Record::other;
      case Record::appearances: return Record::appearance;
      default: return Record::other;
    }
  }

  // Stores a value where the parser is and returns where it landed.
  json* place(json value) {
    // No open frame means this is the outermost value, which may also be a plain scalar;
    // read_document refuses that later.
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    json& slot = (*frame.value)[frame.key];
    slot = std::move(value);
    return &slot;
  }
  // Wraps a scalar in json and calls the overload above. The constraint keeps json arguments out
  // of this template, so the inner call cannot come back here.
  template <class T>
  bool place(T&& value) requires(!std::is_same_v<std::remove_cvref_t<T>, json>) {
    return place(json(std::forward<T>(value))) != nullptr;
  }

  json& root_;
  std::vector<Frame> frames_;
};

// Accepts whole numbers from 0 to 4294967295. The parser keeps -1 as signed and 1.0 as floating
// point, so both fail the first test, while 4294967296 fails the range test.
std::optional<std::uint32_t> read_u32(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// All or nothing: one element that is not a string refuses the whole list. An empty array gives an
// empty list, which is valid.
std::optional<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& element : value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Fills `target` from an optional member; false when it is there with the wrong type.
bool read_optional_bool(const json& object, std::string_view key, bool& target) {
  const auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_boolean()) return false;
  target = found->get<bool>();
  return true;
}
// An absent member leaves `target` at its default and succeeds; a number that read_u32 refuses
// counts as a wrong type and leaves `target` untouched.
bool read_optional_u32(const json& object, std::string_view key, std::uint32_t& target) {
  const auto found = object.find(key);
  if (found == object.end()) return true;
  const auto number = read_u32(*found);
  if (!number) return false;
  target = *number;
  return true;
}

// The two flags are required, while the three sizes may be missing and then keep the defaults of
// StoredPanels. Any wrong type makes read_document refuse the whole file.
std::optional<domain::StoredPanels> read_panels(const json& value) {
  if (!value.is_object()) return std::nullopt;
  domain::StoredPanels panels;
  const auto right = value.find("right");
  const auto bottom = value.find("bottom");
  if (right == value.end() || !right->is_boolean()) return std::nullopt;
  if (bottom == value.end() || !bottom->is_boolean()) return std::nullopt;
  panels.right = right->get<bool>();
  panels.bottom = bottom->get<bool>();
  if (!read_optional_u32(value, "rightWidth", panels.right_width) ||
      !read_optional_u32(value, "bottomHeight", panels.bottom_height) ||
      !read_optional_u32(value, "leftWidth", panels.left_width)) {
    return std::nullopt;
  }
  return panels;
}

// Each table entry pairs a JSON key with a pointer to the member it fills. A missing key keeps the
// member's default; a value that is not a boolean refuses the record.
std::optional<domain::StoredNotifications> read_notifications(const json& value) {
  if (!value.is_object()) return std::nullopt;
  domain::StoredNotifications notifications;
  for (const auto& [key, member] : domain::kNotificationKeys) {
    if (!read_optional_bool(value, key, notifications.*member)) return std::nullopt;
  }
  return notifications;
}

// Unlike the strict readers, nullopt here means only "no icon": an unknown kind, name or file name
// costs the repository its icon but does not make the document unreadable.
std::optional<domain::RepositoryIcon> lenient_icon(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "builtin") {
    const auto name = value.find("name");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    if (auto icon = domain::builtin_icon_index(name->get_ref<const std::string&>())) return *icon;
  } else if (*kind == "image") {
    const auto file = value.find("file");
    if (file == value.end() || !file->is_string()) return std::nullopt;
    if (auto image = domain::parse_icon_file_name(file->get_ref<const std::string&>())) {
      return *image;
    }
  }
  return std::nullopt;
}

// The two members are independent, so a display name that normalize_display_name refuses does not
// lose a good icon, and the reverse.
domain::RepositoryAppearance lenient_appearance(const json& entry) {
  domain::RepositoryAppearance appearance;
  if (const auto name = entry.find("displayName"); name != entry.end() && name->is_string()) {
    if (auto normalized = domain::normalize_display_name(name->get_ref<const std::string&>())) {
      appearance.display_name = std::move(*normalized);
    }
  }
  if (const auto icon = entry.find("icon"); icon != entry.end()) {
    appearance.icon = lenient_icon(*icon);
  }
  return appearance;
}

bool blank(std::string_view text) { return domain::trim_white_space(text).empty(); }

// Checks and converts the parsed tree. nullopt means the document as a whole is unreadable, which
// load_workspace answers by setting the file aside, so a check made stricter here moves away files
// that were accepted before.
std::optional<Workspace> read_document(const json& root) {
  if (!root.is_object()) return std::nullopt;
  Workspace workspace;

  const auto version = root.find("version");
  // The version must be present and fit 32 bits, but its value does not steer the reading.
  if (version == root.end() || !read_u32(*version)) return std::nullopt;

  const auto repositories = root.find("repositories");
  const auto tabs = root.find("openTabs");
  if (repositories == root.end() || tabs == root.end()) return std::nullopt;
  auto listed = read_strings(*repositories);
  auto open_tabs = read_strings(*tabs);
  if (!listed || !open_tabs) return std::nullopt;

  const auto theme = root.find("theme");
  if (theme == root.end() || !theme->is_string()) return std::nullopt;
  const auto parsed_theme = domain::parse_theme(theme->get_ref<const std::string&>());
  if (!parsed_theme) return std::nullopt;
  workspace.theme = *parsed_theme;

  if (const auto panels = root.find("panels"); panels != root.end()) {
    auto read = read_panels(*panels);
    if (!read) return std::nullopt;
    // Sizes of the right type go through clamp_panels rather than refusing the file.
    workspace.panels = domain::clamp_panels(*read);
  }
  if (!read_optional_bool(root, "automaticUpdates", workspace.automatic_updates)) {
    return std::nullopt;
  }
  if (const auto notifications = root.find("notifications"); notifications != root.end()) {
    auto read = read_notifications(*notifications);
    if (!read) return std::nullopt;
    workspace.notifications = *read;
  }
  // Grouping is lenient where the theme is strict: a wrong type keeps the default of Workspace,
  // and an unknown text becomes `list`.
  if (const auto grouping = root.find("changesGrouping");
      grouping != root.end() && grouping->is_string()) {
    workspace.changes_grouping = domain::parse_grouping(grouping->get_ref<const std::string&>())
                                     .value_or(domain::ChangesGrouping::list);
  }
  const auto appearances = root.find("appearances");
  // The shape of the map is strict, its contents lenient: one entry that is not an object refuses
  // the document, whereas bad members inside an entry are dropped by lenient_appearance.
  if (appearances != root.end()) {
    if (!appearances->is_object()) return std::nullopt;
    for (const auto& [path, entry] : appearances->items()) {
      if (!entry.is_object()) return std::nullopt;
    }
  }

  // Repositories go in first, because the tabs and appearances below are applied to the workspace
  // as filled so far. Blank paths are skipped in all three lists without refusing the file.
  for (std::string& path : *listed) {
    if (!blank(path)) domain::add_repository_entry(workspace, path);
  }
  std::erase_if(*open_tabs, [](const std::string& tab) { return blank(tab); });
  domain::keep_known_tabs(workspace, *open_tabs);
  if (appearances != root.end()) {
    for (const auto& [path, entry] : appearances->items()) {
      if (blank(path)) continue;
      domain::set_appearance(workspace, path, lenient_appearance(entry));
    }
  }
  return workspace;
}

// Insertion order is kept by ordered_json, so the members appear in the file in the order written
// here. The kind texts must match those lenient_icon compares with.
nlohmann::ordered_json icon_json(const domain::RepositoryIcon& icon) {
  if (const auto* builtin = std::get_if<domain::BuiltinIcon>(&icon)) {
    return {{"kind", "builtin"}, {"name", domain::builtin_icon_name(*builtin)}};
  }
  return {{"file", std::get<domain::ImageIcon>(icon).file}, {"kind", "image"}};
}

}  // namespace

// Reads until end of file without relying on a reported size. An empty file gives an empty string,
// not a failure; a directory can be opened this way, but the read then fails.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{errno});
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // The error number is saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{error});
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

namespace {

std::string error_code_text(const std::error_code& error) { return os_error_text(error.value()); }

// A new file beside `file`, "<stem>.<16 hex digits>.tmp", that no other writer can be using:
// processes sharing the folder each write their own.
std::expected<std::pair<std::filesystem::path, int>, std::string> create_temporary(
    const std::filesystem::path& file) {
  // Up to nine tries, each with a new random name; only a name collision leads to another try.
  for (int attempt = 0;; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(os_error_text(errno));
    }
    // Sixteen hex digits and the terminating zero. For "workspace.json" the name becomes
    // "workspace.<digits>.tmp", the form remove_stale_temporaries looks for, so the two must
    // change together.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    std::filesystem::path temporary = file;
    temporary.replace_extension(std::string(digits) + ".tmp");
    // O_EXCL makes creation fail when the name exists, so a file belonging to another writer is
    // not opened by mistake.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(temporary), fd};
    if (errno != EEXIST || attempt == 8) return std::unexpected(os_error_text(errno));
  }
}

}  // namespace

// Takes over `fd` and closes it on every path, so the caller must not use or close it afterwards.
// Success means the bytes were written and synced and the close reported no error.
std::expected<void, std::string> write_durably(int fd, std::string_view bytes) {
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  };
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    // write may take only part of the data; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Renames an unreadable file so that its contents are kept. "workspace.json" becomes
// "workspace.illisible.json", then "workspace.illisible-2.json" and so on; once 1000 copies exist
// the result is an EEXIST error and the file stays put.
std::expected<void, std::string> set_aside(const std::filesystem::path& file) {
  constexpr int kMostCopies = 1000;
  for (int number = 1; number <= kMostCopies; ++number) {
    std::filesystem::path aside = file;
    aside.replace_extension(number == 1 ? std::string("illisible.json")
                                        : "illisible-" + std::to_string(number) + ".json");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return std::unexpected(os_error_text(errno));
    // A file system without the no-replace rename: the check and the rename are not one step,
    // which the caller's lock makes up for.
    std::error_code error;
    if (std::filesystem::exists(aside, error) || error) continue;
    if (std::rename(file.c_str(), aside.c_str()) == 0) return {};
    return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

// Clears temporaries left by writers that did not finish. Only files older than `age` go, since a
// younger one may belong to a save in progress. Errors are ignored: this is tidying, and nothing
// is reported to the caller.
void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds age) {
  const std::string prefix = file.stem().string() + ".";
  const auto is_temporary = [&prefix](const std::string& name) {
    constexpr std::size_t kDigits = 16;
    // The length is checked before the digits, so the iterators below stay in range. With the stem
    // "workspace" the prefix has 10 characters and a match has exactly 10 + 16 + 4 = 30.
    if (name.size() != prefix.size() + kDigits + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) {
      return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - 4, [](char c) { return domain::hex_digit_value(c) >= 0; });
  };
  std::error_code error;
  const auto oldest = std::filesystem::file_time_type::clock::now() - age;
  std::filesystem::directory_iterator entries(file.parent_path(), error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (!is_temporary(entries->path().filename().string())) continue;
    std::error_code ignored;
    const auto written = entries->last_write_time(ignored);
    // A failed time query yields the smallest time, which would look old, so the error must be
    // tested before the comparison.
    if (!ignored && written < oldest && entries->is_regular_file(ignored)) {
      std::filesystem::remove(entries->path(), ignored);
    }
  }
}

// Makes a rename durable: syncing the file alone does not guarantee that its new directory entry
// survives a crash.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // EINVAL is how a file system says it cannot sync a folder; that is tolerated so saving still
  // works there.
  if (synced != 0 && error != EINVAL) return std::unexpected(os_error_text(error));
  return {};
}

// Existing folders are no error, and a bare file name needs none.
std::expected<void, std::string> create_folder_of(const std::filesystem::path& file) {
  if (const auto folder = file.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error_code_text(error));
  }
  return {};
}

// Gives the system's message followed by the number, such as "No such file or directory (os error
// 2)".
std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

// nullopt covers broken JSON, a repeated known key and a document of the wrong shape alike;
// callers cannot tell them apart. Empty input is not valid JSON and gives nullopt too.
std::optional<Workspace> parse_workspace(std::string_view bytes) {
  // The parser would skip a byte-order mark; the file must not have one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json root;
  StrictBuilder builder(root);
  bool parsed = false;
  try {
    // The last argument makes the parser demand the end of input after the document, so trailing
    // text is refused.
    parsed = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return read_document(root);
}

nlohmann::ordered_json panels_json(const domain::StoredPanels& panels) {
  return {
      {"right", panels.right},
      {"bottom", panels.bottom},
      {"rightWidth", panels.right_width},
      {"bottomHeight", panels.bottom_height},
      {"leftWidth", panels.left_width},
  };
}

nlohmann::ordered_json notifications_json(const domain::StoredNotifications& notifications) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, member] : domain::kNotificationKeys) object[std::string(key)] = notifications.*member;
  return object;
}

// Builds the whole text in memory and touches no file. Every member read_document requires is
// written here, and the keys must stay equal to those it looks up.
std::expected<std::string, std::string> write_workspace_text(const Workspace& workspace) {
  using ordered = nlohmann::ordered_json;
  ordered document = ordered::object();
  document["version"] = 1;
  document["repositories"] = workspace.repositories;
  document["openTabs"] = workspace.open_tabs;
  document["theme"] = domain::theme_text(workspace.theme);
  document["panels"] = panels_json(workspace.panels);
  document["automaticUpdates"] = workspace.automatic_updates;
  document["notifications"] = notifications_json(workspace.notifications);
  document["changesGrouping"] = domain::grouping_text(workspace.changes_grouping);

  // Only listed repositories; the map already orders the paths by their bytes.
  ordered appearances = ordered::object();
  for (const auto& [path, appearance] : workspace.appearances) {
    // Appearances of unlisted repositories are dropped from the file but stay in the workspace in
    // memory.
    if (appearance.empty() || !domain::is_listed(workspace, path)) continue;
    ordered entry = ordered::object();
    if (appearance.display_name) entry["displayName"] = *appearance.display_name;
    if (appearance.icon) entry["icon"] = icon_json(*appearance.icon);
    appearances[path] = std::move(entry);
  }
  if (!appearances.empty()) document["appearances"] = std::move(appearances);

  try {
    // Strict handling throws on text that is not valid UTF-8, which a path on Linux may be. The
    // save then fails with an error instead of storing an altered path.
    return document.dump(2, ' ', false, ordered::error_handler_t::strict);
  } catch (const ordered::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

// Separates three outcomes: a missing file is a normal empty result, other read errors are
// returned as text, and content that does not parse gives a default Workspace with the unreadable
// flag set. The file itself is left alone.
std::expected<WorkspaceFileRead, std::string> read_workspace_file(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) {
    if (bytes.error().error_number == ENOENT) return WorkspaceFileRead{};
    return std::unexpected(os_error_text(bytes.error().error_number));
  }
  auto workspace = parse_workspace(*bytes);
  if (!workspace) return WorkspaceFileRead{Workspace{}, true};
  return WorkspaceFileRead{std::move(*workspace), false};
}

std::expected<Workspace, std::string> load_workspace(const std::filesystem::path& file) {
  auto read = read_workspace_file(file);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->unreadable) {
    // If the file cannot be moved, the load fails, so that no caller receives a default workspace
    // and then saves it over the unreadable contents.
    if (auto moved = set_aside(file); !moved) return std::unexpected(std::move(moved.error()));
  }
  return std::move(read->workspace);
}

// The text is produced before anything on disk changes, so a workspace that cannot be serialized
// leaves the old file as it was. An error from the final folder sync is different: by then the new
// file is already in place.
std::expected<void, std::string> save_workspace(const std::filesystem::path& file,
                                                const Workspace& workspace) {
  auto text = write_workspace_text(workspace);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto folder = create_folder_of(file); !folder) return folder;
  auto temporary = create_temporary(file);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  const std::filesystem::path& name = temporary->first;
  auto written = write_durably(temporary->second, *text);
  // The temporary sits in the same folder, hence normally on the same file system, where rename
  // replaces the target in one step. It must follow the sync in write_durably, or a crash could
  // leave the new name with incomplete contents.
  if (written && std::rename(name.c_str(), file.c_str()) != 0) {
    written = std::unexpected(os_error_text(errno));
  }
  if (!written) {
    ::unlink(name.c_str());
    return written;
  }
  return sync_folder(file.parent_path());
}

WorkspaceFileLock::~WorkspaceFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

// Blocks until the lock is free. The lock sits on a separate ".lock" file because save_workspace
// replaces the workspace file: a lock on that file would stay with the replaced one and no longer
// exclude anyone opening the new one.
std::expected<WorkspaceFileLock, std::string> WorkspaceFileLock::acquire(
    const std::filesystem::path& file) {
  if (auto folder = create_folder_of(file); !folder) return std::unexpected(std::move(folder.error()));
  std::filesystem::path name = file;
  name.replace_extension("lock");
  // Each holder opens the file itself: flock excludes other open descriptions, so threads of this
  // process are ordered as well as other processes.
  WorkspaceFileLock lock(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.fd_ < 0) return std::unexpected(os_error_text(errno));
  while (::flock(lock.fd_, LOCK_EX) != 0) {
    // An interrupted wait is resumed; on any other error the destructor of `lock` closes the
    // descriptor.
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  return lock;
}

// A missing file has its own error kind, apart from other read failures, which carry the system
// text. `svg` is passed through as given, not worked out from the contents.
std::expected<IconFile, domain::IconError> read_icon_file(const std::filesystem::path& icon_folder,
                                                          std::string_view file_name, bool svg) {
  auto bytes = read_whole_file(icon_folder / std::string(file_name));
  if (!bytes) {
    const int error = bytes.error().error_number;
    if (error == ENOENT) return std::unexpected(domain::IconError{domain::IconError::missing, {}});
    return std::unexpected(domain::IconError{domain::IconError::io, os_error_text(error)});
  }
  return IconFile{std::move(*bytes), svg};
}

// Deletes icon files that `referenced` does not name, so the list must be complete: an icon left
// out of it is lost. A missing folder means there is nothing to remove.
std::expected<void, std::string> remove_unused_icons(const std::filesystem::path& icon_folder,
                                                     const std::vector<domain::ImageIcon>& referenced) {
  std::error_code error;
  std::filesystem::directory_iterator entries(icon_folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(error_code_text(error));
  }
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const std::string name = entries->path().filename().string();
    if (!domain::is_valid_utf8(name)) continue;
    const auto icon = domain::parse_icon_file_name(name);
    // Names that do not parse as icon files are kept, so other files in the folder are left alone.
    if (!icon || std::find(referenced.begin(), referenced.end(), *icon) != referenced.end()) continue;
    std::filesystem::remove(entries->path(), error);
    if (error) return std::unexpected(error_code_text(error));
  }
  return {};
}

}  // namespace tarnbeck::infra
