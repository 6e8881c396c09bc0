/*
 * Lays out an installed program's folders directly, or runs the real install script, and reads
 * back links and folder names for checks. make_installation reports its filesystem errors as test
 * failures and still returns the program's path.
 */
#include "support/installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace tessary::test {

namespace fs = std::filesystem;

fs::path make_installation(const fs::path& data_home, std::string_view running, std::string_view program) {
  const fs::path root = data_home / "tessary";
  std::error_code ec;
  fs::create_directories(root / "versions" / running, ec);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) ADD_FAILURE() << "cannot make " << root << ": " << ec.message();
  const fs::path path = root / "versions" / running / "tessary";
  write_file(path, program);
  write_file(root / "tessary", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "tessary", fs::perms::owner_all, fs::perm_options::replace, ec);
  // The target is relative to root, so it holds wherever the data home lies; for "1.0.0" it is
  // versions/1.0.0, which link_name reads back as "1.0.0".
  fs::create_symlink(fs::path("versions") / running, root / "current", ec);
  if (ec)
    ADD_FAILURE() << "cannot link " << root / "current"
                  << ": " << ec.message();
  return path;
}

std::optional<std::string> link_name(const fs::path& link) {
  std::error_code ec;
  // Reads the link without following it, so a dangling link still gives its name.
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

void install_with_script(const fs::path& home, const fs::path& data_home, const fs::path& program) {
  const fs::path log = home / "install.log";
  // env sets both variables for the script alone, leaving the test process unchanged. Single
  // quotes keep spaces in paths intact, so the paths must contain no single quote themselves.
  const std::string command = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + data_home.string() +
                              "' '" + TESSARY_SOURCE_DIR + "/scripts/install.sh' --program '" +
                              program.string() + "' >'" + log.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(log);
}

}  // namespace tessary::test
