#pragma once
// Long-lived background threads: started with a name (visible in ps and gdb),
// detached, never joined. A thread that cannot start is fatal with the
// caller's message, e.g. "the uploads' thread starts".

#include <functional>
#include <string>

namespace tessary::platform {

void spawn_named(const std::string& name, std::function<void()> body, const std::string& fatal_message);

}  // namespace tessary::platform
