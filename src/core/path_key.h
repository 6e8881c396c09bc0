#pragma once
// How the application tells whether two paths name the same file or folder:
// it never asks the file system, it compares keys made from the paths' text.
// The keys follow Windows' rules ("/" and "\" are one separator, letter case
// does not count, trailing separators do not count) because that is how the
// game's own files and the screens write paths; the screens compute the same
// keys with JavaScript's toLowerCase, so lower-casing here gives its bytes.
//
// Keys are computed afresh for every comparison and never stored.

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessary::game {

// The text of a path: its bytes as UTF-8, every invalid sequence replaced by
// U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path's text with every "/" turned into "\", every trailing "\" removed,
// then lower-cased (full Unicode lower-casing). A drive root and the bare drive
// share a key ("C:\" and "C:" both give "c:"); "." and ".." stay as written.
std::string path_key(const std::filesystem::path& path);

// The path without trailing separators, in its own case and bytes; the root
// stays "/". Only "/" separates on this system, so a "\" is left alone.
std::filesystem::path tidy_path(const std::filesystem::path& path);

// Like the path key, except that a bare drive keeps its separator: "C:", "C:\"
// and "c:/" all give "c:\". Folder lists compare by this key.
std::string folder_key(const std::filesystem::path& path);

// Whether the two paths have the same path key.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends `path`, unchanged, unless an element of `list` has its folder key.
void add_path(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// Whether the folder key of `folder` is absent from `keys`.
bool folder_not_in_set(const std::unordered_set<std::string>& keys, const std::filesystem::path& folder);

// The same for a record that carries its folder as `path`.
template <typename Item>
requires requires(const Item& item) {
  { item.path } -> std::convertible_to<const std::filesystem::path&>;
}
bool folder_not_in_set(const std::unordered_set<std::string>& keys, const Item& item) {
  return folder_not_in_set(keys, item.path);
}

// The text with every space (U+0020 only) turned into "-", then lower-cased:
// "Area 52" gives "area-52".
std::string dashed(std::string_view text);

}  // namespace tessary::game
