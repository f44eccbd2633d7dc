/*
 * Maps each failure kind to its code and French text through one constant table, indexed by the
 * numeric value of ErrorKind::Code. The lookup functions read that table, and the constructor that
 * takes a text asks it whether the text is to be kept. The rows must therefore follow the order of
 * the enum: a misplaced row would give a kind the code and message of another.
 */
#include "domain/error_kind.h"

#include <array>
#include <utility>

namespace tarnbeck::domain {
namespace {

// When `carried` is true, `text` stays empty and error_message returns the text held by the
// ErrorKind instead.
struct KindInfo {
  std::string_view code;
  std::string_view text;
  bool carried;
};

// Declaration order of ErrorKind::Code.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"gitNotInstalled", "Git est introuvable sur cette machine", false},
    {"notRepository", "ce dossier n'est pas un dépôt Git", false},
    {"alreadyRepository", "ce dossier est déjà un dépôt Git", false},
    {"directoryNotEmpty", "ce dossier contient déjà des fichiers", false},
    {"unsafeRepository", "Git refuse d'ouvrir ce dépôt", false},
    {"invalidPath", "le chemin est invalide", false},
    {"unknownBranch", "cette branche n'existe plus", false},
    {"invalidCommit", "cet identifiant de commit n'est pas valide", false},
    {"missingIdentity", "le nom et l'adresse de l'auteur sont requis", false},
    {"invalidIdentity", "le nom ou l'adresse de l'auteur est invalide", false},
    {"emptyMessage", "le message du commit est vide", false},
    {"emptySelection", "ces lignes ne contiennent aucune modification", false},
    {"staleDiff", "le fichier a changé depuis son affichage", false},
    {"invalidName", "ce nom n'est pas accepté par Git", false},
    {"localChangesConflict", "des modifications en cours seraient écrasées", false},
    {"branchNotMerged", "cette branche contient des commits qui n'ont pas été fusionnés", false},
    {"alreadyExists", "ce nom est déjà utilisé", false},
    {"mergeConflict", "des conflits sont à résoudre", false},
    {"nothingToStash", "aucune modification à mettre de côté", false},
    {"staleStash", "la liste des stashs a changé", false},
    {"invalidRemoteUrl", "cette adresse de dépôt n'est pas acceptée", false},
    {"authRequired", "le dépôt distant demande des identifiants", false},
    {"sshAuthFailed", "la clé SSH n'est pas acceptée", false},
    {"unknownHost", "ce serveur SSH n'est pas encore connu", false},
    {"remoteUnreachable", {}, true},
    {"pushRejected", "le dépôt distant contient d'autres commits", false},
    {"noUpstream", "cette branche ne suit aucune branche distante", false},
    {"divergentBranches", "les deux historiques ont divergé", false},
    {"operationConflict", "des conflits sont à résoudre", false},
    {"cancelled", "l'échange a été arrêté", false},
    {"staleHistory", "la branche a changé entre-temps", false},
    {"invalidRebasePlan", "ce plan de rebase ne peut pas s'exécuter", false},
    {"rebaseOverMerge", "ces commits contiennent une fusion", false},
    {"worktreeDirty", "ce worktree contient des modifications", false},
    {"invalidPattern", "ce motif de fichiers n'est pas accepté", false},
    {"invalidSite", "cette adresse de site Jira n'est pas acceptée", false},
    {"invalidAccount", "l'adresse e-mail ou le jeton est invalide", false},
    {"invalidReference", "cette référence n'est pas valide", false},
    {"notConnected", "aucun compte n'est connecté", false},
    {"unauthorized", "la connexion est refusée ou a expiré", false},
    {"oauthUnavailable", "la connexion par le navigateur n'est pas configurée", false},
    {"authorizationDenied", "l'autorisation a été refusée", false},
    {"authorizationExpired", "le délai d'autorisation est dépassé", false},
    {"callbackUnavailable", "le port de retour de la connexion est déjà utilisé", false},
    {"noJiraSite", "ce compte n'a accès à aucun site Jira", false},
    {"forbidden", "ce compte n'a pas accès à cette ressource", false},
    {"notFound", "introuvable", false},
    {"serviceUnreachable", {}, true},
    {"rateLimited", "trop d'appels pour le moment", false},
    {"invalidDisplayName", "ce nom est trop long ou contient un retour à la ligne", false},
    {"unsupportedImage", "ce fichier n'est pas une image acceptée", false},
    {"imageTooLarge", "cette image est trop grande", false},
    {"service", {}, true},
    {"git", {}, true},
    {"storage", {}, true},
}};

// storage has the value 54, hence 55 kinds. A new kind goes before storage, which raises this sum
// and stops the build until kErrorKindCount is raised too.
static_assert(static_cast<std::size_t>(ErrorKind::storage) + 1 == kErrorKindCount);
// A missing row would leave the last element with an empty code, so this catches a table shorter
// than the enum. The order of the rows in between is not compared and has to be kept by hand.
static_assert(kKinds.back().code == "storage");

// There is no range check: `code` must be a declared enumerator.
const KindInfo& info(ErrorKind::Code code) { return kKinds[static_cast<std::size_t>(code)]; }

}  // namespace

// Dropping the text of a plain kind keeps equality simple: two staleDiff errors compare equal
// whatever text they were built with.
ErrorKind::ErrorKind(Code code, std::string text) : code_(code) {
  if (carries_text(code)) text_ = std::move(text);
}

// The text stays empty because authRequired takes its message from the table; the server is
// reached through credential_request().
ErrorKind::ErrorKind(CredentialRequest request) : code_(authRequired), request_(std::move(request)) {}

std::string_view error_code(ErrorKind::Code code) { return info(code).code; }

bool carries_text(ErrorKind::Code code) { return info(code).carried; }

// A carried kind built without a text gives an empty message, since its row has none to fall back
// on.
std::string error_message(const ErrorKind& kind) {
  const KindInfo& entry = info(kind.code());
  return entry.carried ? kind.text() : std::string(entry.text);
}

}  // namespace tarnbeck::domain
