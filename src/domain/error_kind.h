#pragma once
// The closed set of failure kinds that every command can end with. Each kind has a fixed
// camelCase code (what travels to the interface) and a French display text. Five kinds carry a
// text of their own, filled in by whoever produces the failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

namespace tarnbeck::domain {

// What the interface needs to ask for credentials: the server that asked, named as git names it
// to a credential helper ("protocol://host[:port]"), and what becomes of a pair given for it.
struct CredentialRequest {
  enum class Saving : std::uint8_t {
    available,  // a credential helper of git keeps the pair when asked to
    noHelper,   // git has no credential helper for that server: nothing would keep the pair
    never,      // the command never stores credentials
  };
  std::string host;
  Saving saving = Saving::never;
  friend bool operator==(const CredentialRequest&, const CredentialRequest&) = default;
};

class ErrorKind {
 public:
  enum class Code : std::uint8_t {
    gitNotInstalled,
    notRepository,
    alreadyRepository,
    directoryNotEmpty,
    unsafeRepository,
    invalidPath,
    unknownBranch,
    invalidCommit,
    missingIdentity,
    invalidIdentity,
    emptyMessage,
    emptySelection,
    staleDiff,
    invalidName,
    localChangesConflict,
    branchNotMerged,
    alreadyExists,
    mergeConflict,
    nothingToStash,
    staleStash,
    invalidRemoteUrl,
    authRequired,
    sshAuthFailed,
    unknownHost,
    remoteUnreachable,
    pushRejected,
    noUpstream,
    divergentBranches,
    operationConflict,
    cancelled,
    staleHistory,
    invalidRebasePlan,
    rebaseOverMerge,
    worktreeDirty,
    invalidPattern,
    invalidSite,
    invalidAccount,
    invalidReference,
    notConnected,
    unauthorized,
    oauthUnavailable,
    authorizationDenied,
    authorizationExpired,
    callbackUnavailable,
    noJiraSite,
    forbidden,
    notFound,
    serviceUnreachable,
    rateLimited,
    invalidDisplayName,
    unsupportedImage,
    imageTooLarge,
    service,
    git,
    storage,
  };
  using enum Code;

  // Plain kinds convert implicitly, so `return std::unexpected(ErrorKind::staleDiff);` reads
  // naturally. A carried kind built this way has an empty text.
  ErrorKind(Code code) : code_(code) {}  // NOLINT(google-explicit-constructor)
  // For remoteUnreachable, serviceUnreachable, service, git and storage; the text is ignored
  // for the plain kinds, whose text is fixed.
  ErrorKind(Code code, std::string text);
  // authRequired, naming the server that asked.
  explicit ErrorKind(CredentialRequest request);

  Code code() const { return code_; }
  // The carried text; empty for the plain kinds.
  const std::string& text() const { return text_; }
  // Set on an authRequired that knows which server asked.
  const std::optional<CredentialRequest>& credential_request() const { return request_; }

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
  friend bool operator==(const ErrorKind& kind, Code code) { return kind.code_ == code; }

 private:
  Code code_;
  std::string text_;
  std::optional<CredentialRequest> request_;
};

inline constexpr std::size_t kErrorKindCount = 55;

// The camelCase code, such as "staleDiff". Stored once; never allocated.
std::string_view error_code(ErrorKind::Code code);
// Whether the kind's display text is the text it carries.
bool carries_text(ErrorKind::Code code);
// The display text: the fixed French text, or the carried text unchanged.
std::string error_message(const ErrorKind& kind);

}  // namespace tarnbeck::domain
