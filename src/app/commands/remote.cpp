// Push, pull, fetch, cancel, and the management of a repository's remotes.

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/network.h"
#include "domain/checks.h"
#include "domain/names.h"
#include "domain/remote.h"
#include "domain/text.h"
#include "infrastructure/git_remote.h"

namespace tarnbeck::app::commands {

// The `request` argument of push_branch.
struct PushRequestDto {
  // A request of kind current or forceWithLease carries no names, and git's own configuration then
  // decides where the push goes. The other three kinds name a remote plus a branch or a tag.
  enum class Kind { current, forceWithLease, publish, tag, deleteBranch };
  Kind kind = Kind::current;
  // Stays empty for current and forceWithLease. push_branch then asks git_default_remote for a
  // name, and does so just to look up addresses, not to build the command.
  std::string remote;
  std::string branch;  // publish and deleteBranch
  std::string name;    // tag
};

// A missing key or a value that is not a string throws from at, get_ref or get, so a malformed
// request stops here and does not reach the handler half filled.
void from_json(const nlohmann::json& value, PushRequestDto& request) {
  using Kind = PushRequestDto::Kind;
  const std::string& kind = value.at("kind").get_ref<const std::string&>();
  if (kind == "current") {
    request.kind = Kind::current;
  } else if (kind == "forceWithLease") {
    request.kind = Kind::forceWithLease;
  } else if (kind == "publish" || kind == "deleteBranch") {
    // Both kinds carry the same two fields, so they are read together and told apart here alone.
    request.kind = kind == "publish" ? Kind::publish : Kind::deleteBranch;
    request.remote = value.at("remote").get<std::string>();
    request.branch = value.at("branch").get<std::string>();
  } else if (kind == "tag") {
    request.kind = Kind::tag;
    request.remote = value.at("remote").get<std::string>();
    request.name = value.at("name").get<std::string>();
  } else {
    // An unknown kind must throw: falling through would leave the default, Kind::current, and push
    // the current branch although something else was asked for.
    throw nlohmann::json::other_error::create(501, "type de push inconnu : " + kind, &value);
  }
}

// The `mode` argument of pull_branch.
struct PullModeDto {
  // False stands for "default": pull_branch then adds no strategy option and the user's git
  // configuration decides between merging and rebasing.
  bool merge = false;
};

void from_json(const nlohmann::json& value, PullModeDto& mode) {
  // get_ref throws on anything but a string, so a null mode is an error and not another way to
  // write "default".
  const std::string& text = value.get_ref<const std::string&>();
  if (text != "default" && text != "merge") {
    throw nlohmann::json::other_error::create(501, "mode de pull inconnu : " + text, &value);
  }
  mode.merge = text == "merge";
}

namespace {

using application::RemoteService;
using domain::ErrorKind;
using infra::RemoteDirection;

using Outcome = std::expected<void, ErrorKind>;

ErrorKind from_git(const infra::GitFailure& failure) { return infra::error_from_git_failure(failure); }

using Saving = domain::CredentialRequest::Saving;

// A failed lookup becomes an empty list and does not stop the operation. The caller still runs
// git, and bind_credentials receives no addresses to work with.
std::vector<std::string> addresses_of(const std::string& path, const std::string& remote,
                                      RemoteDirection direction) {
  return infra::git_remote_addresses(path, remote, direction).value_or(std::vector<std::string>{});
}

// Reading the addresses an operation reaches costs git runs; only credentials without a host of
// their own need them.
Outcome run_operation(Shell& shell, RemoteService& remotes, const std::string& operation_id,
                      const std::string& path, const infra::GitArgs& args,
                      const std::optional<CredentialsDto>& credentials,
                      const std::function<std::vector<std::string>()>& addresses_of_operation) {
  NetworkOperation operation(shell, remotes, operation_id);
  // The callback is called here or not at all, before this function returns, so callers may
  // capture their locals by reference. The list is kept because it serves twice: for binding
  // before the run and for approval after it.
  const std::vector<std::string> addresses =
      credentials ? addresses_of_operation() : std::vector<std::string>{};
  auto result = operation.run(path, args, bind_credentials(credentials, addresses));
  // Called before the result is looked at, so that a failed run is finished in the same way as a
  // successful one.
  operation.finish();
  if (!result) return std::unexpected(network_failure(path, result.error(), Saving::available));
  // Reached after a successful run only. Credentials that came with a failed operation must not be
  // approved.
  approve_saved_credentials(path, credentials, addresses);
  return {};
}

// Turns a request into git's arguments. Publishing branch topic to origin gives "push --progress
// --set-upstream origin topic". The names are inserted as they come, so push_branch has to pass
// them through check_ref_name_arg first.
infra::GitArgs push_arguments(const PushRequestDto& request) {
  using Kind = PushRequestDto::Kind;
  infra::GitArgs args{"push", "--progress"};
  switch (request.kind) {
    case Kind::current:
      break;
    case Kind::forceWithLease:
      // Without a value, the lease compares the remote branch with the local remote-tracking one,
      // and git refuses the push if they differ. A plain force would overwrite commits that were
      // not fetched yet.
      args.emplace_back("--force-with-lease");
      break;
    case Kind::publish:
      args.insert(args.end(), {"--set-upstream", request.remote, request.branch});
      break;
    case Kind::tag:
      // The full ref name keeps a tag apart from a branch of the same name: "v1" is pushed as
      // refs/tags/v1.
      args.insert(args.end(), {request.remote, "refs/tags/" + request.name});
      break;
    case Kind::deleteBranch:
      // Spelled out in full for the same reason as the tag: deleting "v1" removes refs/heads/v1
      // and leaves a tag called v1 on the remote.
      args.insert(args.end(), {"--delete", request.remote, "refs/heads/" + request.branch});
      break;
  }
  return args;
}

// The name first, then the trimmed address, then the path.
std::expected<std::string, ErrorKind> check_name_and_address(const std::string& name,
                                                             const std::string& url,
                                                             const std::string& path) {
  if (auto named = domain::check_ref_name_arg(name); !named) return std::unexpected(named.error());
  std::string address(domain::trim_white_space(url));
  if (!domain::is_valid_remote_url(address)) return std::unexpected(ErrorKind::invalidRemoteUrl);
  if (auto open = check_open_repository(path); !open) return std::unexpected(open.error());
  return address;
}

// For commands that take no address. The name comes before the path, as in check_name_and_address,
// so a request wrong in both reports the same error whichever command it calls.
Outcome check_name_and_path(const std::string& name, const std::string& path) {
  if (auto named = domain::check_ref_name_arg(name); !named) return named;
  return check_open_repository(path);
}

// Carries a git result over to the error type that the commands answer with; success has no value
// to pass on.
Outcome outcome_of(std::expected<void, infra::GitFailure> result) {
  if (!result) return std::unexpected(from_git(result.error()));
  return {};
}

using AddressWrite = std::expected<void, infra::GitFailure> (*)(std::string_view folder,
                                                                std::string_view name,
                                                                std::string_view address);

// add_remote and set_remote_url: the same arguments, checks and answer.
void spawn_address_write(std::unique_ptr<Invocation> call, AddressWrite write) {
  // The handler holds the function pointer by value, so it does not depend on this function's
  // frame. The pointer is the one thing that differs between the two commands.
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path"),
                     arg<std::string>("name"), arg<std::string>("url")),
                [write](RemoteService&, const std::string& path, const std::string& name,
                        const std::string& url) -> Outcome {
                  auto address = check_name_and_address(name, url, path);
                  if (!address) return std::unexpected(address.error());
                  return outcome_of(write(path, name, *address));
                });
}

}  // namespace

