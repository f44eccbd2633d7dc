/*
 * Routes a call from the interface to the function registered under its name. ipc_dispatcher looks
 * the name up with find_command and hands the call over, and the function found then owns it and
 * its answer. The lookup uses an index of the table by name length, built at compile time, so
 * there is no start-up step and nothing to lock. Compile-time assertions check the names that the
 * index and the lookup depend on. The small commands defined here run inline through run_command.
 */
#include "app/dispatcher.h"

#include <array>
#include <cstddef>

#include "app/arguments.h"
#include "app/command_error.h"
#include "app/commands/commands.h"
#include "app/error_reporting.h"

namespace tarnbeck::app {
namespace {

// run_command borrows the call, which this function keeps until it returns. The extractors in
// with() are listed in the order of the lambda's parameters, and the two must be changed together.
void startup_progress(std::unique_ptr<Invocation> call) {
  run_command(*call,
              with(arg<double>("fraction"), arg<std::string>("label"),
                   service<StartupSink>("startup"), shell_handle()),
              [](double fraction, std::string label, StartupSink& startup, Shell& shell) {
                startup.report_progress(shell, fraction, std::move(label));
              });
}

// Runs inline like startup_progress, so what it calls holds up the main thread until it returns.
void startup_ready(std::unique_ptr<Invocation> call) {
  run_command(*call, with(service<StartupSink>("startup"), shell_handle()),
              [](StartupSink& startup, Shell& shell) { startup.ready(shell); });
}

void updates_supported(std::unique_ptr<Invocation> call) {
  run_command(*call, with(service<UpdatesSupport>("support")),
              [](const UpdatesSupport& support) { return support.supported; });
}

// One line per command. A feature plugs its command in by naming its function here; the five
// inline ones run on the main thread, every other function starts a task.
constexpr CommandEntry kCommands[] = {
    // Start-up and reporting, answered inline.
    {"startup_progress", startup_progress},
    {"startup_ready", startup_ready},
    {"error_reporting_config", error_reporting_config},
    {"report_interface_errors", report_interface_errors},
    {"updates_supported", updates_supported},
    // Commit graph.
    {"open_graph", commands::open_graph},
    {"graph_rows", commands::graph_rows},
    {"search_commits", commands::search_commits},
    {"locate_commit", commands::locate_commit},
    // Workspace and settings.
    {"get_workspace", commands::get_workspace},
    {"git_status", commands::git_status},
    {"add_existing_repository", commands::add_existing_repository},
    {"create_repository", commands::create_repository},
    {"confirm_non_empty_folder", commands::confirm_non_empty_folder},
    {"trust_repository", commands::trust_repository},
    {"remove_repository", commands::remove_repository},
    {"customize_repository", commands::customize_repository},
    {"pick_directory", commands::pick_directory},
    {"pick_icon_image", commands::pick_icon_image},
    {"import_repository_icon", commands::import_repository_icon},
    {"confirm_action", commands::confirm_action},
    {"set_open_tabs", commands::set_open_tabs},
    {"set_theme", commands::set_theme},
    {"set_panels", commands::set_panels},
    {"set_changes_grouping", commands::set_changes_grouping},
    {"set_notifications", commands::set_notifications},
    {"set_automatic_updates", commands::set_automatic_updates},
    // Working tree and commits.
    {"working_changes", commands::working_changes},
    {"working_diff", commands::working_diff},
    {"stage_files", commands::stage_files},
    {"unstage_files", commands::unstage_files},
    {"discard_files", commands::discard_files},
    {"apply_lines", commands::apply_lines},
    {"create_commit", commands::create_commit},
    {"last_commit_message", commands::last_commit_message},
    {"get_identity", commands::get_identity},
    {"set_identity", commands::set_identity},
    {"watch_repository", commands::watch_repository},
    {"commit_details", commands::commit_details},
    {"file_diff", commands::file_diff},
    {"file_blame", commands::file_blame},
    // References and history operations.
    {"repository_refs", commands::repository_refs},
    {"create_branch", commands::create_branch},
    {"switch_branch", commands::switch_branch},
    {"track_remote_branch", commands::track_remote_branch},
    {"rename_branch", commands::rename_branch},
    {"delete_branch", commands::delete_branch},
    {"create_tag", commands::create_tag},
    {"delete_tag", commands::delete_tag},
    {"stash_save", commands::stash_save},
    {"stash_apply", commands::stash_apply},
    {"merge_reference", commands::merge_reference},
    {"rebase_onto", commands::rebase_onto},
    {"cherry_pick_commit", commands::cherry_pick_commit},
    {"revert_commit", commands::revert_commit},
    {"rebase_candidates", commands::rebase_candidates},
    {"compare_branches", commands::compare_branches},
    {"run_interactive_rebase", commands::run_interactive_rebase},
    {"reword_commit", commands::reword_commit},
    {"read_conflict", commands::read_conflict},
    {"resolve_conflict_side", commands::resolve_conflict_side},
    {"apply_conflict_resolution", commands::apply_conflict_resolution},
    {"repository_operation", commands::repository_operation},
    {"continue_operation", commands::continue_operation},
    {"skip_operation", commands::skip_operation},
    {"abort_operation", commands::abort_operation},
    {"worktrees", commands::worktrees},
    {"add_worktree", commands::add_worktree},
    {"remove_worktree", commands::remove_worktree},
    {"submodules", commands::submodules},
    {"lfs_status", commands::lfs_status},
    {"lfs_track", commands::lfs_track},
    {"lfs_untrack", commands::lfs_untrack},
    // Remote synchronisation.
    {"clone_repository", commands::clone_repository},
    {"fetch_remotes", commands::fetch_remotes},
    {"pull_branch", commands::pull_branch},
    {"push_branch", commands::push_branch},
    {"cancel_remote", commands::cancel_remote},
    {"add_remote", commands::add_remote},
    {"remove_remote", commands::remove_remote},
    {"remote_url", commands::remote_url},
    {"set_remote_url", commands::set_remote_url},
    {"lfs_pull", commands::lfs_pull},
    {"update_submodule", commands::update_submodule},
    // Hosting accounts and queries.
    {"atlassian_settings", commands::atlassian_settings},
    {"connect_jira", commands::connect_jira},
    {"connect_bitbucket", commands::connect_bitbucket},
    {"connect_gitlab", commands::connect_gitlab},
    {"connect_github", commands::connect_github},
    {"connect_azure", commands::connect_azure},
    {"disconnect_jira", commands::disconnect_jira},
    {"disconnect_bitbucket", commands::disconnect_bitbucket},
    {"disconnect_gitlab", commands::disconnect_gitlab},
    {"disconnect_github", commands::disconnect_github},
    {"disconnect_azure", commands::disconnect_azure},
    {"begin_atlassian_authorization", commands::begin_atlassian_authorization},
    {"complete_jira_authorization", commands::complete_jira_authorization},
    {"complete_bitbucket_authorization", commands::complete_bitbucket_authorization},
    {"complete_gitlab_authorization", commands::complete_gitlab_authorization},
    {"complete_azure_authorization", commands::complete_azure_authorization},
    {"cancel_atlassian_authorization", commands::cancel_atlassian_authorization},
    {"begin_github_authorization", commands::begin_github_authorization},
    {"complete_github_authorization", commands::complete_github_authorization},
    {"choose_jira_site", commands::choose_jira_site},
    {"choose_azure_organization", commands::choose_azure_organization},
    {"set_link_issues", commands::set_link_issues},
    {"hosted_repositories", commands::hosted_repositories},
    {"pull_requests", commands::pull_requests},
    {"create_pull_request", commands::create_pull_request},
    {"pull_request_statuses", commands::pull_request_statuses},
    {"pull_request_builds", commands::pull_request_builds},
    {"recent_pipelines", commands::recent_pipelines},
    {"pipeline_detail", commands::pipeline_detail},
    {"pipeline_steps", commands::pipeline_steps},
    {"default_reviewers", commands::default_reviewers},
    {"workspace_members", commands::workspace_members},
    {"jira_issue", commands::jira_issue},
    {"jira_projects", commands::jira_projects},
};

constexpr std::size_t kCommandCount = std::size(kCommands);
// Sizes the index and bounds the lookup. The longest name, complete_bitbucket_authorization, has
// exactly 32 bytes, so a longer one needs this raised along with the text of the assertion below.
constexpr std::size_t kMaxNameLength = 32;

// Evaluated by the compiler only, so the comparison of each name with all earlier ones costs
// nothing at run time.
constexpr bool names_are_well_formed() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const std::string_view name = kCommands[i].name;
    // The upper bound also protects the index: a name of length n is counted at start[n + 1],
    // which exists only up to n = 32.
    if (name.size() < 8 || name.size() > kMaxNameLength) return false;
    for (char c : name) {
      // Digits, capitals and hyphens are refused; only a to z and the underscore pass.
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      // find_command returns the first match, so a second entry with the same name could never be
      // reached.
      if (kCommands[j].name == name) return false;
    }
  }
  return true;
}
// Adding or removing a command means changing this number too, which makes a line lost from the
// table, for instance in a merge, stop the build.
static_assert(kCommandCount == 118);
static_assert(names_are_well_formed(), "command names are unique snake_case of 8 to 32 bytes");

