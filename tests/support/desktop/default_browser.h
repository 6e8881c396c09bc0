#pragma once
// Makes a program the user's default browser as GIO finds it: a desktop entry
// under <data home>/applications handling http and https, chosen in
// <config home>/mimeapps.list. Whatever the user's session had is not read.

#include <filesystem>
#include <string>

namespace tessary::test {

void register_default_browser(const std::filesystem::path& data_home,
                              const std::filesystem::path& config_home, const std::string& program);

}  // namespace tessary::test
