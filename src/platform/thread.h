#pragma once
// Long-lived background threads: started with a name (visible in ps and gdb),
// detached, never joined. A thread that cannot start is fatal with the
// caller's message, e.g. "the uploads' thread starts".

#include <cstddef>
#include <functional>
#include <string>

namespace tessary::platform {

void spawn_named(const std::string& name, std::function<void()> body, const std::string& fatal_message);

// Runs body on a thread of its own with the given stack size and waits for it
// to end. Answers false when body ended by an exception. A thread that cannot
// start is fatal with the caller's message.
bool run_joined(const std::string& name, std::size_t stack_bytes, std::function<void()> body,
                const std::string& fatal_message);

}  // namespace tessary::platform
