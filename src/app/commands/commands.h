/*
 * Declares the uniform entry points behind the command names: each takes sole ownership of one
 * Invocation and returns nothing, so an answer or an error has to travel through the Invocation
 * and not back to the caller. A command built on spawn_command moves the Invocation on, lists the
 * services and named arguments it needs, and hands over a function that yields a value or a
 * domain::ErrorKind. Because the signature is the same throughout, one table can point at all of
 * them, and a command with another signature would not fit it. Some commands form sequences across
 * calls, such as begin and complete for a sign-in, or read and apply for a conflict.
 */
#pragma once
// Every task command of the table, one function per command name. A feature defines its
// commands in src/app/commands/<feature>.cpp (usually with spawn_command from app/arguments.h)
// and points its line of the table in app/dispatcher.cpp at the function. A declared function
// that nothing defines is harmless until the table refers to it.

#include <memory>

#include "app/shell.h"

namespace tarnbeck::app::commands {

// Commit graph.
void open_graph(std::unique_ptr<Invocation> call);
void graph_rows(std::unique_ptr<Invocation> call);
void search_commits(std::unique_ptr<Invocation> call);
void locate_commit(std::unique_ptr<Invocation> call);

// Workspace and settings.
void get_workspace(std::unique_ptr<Invocation> call);
void git_status(std::unique_ptr<Invocation> call);
void add_existing_repository(std::unique_ptr<Invocation> call);
void create_repository(std::unique_ptr<Invocation> call);
void confirm_non_empty_folder(std::unique_ptr<Invocation> call);
void trust_repository(std::unique_ptr<Invocation> call);
void remove_repository(std::unique_ptr<Invocation> call);
void customize_repository(std::unique_ptr<Invocation> call);
void pick_directory(std::unique_ptr<Invocation> call);
void pick_icon_image(std::unique_ptr<Invocation> call);
void import_repository_icon(std::unique_ptr<Invocation> call);
void confirm_action(std::unique_ptr<Invocation> call);
void set_open_tabs(std::unique_ptr<Invocation> call);
void set_theme(std::unique_ptr<Invocation> call);
void set_panels(std::unique_ptr<Invocation> call);
void set_changes_grouping(std::unique_ptr<Invocation> call);
void set_notifications(std::unique_ptr<Invocation> call);
void set_automatic_updates(std::unique_ptr<Invocation> call);

// Working tree and commits.
void working_changes(std::unique_ptr<Invocation> call);
void working_diff(std::unique_ptr<Invocation> call);
void stage_files(std::unique_ptr<Invocation> call);
void unstage_files(std::unique_ptr<Invocation> call);
void discard_files(std::unique_ptr<Invocation> call);
void apply_lines(std::unique_ptr<Invocation> call);
// Takes subject and body apart and composes the message itself. Success carries no value, so a
// caller that wants the new commit has to ask for it separately.
void create_commit(std::unique_ptr<Invocation> call);
// Success may carry no message at all, which is a different answer from an error.
void last_commit_message(std::unique_ptr<Invocation> call);
// Needs no repository path: the identity is read from the configuration file named by the working
// tree service.
void get_identity(std::unique_ptr<Invocation> call);
// Answers the identity as written, after trimming, so it can differ from the text that was sent.
void set_identity(std::unique_ptr<Invocation> call);
void watch_repository(std::unique_ptr<Invocation> call);
// The commit's own id comes back both in full and shortened, its parents' ids only shortened.
void commit_details(std::unique_ptr<Invocation> call);
// The full flag changes only the output limit given to the diff; oldFile may be left empty when
// there is no earlier name.
void file_diff(std::unique_ptr<Invocation> call);
// The commit is optional here, unlike in commit_details and file_diff. A binary or too large file
// is a successful answer that holds only its kind.
void file_blame(std::unique_ptr<Invocation> call);

// References and history operations.
void repository_refs(std::unique_ptr<Invocation> call);
void create_branch(std::unique_ptr<Invocation> call);
void switch_branch(std::unique_ptr<Invocation> call);
void track_remote_branch(std::unique_ptr<Invocation> call);
void rename_branch(std::unique_ptr<Invocation> call);
void delete_branch(std::unique_ptr<Invocation> call);
void create_tag(std::unique_ptr<Invocation> call);
void delete_tag(std::unique_ptr<Invocation> call);
void stash_save(std::unique_ptr<Invocation> call);
void stash_apply(std::unique_ptr<Invocation> call);
void merge_reference(std::unique_ptr<Invocation> call);
void rebase_onto(std::unique_ptr<Invocation> call);
void cherry_pick_commit(std::unique_ptr<Invocation> call);
void revert_commit(std::unique_ptr<Invocation> call);
void rebase_candidates(std::unique_ptr<Invocation> call);
void compare_branches(std::unique_ptr<Invocation> call);
void run_interactive_rebase(std::unique_ptr<Invocation> call);
void reword_commit(std::unique_ptr<Invocation> call);
// The answer carries the fingerprint that apply_conflict_resolution expects back, so this call
// comes first for a file that is to be resolved block by block.
void read_conflict(std::unique_ptr<Invocation> call);
// Settles the file with one side and takes no fingerprint, so it does not depend on an earlier
// read_conflict.
void resolve_conflict_side(std::unique_ptr<Invocation> call);
// Answers staleDiff when the text no longer matches the fingerprint; the caller then has to read
// the conflict again and choose anew.
void apply_conflict_resolution(std::unique_ptr<Invocation> call);
void repository_operation(std::unique_ptr<Invocation> call);
void continue_operation(std::unique_ptr<Invocation> call);
void skip_operation(std::unique_ptr<Invocation> call);
void abort_operation(std::unique_ptr<Invocation> call);
void worktrees(std::unique_ptr<Invocation> call);
void add_worktree(std::unique_ptr<Invocation> call);
void remove_worktree(std::unique_ptr<Invocation> call);
void submodules(std::unique_ptr<Invocation> call);
void lfs_status(std::unique_ptr<Invocation> call);
void lfs_track(std::unique_ptr<Invocation> call);
void lfs_untrack(std::unique_ptr<Invocation> call);

// Remote synchronisation.
void clone_repository(std::unique_ptr<Invocation> call);
void fetch_remotes(std::unique_ptr<Invocation> call);
void pull_branch(std::unique_ptr<Invocation> call);
void push_branch(std::unique_ptr<Invocation> call);
void cancel_remote(std::unique_ptr<Invocation> call);
void add_remote(std::unique_ptr<Invocation> call);
void remove_remote(std::unique_ptr<Invocation> call);
void remote_url(std::unique_ptr<Invocation> call);
void set_remote_url(std::unique_ptr<Invocation> call);
void lfs_pull(std::unique_ptr<Invocation> call);
void update_submodule(std::unique_ptr<Invocation> call);

// Hosting accounts and queries.
void atlassian_settings(std::unique_ptr<Invocation> call);
void connect_jira(std::unique_ptr<Invocation> call);
void connect_bitbucket(std::unique_ptr<Invocation> call);
void connect_gitlab(std::unique_ptr<Invocation> call);
void connect_github(std::unique_ptr<Invocation> call);
void connect_azure(std::unique_ptr<Invocation> call);
void disconnect_jira(std::unique_ptr<Invocation> call);
void disconnect_bitbucket(std::unique_ptr<Invocation> call);
void disconnect_gitlab(std::unique_ptr<Invocation> call);
void disconnect_github(std::unique_ptr<Invocation> call);
void disconnect_azure(std::unique_ptr<Invocation> call);
// Takes the product as an argument, while finishing the sign-in has a separate command for each
// product.
void begin_atlassian_authorization(std::unique_ptr<Invocation> call);
void complete_jira_authorization(std::unique_ptr<Invocation> call);
void complete_bitbucket_authorization(std::unique_ptr<Invocation> call);
void complete_gitlab_authorization(std::unique_ptr<Invocation> call);
void complete_azure_authorization(std::unique_ptr<Invocation> call);
// Names no product, so a caller cannot say which sign-in it means.
void cancel_atlassian_authorization(std::unique_ptr<Invocation> call);
// GitHub starts here and not through begin_atlassian_authorization, and it takes no product.
void begin_github_authorization(std::unique_ptr<Invocation> call);
void complete_github_authorization(std::unique_ptr<Invocation> call);
void choose_jira_site(std::unique_ptr<Invocation> call);
void choose_azure_organization(std::unique_ptr<Invocation> call);
void set_link_issues(std::unique_ptr<Invocation> call);
void hosted_repositories(std::unique_ptr<Invocation> call);
void pull_requests(std::unique_ptr<Invocation> call);
void create_pull_request(std::unique_ptr<Invocation> call);
void pull_request_statuses(std::unique_ptr<Invocation> call);
void pull_request_builds(std::unique_ptr<Invocation> call);
void recent_pipelines(std::unique_ptr<Invocation> call);
void pipeline_detail(std::unique_ptr<Invocation> call);
void pipeline_steps(std::unique_ptr<Invocation> call);
void default_reviewers(std::unique_ptr<Invocation> call);
void workspace_members(std::unique_ptr<Invocation> call);
void jira_issue(std::unique_ptr<Invocation> call);
void jira_projects(std::unique_ptr<Invocation> call);

}  // namespace tarnbeck::app::commands
