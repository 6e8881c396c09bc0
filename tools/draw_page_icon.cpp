// Draws the program's icon at 32x32 as a PNG, for the sign-in's callback
// page (src/auth/page/icon-32.png, kept in the repository).
// Usage: draw_page_icon <output.png>

#include <cstdio>
#include <fstream>

#include "platform/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_page_icon <output.png>\n");
    return 2;
  }
  namespace icon = tessary::platform::icon;
  std::optional<icon::Image> image = icon::tray_icon(32);
  if (!image) return 1;
  auto bytes = icon::png(*image);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return out ? 0 : 1;
}
