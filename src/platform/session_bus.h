#pragma once
// Questions to the user's session bus.

#include <string>

namespace tessary::platform::session_bus {

// Whether some program holds the name on the session bus; false when there
// is no session bus.
bool name_has_owner(const std::string& name);

// Gives back a name this process holds (its single-instance name) and waits
// until the bus has taken it, so that a program started next can hold it.
// False when there is no session bus or the bus refused.
bool release_name(const std::string& name);

// Asks for the name again, without queueing behind another owner: true when
// this process holds it afterwards.
bool take_name(const std::string& name);

}  // namespace tessary::platform::session_bus
