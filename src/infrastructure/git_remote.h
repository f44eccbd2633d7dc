#pragma once
// Git runs that reach a remote, and the local side of a repository's remotes.
//
// A network run is git with the "ext" and "fd" transports switched off, progress lines turned
// into (stage, percent) reports while it runs, a cancel flag looked at every 50 ms (a cancel
// kills git's whole process group), and, when the user typed credentials, an inline credential
// helper that hands them to git for this one run. The credentials travel in the environment of
// that one git process only: never on its command line, never in a file, never in our own
// environment. The helper answers git only for the origins (protocol and host) of the
// operation's own remote addresses, so a redirect, a submodule or an LFS endpoint on another
// host gets nothing.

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

struct NetworkRunOptions {
  CancelFlag cancel;  // none: the run cannot be cancelled
  ProgressCallback progress;
  std::optional<GitCredentials> credentials;
  // The addresses the operation was asked to reach; only their origins get the credentials.
  std::vector<std::string> credential_addresses;
};

// Runs git in `folder` with `args` until it ends, is cancelled or fails. Only lines that are not
// progress reports are kept, and only for classifying a failure. Credentials holding CR, LF or
// NUL are refused as credentialsRequired before git starts.
[[nodiscard]] std::expected<void, GitFailure> run_git_network(std::string_view folder,
                                                              const GitArgs& args,
                                                              const NetworkRunOptions& options);

// Hands the credentials to the user's own credential helpers ("credential approve"), for `url`.
[[nodiscard]] std::expected<void, GitFailure> git_credential_approve(std::string_view folder,
                                                                     std::string_view url,
                                                                     const GitCredentials& credentials);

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

// The remote a push or pull without a remote name goes to, as git chooses it: for a push the
// current branch's pushRemote, then remote.pushDefault; then the current branch's remote;
// then "origin".
[[nodiscard]] std::string git_default_remote(std::string_view folder, RemoteDirection direction);

}  // namespace tarnbeck::infra
