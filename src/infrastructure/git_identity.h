#pragma once
// Git's refusals to create a commit without an identity. The identity itself is read and
// written through git's configuration (git_config.h).

#include <string_view>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// The failure of a run that creates a commit: missingIdentity when git refused for want of a
// name or e-mail address, otherwise the generic classification of the text.
[[nodiscard]] GitFailure classify_identity_error(std::string_view error_text);

}  // namespace tarnbeck::infra
