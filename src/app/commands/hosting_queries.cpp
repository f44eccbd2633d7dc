// What a connected hosting account can see: repositories, pull requests with their builds,
// statuses, pipelines and their steps, reviewers, members, Jira issues and projects. Each
// command checks its coordinates, selects the client, then makes its requests one after the
// other; the first failure ends it. Nothing is cached or written.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/hosting.h"
#include "atlassian/domain.h"
#include "atlassian/forge_selection.h"
#include "atlassian/hosting_queries.h"
#include "atlassian/jira_rest.h"

namespace tarnbeck::app::commands {
namespace {

using atlassian::AuthorizedClient;
using atlassian::ClientError;
using atlassian::CommitStatus;
using atlassian::Forge;
using atlassian::HostingService;
using atlassian::Member;
using atlassian::Pipeline;
using atlassian::PipelineStep;
using atlassian::PullRequest;
using domain::ErrorKind;

// The answer of each query here: a value or one ErrorKind. A ClientError stops at this boundary;
// it is translated by mapped, by client_error_kind or by a kind picked by hand.
template <class T>
using Result = std::expected<T, ErrorKind>;

// The client of a repository's service, once its coordinates passed the service's rules.
Result<AuthorizedClient> repository_client(HostingService& service, Forge forge, const std::string& workspace,
                                           const std::string& slug) {
  // Checked before the client is selected, so bad coordinates answer invalidReference whatever the
  // state of the account.
  if (!atlassian::check_repo_slug(forge, workspace, slug)) return std::unexpected(ErrorKind::invalidReference);
  return atlassian::select_forge_client(service, forge);
}

// Like repository_client, with the run id also held to the form the forge uses, because the
// callers pass it on to the client as received. Bad coordinates and a bad run id give the same
// invalidReference.
Result<AuthorizedClient> run_client(HostingService& service, Forge forge, const std::string& workspace,
                                    const std::string& slug, const std::string& pipeline) {
  if (!atlassian::check_repo_slug(forge, workspace, slug) || !atlassian::is_run_id(forge, pipeline)) {
    return std::unexpected(ErrorKind::invalidReference);
  }
  return atlassian::select_forge_client(service, forge);
}

bool is(const ClientError& error, ClientError::Kind kind) { return error.kind() == kind; }

// Only these three states are final. Any other state counts as still going, and
// read_pull_request_builds then makes no extra request for a duration.
bool is_finished(atlassian::PipelineState state) {
  using enum atlassian::PipelineState;
  return state == successful || state == failed || state == stopped;
}

// The repository's runs for combining with other answers: only a refused authorization fails.
Result<std::vector<Pipeline>> runs_or_none(const AuthorizedClient& selected, const std::string& workspace,
                                           const std::string& slug) {
  auto runs = selected.client->list_pipelines(selected.auth, workspace, slug);
  if (runs) return std::move(*runs);
  // Must come before the fallback: an empty list here would hide a refused authorization from
  // callers that already hold other answers.
  if (is(runs.error(), ClientError::unauthorized)) return std::unexpected(ErrorKind::unauthorized);
  // Any other failure, notFound included, reads as no runs, so the pull requests or statuses are
  // still answered.
  return std::vector<Pipeline>();
}

// The people of a repository other than the connected account. The account id is fetched first,
// then the list that `defaults_only` chooses, and the id is removed from that list. If the account
// lookup fails, the list is not asked for. Ordering is left to the caller.
Result<std::vector<Member>> members_without_account(HostingService& service, Forge forge, const std::string& workspace,
                                                    const std::string& slug, bool defaults_only) {
  auto selected = repository_client(service, forge, workspace, slug);
  if (!selected) return std::unexpected(selected.error());
  auto account = atlassian::mapped(selected->client->fetch_account_id(selected->auth, workspace));
  if (!account) return std::unexpected(account.error());
  auto members = atlassian::mapped(defaults_only
                                       ? selected->client->list_default_reviewers(selected->auth, workspace, slug)
                                       : selected->client->list_members(selected->auth, workspace, slug));
  if (!members) return std::unexpected(members.error());
  atlassian::remove_member(*members, *account);
  return members;
}

// There are no coordinates to check here, so selecting the client is the first step that can fail.
// Each client receives `organization`, but it can only hold a value for Azure.
Result<std::vector<atlassian::HostedRepository>> list_hosted(HostingService& service, Forge forge) {
  auto selected = atlassian::select_forge_client(service, forge);
  if (!selected) return std::unexpected(selected.error());
  std::optional<std::string> organization;
  if (forge == Forge::azure) {
    auto settings = atlassian::settings_snapshot(service);
    if (!settings) return std::unexpected(settings.error());
    // Without Azure settings the organization stays empty and the listing is still attempted; only
    // a failed snapshot ends the command.
    if (settings->azure) organization = settings->azure->organization;
  }
  return atlassian::mapped(selected->client->list_repositories(selected->auth, organization));
}

// Joins two lists: the pull requests, whose failure ends the command, and the runs, whose failure
// leaves an empty list unless the authorization was refused. The builds are attached to the pull
// requests in place.
Result<std::vector<PullRequest>> list_pull_requests_with_builds(HostingService& service, Forge forge,
                                                                const std::string& workspace, const std::string& slug) {
  auto selected = repository_client(service, forge, workspace, slug);
  if (!selected) return std::unexpected(selected.error());
  auto pulls = atlassian::mapped(selected->client->list_pull_requests(selected->auth, workspace, slug));
  if (!pulls) return std::unexpected(pulls.error());
  // Asked even without pull requests, so a withdrawn authorization shows either way.
  auto runs = runs_or_none(*selected, workspace, slug);
  if (!runs) return std::unexpected(runs.error());
  atlassian::attach_branch_builds(*pulls, *runs);
  return pulls;
}

// Here notFound is a failure like the others, unlike in read_pull_request_builds, where the
// statuses are only one part of the answer.
Result<std::vector<CommitStatus>> list_statuses(HostingService& service, Forge forge, const std::string& workspace,
                                                const std::string& slug, std::uint64_t pull_request) {
  auto selected = repository_client(service, forge, workspace, slug);
  if (!selected) return std::unexpected(selected.error());
  return atlassian::mapped(selected->client->list_pull_request_statuses(selected->auth, workspace, slug, pull_request));
}

Result<std::vector<Pipeline>> list_recent_pipelines(HostingService& service, Forge forge, const std::string& workspace,
                                                    const std::string& slug) {
  auto selected = repository_client(service, forge, workspace, slug);
  if (!selected) return std::unexpected(selected.error());
  auto runs = selected->client->list_pipelines(selected->auth, workspace, slug);
  // A repository without builds.
  if (!runs && is(runs.error(), ClientError::notFound)) return std::vector<Pipeline>();
  // notFound has already returned above, so what is left is reported. This is stricter than
  // runs_or_none, because the runs are the whole answer here.
  if (!runs) return std::unexpected(atlassian::client_error_kind(runs.error()));
  // Keeps the first entries in the order the client gave them. The size test matters: on a shorter
  // list, resize would add blank runs up to the limit.
  if (runs->size() > atlassian::kRecentPipelines) runs->resize(atlassian::kRecentPipelines);
  // The client's result has another error type than this function's, so the list is moved out of
  // it instead of returning `runs` itself.
  return std::move(*runs);
}

// Makes two requests, the run and then its steps, and needs both: a failed step list fails the
// whole answer, where read_pull_request_builds would give the run without steps.
Result<Pipeline> read_pipeline_detail(HostingService& service, Forge forge, const std::string& workspace,
                                      const std::string& slug, const std::string& pipeline) {
  auto selected = run_client(service, forge, workspace, slug, pipeline);
  if (!selected) return std::unexpected(selected.error());
  auto run = atlassian::mapped(selected->client->fetch_pipeline(selected->auth, workspace, slug, pipeline));
  if (!run) return std::unexpected(run.error());
  auto steps = atlassian::mapped(selected->client->list_pipeline_steps(selected->auth, workspace, slug, pipeline));
  if (!steps) return std::unexpected(steps.error());
  // Replaces whatever steps the run itself came with.
  run->steps = std::move(*steps);
  return run;
}

// The second request of read_pipeline_detail alone, behind the same checks of coordinates and run
// id.
Result<std::vector<PipelineStep>> read_pipeline_steps(HostingService& service, Forge forge,
                                                      const std::string& workspace, const std::string& slug,
                                                      const std::string& pipeline) {
  auto selected = run_client(service, forge, workspace, slug, pipeline);
  if (!selected) return std::unexpected(selected.error());
  return atlassian::mapped(selected->client->list_pipeline_steps(selected->auth, workspace, slug, pipeline));
}

// At most four requests: the statuses, the runs, the steps of the chosen run, and that run alone
// when it finished and its list entry has no duration (GitLab's pipeline list has none).
Result<atlassian::PullRequestBuilds> read_pull_request_builds(HostingService& service, Forge forge,
                                                              const std::string& workspace, const std::string& slug,
                                                              std::uint64_t pull_request, const std::string& branch) {
  auto selected = repository_client(service, forge, workspace, slug);
  if (!selected) return std::unexpected(selected.error());
  atlassian::PullRequestBuilds builds;
  // Not mapped at once, because notFound has to be told apart: it leaves the statuses empty and
  // the command goes on, while any other failure ends it.
  auto statuses = selected->client->list_pull_request_statuses(selected->auth, workspace, slug, pull_request);
  if (statuses) {
    builds.statuses = std::move(*statuses);
  } else if (!is(statuses.error(), ClientError::notFound)) {
    return std::unexpected(atlassian::client_error_kind(statuses.error()));
  }
  auto runs = runs_or_none(*selected, workspace, slug);
  if (!runs) return std::unexpected(runs.error());
  // Null when no run is chosen; `pipeline` then stays empty and no further request is made.
  // Otherwise `run` is read until the end of this block, so `runs` has to stay untouched until
  // then.
  if (const Pipeline* run = atlassian::pull_request_run(builds.statuses, *runs, branch)) {
    builds.pipeline = *run;
    // Steps may only come from the request below. If that one fails, the answer has none instead
    // of those of the list entry.
    builds.pipeline->steps.clear();
    // A successful run without a duration costs one more request; a run still going, or a failed
    // one listed with its duration, costs none.
    if (is_finished(run->state) && !run->duration_seconds) {
      auto alone = selected->client->fetch_pipeline(selected->auth, workspace, slug, run->id);
      // Only the duration is taken over; the rest stays as listed. A failure of any kind is passed
      // over here, since it costs no more than the duration, and the step request below still
      // looks for a refused authorization.
      if (alone) builds.pipeline->duration_seconds = alone->duration_seconds;
    }
    auto steps = selected->client->list_pipeline_steps(selected->auth, workspace, slug, run->id);
    if (steps) {
      // As with the runs, only a refused authorization ends the command from here on; any other
      // failure leaves the steps empty.
      builds.pipeline->steps = std::move(*steps);
    } else if (is(steps.error(), ClientError::unauthorized)) {
      return std::unexpected(ErrorKind::unauthorized);
    }
  }
  // Worked out last, because it needs the statuses and the chosen run in their final form. Either
  // may be empty at this point.
  builds.overall = atlassian::pull_request_overall(builds.statuses, builds.pipeline);
  return builds;
}

// The key is checked before the connection is read, and the request is made with the checked key
// rather than the received text. Jira has its own connection and client, so no forge is selected.
Result<atlassian::JiraIssue> read_jira_issue(HostingService& service, const std::string& key) {
  auto checked = atlassian::check_jira_issue_key(key);
  if (!checked) return std::unexpected(ErrorKind::invalidReference);
  auto connection = atlassian::jira_connection(service);
  if (!connection) return std::unexpected(connection.error());
  return atlassian::mapped(atlassian::fetch_jira_issue(atlassian::jira_client(service), *connection, *checked));
}

// Takes nothing from the caller, so the Jira connection is the only precondition.
Result<std::vector<std::string>> list_jira_projects(HostingService& service) {
  auto connection = atlassian::jira_connection(service);
  if (!connection) return std::unexpected(connection.error());
  return atlassian::mapped(atlassian::jira_project_keys(atlassian::jira_client(service), *connection));
}

// The triple of every command on one hosted repository, then its own arguments.
template <class... More>
auto repository_args(More... more) {
  // The order here is the parameter order of each function run with these arguments: service,
  // forge, workspace, slug, then `more` as listed. `workspace` and `slug` are both strings, so
  // swapping them in one place would still compile.
  return with(hosting_service(), forge_arg(), arg<std::string>("workspace"), arg<std::string>("slug"), more...);
}

}  // namespace

void hosted_repositories(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service(), forge_arg()), list_hosted);
}

