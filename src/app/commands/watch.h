#pragma once
// The repository the interface has on screen, for the watcher.

#include <memory>

#include "app/shell.h"

namespace tarnbeck::app {

// `watch_repository` {path: string, null or left out}: watches that repository, or nothing when
// the path is null or blank. A watch that cannot start is written to standard error; the answer
// is null in every case.
void watch_repository(std::unique_ptr<Invocation> call);

}  // namespace tarnbeck::app
