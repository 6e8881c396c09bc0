#pragma once
// Opening a web address in the user's browser, through the desktop's default
// handler for it (never a shell).

#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::browser {

// Whether the text is an absolute http or https URL with a host: the only
// addresses handed to the browser.
bool is_web_address(std::string_view url);

// Opens the address with the user's default handler. Anything but a web
// address is refused without asking the desktop.
Status<std::string> open(std::string_view url);

}  // namespace tessary::platform::browser
