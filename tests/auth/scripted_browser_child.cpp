// A browser for the windowed tests, registered with GIO as the default
// handler of http and https: it appends every address it is given to
// "$TESSARY_BROWSER_FOLDER/opened", follows a sign-in address through the web
// origin's page as a person would (TESSARY_BROWSER_CHOICE "approve", the
// default, or "cancel") and writes what the program's callback answered to
// "$TESSARY_BROWSER_FOLDER/page" (the status, an empty line, the body).
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/doubles/web_origin_double.h"

namespace {

void write_whole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
  }
  std::filesystem::rename(part, path);
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder_text = std::getenv("TESSARY_BROWSER_FOLDER");
  if (argc != 2 || folder_text == nullptr) return 2;
  std::filesystem::path folder = folder_text;
  std::string url = argv[1];
  {
    std::ofstream opened(folder / "opened", std::ios::app);
    opened << url << "\n";
  }
  if (url.find("/desktop/sign-in?") == std::string::npos) return 0;

  const char* choice = std::getenv("TESSARY_BROWSER_CHOICE");
  auto back = tessary::test::follow_sign_in(url, choice != nullptr && std::string(choice) == "cancel"
                                                     ? tessary::test::SignInChoice::Cancel
                                                     : tessary::test::SignInChoice::Approve);
  if (!back.callback) {
    write_whole(folder / "page", "stopped\n\n" + back.error);
    return 1;
  }
  const std::string prefix = "http://127.0.0.1:";
  if (!back.callback->starts_with(prefix)) {
    write_whole(folder / "page", "stopped\n\nsent elsewhere: " + *back.callback);
    return 1;
  }
  std::size_t slash = back.callback->find('/', prefix.size());
  httplib::Client program(back.callback->substr(0, slash));
  program.set_read_timeout(60, 0);
  auto page = program.Get(back.callback->substr(slash));
  write_whole(folder / "page", page ? std::to_string(page->status) + "\n\n" + page->body
                                    : "stopped\n\n" + httplib::to_string(page.error()));
  return page ? 0 : 1;
}
