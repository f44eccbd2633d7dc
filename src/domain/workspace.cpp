/*
 * Holds the rules for workspace settings, icons, names and the list of repositories, without
 * touching files itself. Fixed texts are mapped to enum values and back through shared tables, and
 * icon names are derived from a hash of the image content, in the same form the name parser
 * accepts. Text from outside is trimmed and checked by decoded character rather than by byte. Tabs
 * and appearances are accepted only for listed repositories, so a repository has to be added
 * before either can be set.
 */
#include "domain/workspace.h"

#include <algorithm>
#include <cmath>

#include "domain/siphash.h"
#include "domain/text.h"

namespace tarnbeck::domain {
namespace {

// The position in each table is the numeric value of its enumerator, in both directions.
// Reordering a table or its enum alone would change what a text means.
constexpr std::array<std::string_view, 3> kThemeTexts{"dark", "light", "system"};
constexpr std::array<std::string_view, 5> kGroupingTexts{"list", "folder", "status", "module",
                                                         "nature"};
constexpr std::array<std::string_view, kBuiltinIconCount> kBuiltinIconNames{
    "code",     "terminal", "globe",  "server", "database", "cloud",
    "mobile",   "desktop",  "package", "document", "rocket", "flask",
    "bolt",     "chart",    "leaf",   "heart",  "lock",
};

template <class Value, std::size_t N>
std::optional<Value> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  // The match is exact, including case, and the found position is cast straight to the enum.
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Value>(i);
  }
  return std::nullopt;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string_view theme_text(Theme theme) { return kThemeTexts[static_cast<std::size_t>(theme)]; }

std::optional<Theme> parse_theme(std::string_view text) { return find_text<Theme>(kThemeTexts, text); }

std::string_view grouping_text(ChangesGrouping grouping) {
  return kGroupingTexts[static_cast<std::size_t>(grouping)];
}

std::optional<ChangesGrouping> parse_grouping(std::string_view text) {
  return find_text<ChangesGrouping>(kGroupingTexts, text);
}

StoredPanels clamp_panels(StoredPanels panels) {
  // Values outside a range move to its nearest end: a left width of 100 becomes 160, and a bottom
  // height of 2000 becomes 900.
  panels.right_width = std::clamp<std::uint32_t>(panels.right_width, 240, 900);
  panels.bottom_height = std::clamp<std::uint32_t>(panels.bottom_height, 120, 900);
  panels.left_width = std::clamp<std::uint32_t>(panels.left_width, 160, 480);
  return panels;
}

std::string_view builtin_icon_name(BuiltinIcon icon) {
  return kBuiltinIconNames[static_cast<std::size_t>(icon)];
}

std::optional<BuiltinIcon> builtin_icon_index(std::string_view name) {
  return find_text<BuiltinIcon>(kBuiltinIconNames, name);
}

std::optional<ImageIcon> parse_icon_file_name(std::string_view name) {
  // Splitting at the first dot makes a name with two dots fail, since "b.png" is not an accepted
  // extension.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  if (extension != "png" && extension != "svg") return std::nullopt;
  // Sixteen lower-case hex digits leave no room for a path separator, so an accepted name stays a
  // plain file name.
  if (stem.size() != 16 || !std::all_of(stem.begin(), stem.end(), is_lower_hex)) return std::nullopt;
  return ImageIcon{std::string(name), extension == "svg"};
}

std::string icon_file_name(std::uint64_t value, bool svg) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(16, '0');
  // Digits are filled in from the right, four bits at a time, and the leading zeros stay: 0x2f
  // gives "000000000000002f".
  for (std::size_t i = 16; i-- > 0; value >>= 4) name[i] = kDigits[value & 0xF];
  name += svg ? ".svg" : ".png";
  return name;
}

std::string icon_content_file_name(std::string_view content, bool svg) {
  SipHasher13 hasher;
  // The size goes into the hash ahead of the content. Equal bytes give an equal stem, so storing
  // the same image again leads to the same name.
  hasher.write_u64(content.size());
  hasher.write(content);
  return icon_file_name(hasher.finish(), svg);
}

bool is_svg_image(std::string_view content) {
  if (!is_valid_utf8(content)) return false;
  std::size_t at = 0;
  while (at < content.size()) {
    const DecodedChar c = decode_utf8(content, at);
    // U+FEFF is not white space for is_white_space, so byte order marks need a loop of their own
    // before the white space is skipped.
    if (c.value != 0xFEFF) break;
    at += c.length;
  }
  while (at < content.size()) {
    const DecodedChar c = decode_utf8(content, at);
    if (!is_white_space(c.value)) break;
    at += c.length;
  }
  const std::string_view rest = content.substr(at);
  if (rest.empty() || rest.front() != '<') return false;
  constexpr std::string_view kTag = "<svg";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The tag may stand anywhere after the first "<", which lets an XML declaration, a doctype or a
  // comment come before it. Letters are compared without regard to ASCII case.
  return std::search(rest.begin(), rest.end(), kTag.begin(), kTag.end(),
                     [&](char a, char b) { return lower(a) == b; }) != rest.end();
}