// The table regrouped by name length, keeping table order inside each length class.
struct LengthClasses {
  // Two slots more than the longest length: lengths run from 0 to 32, and the end of class 32 is
  // read from start[33].
  std::array<std::size_t, kMaxNameLength + 2> start{};  // class of length n: [start[n], start[n+1])
  // Points into kCommands instead of copying entries, which works in a constant because the table
  // has static storage.
  std::array<const CommandEntry*, kCommandCount> entries{};
};

// A counting sort by name length. For lengths 8, 8 and 10, the counts are start[9] = 2 and
// start[11] = 1; the running sum gives start[8] = 0, start[9] = 2, start[10] = 2 and start[11] =
// 3. Length 8 then owns slots 0 and 1, length 9 none, and length 10 slot 2.
constexpr LengthClasses build_length_classes() {
  LengthClasses classes;
  // Counts one place to the right of the length, so that after the sum start[n] holds the number
  // of names shorter than n, which is where class n begins.
  for (const CommandEntry& entry : kCommands) ++classes.start[entry.name.size() + 1];
  for (std::size_t n = 1; n < classes.start.size(); ++n) classes.start[n] += classes.start[n - 1];
  // A separate copy serves as the write cursors, because advancing start itself would destroy the
  // boundaries that find_command needs.
  std::array<std::size_t, kMaxNameLength + 2> next = classes.start;
  // The post-increment writes to the current free slot of the class and then moves its cursor.
  // Walking the table in order is what keeps table order within a class.
  for (const CommandEntry& entry : kCommands) classes.entries[next[entry.name.size()]++] = &entry;
  return classes;
}

