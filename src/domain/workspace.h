#pragma once
// The workspace as the program remembers it between runs, and the rules that keep it sound:
// which repositories are listed, which tabs are open, and how each repository looks. Paths are
// compared as exact texts (byte for byte, case-sensitive): they are the top-level folders git
// reported when the repositories were added.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/error_kind.h"

namespace tarnbeck::domain {

enum class Theme : std::uint8_t { dark, light, system };
enum class ChangesGrouping : std::uint8_t { list, folder, status, module, nature };

std::string_view theme_text(Theme theme);
// Exact lower-case texts only.
std::optional<Theme> parse_theme(std::string_view text);
std::string_view grouping_text(ChangesGrouping grouping);
std::optional<ChangesGrouping> parse_grouping(std::string_view text);

struct StoredPanels {
  bool right = true;
  bool bottom = true;
  std::uint32_t right_width = 320;
  std::uint32_t bottom_height = 300;
  std::uint32_t left_width = 232;

  friend bool operator==(const StoredPanels&, const StoredPanels&) = default;
};

// Sizes kept within what the interface can lay out.
StoredPanels clamp_panels(StoredPanels panels);

struct StoredNotifications {
  bool enabled = true;
  bool my_branch_pipelines = true;
  bool all_pipelines = false;
  bool my_pull_requests = true;
  bool review_pull_requests = false;
  bool on_success = true;
  bool on_failure = true;
  bool on_stop = false;
  bool all_repositories = false;
  bool keep_in_tray = false;

  friend bool operator==(const StoredNotifications&, const StoredNotifications&) = default;
};

// The file's keys of the ten settings, in file order, with the member each one fills.
inline constexpr std::array<std::pair<std::string_view, bool StoredNotifications::*>, 10>
    kNotificationKeys{{
        {"enabled", &StoredNotifications::enabled},
        {"myBranchPipelines", &StoredNotifications::my_branch_pipelines},
        {"allPipelines", &StoredNotifications::all_pipelines},
        {"myPullRequests", &StoredNotifications::my_pull_requests},
        {"reviewPullRequests", &StoredNotifications::review_pull_requests},
        {"onSuccess", &StoredNotifications::on_success},
        {"onFailure", &StoredNotifications::on_failure},
        {"onStop", &StoredNotifications::on_stop},
        {"allRepositories", &StoredNotifications::all_repositories},
        {"keepInTray", &StoredNotifications::keep_in_tray},
    }};

enum class BuiltinIcon : std::uint8_t {
  code, terminal, globe, server, database, cloud, mobile, desktop, package,
  document, rocket, flask, bolt, chart, leaf, heart, lock,
};
inline constexpr std::size_t kBuiltinIconCount = 17;

std::string_view builtin_icon_name(BuiltinIcon icon);
// Exact, case-sensitive.
std::optional<BuiltinIcon> builtin_icon_index(std::string_view name);

// An image imported into the icon folder, named by its content.
struct ImageIcon {
  std::string file;
  bool svg = false;

  friend bool operator==(const ImageIcon&, const ImageIcon&) = default;
};

using RepositoryIcon = std::variant<BuiltinIcon, ImageIcon>;

struct RepositoryAppearance {
  std::optional<std::string> display_name;
  std::optional<RepositoryIcon> icon;

  bool empty() const { return !display_name && !icon; }
  friend bool operator==(const RepositoryAppearance&, const RepositoryAppearance&) = default;
};

struct Workspace {
  std::vector<std::string> repositories;
  std::vector<std::string> open_tabs;
  // Ordered by the paths' bytes, which is the order the file lists them in.
  std::map<std::string, RepositoryAppearance> appearances;
  StoredPanels panels;
  Theme theme = Theme::system;
  bool automatic_updates = true;
  ChangesGrouping changes_grouping = ChangesGrouping::list;
  StoredNotifications notifications;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// Why an icon file could not be read or imported. Reading gives only missing and io.
struct IconError {
  enum class Kind : std::uint8_t { unsupported, tooLarge, missing, io };
  using enum Kind;
  Kind kind;
  std::string text;  // the system's text, for io

  friend bool operator==(const IconError&, const IconError&) = default;
};
// unsupportedImage, imageTooLarge, notFound, or storage with the system's text.
ErrorKind icon_error_kind(const IconError& error);

// The last component once trailing separators ("/" or "\") are gone; the path itself when that
// leaves nothing.
std::string folder_name(std::string_view path);

// Sixteen lower-case hexadecimal digits, then ".png" or ".svg".
std::optional<ImageIcon> parse_icon_file_name(std::string_view name);
std::string icon_file_name(std::uint64_t value, bool svg);
// The name an icon of this content is stored under: SipHash-1-3 over the length (u64,
// little-endian) followed by the bytes.
std::string icon_content_file_name(std::string_view content, bool svg);

// Valid UTF-8 that, past leading U+FEFF and white space, starts with "<" and holds "<svg" in
// any ASCII case.
bool is_svg_image(std::string_view content);

struct IconSize {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const IconSize&, const IconSize&) = default;
};
inline constexpr std::uint32_t kIconSide = 128;
// The size that fits within 128 × 128 keeping proportions; an image already within keeps its own.
IconSize fitted_icon_size(std::uint32_t width, std::uint32_t height);

// Trimmed; none when nothing is left; invalidDisplayName beyond 80 characters or with a
// control character (a line break included).
std::expected<std::optional<std::string>, ErrorKind> normalize_display_name(std::string_view text);

// The pieces of `text` between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The patterns that ".gitattributes" sends through LFS, in file order.
std::vector<std::string> parse_lfs_patterns(std::string_view attributes);

bool is_listed(const Workspace& workspace, std::string_view path);

// The open tabs become the given paths that are listed repositories, first occurrence only.
void keep_known_tabs(Workspace& workspace, const std::vector<std::string>& tabs);
void add_repository_entry(Workspace& workspace, std::string_view path);
std::optional<RepositoryAppearance> remove_appearance(Workspace& workspace, std::string_view path);
// False, changing nothing, when `path` is not listed. An empty appearance removes the entry.
bool set_appearance(Workspace& workspace, std::string_view path, RepositoryAppearance appearance);
std::vector<ImageIcon> referenced_icon_files(const Workspace& workspace);

}  // namespace tarnbeck::domain
