#pragma once
// What the virtual display shows, asked of the X server directly (Xlib's
// macros stay inside the .cpp).

#include <string>

namespace tessary::test {

// The top-level windows titled so: all of them, or only those on screen; -1
// when the display cannot be opened.
int top_level_windows(const std::string& title, bool shown_only);

}  // namespace tessary::test
