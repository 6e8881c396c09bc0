/*
 * Keeps raw copies of saved-data bytes and thins them out by name alone. keep holds the lock from
 * end to end: it refuses oversized content, compares with the folder's newest copy, writes under a
 * name from new_name, then prunes each account folder by count and day and finally the whole tree
 * by size. The oldest-first order of list, built on sort_key, is what lets the other steps take
 * the last name as the newest. Names that fail is_copy_name never enter a list, so pruning cannot
 * reach them.
 */
#include "sync/state/backups.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "core/path_key.h"
#include "platform/log.h"
#include "platform/sha256.h"

namespace tessary::sync::backups {
namespace {

namespace fs = std::filesystem;
using platform::disk::Disk;

constexpr std::uint64_t kLargestCopy = std::numeric_limits<std::uint64_t>::max();
// The 16 characters of the prefix, the 16 of a stamp such as "20240310T120000Z" and the 4 of the
// suffix. day_of and is_copy_name index into names at fixed offsets and rely on this minimum.
constexpr std::size_t kShortestName = 36;
constexpr std::size_t kStampAt = kPrefix.size();
constexpr std::size_t kDayLength = 8;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Text that is empty, not wholly digits or too big for 64 bits gives the largest number, so such a
// copy sorts last among those of its stamp. One leading "+" is removed first because from_chars
// does not accept it.
std::uint64_t copy_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kLargestCopy;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return kLargestCopy;
  return value;
}

// Byte-wise, a proper prefix first; then the copy number.
bool key_before(const SortKey& a, const SortKey& b) {
  // Numbers compare as numbers, so "-10" comes after "-2", which a plain comparison of the names
  // would get wrong.
  if (a.stamp != b.stamp) return a.stamp < b.stamp;
  return a.copy < b.copy;
}

std::string_view day_of(std::string_view name) { return name.substr(kStampAt, kDayLength); }

// The stamp must end in "Z" when the copy is not 1, because its last character is cut and "Z-" put
// in its place: "20240310T120000Z" with copy 3 becomes "20240310T120000Z-3" between prefix and
// suffix.
std::string copy_name(std::string_view stamp_text, std::uint64_t copy) {
  if (copy == 1) return fmt::format("{}{}{}", kPrefix, stamp_text, kSuffix);
  return fmt::format("{}{}Z-{}{}", kPrefix, stamp_text.substr(0, stamp_text.size() - 1), copy, kSuffix);
}

struct Civil {
  int year;
  unsigned month;
  unsigned day;
};

Civil civil_of_days(std::int64_t days) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day())};
}

std::int64_t seconds_since_epoch(WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // Clamping to zero keeps the divisions and remainders by 86'400 in day_text and stamp from
  // seeing a negative number, which C++ rounds towards zero.
  return std::max<std::int64_t>(seconds, 0);
}

// "YYYYMMDD" of the day `back` days before the day of `now`.
std::string day_text(WallTime now, int back) {
  const std::int64_t days = seconds_since_epoch(now) / 86'400 - back;
  const Civil date = civil_of_days(days);
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

// A failed deletion is only logged: the copy itself was written, so keep still answers Written.
void warn_not_deleted(const IoError& error) {
  log::warn(kLogTarget, "an old backup could not be deleted: {}", error.message);
}

// Keeps the 10 newest and, from the cut-off day on, each day's newest.
void prune_by_count_and_day(Disk& disk, const fs::path& folder, WallTime now,
                            const std::optional<fs::path>& spared) {
  const std::vector<std::string> names = list(disk, folder);
  const std::string cut_off = day_text(now, kKeptDaysBack);
  std::set<std::string> kept;
  // With 12 names this is 2, so the names at 2 to 11 are kept; with 10 or fewer it is 0 and all
  // stay.
  const std::size_t newest_from = names.size() > kKeptNewest ? names.size() - kKeptNewest : 0;
  for (std::size_t i = newest_from; i < names.size(); ++i) kept.insert(names[i]);
  // These are views into the strings of names, which must stay unchanged while the set is in use.
  std::set<std::string_view> days;
  // Going from newest to oldest means the first name met for a day is that day's newest, and
  // insert refuses the later ones. Eight-digit days compare correctly as text. On 14 March the
  // cut-off is "20240301" in 2024, which makes 14 days with today.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const std::string_view day = day_of(*name);
    if (day >= cut_off && days.insert(day).second) kept.insert(*name);
  }
  for (const std::string& name : names) {
    if (kept.contains(name) || (spared && folder / name == *spared)) continue;
    if (IoStatus removed = disk.remove_file(folder / name); !removed) warn_not_deleted(removed.error());
  }
}

