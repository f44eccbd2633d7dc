/*
 * Turns the JSON of a pull request form into a checked request and hands it to the hosting
 * service's client. `create_pull_request_request` runs the steps in order: check, client
 * selection, one call with the checked copy, each failure ending the run with its own error.
 * `check_new_pull_request` joins the tests of this unit with the shared slug and branch name
 * tests, and answers with one error kind whichever test failed.
 */
#include "atlassian/pull_request_creation.h"

#include <algorithm>

#include "atlassian/azure_rest.h"
#include "atlassian/forge_selection.h"
#include "domain/names.h"
#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

// The limit counts decoded characters, not bytes: 255 letters of two bytes each, 510 bytes, pass.
// The caller trims first, so a title of white space alone arrives empty and is refused.
bool is_title(std::string_view title) {
  if (title.empty()) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < title.size(); ++characters) {
    const domain::DecodedChar c = domain::decode_utf8(title, i);
    if (domain::is_control(c.value)) return false;
    i += c.length;
  }
  return characters <= kMaxPullRequestTitle;
}

// Scans from the front because characters vary in length; `end` follows the last character that is
// not white space. "a  b  " ends at 4, and a text of white space alone becomes empty.
std::string_view without_trailing_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const domain::DecodedChar c = domain::decode_utf8(text, i);
    i += c.length;
    if (!domain::is_white_space(c.value)) end = i;
  }
  return text.substr(0, end);
}

// Only the form is tested: twenty nines pass although they exceed 64 bits. Refusing a leading zero
// also refuses 0 itself.
bool is_gitlab_user_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 && id.front() != '0' &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void from_json(const nlohmann::json& value, NewPullRequestDto& request) {
  request.title = value.at("title").get<std::string>();
  request.description = value.at("description").get<std::string>();
  request.source_branch = value.at("sourceBranch").get<std::string>();
  request.destination_branch = value.at("destinationBranch").get<std::string>();
  request.reviewers = value.at("reviewers").get<std::vector<std::string>>();
  request.close_source_branch = value.at("closeSourceBranch").get<bool>();
  // Only an absent member means false; a `draft` that is null still throws.
  const auto draft = value.find("draft");
  request.draft = draft != value.end() && draft->get<bool>();
}

bool is_reviewer_id(Forge forge, std::string_view id) {
  switch (forge) {
    case Forge::bitbucket: return check_bitbucket_uuid(id);
    case Forge::gitlab: return is_gitlab_user_id(id);
    case Forge::github: return is_github_login(id);
    case Forge::azure: return azure_fields::is_guid(id);
  }
  return false;
}

std::expected<NewPullRequestDto, ErrorKind> check_new_pull_request(Forge forge, std::string_view workspace,
                                                                    std::string_view slug,
                                                                    const NewPullRequestDto& request) {
  const std::string_view title = domain::trim_white_space(request.title);
  // The description is measured before its trailing white space is cut, so 32769 bytes ending in a
  // space are refused.
  const bool accepted =
      check_repo_slug(forge, workspace, slug) && is_title(title) &&
      request.description.size() <= kMaxPullRequestDescription && domain::is_valid_ref_name(request.source_branch) &&
      domain::is_valid_ref_name(request.destination_branch) && request.source_branch != request.destination_branch &&
      request.reviewers.size() <= kMaxPullRequestReviewers &&
      std::ranges::all_of(request.reviewers, [forge](const std::string& id) { return is_reviewer_id(forge, id); });
  if (!accepted) return std::unexpected(ErrorKind::invalidReference);
  NewPullRequestDto checked = request;
  // `title` views the caller's `request`, not `checked`, so this assignment cannot disturb its own
  // source.
  checked.title = std::string(title);
  checked.description = std::string(without_trailing_white_space(request.description));
  return checked;
}

std::expected<PullRequest, ErrorKind> create_pull_request_request(HostingService& service, Forge forge,
                                                                 std::string_view workspace, std::string_view slug,
                                                                 const NewPullRequestDto& request) {
  auto checked = check_new_pull_request(forge, workspace, slug, request);
  if (!checked) return std::unexpected(checked.error());
  auto selected = select_forge_client(service, forge);
  if (!selected) return std::unexpected(selected.error());
  return mapped(selected->client->open_pull_request(selected->auth, workspace, slug, *checked));
}

}  // namespace tarnbeck::atlassian
