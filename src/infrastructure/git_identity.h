#pragma once
// The commit identity as git sees it. For now only the reading of git's refusals to create a
// commit without one; the identity itself is read and written here as well.

#include <string_view>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// The failure of a run that creates a commit: missingIdentity when git refused for want of a
// name or e-mail address, otherwise the generic classification of the text.
[[nodiscard]] GitFailure classify_identity_error(std::string_view error_text);

}  // namespace tarnbeck::infra
