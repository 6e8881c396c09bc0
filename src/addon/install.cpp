#include "addon/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "addon/extract.h"
#include "addon/folders.h"
#include "addon/journal.h"
#include "addon/toc.h"
#include "core/lower_case.h"
#include "core/path_key.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "platform/wine.h"

namespace tessary::addon {

std::string normalise_path(const std::filesystem::path& path) { return game::path_key(path); }

}  // namespace tessary::addon

namespace tessary::addon::install {

namespace fs = std::filesystem;
namespace log = platform::log;
using platform::disk::Disk;
using platform::disk::FileIdentity;

namespace {

constexpr std::string_view kLogTarget = "tessary_lib::addon::install";
constexpr std::uint64_t kJournalReadLimit = std::uint64_t{1} << 20;

// What stands at a path now, none when nothing does.
using Found = std::optional<FileIdentity>;

IoResult<Found> look(Disk& disk, const fs::path& path) {
  auto found = disk.identity(path);
  if (found) return Found(*found);
  if (found.error().kind == IoErrorKind::NotFound) return Found();
  return fail(found.error());
}

IoStatus remove_folder(Disk& disk, const fs::path& path) {
  auto removed = disk.remove_dir_all(path);
  if (!removed && removed.error().kind == IoErrorKind::NotFound) return ok_unit;
  return removed;
}

// The three places a copy of one addon folder can stand: the target in the
// AddOns folder, the staged copy's place in the work folder, and the place an
// old copy is set aside when the two cannot be swapped in one step.
struct Places {
  fs::path target;
  fs::path staged;
  fs::path aside;
};

Places places_of(const Journal& journal, const JournalFolder& folder) {
  return {folder.target, journal.work / folder.name, journal.work / (folder.name + ".aside")};
}

// Tells which copy stands at a place. A file system mounted again (after a
// restart, say) may have a new device number: the journal's device then
// stands for the work folder's current one.
class Copies {
 public:
  Copies(const Journal& journal, std::optional<std::uint64_t> device_now)
      : journal_device_(journal.work_device), device_now_(device_now) {}

  bool is(const Found& found, const std::optional<CopyIdentity>& copy) const {
    if (!found || !copy) return false;
    std::uint64_t device = copy->device;
    if (device_now_ && device == journal_device_) device = *device_now_;
    return found->inode == copy->inode && found->device == device;
  }