void pull_requests(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(), list_pull_requests_with_builds);
}

void pull_request_statuses(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(arg<std::uint64_t>("pullRequest")), list_statuses);
}

void recent_pipelines(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(), list_recent_pipelines);
}

// The run id arrives as text, and its form is checked in run_client, where the forge is known.
void pipeline_detail(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(arg<std::string>("pipeline")), read_pipeline_detail);
}

void pipeline_steps(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(arg<std::string>("pipeline")), read_pipeline_steps);
}

// `branch` is not checked: it only helps pull_request_run to choose among the runs and goes into
// no request.
void pull_request_builds(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(arg<std::uint64_t>("pullRequest"), arg<std::string>("branch")),
                read_pull_request_builds);
}

void default_reviewers(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(),
                [](HostingService& service, Forge forge, const std::string& workspace, const std::string& slug) {
                  // The lambda is there to fix `defaults_only`, which the command does not take as
                  // an argument. The result is not ordered, unlike that of workspace_members.
                  return members_without_account(service, forge, workspace, slug, /*defaults_only=*/true);
                });
}

void workspace_members(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), repository_args(),
                [](HostingService& service, Forge forge, const std::string& workspace,
                   const std::string& slug) -> Result<std::vector<Member>> {
                  auto members = members_without_account(service, forge, workspace, slug, /*defaults_only=*/false);
                  // Ordered after the account was removed, and only on success; a failure is
                  // returned as it came.
                  if (members) atlassian::order_members(*members);
                  return members;
                });
}

// No forge argument: the service is followed directly by the issue key.
void jira_issue(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service(), arg<std::string>("key")), read_jira_issue);
}

void jira_projects(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service()), list_jira_projects);
}

}  // namespace tarnbeck::app::commands