// Checks the repository, then the names that the request carries, and only then builds arguments
// and starts the network run, so a refused name costs no connection.
void push_branch(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<RemoteService>("remotes"), shell_handle(), arg<std::string>("path"),
           arg<PushRequestDto>("request"), arg<std::optional<CredentialsDto>>("credentials"),
           arg<std::string>("operationId")),
      [](RemoteService& remotes, Shell& shell, const std::string& path, const PushRequestDto& request,
         const std::optional<CredentialsDto>& credentials, const std::string& operation_id) -> Outcome {
        if (auto open = check_open_repository(path); !open) return open;
        // True for the kinds whose remote and branch or tag come from the request. It decides both
        // whether names are checked and where the remote for the address lookup comes from.
        const bool named = request.kind == PushRequestDto::Kind::publish ||
                           request.kind == PushRequestDto::Kind::tag ||
                           request.kind == PushRequestDto::Kind::deleteBranch;
        if (named) {
          // The remote is checked first, then the one other field that the kind fills: name for a
          // tag, branch for publish and deleteBranch. Checking the unused field would test an
          // empty string.
          for (const std::string* name :
               {&request.remote, request.kind == PushRequestDto::Kind::tag ? &request.name : &request.branch}) {
            if (auto valid = domain::check_ref_name_arg(*name); !valid) return valid;
          }
        }
        // A push goes to the push addresses of its remote, which may differ from where it fetches.
        return run_operation(shell, remotes, operation_id, path, push_arguments(request), credentials, [&] {
          // A push that names no remote goes where git's configuration sends it, so the default
          // remote for pushing is asked for, not the one for fetching.
          const std::string remote =
              named ? request.remote : infra::git_default_remote(path, RemoteDirection::push);
          return addresses_of(path, remote, RemoteDirection::push);
        });
      });
}

