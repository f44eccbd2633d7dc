/*
 * Pins the error kinds to the codes and French texts that the interface shows. One table holds a
 * row for each kind, and the first test walks it to compare position, code, text and whether the
 * kind carries its own text. The other tests cover what the table cannot express: texts attached
 * by a producer, and the two ways of comparing an ErrorKind. A new kind needs a row at its place
 * in the declaration order, or the build or the first test fails.
 */
#include "domain/error_kind.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnbeck::domain {
namespace {

// One row of the table. The null text is a marker as well as a missing value: the test reads it as
// "this kind carries its own text" and then expects an empty message when nothing was attached. An
// empty string here would mean something else, a fixed text that happens to be blank.
struct Expected {
  ErrorKind::Code kind;
  const char* code;
  const char* text;  // null for the kinds that carry their own text
};

// Every kind in declaration order with the code and text the interface relies on.
const Expected kAll[] = {
      {ErrorKind::gitNotInstalled, "gitNotInstalled", "Git est introuvable sur cette machine"},
      {ErrorKind::notRepository, "notRepository", "ce dossier n'est pas un dépôt Git"},
      {ErrorKind::alreadyRepository, "alreadyRepository", "ce dossier est déjà un dépôt Git"},
      {ErrorKind::directoryNotEmpty, "directoryNotEmpty", "ce dossier contient déjà des fichiers"},
      {ErrorKind::unsafeRepository, "unsafeRepository", "Git refuse d'ouvrir ce dépôt"},
      {ErrorKind::invalidPath, "invalidPath", "le chemin est invalide"},
      {ErrorKind::unknownBranch, "unknownBranch", "cette branche n'existe plus"},
      {ErrorKind::invalidCommit, "invalidCommit", "cet identifiant de commit n'est pas valide"},
      {ErrorKind::missingIdentity, "missingIdentity", "le nom et l'adresse de l'auteur sont requis"},
      {ErrorKind::invalidIdentity, "invalidIdentity", "le nom ou l'adresse de l'auteur est invalide"},
      {ErrorKind::emptyMessage, "emptyMessage", "le message du commit est vide"},
      {ErrorKind::emptySelection, "emptySelection", "ces lignes ne contiennent aucune modification"},
      {ErrorKind::staleDiff, "staleDiff", "le fichier a changé depuis son affichage"},
      {ErrorKind::invalidName, "invalidName", "ce nom n'est pas accepté par Git"},
      {ErrorKind::localChangesConflict, "localChangesConflict", "des modifications en cours seraient écrasées"},
      {ErrorKind::branchNotMerged, "branchNotMerged", "cette branche contient des commits qui n'ont pas été fusionnés"},
      {ErrorKind::alreadyExists, "alreadyExists", "ce nom est déjà utilisé"},
      {ErrorKind::mergeConflict, "mergeConflict", "des conflits sont à résoudre"},
      {ErrorKind::nothingToStash, "nothingToStash", "aucune modification à mettre de côté"},
      {ErrorKind::staleStash, "staleStash", "la liste des stashs a changé"},
      {ErrorKind::invalidRemoteUrl, "invalidRemoteUrl", "cette adresse de dépôt n'est pas acceptée"},
      {ErrorKind::authRequired, "authRequired", "le dépôt distant demande des identifiants"},
      {ErrorKind::sshAuthFailed, "sshAuthFailed", "la clé SSH n'est pas acceptée"},
      {ErrorKind::unknownHost, "unknownHost", "ce serveur SSH n'est pas encore connu"},
      {ErrorKind::remoteUnreachable, "remoteUnreachable", nullptr},
      {ErrorKind::pushRejected, "pushRejected", "le dépôt distant contient d'autres commits"},
      {ErrorKind::noUpstream, "noUpstream", "cette branche ne suit aucune branche distante"},
      {ErrorKind::divergentBranches, "divergentBranches", "les deux historiques ont divergé"},
      {ErrorKind::operationConflict, "operationConflict", "des conflits sont à résoudre"},
      {ErrorKind::cancelled, "cancelled", "l'échange a été arrêté"},
      {ErrorKind::staleHistory, "staleHistory", "la branche a changé entre-temps"},
      {ErrorKind::invalidRebasePlan, "invalidRebasePlan", "ce plan de rebase ne peut pas s'exécuter"},
      {ErrorKind::rebaseOverMerge, "rebaseOverMerge", "ces commits contiennent une fusion"},
      {ErrorKind::worktreeDirty, "worktreeDirty", "ce worktree contient des modifications"},
      {ErrorKind::invalidPattern, "invalidPattern", "ce motif de fichiers n'est pas accepté"},
      {ErrorKind::invalidSite, "invalidSite", "cette adresse de site Jira n'est pas acceptée"},
      {ErrorKind::invalidAccount, "invalidAccount", "l'adresse e-mail ou le jeton est invalide"},
      {ErrorKind::invalidReference, "invalidReference", "cette référence n'est pas valide"},
      {ErrorKind::notConnected, "notConnected", "aucun compte n'est connecté"},
      {ErrorKind::unauthorized, "unauthorized", "la connexion est refusée ou a expiré"},
      {ErrorKind::oauthUnavailable, "oauthUnavailable", "la connexion par le navigateur n'est pas configurée"},
      {ErrorKind::authorizationDenied, "authorizationDenied", "l'autorisation a été refusée"},
      {ErrorKind::authorizationExpired, "authorizationExpired", "le délai d'autorisation est dépassé"},
      {ErrorKind::callbackUnavailable, "callbackUnavailable", "le port de retour de la connexion est déjà utilisé"},
      {ErrorKind::noJiraSite, "noJiraSite", "ce compte n'a accès à aucun site Jira"},
      {ErrorKind::forbidden, "forbidden", "ce compte n'a pas accès à cette ressource"},
      {ErrorKind::notFound, "notFound", "introuvable"},
      {ErrorKind::serviceUnreachable, "serviceUnreachable", nullptr},
      {ErrorKind::rateLimited, "rateLimited", "trop d'appels pour le moment"},
      {ErrorKind::invalidDisplayName, "invalidDisplayName", "ce nom est trop long ou contient un retour à la ligne"},
      {ErrorKind::unsupportedImage, "unsupportedImage", "ce fichier n'est pas une image acceptée"},
      {ErrorKind::imageTooLarge, "imageTooLarge", "cette image est trop grande"},
      {ErrorKind::service, "service", nullptr},
      {ErrorKind::git, "git", nullptr},
      {ErrorKind::storage, "storage", nullptr},
};

TEST(ErrorKind, EveryKindHasItsOwnCodeAndText) {
  // Checked at build time, so a kind added to the enum without a row here, or a row without a
  // kind, stops the compilation before any test runs.
  static_assert(std::size(kAll) == kErrorKindCount);
  // The set stores views, not copies, so the characters behind each code must stay alive until the
  // loop ends.
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < std::size(kAll); ++i) {
    const Expected& row = kAll[i];
    SCOPED_TRACE(row.code);
    // The numeric value of a kind must equal its row number. With the count fixed above, this
    // leaves no gaps and no repeated values: gitNotInstalled is 0, notRepository is 1, and so on
    // down to storage.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    EXPECT_EQ(error_code(row.kind), row.code);
    // insert reports false in its second member when the code is already there, which is how two
    // kinds sharing one code would show.
    EXPECT_TRUE(codes.insert(error_code(row.kind)).second) << "duplicate code";
    // This ties the table to carries_text in both directions: a kind with a fixed text must answer
    // false, and one with a null text must answer true.
    EXPECT_EQ(carries_text(row.kind), row.text == nullptr);
    if (row.text != nullptr) {
      EXPECT_EQ(error_message(row.kind), row.text);
      // Plain texts ignore whatever a producer tries to attach.
      EXPECT_EQ(error_message(ErrorKind(row.kind, "autre")), row.text);
    } else {
      EXPECT_EQ(error_message(row.kind), "");
    }
  }
}

