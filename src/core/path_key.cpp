#include "core/path_key.h"

#include <algorithm>

#include "core/lower_case.h"
#include "core/utf8.h"

namespace tessary::game {
namespace {

// The text with "/" turned into "\" and every trailing "\" removed: where the
// path key and the folder key begin.
std::string turned_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  text.erase(text.find_last_not_of('\\') + 1);
  return text;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

std::string path_key(const std::filesystem::path& path) { return lower_case(turned_text(path)); }

std::filesystem::path tidy_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::size_t end = native.find_last_not_of('/');
  if (end == std::string::npos) return native.empty() ? std::filesystem::path() : std::filesystem::path("/");
  return std::filesystem::path(native.substr(0, end + 1));
}

std::string folder_key(const std::filesystem::path& path) {
  std::string text = turned_text(path);
  // A bare drive names the drive's current folder on Windows, not its root;
  // as a folder it is taken for the root, so it gets the root's separator back.
  if (text.size() == 2 && text[1] == ':') text.push_back('\\');
  return lower_case(text);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_key(a) == path_key(b);
}

void add_path(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  const std::string key = folder_key(path);
  for (const std::filesystem::path& element : list) {
    if (folder_key(element) == key) return;
  }
  list.push_back(path);
}

bool folder_not_in_set(const std::unordered_set<std::string>& keys, const std::filesystem::path& folder) {
  return !keys.contains(folder_key(folder));
}

std::string dashed(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), ' ', '-');
  return lower_case(spaced);
}

}  // namespace tessary::game
