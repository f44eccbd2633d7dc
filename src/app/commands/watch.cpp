#include "app/commands/watch.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/arguments.h"
#include "infrastructure/watcher.h"

namespace tarnbeck::app {

namespace {

// Every character is Unicode white space.
bool is_blank(std::string_view text) {
  static constexpr std::string_view wide_spaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  while (!text.empty()) {
    if (std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
      continue;
    }
    const auto* space = std::ranges::find_if(
        wide_spaces, [&](std::string_view candidate) { return text.starts_with(candidate); });
    if (space == std::end(wide_spaces)) return false;
    text.remove_prefix(space->size());
  }
  return true;
}

}  // namespace

void watch_repository(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<infra::RepositoryWatcher>("watcher"),
                     arg<std::optional<std::string>>("path")),
                [](infra::RepositoryWatcher& watcher, std::optional<std::string> path) {
                  if (path && is_blank(*path)) path.reset();
                  // The interface carries on without live refreshes; the reason is for whoever
                  // reads the program's output.
                  if (auto started = watcher.start_watch(path); !started) {
                    std::cerr << ("surveillance des fichiers indisponible : " + started.error() +
                                  '\n')
                              << std::flush;
                  }
                });
}

}  // namespace tarnbeck::app