void prune_by_size(Disk& disk, const fs::path& root, std::uint64_t budget, const fs::path& spared) {
  std::vector<Record> records;
  for (const fs::path& folder : folders(disk, root)) {
    for (std::string& name : list(disk, folder)) {
      fs::path path = folder / name;
      const auto facts = disk.metadata(path);
      // A copy whose size cannot be asked for counts as 0: it adds nothing to the total and its
      // deletion takes nothing off, but it can still be deleted in its turn.
      records.push_back({std::move(name), std::move(path), facts ? facts->size : 0});
    }
  }
  sort(records);
  std::uint64_t total = 0;
  for (const Record& record : records) total += record.size;
  for (const Record& record : records) {
    // Sizes of 90, 80 and 70 from oldest to newest against a budget of 200 make 240; deleting the
    // 90 leaves 150 and the loop stops. A failed deletion leaves the total as it was, so the next
    // oldest copy goes instead.
    if (total <= budget) break;
    if (record.path == spared) continue;
    if (IoStatus removed = disk.remove_file(record.path); removed) {
      total -= record.size;
    } else {
      warn_not_deleted(removed.error());
    }
  }
}

// The name of the new copy: the stamp of now, unless the folder's newest copy
// bears a later one (the clock was set back), in which case the newest's stamp
// with the next copy number, so the new copy is always the folder's newest.
std::string new_name(const std::vector<std::string>& names, WallTime now) {
  const std::string now_stamp = stamp(now);
  std::string chosen = now_stamp;
  std::uint64_t copy = 1;
  if (!names.empty()) {
    const SortKey newest = sort_key(names.back());
    // The newest's stamp text lacks the "Z" that the new stamp carries.
    const SortKey mine{now_stamp.substr(0, now_stamp.size() - 1), 1};
    // A copy made in the same second also lands here, since equal keys are not before one another:
    // after "20240310T120000Z" comes "20240310T120000Z-2". The bound on the number keeps the
    // addition below from wrapping to 0, and the minimum of 2 keeps a newest numbered 0 from
    // giving 1, which copy_name writes without a number.
    if (!key_before(newest, mine) && newest.copy < kLargestCopy) {
      chosen = newest.stamp + "Z";
      copy = std::max<std::uint64_t>(newest.copy + 1, 2);
    }
  }
  // The number goes up until the name is none of those listed.
  std::string name = copy_name(chosen, copy);
  while (std::find(names.begin(), names.end(), name) != names.end()) name = copy_name(chosen, ++copy);
  return name;
}

// Whether the file holds exactly these bytes (false when it cannot be read),
// compared a piece at a time: a large saved file is held once, not twice.
bool holds_exactly(Disk& disk, const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The extra byte exposes a longer file: for 5 bytes the piece holds 6, so a 6-byte file returns
  // more than is left to compare. It also gives empty content a piece of one byte rather than
  // none.
  std::vector<std::uint8_t> piece(std::min<std::size_t>(bytes.size() + 1, std::size_t{1} << 20));
  for (std::size_t done = 0;;) {
    const auto got = disk.read_range_into(path, done, piece);
    if (!got) return false;
    // The length is tested first, so that the comparison cannot run past the end of bytes.
    if (*got > bytes.size() - done ||
        !std::equal(piece.begin(), piece.begin() + *got, bytes.begin() + done)) {
      return false;
    }
    done += *got;
    // A piece that is not filled is taken as the end of the file, and the contents match only if
    // every byte was reached by then. A file of exactly 1 MiB fills the first piece and needs a
    // second read of 0 bytes to end.
    if (*got < piece.size()) return done == bytes.size();
  }
}

}  // namespace

// The default budget of 209'715'200 divides evenly into 200 MiB; a budget of 1'500 is given in
// bytes, so the figure is never rounded.
std::string too_large_text(std::uint64_t budget) {
  if (budget % (1024 * 1024) == 0) {
    return fmt::format("it is larger than the {} MiB that all backups may take", budget / (1024 * 1024));
  }
  return fmt::format("it is larger than the {} bytes that all backups may take", budget);
}

