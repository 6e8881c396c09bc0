// The tessary program: the uninstaller's clean-up, or the application.
#include <string>
#include <vector>

#include "dispatch/switches.h"
#include "lib/entry.h"
#include "shell/application.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (tessary::has_switch(args, tessary::kUninstallCleanup)) return tessary::uninstall_cleanup();
  return tessary::shell::application::run(std::move(args));
}
