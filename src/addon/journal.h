#pragma once
// The install journal: what an install into one game folder is about to do,
// written (and flushed) before the first folder is swapped, so that after a
// crash the next start can tell where each copy of the addon's folders
// stands and put the old ones back or finish the cleaning.
//
// Copies are told apart by their identity (device and inode), which a rename
// keeps: whatever moment the process died at, a look at each place says
// which copy stands there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessary::addon::install {

struct CopyIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const CopyIdentity&) const = default;
};

// One addon folder of the install.
struct JournalFolder {
  std::string name;                      // "TessaryKeepmark" or "TessaryKeepmark_ChatLog"
  std::filesystem::path target;          // the folder in the game's AddOns folder
  std::optional<CopyIdentity> old_copy;  // what the target held before, if anything
  std::optional<CopyIdentity> new_copy;  // the staged copy in the work folder, if the release has it
  bool operator==(const JournalFolder&) const = default;
};

struct Journal {
  std::filesystem::path game_folder;
  std::string tag;                // the release being installed
  std::filesystem::path work;     // the hidden work folder beside the targets
  std::uint64_t work_device = 0;  // the work folder's file system when the journal was written
  std::vector<JournalFolder> folders;
  bool done = false;  // every swap is made: what remains is only cleaning
  bool operator==(const Journal&) const = default;
};

// The journal's file in a game folder's previous-copy folder.
std::filesystem::path journal_file(const std::filesystem::path& previous);

std::string journal_text(const Journal& journal);
Result<Journal, std::string> read_journal(std::string_view text);

}  // namespace tessary::addon::install
