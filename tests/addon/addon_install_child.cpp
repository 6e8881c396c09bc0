// Installs the release staged under a staging root into a game folder, for a
// test that kills it at random moments:
//   addon_install_child <game folder> <staging root> exchange|plain|in-place
// "plain" refuses the folder exchange as NTFS and FUSE mounts do; "in-place"
// copies the release over the addon's folders without any journal, the way
// an install must not work. Prints "s" before it starts and "d" when done.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "addon/extract.h"
#include "addon/folders.h"
#include "addon/install.h"
#include "addon/toc.h"
#include "platform/disk.h"
#include "support/disk_faults.h"

namespace {

using namespace tessary;

bool say(const char* what) { return ::write(STDOUT_FILENO, what, 1) == 1; }

// Removes each addon folder and copies the staged one in its place.
bool install_in_place(platform::disk::Disk& disk, const std::filesystem::path& game,
                      const std::filesystem::path& root) {
  const std::filesystem::path addons = addon::addons_folder(disk, game);
  for (const std::string_view name : addon::kAddonFolders) {
    if (!disk.remove_dir_all(addons / name) && disk.exists(addons / name)) return false;
    if (!addon::install::copy_tree(disk, addon::install::staging_folder(root) / name, addons / name))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <game folder> <staging root> exchange|plain|in-place\n", argv[0]);
    return 2;
  }
  const bool plain = std::strcmp(argv[3], "plain") == 0;
  test::FaultyFileSystem files([plain](const test::FsCall& call) -> std::optional<int> {
    return plain && call.op == test::FsOp::Exchange ? std::optional(EINVAL) : std::nullopt;
  });
  test::ManualClock clock;
  platform::disk::SystemDisk disk(files, clock);
  if (!say("s")) return 1;
  bool done = false;
  if (std::strcmp(argv[3], "in-place") == 0) {
    done = install_in_place(disk, argv[1], argv[2]);
  } else {
    const addon::install::InstallAnswer answer = addon::install::install(disk, argv[1], argv[2], "2.0.3");
    done = answer.outcome == addon::install::Outcome::Installed;
    if (answer.error) std::fprintf(stderr, "%s\n", answer.error->message.c_str());
  }
  return done && say("d") ? 0 : 1;
}
