#pragma once
// Git runs that reach a remote, and the local side of a repository's remotes.
//
// A network run is git with the "ext" and "fd" transports switched off, progress lines turned
// into (stage, percent) reports while it runs, a cancel flag looked at every 50 ms (a cancel
// kills git's whole process group), and an inline credential helper of its own after the user's.
// That helper tells the run which server asked for credentials (a line on git's error output,
// marked with a random word of the run), so a refusal can name the server; and, when the user
// typed credentials, it answers a request only from the origin (protocol, host and port) each
// pair was typed for. The pairs travel in the environment of that one git process only: never on
// its command line, never in a file, never in our own environment. The user's own helpers are
// left out for an origin that has a typed pair, so a stale stored pair cannot shadow it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/remote.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// In the order git goes through them.
enum class TransferStage : std::uint8_t { counting, compressing, receiving, resolving, writing, updating };

// The stage as the interface receives it: "counting", "compressing", ...
std::string_view transfer_stage_name(TransferStage stage);

struct TransferProgress {
  TransferStage stage;
  std::uint8_t percent;  // 0 to 100
  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// One line of git's output read as a progress report: one of the six labels, optionally after
// "remote:", then ":" and a percentage of at most 100 directly followed by "%".
[[nodiscard]] std::optional<TransferProgress> parse_git_progress(std::string_view line);

// Cuts one output stream into lines. "\n" and "\r" both end a line, so git's progress updates
// (separated by "\r") come out one by one; empty lines are never produced. Lines are text with
// invalid UTF-8 replaced.
class OutputLines {
 public:
  void feed(std::string_view bytes, std::vector<std::string>& lines);
  // The end of the stream: what is left becomes the last line.
  void finish(std::vector<std::string>& lines);

 private:
  std::string pending_;
};

struct GitCredentials {
  std::string username;
  std::string password;
};

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
using ProgressCallback = std::function<void(TransferStage, std::uint8_t)>;

// A typed pair and the one origin it may be handed to.
struct BoundCredentials {
  domain::CredentialOrigin origin;
  GitCredentials credentials;
};

// The origin as the credential helper compares it, and as the interface names the server:
// "protocol://host[:port]".
[[nodiscard]] std::string origin_text(const domain::CredentialOrigin& origin);

struct NetworkRunOptions {
  CancelFlag cancel;  // none: the run cannot be cancelled
  ProgressCallback progress;
  std::vector<BoundCredentials> credentials;
};

// Runs git in `folder` with `args` until it ends, is cancelled or fails. Only lines that are not
// progress reports are kept, and only for classifying a failure. A credentialsRequired failure
// carries the origin text of the last server that asked (empty when none did). Credentials
// holding CR, LF or NUL are refused as credentialsRequired, naming their origin, before git starts.
[[nodiscard]] std::expected<void, GitFailure> run_git_network(std::string_view folder,
                                                              const GitArgs& args,
                                                              const NetworkRunOptions& options);

// Hands the credentials to the user's own credential helpers ("credential approve"), for `url`.
// With no helper configured, git keeps nothing and still succeeds.
[[nodiscard]] std::expected<void, GitFailure> git_credential_approve(std::string_view folder,
                                                                     std::string_view url,
                                                                     const GitCredentials& credentials);

// Whether git has a credential helper for `url` in the repository's context (or the user's and
// system's for a folder outside any repository): the helper setting that best matches the address
// is set and not empty.
[[nodiscard]] bool git_has_credential_helper(std::string_view folder, std::string_view url);

// The address of a remote ("remote get-url"), or without a name the one git uses by default
// ("ls-remote --get-url"); trimmed.
[[nodiscard]] std::expected<std::string, GitFailure> git_remote_url(
    std::string_view folder, const std::optional<std::string>& name);

// nameInUse when a remote of that name exists.
[[nodiscard]] std::expected<void, GitFailure> git_add_remote(std::string_view folder,
                                                             std::string_view name,
                                                             std::string_view address);
[[nodiscard]] std::expected<void, GitFailure> git_remove_remote(std::string_view folder,
                                                                std::string_view name);
[[nodiscard]] std::expected<void, GitFailure> git_set_remote_url(std::string_view folder,
                                                                 std::string_view name,
                                                                 std::string_view address);

enum class RemoteDirection { fetch, push };

// Every address of a remote in git's order, its push addresses for `push` (which are its fetch
// addresses when it has no push address of its own).
[[nodiscard]] std::expected<std::vector<std::string>, GitFailure> git_remote_addresses(
    std::string_view folder, std::string_view name, RemoteDirection direction);

// The names of the configured remotes.
[[nodiscard]] std::expected<std::vector<std::string>, GitFailure> git_remote_names(
    std::string_view folder);

// The remotes "fetch --all" would fetch, in git's order: all but those with skipFetchAll set.
[[nodiscard]] std::expected<std::vector<std::string>, GitFailure> git_fetch_all_remotes(
    std::string_view folder);

// The remote a push or pull without a remote name goes to, as git chooses it: for a push the
// current branch's pushRemote, then remote.pushDefault; then the current branch's remote;
// then "origin".
[[nodiscard]] std::string git_default_remote(std::string_view folder, RemoteDirection direction);

}  // namespace tarnbeck::infra
