/*
 * Checks how the text of a failed git run is sorted into a missing identity, another known
 * failure, or a general failure that keeps the text.
 */
#include "infrastructure/git_identity.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

TEST(IdentityErrors, GitsWordsForAMissingIdentityAreRecognised) {
  struct Case {
    std::string_view text;
    // Built from a kind alone or from a kind with its text, so a case can also fix the message
    // that is kept.
    GitFailure failure;
  };
  const Case cases[] = {
      {"*** Please tell me who you are.\n\nRun\n", GitFailure::missingIdentity},
      {"fatal: empty ident name (for <a@b>) not allowed\n", GitFailure::missingIdentity},
      {"fatal: unable to auto-detect email address (got 'u@h.(none)')\n",
       GitFailure::missingIdentity},
      {"fatal: no email was given and auto-detection is disabled\n", GitFailure::missingIdentity},
      {"fatal: no name was given and auto-detection is disabled\n", GitFailure::missingIdentity},
      // Case matters, and anything else is read as any failed run.
      {"please tell me who you are", {GitFailure::failed, "please tell me who you are"}},
      {"fatal: not a git repository (or any of the parent directories): .git\n",
       GitFailure::notRepository},
      {"  hook declined\n", {GitFailure::failed, "hook declined"}},
  };
  // The kept text is trimmed: "  hook declined\n" must come back as "hook declined". The text is
  // printed on a mismatch to show which case failed.
  for (const Case& c : cases) EXPECT_EQ(classify_identity_error(c.text), c.failure) << c.text;
}

}  // namespace
}  // namespace tarnbeck::infra
