/*
 * Writes the two files that make a program the default for http and https: a desktop entry and the
 * list that selects it. Existing files at those paths are replaced whole.
 */
#include "support/desktop/default_browser.h"

#include <fstream>

namespace tessary::test {

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

void register_default_browser(const fs::path& data_home, const fs::path& config_home,
                              const std::string& program) {
  // Both files must agree on this id: it is the entry's file name and the value the list gives
  // each scheme.
  const std::string id = "tessary-scripted-browser.desktop";
  write_text(data_home / "applications" / id,
             "[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" + program +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  write_text(config_home / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=" + id + "\nx-scheme-handler/https=" + id + "\n");
}

}  // namespace tessary::test
