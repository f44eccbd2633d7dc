/*
 * Finds, creates and describes local repositories by running git and parsing what it prints.
 * repository_summary feeds the output of up to three git commands to the parsers at the end and
 * turns a failed status or log into a state through with_failure. For a repository git will not
 * open, check_repository_opens returns git's error text, safe_directory_suggestion can extract the
 * advised value from such text, and add_safe_directory stores a value in the user's configuration.
 * The parsers run no git and keep no state between calls.
 */
#include "infrastructure/git_repository.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>

#include "domain/error_kind.h"
#include "domain/text.h"
#include "domain/workspace.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/workspace_store.h"

namespace tarnbeck::infra {
namespace {

using domain::for_each_line;

// Links are followed; a path whose attributes cannot be read is no folder.
bool is_existing_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// Keeps what the summary already holds: when the log fails after a good status, the branch and the
// counts stay. The missing and unsafe states get no message here.
RepositorySummary with_failure(RepositorySummary summary, const GitFailure& failure) {
  switch (failure.kind()) {
    case GitFailure::gitMissing:
      summary.state = RepositorySummary::unreadable;
      summary.message = "Git est introuvable";
      break;
    case GitFailure::notRepository: summary.state = RepositorySummary::missing; break;
    case GitFailure::unsafeRepository: summary.state = RepositorySummary::unsafe; break;
    default:
      summary.state = RepositorySummary::unreadable;
      summary.message = domain::error_message(error_from_git_failure(failure));
      break;
  }
  return summary;
}

}  // namespace

std::expected<std::string, GitFailure> normalize_toplevel(std::string_view text) {
  const std::string_view trimmed = domain::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(GitFailure(GitFailure::failed, "le chemin du dépôt est vide"));
  return std::string(trimmed);
}

// An empty optional means the folder does not exist or lies in no repository; other trouble, such
// as a repository git considers unsafe, is an error.
std::expected<std::optional<std::string>, GitFailure> discover_toplevel(const std::string& folder) {
  if (!is_existing_folder(folder)) return std::nullopt;
  auto output = run_git(folder, {"rev-parse", "--show-toplevel"});
  if (!output) {
    if (output.error() == GitFailure::notRepository) return std::nullopt;
    return std::unexpected(std::move(output.error()));
  }
  return normalize_toplevel(*output);
}

std::expected<std::string, GitFailure> init_repository(const std::string& folder) {
  if (auto initialised = run_git(folder, {"init"}); !initialised) {
    return std::unexpected(std::move(initialised.error()));
  }
  // Git is asked for the path instead of using `folder`, since it may write the same place
  // differently, for instance with links resolved.
  auto toplevel = discover_toplevel(folder);
  if (!toplevel) {
    // Git made the repository but will not open it: the folder is its top level.
    if (toplevel.error() == GitFailure::unsafeRepository) {
      // This path comes from the caller's bytes and not from git's output, so its encoding is
      // checked before it is returned as text.
      if (!domain::is_valid_utf8(folder)) {
        return std::unexpected(GitFailure(GitFailure::failed, "chemin non pris en charge"));
      }
      return normalize_toplevel(folder);
    }
    return std::unexpected(std::move(toplevel.error()));
  }
  // Init succeeded, yet no repository is found, for instance because the folder has vanished in
  // between.
  if (!*toplevel) return std::unexpected(GitFailure(GitFailure::notRepository));
  return std::move(**toplevel);
}

std::expected<bool, std::string> is_folder_empty(const std::string& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // Tested before the comparison: an iterator that failed to open equals the end iterator, so an
  // unreadable folder would pass for an empty one.
  if (error) return std::unexpected(os_error_text(error.value()));
  return entries == std::filesystem::directory_iterator{};
}

RepositorySummary repository_summary(const std::string& path) {
  RepositorySummary summary;
  summary.path = path;
  if (!is_existing_folder(path)) return summary;

  auto status = run_git_submodule_fallback(path, {"status", "--porcelain=v2", "--branch"});
  if (!status) return with_failure(std::move(summary), status.error());
  const StatusCounts counts = parse_status_counts(*status);
  summary.branch = counts.branch;
  summary.ahead = counts.ahead;
  summary.behind = counts.behind;
  summary.changed_files = counts.changed_files;

  // Without a commit git log fails, and a freshly created repository would be shown as unreadable.
  if (counts.has_commit) {
    // A NUL separates time and subject because a subject cannot contain one.
    auto log = run_git(path, {"log", "-1", "--format=%ct%x00%s"});
    if (!log) return with_failure(std::move(summary), log.error());
    summary.last_commit = parse_last_commit(*log);
  }
  // Git also fails when no key matches, so a failure here just leaves the list of remotes empty.
  if (auto remotes = run_git(path, {"config", "--get-regexp", "^remote\\..*\\.url$"})) {
    summary.remotes = parse_remote_urls(*remotes);
  }
  summary.state = RepositorySummary::available;
  return summary;
}

// An empty optional means git opens the folder. An OpenRefusal means git ran and refused; the
// error branch is for a git that could not be started or read. The output is collected here
// directly so that the raw error text can be returned beside its classification.
std::expected<std::optional<OpenRefusal>, GitFailure> check_repository_opens(const std::string& folder) {
  ProcessSpec command = git_command(folder);
  command.args.insert(command.args.end(), {"rev-parse", "--show-toplevel"});
  auto child = start_git(command, StdinMode::null);
  if (!child) return std::unexpected(std::move(child.error()));
  auto collected = collect(*child);
  if (!collected) return std::unexpected(GitFailure(GitFailure::failed, std::move(collected.error())));
  if (collected->status.success()) return std::nullopt;
  std::string error_text = git_text(collected->error_output);
  GitFailure failure = classify_git_error(error_text);
  return OpenRefusal{std::move(failure), std::move(error_text)};
}

// Takes the value from the first line that contains the advice and undoes git's shell quoting,
// because add_safe_directory passes it on as an argument with no shell to strip the quotes.
std::optional<std::string> safe_directory_suggestion(std::string_view error_text) {
  constexpr std::string_view kAdvice = "git config --global --add safe.directory ";
  std::optional<std::string_view> found;
  for_each_line(error_text, [&](std::string_view line) {
    if (found) return;
    if (const std::size_t at = line.find(kAdvice); at != std::string_view::npos) {
      found = domain::trim_white_space(line.substr(at + kAdvice.size()));
    }
  });
  if (!found || found->empty()) return std::nullopt;
  std::string value(*found);
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    const std::string_view quoted = std::string_view(value).substr(1, value.size() - 2);
    std::string unquoted;
    for (std::size_t i = 0; i < quoted.size();) {
      // Inside single quotes git writes a quote as '\'' and an exclamation mark as '\!', four
      // characters each. So 'it'\''s' loses its outer quotes and becomes it's.
      if (quoted.substr(i).starts_with("'\\''")) {
        unquoted += '\'';
        i += 4;
      } else if (quoted.substr(i).starts_with("'\\!'")) {
        unquoted += '!';
        i += 4;
      } else {
        unquoted += quoted[i++];
      }
    }
    value = std::move(unquoted);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

// Needs no folder, as the setting is global. --add keeps the existing values, and storing the same
// value twice leaves two entries.
std::expected<void, GitFailure> add_safe_directory(const std::string& value) {
  ProcessSpec command = git_command(std::nullopt);
  command.args.insert(command.args.end(), {"config", "--global", "--add", "safe.directory", value});
  auto child = Child::spawn(command, StdinMode::null);
  if (!child) return std::unexpected(GitFailure(GitFailure::failed, std::move(child.error().message)));
  auto collected = collect(*child);
  if (!collected) return std::unexpected(GitFailure(GitFailure::failed, std::move(collected.error())));
  if (!collected->status.success()) {
    return std::unexpected(GitFailure(
        GitFailure::failed, std::string(domain::trim_white_space(git_text(collected->error_output)))));
  }
  return {};
}

// Reads "status --porcelain=v2 --branch". From "# branch.ab +2 -1" it takes 2 ahead and 1 behind;
// git leaves that line out when there is no upstream, and the counts keep their defaults.
StatusCounts parse_status_counts(std::string_view porcelain) {
  StatusCounts counts;
  for_each_line(porcelain, [&](std::string_view line) {
    if (line.empty()) return;
    if (line.starts_with("# branch.oid ")) {
      counts.has_commit = line.substr(13) != "(initial)";
    } else if (line.starts_with("# branch.head ")) {
      const std::string_view head = line.substr(14);
      if (head == "(detached)") {
        counts.branch.reset();
      } else {
        counts.branch = std::string(head);
      }
    } else if (line.starts_with("# branch.ab ")) {
      const auto pieces = domain::split_white_space(line.substr(12));
      counts.ahead = pieces.size() > 0 ? parse_signed_count(pieces[0]) : 0;
      counts.behind = pieces.size() > 1 ? parse_signed_count(pieces[1]) : 0;
    } else if (!line.starts_with("# ")) {
      ++counts.changed_files;
    }
  });
  return counts;
}

// "1000\0Fix typo\n" gives the subject "Fix typo" and 1000 seconds. Only the end is trimmed,
// character by character, so white space of several bytes goes too.
std::optional<LastCommit> parse_last_commit(std::string_view output) {
  std::size_t kept = 0;  // up to the end of the last character that is not white space
  for (std::size_t i = 0; i < output.size();) {
    const domain::DecodedChar c = domain::decode_utf8(output, i);
    i += c.length;
    if (!domain::is_white_space(c.value)) kept = i;
  }
  output = output.substr(0, kept);
  const std::size_t nul = output.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;

  std::string_view time = output.substr(0, nul);
  // from_chars takes no leading "+", so it is removed by hand; "+-5" would then read as -5 and is
  // rejected. A plain "-5" stays valid, as a time before 1970.
  if (time.starts_with('+')) {
    time.remove_prefix(1);
    if (time.starts_with('-')) return std::nullopt;
  }
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), seconds);
  if (time.empty() || error != std::errc{} || end != time.data() + time.size()) return std::nullopt;
  return LastCommit{std::string(output.substr(nul + 1)), seconds};
}

// Drops the sign, so "-3" gives 3. Text that is not all digits after it, or a number too large for
// 32 bits, gives 0.
std::uint32_t parse_signed_count(std::string_view text) {
  while (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  return count;
}

// A remote with several addresses yields one entry for each, in the order listed.
std::vector<RemoteAddress> parse_remote_urls(std::string_view listing) {
  std::vector<RemoteAddress> remotes;
  for_each_line(listing, [&](std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view key = line.substr(0, space);
    // 11 is the length of "remote." plus ".url". Without this test "remote.url", 10 characters
    // long, would match both ends through its one dot, and the subtraction below would wrap round.
    if (key.size() < 11 || !key.starts_with("remote.") || !key.ends_with(".url")) return;
    // "remote.my.fork.url" has 18 characters, so 7 are taken from position 7: "my.fork". Dots
    // inside a name survive.
    remotes.push_back({std::string(key.substr(7, key.size() - 11)),
                       std::string(domain::trim_white_space(line.substr(space + 1)))});
  });
  return remotes;
}

}  // namespace tarnbeck::infra
