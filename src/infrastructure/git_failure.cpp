/*
 * Sorts git's error text into GitFailure kinds and translates those kinds into domain errors.
 * Classification looks for known English phrases: classify_operation_error tries its own table,
 * then the signs of an unreachable remote, and leaves the rest to classify_git_error. A kind then
 * serves as an index into kKinds, which holds its name and its domain code. Whatever matches no
 * phrase ends as failed, with git's text kept for display.
 */
#include "infrastructure/git_failure.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "domain/remote.h"
#include "domain/text.h"

namespace tarnbeck::infra {
namespace {

using Code = domain::ErrorKind::Code;

// What one failure kind is called and which domain error it becomes, kept in one row so that both
// change together.
struct KindInfo {
  std::string_view name;
  Code error;
};

// Declaration order of GitFailure::Kind.
constexpr std::array<KindInfo, kGitFailureKindCount> kKinds{{
    {"gitMissing", Code::gitNotInstalled},
    {"notRepository", Code::notRepository},
    {"unsafeRepository", Code::unsafeRepository},
    {"missingIdentity", Code::missingIdentity},
    {"localChanges", Code::localChangesConflict},
    {"branchNotMerged", Code::branchNotMerged},
    {"nameInUse", Code::alreadyExists},
    {"refConflict", Code::mergeConflict},
    {"nothingToStash", Code::nothingToStash},
    {"credentialsRequired", Code::authRequired},
    {"sshKeyRefused", Code::sshAuthFailed},
    {"unknownSshHost", Code::unknownHost},
    {"remoteUnreachable", Code::remoteUnreachable},
    {"pushRejected", Code::pushRejected},
    {"noUpstream", Code::noUpstream},
    {"diverged", Code::divergentBranches},
    {"operationConflict", Code::operationConflict},
    {"destinationNotEmpty", Code::directoryNotEmpty},
    {"cancelled", Code::cancelled},
    {"worktreeDirty", Code::worktreeDirty},
    {"failed", Code::git},
}};

// Matches are case-sensitive and may lie anywhere in the text, so a needle must be specific enough
// not to turn up in a path or branch name.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

GitFailure failed_with_trimmed(std::string_view text) {
  return {GitFailure::failed, std::string(domain::trim_white_space(text))};
}

}  // namespace

GitFailure::GitFailure(Kind kind, std::string text) : kind_(kind) {
  // Only these three kinds keep a text; for the others it is dropped and text() stays empty. Code
  // that looks for words in text() must therefore check the kind first.
  if (kind == remoteUnreachable || kind == failed || kind == credentialsRequired) text_ = std::move(text);
}

std::string_view git_failure_name(GitFailure::Kind kind) {
  // The index is unchecked and relies on the row order. A kind inserted in the enum without its
  // row at the same place would shift the names and errors of those after it.
  return kKinds[static_cast<std::size_t>(kind)].name;
}

bool mentions_broken_submodule(std::string_view error_text) {
  return contains_any(error_text, {".git/modules/", "failed in submodule",
                                   "gitfile does not point to a valid repository"});
}

GitFailure classify_git_error(std::string_view error_text) {
  // Broken submodules also print "not a git repository"; that must not read as the repository
  // itself being gone.
  if (mentions_broken_submodule(error_text)) return failed_with_trimmed(error_text);
  if (contains_any(error_text,
                   {"not a git repository", "must be run in a work tree", "cannot change to"})) {
    return GitFailure::notRepository;
  }
  if (contains_any(error_text, {"dubious ownership"})) return GitFailure::unsafeRepository;
  return failed_with_trimmed(error_text);
}

GitFailure classify_operation_error(std::string_view error_text) {
  struct Row {
    // An initializer_list does not own its strings. It works here because the lists are written in
    // place in a static table, whose backing arrays live as long as the table; filling a row from
    // a local list would leave it dangling.
    std::initializer_list<std::string_view> needles;
    GitFailure::Kind kind;
  };
  // First match wins: an SSH refusal also says the remote could not be read, a push refusal
  // comes with hints about pulling, and so on.
  static const Row kRows[] = {
      {{"Host key verification failed"}, GitFailure::unknownSshHost},
      {{"Permission denied (", "Permission denied, please try again"}, GitFailure::sshKeyRefused},
      {{"could not read Username", "could not read Password", "Authentication failed",
        "terminal prompts disabled", "HTTP Basic: Access denied", "Invalid username or password"},
       GitFailure::credentialsRequired},
      {{"[rejected]"}, GitFailure::pushRejected},
      {{"has no upstream branch", "There is no tracking information"}, GitFailure::noUpstream},
      {{"Need to specify how to reconcile divergent", "Not possible to fast-forward"},
       GitFailure::diverged},
      {{"would be overwritten by", "cannot pull with rebase", "cannot rebase: You have unstaged",
        "cannot rebase: Your index contains uncommitted changes",
        "Please commit your changes or stash them"},
       GitFailure::localChanges},
      {{"CONFLICT", "Automatic merge failed", "is now empty", "could not apply", "could not revert",
        "unmerged files", "Committing is not possible", "resolve your current index first",
        "You must edit all merge conflicts", "You have not concluded your"},
       GitFailure::operationConflict},
      {{"already exists and is not an empty directory"}, GitFailure::destinationNotEmpty},
      {{"Please tell me who you are", "Committer identity unknown", "empty ident name"},
       GitFailure::missingIdentity},
  };
  for (const Row& row : kRows) {
    // Only the kind is returned, so git's own text is lost for every row of the table,
    // credentialsRequired included.
    if (contains_any(error_text, row.needles)) return row.kind;
  }
  // Kept out of the table because this failure carries a text. It comes after the table because
  // these phrases are general and often accompany a more precise one.
  if (contains_any(error_text, {"Could not resolve host", "Could not read from remote repository",
                                "unable to access", "Connection refused", "Connection timed out",
                                "does not appear to be a git repository", "does not exist"})) {
    return {GitFailure::remoteUnreachable,
            domain::redact_url_credentials(collect_fatal_lines(error_text))};
  }
  // Redaction comes before classification because a failed result keeps the text it is given, and
  // that text is later shown.
  GitFailure failure = classify_git_error(domain::redact_url_credentials(error_text));
  // An empty text would leave the user without an explanation. It would also look like the silent
  // failure that failure_means_no takes for a missing HEAD.
  if (failure == GitFailure::failed && failure.text().empty()) {
    return {GitFailure::failed, "Git s'est arrêté sans donner de raison"};
  }
  return failure;
}

// Reduces git's output to the lines that state the error, joined by line feeds: "hint: x\nfatal:
// a\r\nerror: b\n" gives "fatal: a\nerror: b". When no line has either prefix the whole text is
// kept, trimmed, so the reason is not lost.
std::string collect_fatal_lines(std::string_view text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("fatal:") || line.starts_with("error:")) {
      if (!kept.empty()) kept.push_back('\n');
      kept.append(line);
    }
    start = end + 1;
  }
  if (!kept.empty()) return kept;
  return std::string(domain::trim_white_space(text));
}

domain::ErrorKind error_from_git_failure(const GitFailure& failure) {
  Code code = kKinds[static_cast<std::size_t>(failure.kind())].error;
  // The text goes along for these two kinds only; credentialsRequired is passed on as a bare code
  // even when it holds one.
  if (failure == GitFailure::remoteUnreachable || failure == GitFailure::failed) {
    return {code, failure.text()};
  }
  return code;
}

// Tells a git run that answered "no" by failing from one that really went wrong. For every run
// except headExists, any failure counts as a no.
bool failure_means_no(AnsweringRun run, const GitFailure& failure) {
  if (run == AnsweringRun::headExists) {
    // --quiet makes a missing HEAD fail silently; anything git says is a real problem.
    return failure == GitFailure::failed && failure.text().empty();
  }
  return true;
}

}  // namespace tarnbeck::infra