void pull_branch(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<RemoteService>("remotes"), shell_handle(), arg<std::string>("path"),
           arg<PullModeDto>("mode"), arg<std::optional<CredentialsDto>>("credentials"),
           arg<std::string>("operationId")),
      [](RemoteService& remotes, Shell& shell, const std::string& path, PullModeDto mode,
         const std::optional<CredentialsDto>& credentials, const std::string& operation_id) -> Outcome {
        if (auto open = check_open_repository(path); !open) return open;
        // A pull may create a merge commit; --no-edit accepts git's prepared message, so that no
        // editor is opened to wait for a user.
        infra::GitArgs args{"pull", "--progress", "--no-edit"};
        // The two options override the configuration: --no-rebase wins over pull.rebase, and --ff
        // over a setting that allows fast-forwards only. A merge commit is made when the histories
        // have diverged, otherwise the branch just moves forward.
        if (mode.merge) args.insert(args.end(), {"--no-rebase", "--ff"});
        return run_operation(shell, remotes, operation_id, path, args, credentials, [&] {
          return addresses_of(path, infra::git_default_remote(path, RemoteDirection::fetch),
                              RemoteDirection::fetch);
        });
      });
}

// One git run per remote, so that each shows its progress and a refusal names its own server.
void fetch_remotes(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<RemoteService>("remotes"), shell_handle(), arg<std::string>("path"),
           arg<std::optional<CredentialsDto>>("credentials"), arg<std::string>("operationId")),
      [](RemoteService& remotes, Shell& shell, const std::string& path,
         const std::optional<CredentialsDto>& credentials, const std::string& operation_id) -> Outcome {
        if (auto open = check_open_repository(path); !open) return open;
        // One operation spans the whole loop, so the same operationId stands for the fetches of
        // all the remotes.
        NetworkOperation operation(shell, remotes, operation_id);
        auto names = infra::git_fetch_all_remotes(path);
        if (!names) return std::unexpected(from_git(names.error()));
        // The default remote first: its server is the one a first refusal names, and a pair that
        // names no server is for it only.
        const std::string default_remote = infra::git_default_remote(path, RemoteDirection::fetch);
        // When the default remote is not in the list, nothing is moved and git's order stands.
        if (auto found = std::ranges::find(*names, default_remote); found != names->end()) {
          // Moves one name to the front and keeps the order of the others: a, b, origin becomes
          // origin, a, b. A swap would give origin, b, a.
          std::rotate(names->begin(), found, found + 1);
        }
        const std::vector<std::string> addresses =
            credentials ? addresses_of(path, default_remote, RemoteDirection::fetch) : std::vector<std::string>{};
        // Bound once, to the default remote's addresses, and handed unchanged to each run of the
        // loop.
        const auto bound = bind_credentials(credentials, addresses);
        std::optional<infra::GitFailure> failure;
        for (const std::string& remote : *names) {
          // Progress names the remote only when there is more than one to tell apart.
          auto fetched = operation.run(path, {"fetch", "--prune", "--progress", "--", remote}, bound,
                                       names->size() > 1 ? std::optional(remote) : std::nullopt);
          if (fetched) continue;
          // A stop ends the rest, and a request for credentials is answered at once; any other
          // failure lets the other remotes be fetched, as "fetch --all" does.
          const bool ends = fetched.error() == infra::GitFailure::cancelled ||
                            fetched.error() == infra::GitFailure::credentialsRequired;
          // The first ordinary failure is kept, but one that ends the loop replaces it. If a is
          // unreachable and b then fails too, a's failure is reported; if b is cancelled, the
          // answer is the cancellation.
          if (!failure || ends) failure = std::move(fetched.error());
          if (ends) break;
        }
        operation.finish();
        if (failure) return std::unexpected(network_failure(path, *failure, Saving::available));
        // Reached only if no remote failed: one failure among several is enough to leave the
        // credentials unapproved.
        approve_saved_credentials(path, credentials, addresses);
        return {};
      });
}

// The id has to be the operationId that the push, pull or fetch was started with. The handler
// returns nothing, so the answer does not tell whether an operation was stopped.
void cancel_remote(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("operationId")),
                [](RemoteService& remotes, const std::string& operation_id) {
                  remotes.cancel(operation_id);
                });
}

void add_remote(std::unique_ptr<Invocation> call) {
  spawn_address_write(std::move(call), infra::git_add_remote);
}

void remove_remote(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path"),
                     arg<std::string>("name")),
                [](RemoteService&, const std::string& path, const std::string& name) -> Outcome {
                  // Both checks come before git_remove_remote, so a refused request leaves the
                  // repository's configuration untouched.
                  if (auto checked = check_name_and_path(name, path); !checked) return checked;
                  return outcome_of(infra::git_remove_remote(path, name));
                });
}

void remote_url(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<RemoteService>("remotes"), arg<std::string>("path"),
                     arg<std::string>("name")),
                [](RemoteService&, const std::string& path,
                   const std::string& name) -> std::expected<std::string, ErrorKind> {
                  if (auto checked = check_name_and_path(name, path); !checked) {
                    return std::unexpected(checked.error());
                  }
                  auto address = infra::git_remote_url(path, name);
                  if (!address) return std::unexpected(from_git(address.error()));
                  // The lookup's result has another error type and cannot be returned as it is;
                  // its string is moved out into the answer.
                  return std::move(*address);
                });
}

void set_remote_url(std::unique_ptr<Invocation> call) {
  spawn_address_write(std::move(call), infra::git_set_remote_url);
}

}  // namespace tarnbeck::app::commands