KeepOutcome keep(Backups& backups, Disk& disk, const game::AccountFile& file,
                 std::span<const std::uint8_t> bytes, WallTime now) {
  std::lock_guard hold(backups.lock());
  // A copy alone past the budget would, once written, prune every other copy
  // and then itself: nothing would be kept at all.
  if (bytes.size() > backups.budget()) return outcome::TooLarge{};
  const fs::path folder = folder_of(backups, file);
  const std::vector<std::string> names = list(disk, folder);
  // Only the newest copy is compared, so content that changes from A to B and back to A is written
  // again and becomes the newest.
  if (!names.empty() && holds_exactly(disk, folder / names.back(), bytes)) return outcome::Unchanged{};
  const fs::path path = folder / new_name(names, now);
  // Pruning waits for a successful write, so a failure costs no existing copy.
  if (IoStatus written = disk.write(path, bytes); !written) return outcome::Failed{written.error()};
  for (const fs::path& account_folder : folders(disk, backups.root())) {
    prune_by_count_and_day(disk, account_folder, now, path);
  }
  prune_by_size(disk, backups.root(), backups.budget(), path);
  return outcome::Written{path};
}

IoStatus delete_all(Backups& backups, Disk& disk) {
  std::lock_guard hold(backups.lock());
  if (!disk.exists(backups.root())) return ok_unit;
  return disk.remove_dir_all(backups.root());
}

fs::path folder_of(const Backups& backups, const game::AccountFile& file) {
  const std::string name = game::path_text(game::tidy_path(file.folder).filename());
  // The hash separates folders that share a last name. It is taken over the path key, so spellings
  // with the same key lead to the same backups.
  const platform::Sha256Digest digest = platform::sha256(game::path_key(file.folder));
  const std::string hash =
      fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
  return backups.root() / (name + "-" + hash) / file.account;
}

bool is_copy_name(std::string_view name) {
  return name.size() >= kShortestName && name.starts_with(kPrefix) && ends_with(name, kSuffix) &&
         name[kStampAt + kDayLength] == 'T';
}

std::vector<std::string> list(Disk& disk, const fs::path& folder) {
  std::vector<std::string> names;
  const auto entries = disk.read_dir(folder);
  if (!entries) return names;
  for (const auto& entry : *entries) {
    if (!entry.is_dir && is_copy_name(entry.name)) names.push_back(entry.name);
  }
  // Equal keys are possible, as with "-2" and "-+2"; the stable sort leaves those in listing
  // order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return key_before(sort_key(a), sort_key(b));
  });
  return names;
}

std::vector<fs::path> folders(Disk& disk, const fs::path& root) {
  std::vector<fs::path> found;
  const auto top = disk.read_dir(root);
  if (!top) return found;
  for (const auto& sempral : *top) {
    // Stray files at either level are passed over, and a folder that cannot be listed does not
    // stop the others from being found.
    if (!sempral.is_dir) continue;
    const auto accounts = disk.read_dir(root / sempral.name);
    if (!accounts) continue;
    for (const auto& account : *accounts) {
      if (account.is_dir) found.push_back(root / sempral.name / account.name);
    }
  }
  return found;
}

std::string stamp(WallTime time) {
  const std::int64_t seconds = seconds_since_epoch(time);
  const Civil date = civil_of_days(seconds / 86'400);
  // For 45'296 seconds into the day this gives 12, 34 and 56.
  const std::int64_t of_day = seconds % 86'400;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", date.year, date.month, date.day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60);
}

SortKey sort_key(std::string_view name) {
  std::string_view text = name;
  // The length test keeps the prefix and suffix from overlapping, which would make the subtraction
  // below wrap. A name without both is parsed whole.
  if (name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
      ends_with(name, kSuffix)) {
    text = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  }
  if (const std::size_t at = text.find("Z-"); at != std::string_view::npos) {
    return {std::string(text.substr(0, at)), copy_number(text.substr(at + 2))};
  }
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  return {std::string(text), 1};
}

bool sorts_before(const Record& a, const Record& b) {
  const SortKey ka = sort_key(a.name);
  const SortKey kb = sort_key(b.name);
  // Copies from different account folders can bear the same stamp and number; the path then
  // settles which of them the size pass deletes first.
  if (ka != kb) return key_before(ka, kb);
  // Component by component, each by its bytes.
  return std::lexicographical_compare(
      a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

void sort(std::vector<Record>& records) { std::stable_sort(records.begin(), records.end(), sorts_before); }

}  // namespace tessary::sync::backups