TEST(ErrorKind, CarriedTextsPassThroughUnchanged) {
  // The samples are an empty text, one with a line break, quotes and a backslash, and one of 5000
  // characters. They would reveal a default put in place of nothing, any escaping, and any
  // shortening.
  for (std::string text : {std::string(), std::string("fatal: a\nb \"c\" \\ d"),
                           std::string(5000, 'x')}) {
    // These are the five kinds whose row in the table has a null text. A further kind that carries
    // its text belongs in this list too.
    for (auto code : {ErrorKind::remoteUnreachable, ErrorKind::serviceUnreachable,
                      ErrorKind::service, ErrorKind::git, ErrorKind::storage}) {
      EXPECT_EQ(error_message(ErrorKind(code, text)), text);
    }
  }
}

TEST(ErrorKind, ComparesByCodeAgainstACodeAndFullyAgainstAKind) {
  ErrorKind failure(ErrorKind::git, "boom");
  // Against a bare code only the code counts, so the attached "boom" plays no part. Callers can
  // therefore test for a kind without knowing its text.
  EXPECT_TRUE(failure == ErrorKind::git);
  EXPECT_FALSE(failure == ErrorKind::storage);
  // Between two ErrorKind values the text counts as well: same code, different text, not equal.
  EXPECT_FALSE(failure == ErrorKind(ErrorKind::git, "other"));
  // Both conflict kinds read the same to the user, so only the code tells them apart. Code that
  // has to react differently must not go by the message.
  EXPECT_EQ(error_message(ErrorKind::operationConflict), error_message(ErrorKind::mergeConflict));
  EXPECT_NE(error_code(ErrorKind::operationConflict), error_code(ErrorKind::mergeConflict));
}

}  // namespace
}  // namespace tarnbeck::domain