constexpr LengthClasses kByLength = build_length_classes();

}  // namespace

// Compares the name only with commands of the same length. The returned pointer refers to the
// static table and stays valid for the whole run; null means that the name is unknown.
const CommandEntry* find_command(std::string_view name) {
  // Must come before the index is read: a name of 33 bytes would look at start[34], one past the
  // end of the array.
  if (name.size() > kMaxNameLength) return nullptr;
  // For a length that no command has, both bounds are equal and the loop does not run. That covers
  // the empty name as well, with start[0] and start[1] both 0.
  const std::size_t end = kByLength.start[name.size() + 1];
  for (std::size_t i = kByLength.start[name.size()]; i < end; ++i) {
    if (kByLength.entries[i]->name == name) return kByLength.entries[i];
  }
  return nullptr;
}

std::span<const CommandEntry> command_table() { return kCommands; }

// True means that the name was recognised, not that the command succeeded; its outcome travels
// through the call. The call is owned from here on, so it is destroyed on return when the name is
// unknown.
bool ipc_dispatcher(std::unique_ptr<Invocation> call) {
  const CommandEntry* entry = find_command(call->name());
  if (entry == nullptr) return false;
  // A listed name without a function is rejected with a message and still answers true, which
  // keeps it apart from an unknown name.
  if (entry->function == nullptr) {
    // Never a made-up success: the interface must see that nothing was done.
    std::string text = "commande pas encore disponible : ";
    text += entry->name;
    reject_with_text(*call, text);
    return true;
  }
  // `call` is empty after this line. `entry` is not affected, since it points to the static table
  // and not into the call.
  entry->function(std::move(call));
  return true;
}

}  // namespace tarnbeck::app
