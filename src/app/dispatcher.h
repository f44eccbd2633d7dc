#pragma once
// The command table and the handler the shell calls for every back-end command.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/shell.h"

namespace tarnbeck::app {

// Managed state: whether this build can update itself (read by `updates_supported`).
struct UpdatesSupport {
  bool supported = false;
};

// What `startup_progress` and `startup_ready` reach. The start-up state implements it and is
// registered under this type (`state.manage<StartupSink>(startup)`); both commands run on the
// main thread.
class StartupSink {
 public:
  virtual ~StartupSink() = default;
  // `fraction` as the interface sent it, unclamped.
  virtual void report_progress(Shell& shell, double fraction, std::string label) = 0;
  virtual void ready(Shell& shell) = 0;
};

// A command: takes the call and answers it, now or later, exactly once.
using CommandFunction = void (*)(std::unique_ptr<Invocation> call);

struct CommandEntry {
  std::string_view name;
  CommandFunction function;  // null while the command is not built yet
};

// Handles `call` when its name is a command (true; the call is then answered exactly once) and
// drops it otherwise (false; the shell answers with its own not-found text). Matching compares
// bytes within the name's length class and allocates nothing.
bool ipc_dispatcher(std::unique_ptr<Invocation> call);

// The table entry of `name`, or null.
const CommandEntry* find_command(std::string_view name);

// Every command in table order.
std::span<const CommandEntry> command_table();

}  // namespace tarnbeck::app