 private:
  std::uint64_t journal_device_;
  std::optional<std::uint64_t> device_now_;
};

IoError stranger_at(const fs::path& place) {
  return IoError{
      IoErrorKind::AlreadyExists, place.string() + " holds neither copy of the addon's folder", {}};
}

// Moves `from` over `to` in one step where the file system can; else sets
// `to` aside at `free` first, leaving `to` missing for a moment only.
IoStatus swap(Disk& disk, const fs::path& from, const fs::path& to, const fs::path& free) {
  auto swapped = disk.exchange(from, to);
  if (swapped || !platform::disk::exchange_unsupported(swapped.error())) return swapped;
  if (auto moved = disk.rename(to, free); !moved) return moved;
  return disk.rename(from, to);
}

IoStatus swap_in(Disk& disk, const Places& places, const JournalFolder& folder) {
  if (folder.old_copy && folder.new_copy) return swap(disk, places.staged, places.target, places.aside);
  if (folder.old_copy) return disk.rename(places.target, places.aside);
  if (folder.new_copy) return disk.rename(places.staged, places.target);
  return ok_unit;
}

// Brings the old copy (or nothing, where there was none) back to the target,
// wherever the install or a crash left the copies.
IoStatus put_back_folder(Disk& disk, const Places& places, const JournalFolder& folder,
                         const Copies& copies) {
  auto at_target = look(disk, places.target);
  auto at_staged = look(disk, places.staged);
  auto at_aside = look(disk, places.aside);
  if (!at_target) return fail(at_target.error());
  if (!at_staged) return fail(at_staged.error());
  if (!at_aside) return fail(at_aside.error());
  const bool new_at_target = copies.is(*at_target, folder.new_copy);

  if (!folder.old_copy) {
    if (!*at_target) return ok_unit;
    if (!new_at_target) return fail(stranger_at(places.target));
    if (*at_staged && *at_aside) return fail(stranger_at(places.aside));
    return disk.rename(places.target, *at_staged ? places.aside : places.staged);
  }
  if (copies.is(*at_target, folder.old_copy)) return ok_unit;
  const bool old_staged = copies.is(*at_staged, folder.old_copy);
  if (!old_staged && !copies.is(*at_aside, folder.old_copy)) {
    return fail(IoError{IoErrorKind::NotFound, "the previous copy of " + folder.name + " is missing", {}});
  }
  const fs::path& old_place = old_staged ? places.staged : places.aside;
  const fs::path& free = old_staged ? places.aside : places.staged;
  if (!*at_target) return disk.rename(old_place, places.target);
  if (!new_at_target) return fail(stranger_at(places.target));
  if (old_staged ? at_aside->has_value() : at_staged->has_value()) return fail(stranger_at(free));
  return swap(disk, old_place, places.target, free);
}

// Every folder is tried; the first failure is answered.
IoStatus put_back(Disk& disk, const Journal& journal) {
  std::optional<std::uint64_t> device_now;
  if (auto work = look(disk, journal.work); work && *work) {
    device_now = (*work)->device;
  } else {
    for (const JournalFolder& folder : journal.folders) {
      if (auto target = look(disk, folder.target); target && *target) {
        device_now = (*target)->device;
        break;
      }
    }
  }
  const Copies copies(journal, device_now);
  IoStatus first = ok_unit;
  for (const JournalFolder& folder : journal.folders) {
    IoStatus back = put_back_folder(disk, places_of(journal, folder), folder, copies);
    if (!back && first) first = std::move(back);
  }
  if (first && !journal.folders.empty()) {
    // Durable before the work folder, which may still hold a copy, goes.
    (void)disk.sync_dir(journal.folders.front().target.parent_path());
    (void)disk.sync_dir(journal.work);
  }
  return first;
}

// The work folder first, so that a journal marked done outlives a work
// folder that could not be removed and the next start tries again.
IoStatus clean_up(Disk& disk, const Journal& journal, const fs::path& previous) {
  if (auto removed = remove_folder(disk, journal.work); !removed) return removed;
  return remove_folder(disk, previous);
}

void warn_not_emptied(const IoError& error) {
  log::warn(kLogTarget, "the addon's previous copy could not be emptied: {}", error.message);
}

IoStatus write_journal(Disk& disk, const fs::path& previous, const Journal& journal) {
  return disk.write(journal_file(previous), platform::disk::bytes_of(journal_text(journal)));
}

// Flushes every folder of the tree, deepest first.
IoStatus sync_tree(Disk& disk, const fs::path& folder) {
  auto entries = disk.read_dir(folder);
  if (!entries) return fail(entries.error());
  for (const platform::disk::DirEntry& entry : *entries) {
    if (!entry.is_dir) continue;
    if (auto synced = sync_tree(disk, folder / entry.name); !synced) return synced;
  }
  return disk.sync_dir(folder);
}

// Copies the staged release into the work folder and notes what stands where.
IoStatus stage_work(Disk& disk, const fs::path& staged, const fs::path& addons, Journal& journal) {
  if (auto made = disk.create_dir_all(journal.work); !made) return made;
  auto work = disk.identity(journal.work);
  if (!work) return fail(work.error());
  journal.work_device = work->device;
  for (const std::string_view name : kAddonFolders) {
    JournalFolder folder{std::string(name), platform::wine::join_windows(disk, addons, name), {}, {}};
    const Places places = places_of(journal, folder);
    if (disk.exists(staged / name)) {
      if (auto copied = copy_tree(disk, staged / name, places.staged); !copied) return copied;
    }
    auto old_copy = look(disk, places.target);
    if (!old_copy) return fail(old_copy.error());
    auto new_copy = look(disk, places.staged);
    if (!new_copy) return fail(new_copy.error());
    if (*old_copy) folder.old_copy = CopyIdentity{(*old_copy)->device, (*old_copy)->inode};
    if (*new_copy) folder.new_copy = CopyIdentity{(*new_copy)->device, (*new_copy)->inode};
    journal.folders.push_back(std::move(folder));
  }
  return sync_tree(disk, journal.work);
}

// Undoes a failed install: the old copies go back unless nothing was swapped.
InstallAnswer undo(Disk& disk, const Journal& journal, const fs::path& previous, IoError error,
                   bool journal_written) {
  log::warn(kLogTarget, "the addon could not be installed, so the previous copy is put back: {}",
            error.message);
  if (journal_written) {
    if (auto back = put_back(disk, journal); !back) {
      log::error(kLogTarget, "the addon's previous copy could not be put back, so it is kept: {}",
                 back.error().message);
      return {Outcome::Kept, std::move(error)};
    }
  }
  if (auto cleaned = clean_up(disk, journal, previous); !cleaned) warn_not_emptied(cleaned.error());
  return {Outcome::NothingChanged, std::move(error)};
}

bool same_name(const fs::path& path, std::string_view name) {
  return lower_case(path.filename().string()) == lower_case(name);
}

bool plain_absolute(const fs::path& path) {
  if (!path.is_absolute()) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == "." || part == ".."; });
}

