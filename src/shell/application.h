#pragma once
// The application on GTK: one instance per user on the session bus, the
// window "main", and the event loop on the calling thread.

#include <string>
#include <vector>

namespace tessary::shell::application {

// Builds the application and runs its event loop on this thread until it
// quits, answering the exit code. When an instance already runs, this start
// hands it the arguments (it brings its window forward unless they hold
// "--autostart") and answers 0. A build that fails is fatal.
int run(std::vector<std::string> args);

}  // namespace tessary::shell::application
