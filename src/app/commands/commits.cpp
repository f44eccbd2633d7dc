/*
 * Runs the commands that create, describe, compare and blame commits and that read or write the
 * user's identity. Each command checks what it was given, calls one git-layer function, passes the
 * outcome through reported() to turn a GitFailure into an ErrorKind, and then returns it or shapes
 * it into JSON. The JSON is ordered, so keys come out in the order in which the builders set them.
 * The commands keep no state here: the repository path arrives with each call, and only the
 * identity commands read a member of their service, the configuration file.
 */
#include "app/commands/commits.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/working_tree.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/names.h"
#include "domain/text.h"
#include "infrastructure/git_commits.h"
#include "infrastructure/git_config.h"

// Each command checks its arguments in its own fixed order before any git run.
namespace tarnbeck::app::commands {

using application::CommitService;
using application::WorkingTreeService;
using domain::ErrorKind;
using nlohmann::ordered_json;

namespace {

// Counted in hexadecimal digits, so an id starting 0123456789 is shown as 0123456. Blame rows
// bring their own short id and do not use this.
constexpr std::size_t kShortIdLength = 7;
// Indexed by the numeric value of infra::BlameKind, so the order and number of texts must follow
// that enum. Reordering one side alone sends the wrong word, and a new kind without a text would
// read past the end.
constexpr std::string_view kBlameKindTexts[] = {"lines", "binary", "tooLarge"};

// A git-layer result as the command answers it.
template <class T>
[[nodiscard]] std::expected<T, ErrorKind> reported(std::expected<T, infra::GitFailure> result) {
  if (!result) return std::unexpected(infra::error_from_git_failure(result.error()));
  // A void result has no value to move out, so the other branch would not compile for it; if
  // constexpr drops that branch, and the empty braces mean success.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

ordered_json identity_dto(const std::string& name, const std::string& email) {
  ordered_json json = ordered_json::object();
  json["name"] = name;
  json["email"] = email;
  return json;
}

// An absent text becomes an explicit null and its key stays in the object, so a reader can tell it
// from an empty string.
ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Keeps zero and absent apart: a count of 0 is sent as 0, a missing count as null.
ordered_json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A FileChange may lack an old path or line counts. Those keys are still written, as null, so
// every file entry has the same six keys less none, in the same order.
ordered_json commit_file_dto(const infra::FileChange& file) {
  ordered_json json = ordered_json::object();
  json["path"] = file.path;
  json["oldPath"] = optional_text(file.old_path);
  json["status"] = infra::change_kind_text(file.kind);
  json["additions"] = optional_number(file.additions);
  json["deletions"] = optional_number(file.deletions);
  return json;
}

// An identity value with no white space anywhere, as an address must be.
bool holds_white_space(std::string_view text) {
  // Steps by whole decoded characters and not by bytes, so white space that takes several bytes in
  // UTF-8 is found too. For "a b" the second step meets the space and answers true; an empty text
  // answers false. The loop ends only because each decoded length is at least one.
  for (std::size_t i = 0; i < text.size();) {
    const domain::DecodedChar c = domain::decode_utf8(text, i);
    if (domain::is_white_space(c.value)) return true;
    i += c.length;
  }
  return false;
}

}  // namespace

ordered_json commit_details_dto(const infra::CommitDetails& details) {
  const std::string id = domain::object_id_hex(details.id);
  ordered_json parents = ordered_json::array();
  for (const domain::ObjectId& parent : details.parents) {
    // Only the short form of a parent is kept, so the interface cannot get a parent's full id from
    // this answer. A commit without parents gives an empty array, not null.
    parents.push_back(domain::object_id_hex(parent).substr(0, kShortIdLength));
  }
  ordered_json files = ordered_json::array();
  for (const infra::FileChange& file : details.files) files.push_back(commit_file_dto(file));
  ordered_json json = ordered_json::object();
  json["id"] = id;
  json["shortId"] = id.substr(0, kShortIdLength);
  json["parents"] = std::move(parents);
  json["author"] = identity_dto(details.author_name, details.author_email);
  json["authoredAt"] = details.author_time;
  json["committer"] = identity_dto(details.committer_name, details.committer_email);
  json["committedAt"] = details.committer_time;
  json["subject"] = details.subject;
  json["body"] = details.body;
  json["files"] = std::move(files);
  // Taken from the details and not counted from the array above, so the two need not be equal.
  json["totalFiles"] = details.total_files;
  return json;
}

// Takes the result by value because its lines are moved out on the way; the caller gives up its
// copy.
ordered_json blame_dto(infra::BlameResult blame) {
  ordered_json json = ordered_json::object();
  json["kind"] = kBlameKindTexts[static_cast<std::size_t>(blame.kind)];
  // For a binary or too large file the answer ends here with the kind alone. The lines key is then
  // absent, not an empty array, so a reader must test the kind first.
  if (blame.kind != infra::BlameKind::lines) return json;
  ordered_json lines = ordered_json::array();
  // The rows are a temporary owned by this loop, which is why their strings can be moved into the
  // JSON without harm to anyone else.
  for (infra::BlameRow& row : infra::to_blame_rows(std::move(blame.lines))) {
    ordered_json line = ordered_json::object();
    line["commit"] = optional_text(row.commit);
    line["shortId"] = optional_text(row.short_id);
    line["author"] = std::move(row.author);
    line["timestamp"] = row.timestamp;
    line["summary"] = std::move(row.summary);
    line["content"] = std::move(row.content);
    lines.push_back(std::move(line));
  }
  json["lines"] = std::move(lines);
  return json;
}

// The service is requested but left unnamed, since the work needs only the arguments.
void create_commit(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path"),
                     arg<std::string>("subject"), arg<std::string>("body"), arg<bool>("amend")),
                [](WorkingTreeService&, const std::string& path, const std::string& subject,
                   const std::string& body, bool amend) -> std::expected<void, ErrorKind> {
                  // Composed before the path is checked, so a call with both an empty message and
                  // a bad path answers emptyMessage.
                  const auto message = domain::compose_commit_message(subject, body);
                  if (!message) return std::unexpected(ErrorKind::emptyMessage);
                  if (auto checked = check_repository_path(path); !checked) return checked;
                  return reported(infra::git_commit(path, *message, amend));
                });
}

