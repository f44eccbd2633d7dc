#pragma once
// The folder a clone writes into: checked and made ready before git runs, and cleaned after a
// failed or cancelled clone so that nothing half-written stays behind. Only what the clone made
// is removed: a folder this code created goes whole; in a folder that existed (empty) before,
// git's repository and the files of its checkout go, anything that appeared there from elsewhere
// stays, and the folder goes only once it is empty again.

#include <expected>
#include <string>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

struct CloneDestination {
  std::string path;
  bool created = false;  // made by prepare_clone_destination, not there before
};

// An absent destination is created (exclusively) once its parent is known to be a folder; an
// existing empty folder is used as it is. destinationNotEmpty for a folder with any entry;
// failed with the system's text ("... (os error N)") when the destination cannot be read or
// made, or with "le dossier <parent> est introuvable" when its parent is not a folder.
[[nodiscard]] std::expected<CloneDestination, GitFailure> prepare_clone_destination(
    const std::string& path);

// Removes what the failed clone left, retrying up to 20 times 100 ms apart; failures are not
// reported.
void remove_failed_clone(const CloneDestination& destination);

}  // namespace tarnbeck::infra
