// Installs versions 2.0.0 and 3.0.0 by turns into the installation at the
// given root, whose running version is 1.0.0, until it is killed; prints "i"
// once the first install is complete.
//   updater_install_child <root>

#include <unistd.h>

#include <cstdio>

#include "platform/updater_installation.h"
#include "updater_install_contents.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <root>\n", argv[0]);
    return 2;
  }
  tessary::platform::updater::Installation installation(argv[1], "1.0.0");
  for (unsigned round = 0;; ++round) {
    const char* version = round % 2 == 0 ? "2.0.0" : "3.0.0";
    const std::string content = tessary::test::release_content(version);
    auto installed = installation.install(
        version, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().c_str());
      return 1;
    }
    if (round == 0 && ::write(STDOUT_FILENO, "i", 1) != 1) return 1;
  }
}