// Recovery renames and removes whatever the journal names, so it must name
// only what our install writes: for the game folder this previous-copy
// folder is keyed by, the addon's two folders in its AddOns folder and the
// work folder beside them. Anything else is not a journal of ours.
bool journal_is_ours(const Journal& journal, const fs::path& previous) {
  if (!plain_absolute(journal.game_folder) || previous.filename() != folder_key(journal.game_folder)) {
    return false;
  }
  if (!plain_absolute(journal.work) || journal.work.filename() != kWorkFolderName) return false;
  const fs::path addons = journal.work.parent_path();
  const fs::path interface = addons.parent_path();
  if (!same_name(addons, "AddOns") || !same_name(interface, "Interface") ||
      !game::same_path(interface.parent_path(), journal.game_folder)) {
    return false;
  }
  if (journal.folders.size() > kAddonFolders.size()) return false;
  for (std::size_t i = 0; i < journal.folders.size(); ++i) {
    const JournalFolder& folder = journal.folders[i];
    if (folder.name != kAddonFolders[i] || folder.target.parent_path() != addons ||
        !same_name(folder.target, folder.name)) {
      return false;
    }
  }
  return true;
}

// Finishes an install that a crash (or a failed put-back) left unfinished.
IoStatus recover(Disk& disk, const fs::path& previous) {
  if (!disk.exists(previous)) return ok_unit;
  auto bytes = disk.read_range(journal_file(previous), 0, kJournalReadLimit);
  if (!bytes) {
    // No journal: the install died before its first swap.
    if (bytes.error().kind == IoErrorKind::NotFound) return remove_folder(disk, previous);
    return fail(bytes.error());
  }
  auto journal = read_journal(platform::disk::text_of(*bytes));
  if (!journal) {
    log::error(kLogTarget, "the addon's previous copy could not be put back, so it is kept: {}",
               journal.error());
    return fail(IoError::invalid_data(journal.error()));
  }
  if (!journal_is_ours(*journal, previous)) {
    return fail(IoError::invalid_data(fmt::format(
        "the install journal {} names folders the install never writes", journal_file(previous).string())));
  }
  if (!journal->done) {
    log::warn(kLogTarget, "the addon could not be installed, so the previous copy is put back: {}",
              "an earlier install was interrupted");
    if (auto back = put_back(disk, *journal); !back) {
      log::error(kLogTarget, "the addon's previous copy could not be put back, so it is kept: {}",
                 back.error().message);
      return back;
    }
  }
  if (auto cleaned = clean_up(disk, *journal, previous); !cleaned) warn_not_emptied(cleaned.error());
  return ok_unit;
}

}  // namespace

fs::path work_folder(Disk& disk, const fs::path& game_folder) {
  return addons_folder(disk, game_folder) / kWorkFolderName;
}

std::string folder_key(const fs::path& game_folder) {
  return platform::sha256_hex(normalise_path(game_folder)).substr(0, 16);
}

