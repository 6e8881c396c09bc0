#pragma once
// Long-lived background threads: started with a name (visible in ps and gdb),
// detached, never joined. A thread that cannot start is fatal with the
// caller's message and the system's reason, e.g. "the uploads' thread
// starts: Resource temporarily unavailable".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/io_error.h"

namespace tessary::platform {

void spawn_named(const std::string& name, std::function<void()> body, const std::string& fatal_message);

// Runs a thread's body. What escapes it ends the process through the fatal
// path with the thread's name and the exception's text ("the uploads thread
// stopped: std::bad_alloc"), where std::terminate would tell neither.
void run_thread_body(std::string_view name, const std::function<void()>& body) noexcept;

// The same for a thread the program can do without: a failure to start it is
// answered (the system's error) instead of being fatal.
IoStatus try_spawn_named(const std::string& name, std::function<void()> body);

// Runs body on a thread of its own with the given stack size and waits for it
// to end. Answers false when body ended by an exception. A thread that cannot
// start is fatal with the caller's message.
bool run_joined(const std::string& name, std::size_t stack_bytes, std::function<void()> body,
                const std::string& fatal_message);

}  // namespace tessary::platform
