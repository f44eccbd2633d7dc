#include "infrastructure/git_identity.h"

#include <array>

namespace tarnbeck::infra {

GitFailure classify_identity_error(std::string_view error_text) {
  // Git's wordings for a missing identity: none configured, a blank name, no address it could
  // guess, and the two refusals of user.useConfigOnly.
  static constexpr std::array<std::string_view, 5> kMissingIdentity{
      "Please tell me who you are", "empty ident name", "unable to auto-detect email address",
      "no email was given", "no name was given"};
  for (std::string_view needle : kMissingIdentity) {
    if (error_text.find(needle) != std::string_view::npos) return GitFailure::missingIdentity;
  }
  return classify_git_error(error_text);
}

}  // namespace tarnbeck::infra
