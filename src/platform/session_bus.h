#pragma once
// Questions to the user's session bus.

#include <string>

namespace tessary::platform::session_bus {

// Whether some program holds the name on the session bus; false when there
// is no session bus.
bool name_has_owner(const std::string& name);

}  // namespace tessary::platform::session_bus
