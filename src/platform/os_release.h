#pragma once
// The running kernel's release text ("6.1.0-18-amd64"), which the uploads
// send as part of the PC's description.

#include <optional>
#include <string>

namespace tessary::platform {

// None when the system does not answer.
std::optional<std::string> kernel_release();

}  // namespace tessary::platform
