#include <iostream>
#include <optional>
#include <string>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "domain/text.h"
#include "infrastructure/watcher.h"

namespace tarnbeck::app::commands {

// The repository the interface has on screen; a null, missing or blank path watches nothing.
// A watch that cannot start is written to standard error and the answer is null all the same.
void watch_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<infra::RepositoryWatcher>("watcher"),
                     arg<std::optional<std::string>>("path")),
                [](infra::RepositoryWatcher& watcher, std::optional<std::string> path) {
                  if (path && domain::trim_white_space(*path).empty()) path.reset();
                  // The interface carries on without live refreshes; the reason is for whoever
                  // reads the program's output.
                  if (auto started = watcher.start_watch(path); !started) {
                    std::cerr << ("surveillance des fichiers indisponible : " + started.error() +
                                  '\n')
                              << std::flush;
                  }
                });
}

}  // namespace tarnbeck::app::commands
