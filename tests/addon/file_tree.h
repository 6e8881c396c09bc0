#pragma once
// A folder's whole content as one value, for comparing trees in tests:
// relative path -> content for files, "<link> target" for links, "<folder>"
// for empty folders. A missing folder is the empty tree.

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace tessary::test {

using FileTree = std::map<std::string, std::string>;

inline FileTree file_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  FileTree tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[relative] = "<link> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      if (fs::is_empty(it->path())) tree[relative] = "<folder>";
    } else {
      tree[relative] = read_file(it->path());
    }
  }
  return tree;
}

// Writes every file of the tree under root.
inline void write_tree(const std::filesystem::path& root, const FileTree& tree) {
  for (const auto& [relative, content] : tree) write_file(root / relative, content);
}

}  // namespace tessary::test