IconSize fitted_icon_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kIconSide && height <= kIconSide) return {width, height};
  // The smaller factor makes the longer side fit kIconSide and keeps the proportions. An image
  // twice as wide as kIconSide and exactly as high is halved on both sides.
  const double factor = std::min(double(kIconSide) / width, double(kIconSide) / height);
  const auto side = [factor](std::uint32_t old) {
    // A very narrow image could round to a side of 0, so each side keeps at least one pixel.
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(old * factor)));
  };
  return {side(width), side(height)};
}

ErrorKind icon_error_kind(const IconError& error) {
  switch (error.kind) {
    case IconError::unsupported: return ErrorKind::unsupportedImage;
    case IconError::tooLarge: return ErrorKind::imageTooLarge;
    case IconError::missing: return ErrorKind::notFound;
    case IconError::io: break;
  }
  // Only an input or output error reaches this point, and it is the one kind that passes its text
  // on.
  return ErrorKind(ErrorKind::storage, error.text);
}

std::string folder_name(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  const std::size_t last = rest.find_last_of("/\\");
  const std::string_view name = last == std::string_view::npos ? rest : rest.substr(last + 1);
  // "/home/me/repo/" gives "repo". A path made of separators alone, such as "/", leaves no name
  // and is returned whole.
  return std::string(name.empty() ? path : name);
}

std::expected<std::optional<std::string>, ErrorKind> normalize_display_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Blank text is a valid answer meaning no display name, not an error.
  if (trimmed.empty()) return std::nullopt;
  std::size_t characters = 0;
  // The limit counts code points, not bytes, so 80 accented letters still fit. A broken byte
  // counts as one character.
  for (std::size_t i = 0; i < trimmed.size(); i += decode_utf8(trimmed, i).length) ++characters;
  if (characters > 80 || has_control_character(trimmed)) {
    return std::unexpected(ErrorKind::invalidDisplayName);
  }
  return std::string(trimmed);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (is_white_space(c.value)) {
      // The pieces are views into `text`, so the caller must keep that text alive while using
      // them.
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.length;
  }
  // A piece that runs to the end of the text meets no white space to close it.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string> parse_lfs_patterns(std::string_view attributes) {
  std::vector<std::string> patterns;
  while (!attributes.empty()) {
    const std::size_t end = attributes.find('\n');
    std::string_view line = attributes.substr(0, end);
    attributes = end == std::string_view::npos ? std::string_view{} : attributes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> pieces = split_white_space(line);
    // The first piece is the pattern, so the search starts after it. The trimmed line is not empty
    // and so has at least one piece, which keeps begin() + 1 within range.
    if (std::find(pieces.begin() + 1, pieces.end(), "filter=lfs") == pieces.end()) continue;

    constexpr std::string_view kSpaceClass = "[[:space:]]";
    std::string pattern;
    for (std::string_view rest = pieces.front(); !rest.empty();) {
      const std::size_t at = rest.find(kSpaceClass);
      // Attribute patterns cannot hold a plain space, so the class stands for one:
      // "my[[:space:]]file.bin" becomes "my file.bin". Without another class the whole rest is
      // appended and the loop ends.
      pattern += rest.substr(0, at);
      if (at == std::string_view::npos) break;
      pattern += ' ';
      rest.remove_prefix(at + kSpaceClass.size());
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

bool is_listed(const Workspace& workspace, std::string_view path) {
  return std::find(workspace.repositories.begin(), workspace.repositories.end(), path) !=
         workspace.repositories.end();
}

void keep_known_tabs(Workspace& workspace, const std::vector<std::string>& tabs) {
  std::vector<std::string> kept;
  for (const std::string& tab : tabs) {
    // The given order is kept and the first of several equal tabs wins: with a and b listed, the
    // tabs b, a, b, x become b, a.
    if (is_listed(workspace, tab) && std::find(kept.begin(), kept.end(), tab) == kept.end()) {
      kept.push_back(tab);
    }
  }
  workspace.open_tabs = std::move(kept);
}

void add_repository_entry(Workspace& workspace, std::string_view path) {
  // Adding a listed path again changes nothing, so its place in the order stays.
  if (!is_listed(workspace, path)) workspace.repositories.emplace_back(path);
}

std::optional<RepositoryAppearance> remove_appearance(Workspace& workspace, std::string_view path) {
  const auto found = workspace.appearances.find(std::string(path));
  if (found == workspace.appearances.end()) return std::nullopt;
  // The value is moved out before the erase, which destroys the map's own element.
  RepositoryAppearance removed = std::move(found->second);
  workspace.appearances.erase(found);
  return removed;
}

bool set_appearance(Workspace& workspace, std::string_view path, RepositoryAppearance appearance) {
  if (!is_listed(workspace, path)) return false;
  // An empty appearance deletes the entry instead of storing a blank one. The result is still
  // true, because false means the repository is not listed.
  if (appearance.empty()) {
    remove_appearance(workspace, path);
  } else {
    workspace.appearances.insert_or_assign(std::string(path), std::move(appearance));
  }
  return true;
}

std::vector<ImageIcon> referenced_icon_files(const Workspace& workspace) {
  std::vector<ImageIcon> files;
  for (const auto& [path, appearance] : workspace.appearances) {
    if (appearance.icon) {
      // Built-in icons have no file and are passed over. An image shared by two repositories is
      // listed twice.
      if (const auto* image = std::get_if<ImageIcon>(&*appearance.icon)) files.push_back(*image);
    }
  }
  return files;
}

}  // namespace tarnbeck::domain
