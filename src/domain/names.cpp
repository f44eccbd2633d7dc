#include "domain/names.h"

#include "domain/text.h"

namespace tarnbeck::domain {

bool has_forbidden_ref_char(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const DecodedChar c = decode_utf8(name, i);
    i += c.length;
    if (is_control(c.value)) return true;
    switch (c.value) {
      case ' ': case '*': case ':': case '?': case '[': case '\\': case '^': case '~':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool ref_components_valid(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    const std::string_view component = name.substr(start, end - start);
    if (component.empty() || component.front() == '.' || component.ends_with(".lock")) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_valid_ref_name(std::string_view name) {
  if (name.empty() || name == "HEAD" || name == "@") return false;
  if (name.front() == '-' || name.front() == '/') return false;
  if (name.back() == '.' || name.back() == '/') return false;
  for (std::string_view sequence : {"..", "@{", "//"}) {
    if (name.find(sequence) != std::string_view::npos) return false;
  }
  return !has_forbidden_ref_char(name) && ref_components_valid(name);
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_dot_git(std::string_view component) {
  if (component.size() != 4 || component[0] != '.') return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(component[1]) == 'g' && lower(component[2]) == 'i' && lower(component[3]) == 't';
}

}  // namespace

bool is_valid_relative_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view component = path.substr(start, end - start);
    if (component == ".." || is_dot_git(component)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::optional<std::string> compose_commit_message(std::string_view subject, std::string_view body) {
  const std::string_view trimmed_subject = trim_white_space(subject);
  if (trimmed_subject.empty()) return std::nullopt;
  const std::string_view trimmed_body = trim_white_space(body);
  std::string message(trimmed_subject);
  if (!trimmed_body.empty()) {
    message += "\n\n";
    message += trimmed_body;
  }
  message += '\n';
  return message;
}

bool is_valid_identity_value(std::string_view value) {
  if (value.empty() || value.front() == '-') return false;
  if (value.find_first_of("<>") != std::string_view::npos) return false;
  return !has_control_character(value);
}

}  // namespace tarnbeck::domain
