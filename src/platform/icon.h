#pragma once
// The program's icon, drawn at whatever size the tray needs so it stays sharp
// at every display scale: the gold hexagon with the "T" of the logo.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/io_error.h"

namespace tessary::platform::icon {

inline constexpr const char* kLogTarget = "tessary_lib::platform::icon";

// A tray icon is this many logical pixels wide and high (the freedesktop
// panel size); a display scale of 2 doubles it.
inline constexpr int kTrayIconPoints = 22;
// Nothing the tray can ask for comes near this.
inline constexpr int kLargestIcon = 1024;

// A square image, RGBA, 8 bits each, not premultiplied, rows top first.
struct Image {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // size * size * 4 bytes
};

// The icon's size in pixels at a display scale factor; 0 for a factor of 0
// or less.
int size_for_scale(int scale_factor);

// The program's icon at size x size pixels, or nothing: a size of 0 or less,
// or larger than kLargestIcon, or a drawing that fails, logs the warning
// "the program's icon at <size>px could not be loaded: <cause>".
std::optional<Image> tray_icon(int size);

// The image as a PNG file's bytes.
IoResult<std::vector<std::uint8_t>> png(const Image& image);

}  // namespace tessary::platform::icon
