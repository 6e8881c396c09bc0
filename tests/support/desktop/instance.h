#pragma once
// The program's one instance per session: a copy holds the application's name
// on the session bus while it runs, so the windowed tests wait for the last
// test's copy to be gone before they start their own.

#include <chrono>

namespace tessary::test {

// Whether a copy of the program holds its name on this session bus.
bool instance_running();

// Waits up to `limit` for no copy to hold it; whether none does.
bool no_instance_within(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tessary::test
