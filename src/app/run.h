#pragma once

namespace tarnbeck::app {

// Builds and runs the application; returns the event loop's exit code.
int run(int argc, char** argv);

}  // namespace tarnbeck::app
