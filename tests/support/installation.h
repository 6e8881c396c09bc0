#pragma once
// A per-user installation as scripts/install.sh leaves it, made directly for
// tests that need no launcher: the root (0700) in the data home, the running
// version's program, a launcher file and "current" naming that version.
//
//   TempDir dir;
//   fs::path program = make_installation(dir.path(), "1.0.0");  // <dir>/tessary/versions/1.0.0/tessary

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::test {

std::filesystem::path make_installation(const std::filesystem::path& data_home, std::string_view running,
                                        std::string_view program = "the running program");

// Installs `program` with scripts/install.sh into `home`, whose data home is
// `data_home`, as a player's first install does. Its output goes to
// <home>/install.log, which a failure shows; call under
// ASSERT_NO_FATAL_FAILURE.
void install_with_script(const std::filesystem::path& home, const std::filesystem::path& data_home,
                         const std::filesystem::path& program);

// The last component of the link's target, none when it is no link.
std::optional<std::string> link_name(const std::filesystem::path& link);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace tessary::test