fs::path previous_path(const fs::path& staging_root, const fs::path& game_folder) {
  return staging_root / "previous" / folder_key(game_folder);
}

InstallAnswer install(Disk& disk, const fs::path& game_folder, const fs::path& staging_root,
                      std::string_view tag) {
  const fs::path staged = staging_folder(staging_root);
  if (!disk.exists(staged / kAddonFolder / "TessaryKeepmark.toc")) {
    return {Outcome::NothingChanged, IoError::invalid_data("the release holds no TessaryKeepmark.toc")};
  }
  const fs::path previous = previous_path(staging_root, game_folder);
  if (auto recovered = recover(disk, previous); !recovered) return {Outcome::Kept, recovered.error()};

  const fs::path addons = addons_folder(disk, game_folder);
  Journal journal{game_folder, std::string(tag), work_folder(disk, game_folder), 0, {}, false};
  // A work folder without a journal is what an install that died before its
  // first swap leaves.
  if (auto cleared = remove_folder(disk, journal.work); !cleared) {
    return {Outcome::NothingChanged, cleared.error()};
  }
  if (auto staged_in = stage_work(disk, staged, addons, journal); !staged_in) {
    return undo(disk, journal, previous, staged_in.error(), false);
  }
  if (auto written = write_journal(disk, previous, journal); !written) {
    // Nothing in the AddOns folder has moved: drop the work quietly.
    (void)clean_up(disk, journal, previous);
    return {Outcome::NothingChanged, written.error()};
  }
  for (const JournalFolder& folder : journal.folders) {
    if (auto swapped = swap_in(disk, places_of(journal, folder), folder); !swapped) {
      return undo(disk, journal, previous, swapped.error(), true);
    }
  }
  IoStatus durable = disk.sync_dir(addons);
  if (durable) durable = disk.sync_dir(journal.work);
  if (!durable) return undo(disk, journal, previous, durable.error(), true);
  journal.done = true;
  if (auto marked = write_journal(disk, previous, journal); !marked) {
    journal.done = false;
    return undo(disk, journal, previous, marked.error(), true);
  }
  if (auto cleaned = clean_up(disk, journal, previous); !cleaned) warn_not_emptied(cleaned.error());
  return {Outcome::Installed, std::nullopt};
}

void recover_all(Disk& disk, const fs::path& staging_root, const std::vector<fs::path>& game_folders) {
  if (auto entries = disk.read_dir(staging_root / "previous")) {
    for (const platform::disk::DirEntry& entry : *entries) {
      if (!entry.is_dir) continue;
      const fs::path previous = staging_root / "previous" / entry.name;
      if (auto recovered = recover(disk, previous); !recovered) {
        log::warn(kLogTarget, "the addon's interrupted install in {} could not be recovered: {}",
                  previous.string(), recovered.error().message);
      }
    }
  }
  for (const fs::path& game_folder : game_folders) {
    // A journal still there failed to recover: its work folder holds the old copies.
    if (disk.exists(previous_path(staging_root, game_folder))) continue;
    if (auto removed = remove_folder(disk, work_folder(disk, game_folder)); !removed) {
      warn_not_emptied(removed.error());
    }
  }
}

IoStatus copy_tree(Disk& disk, const fs::path& source, const fs::path& target) {
  auto entries = disk.read_dir(source);
  if (!entries) return fail(entries.error());
  for (const platform::disk::DirEntry& entry : *entries) {
    const fs::path from = source / entry.name;
    const fs::path to = target / entry.name;
    if (entry.is_dir) {
      if (auto copied = copy_tree(disk, from, to); !copied) return copied;
      continue;
    }
    // The listing does not mark a link as a folder; it is neither followed nor copied.
    auto kind = disk.identity(from);
    if (!kind) return fail(kind.error());
    if (kind->type != platform::disk::FileType::Regular) continue;
    auto bytes = disk.read(from);
    if (!bytes) return fail(bytes.error());
    if (auto written = disk.write(to, *bytes); !written) return written;
  }
  return ok_unit;
}

}  // namespace tessary::addon::install