// The result has two layers: the outer one tells success from failure, the inner optional tells
// whether there is a message.
void last_commit_message(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("path")),
                [](WorkingTreeService&, const std::string& path)
                    -> std::expected<std::optional<std::string>, ErrorKind> {
                  if (auto checked = check_repository_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  return reported(infra::read_last_commit_message(path));
                });
}

// Works without an open repository, because the configuration file comes from the service.
void get_identity(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(service<WorkingTreeService>("workingTree")),
                [](WorkingTreeService& workingTree) -> std::expected<ordered_json, ErrorKind> {
                  auto identity = reported(infra::git_read_identity(workingTree.config_file));
                  if (!identity) return std::unexpected(std::move(identity.error()));
                  return identity_dto(identity->name, identity->email);
                });
}

void set_identity(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<WorkingTreeService>("workingTree"), arg<std::string>("name"),
                     arg<std::string>("email")),
                [](WorkingTreeService& workingTree, const std::string& name,
                   const std::string& email) -> std::expected<ordered_json, ErrorKind> {
                  // Trimming comes before the checks, so outer spaces are forgiven: " Ana Lee "
                  // becomes "Ana Lee". The trimmed values are the ones checked, written and
                  // returned.
                  const infra::Identity identity{std::string(domain::trim_white_space(name)),
                                                 std::string(domain::trim_white_space(email))};
                  // White space inside is refused for the address only: "Ana Lee" is not refused
                  // as a name for its space, but "ana lee@host" is refused as an address.
                  if (!domain::is_valid_identity_value(identity.name) ||
                      !domain::is_valid_identity_value(identity.email) ||
                      holds_white_space(identity.email)) {
                    return std::unexpected(ErrorKind::invalidIdentity);
                  }
                  if (auto written = reported(infra::git_write_identity(workingTree.config_file, identity));
                      !written) {
                    return std::unexpected(std::move(written.error()));
                  }
                  // Answers the trimmed values, so the interface can show what was written and not
                  // what was typed.
                  return identity_dto(identity.name, identity.email);
                });
}

void commit_details(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<CommitService>("commits"), arg<std::string>("path"),
                     arg<std::string>("commit")),
                [](CommitService&, const std::string& path,
                   const std::string& commit) -> std::expected<ordered_json, ErrorKind> {
                  if (auto checked = check_repository_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  // The text is parsed into an ObjectId before the read, so git never receives the
                  // caller's raw commit text. A parse error is passed on as it is.
                  const auto id = domain::parse_commit_id(commit);
                  if (!id) return std::unexpected(id.error());
                  auto details = reported(infra::read_commit_details(path, *id));
                  if (!details) return std::unexpected(std::move(details.error()));
                  return commit_details_dto(*details);
                });
}

void file_diff(std::unique_ptr<Invocation> call) {
  // The file names are not checked: they reach git only after "--" and as literal paths, and
  // the run only reads.
  spawn_command(std::move(call),
                with(service<CommitService>("commits"), arg<std::string>("path"),
                     arg<std::string>("commit"), arg<std::string>("file"),
                     arg<std::optional<std::string>>("oldFile"), arg<bool>("full")),
                [](CommitService&, const std::string& path, const std::string& commit,
                   const std::string& file, const std::optional<std::string>& old_file,
                   bool full) -> std::expected<ordered_json, ErrorKind> {
                  if (auto checked = check_repository_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  const auto id = domain::parse_commit_id(commit);
                  if (!id) return std::unexpected(id.error());
                  // A limit is passed in both cases, so even a full diff is bounded.
                  const std::size_t limit = full ? infra::kFullOutputLimit : infra::kDiffOutputLimit;
                  // The old name goes down as a view of the argument's string, which lives until
                  // this call returns. The view must not be kept beyond that.
                  auto diff = reported(infra::commit_file_diff(
                      path, *id, file,
                      old_file ? std::optional<std::string_view>(*old_file) : std::nullopt, limit));
                  if (!diff) return std::unexpected(std::move(diff.error()));
                  return file_diff_dto(*diff);
                });
}

// The order of checks differs from the two commands above: file name first, then commit, then
// repository. With several bad arguments, the first of these decides the error.
void file_blame(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<CommitService>("commits"), arg<std::string>("path"),
                     arg<std::optional<std::string>>("commit"), arg<std::string>("file")),
                [](CommitService&, const std::string& path, const std::optional<std::string>& commit,
                   const std::string& file) -> std::expected<ordered_json, ErrorKind> {
                  if (auto checked = domain::check_path_arg(file); !checked) {
                    return std::unexpected(checked.error());
                  }
                  // Stays empty when no commit is given, and read_blame receives that absence. A
                  // commit that is given but malformed is an error and does not fall back to it.
                  std::optional<domain::ObjectId> id;
                  if (commit) {
                    auto parsed = domain::parse_commit_id(*commit);
                    if (!parsed) return std::unexpected(parsed.error());
                    id = *parsed;
                  }
                  if (auto checked = check_repository_path(path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto blame = reported(infra::read_blame(path, id, file));
                  if (!blame) return std::unexpected(std::move(blame.error()));
                  return blame_dto(std::move(*blame));
                });
}

}  // namespace tarnbeck::app::commands
