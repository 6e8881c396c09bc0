/*
 * Takes saved files from a settled change to parsed data in the engine's state. read_due_files
 * picks the due files under the lock, then read_one leads each through a stable read, a digest
 * check, a backup, the parse and the merge with the account's characters. What must outlast a pass
 * sits in the file's `watched` entry: the last digest, the verdict on that content, the last
 * logged failure and whether a backup is owed. The lock is taken for short looks at that state and
 * let go before files are read or the sleeper waits.
 */
#include "sync/state/read.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/path_key.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"
#include "sync/shape/tables.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using platform::disk::Bytes;
using platform::disk::Disk;

// A version of 32 characters is still logged as written; one of 33 gets the fixed text.
constexpr std::size_t kLongestVersion = 32;

// Cuts at each slash and ignores whatever stands before the first one: "/streams/loot/3" gives
// "streams", "loot", "3", and "/a//b" keeps an empty middle segment. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view pointer) {
  std::vector<std::string_view> segments;
  if (pointer.empty()) return segments;
  std::size_t start = pointer.find('/');
  if (start == std::string_view::npos) return segments;
  while (start != std::string_view::npos) {
    const std::size_t next = pointer.find('/', start + 1);
    segments.push_back(pointer.substr(start + 1, next == std::string_view::npos ? next : next - start - 1));
    start = next;
  }
  return segments;
}

// Names a left-out unit by where its pointer leads. "/characters/K/snapshots/S" is labelled by
// section S, while the shorter "/characters/K" counts as a whole character; a pointer of no known
// shape is just a "unit".
std::string unit_name(std::string_view pointer) {
  const std::vector<std::string_view> segments = segments_of(pointer);
  if (segments.empty()) return "unit";
  const std::string_view first = segments[0];
  if (first == "characters" || first == "guilds") {
    const std::string_view owner = first == "characters" ? "character" : "guild";
    if (segments.size() >= 4 && segments[2] == "snapshots") return shape::section_label(owner, segments[3]);
    return std::string(owner);
  }
  if (first == "streams" && segments.size() >= 2) return shape::stream_label(segments[1]);
  return "unit";
}

void warn_unusable(const SavedFile& file, std::string_view cause) {
  log::warn(kLogTarget, "the saved data in {} {} could not be read: {}", folder_name(file.folder),
            file.account, cause);
}

// What the player is told of a file that could not be opened or read.
Unusable unusable_of(const IoError& error) {
  return error.kind == IoErrorKind::PermissionDenied ? Unusable::no_access : Unusable::cannot_read;
}

// What the player is told of a refused content.
Unusable unusable_of(const saved::SavedRefusal& refusal) {
  if (std::holds_alternative<saved::refusal::Schema>(refusal)) return Unusable::newer_schema;
  if (std::holds_alternative<saved::refusal::TooLarge>(refusal)) return Unusable::too_large;
  // NotSaved would land here too, so read_one sorts it out before it calls.
  return Unusable::broken;
}

// Logs a failure to open or read the file once per cause: the game rewrites
// the file often, and the same line each time would say nothing new.
void warn_failure_once(SyncEngine& engine, const SavedFile& file, const IoError& error) {
  {
    // The inner scope lets the lock go before the line is logged.
    auto state = engine.state().lock();
    std::string& logged = state->watched[game::path_key(file.file)].failure_logged;
    // Only the latest message is remembered, so two failures that take turns are logged each time.
    // A read that yields bytes clears it in read_one.
    if (logged == error.message) return;
    logged = error.message;
  }
  log::warn(kLogTarget, "the saved data in {} {} could not be opened: {}", folder_name(file.folder),
            file.account, error.message);
}

// The verdict on a content read whole: the file's flag, and what the same
// content read again stands as.
void set_content_verdict(SyncEngine& engine, const SavedFile& file, std::optional<Unusable> why) {
  // Verdict and flag change under one lock, so no other holder sees them disagree. The verdict is
  // stored because unchanged content is not parsed again: read_one puts the flag back from it.
  auto state = engine.state().lock();
  state->watched[game::path_key(file.file)].content_unusable = why;
  flag_file(*state, file, why);
}

void set_backup_owed(SyncEngine& engine, const fs::path& path, bool owed) {
  auto state = engine.state().lock();
  state->watched[game::path_key(path)].backup_owed = owed;
}

// Copies the content; a copy that failed is owed until a later read makes it.
void back_up(SyncEngine& engine, const SavedFile& file, const Bytes& bytes) {
  const backups::KeepOutcome kept =
      backups::keep(engine.backups(), engine.disk(), file, bytes, engine.wall_now());
  // Starts as not owed, so a copy that succeeds also settles an earlier debt.
  bool owed = false;
  if (const auto* failed = std::get_if<backups::outcome::Failed>(&kept)) {
    log::warn(kLogTarget, "a backup of {} could not be written: {}", file.account, failed->error.message);
    owed = true;
  } else if (std::holds_alternative<backups::outcome::TooLarge>(kept)) {
    // Too large is logged but not owed, so the same content is not tried again.
    log::warn(kLogTarget, "a backup of {} could not be written: {}", file.account,
              backups::too_large_text(engine.backups().budget()));
  }
  set_backup_owed(engine, file.file, owed);
}

// Reads one due file; answers whether its saved data was kept.
bool read_one(SyncEngine& engine, const SavedFile& file, Sleeper& sleeper) {
  // This can wait through ten pauses of 500 ms, 5 seconds in all, so it runs before the lock is
  // taken.
  StableRead read = read_stable(engine.disk(), file.file, sleeper);
  std::optional<platform::Sha256Digest> digest;
  if (read.bytes) digest = platform::sha256(*read.bytes);
  bool is_new = false;
  bool owed = false;
  std::optional<Unusable> content_unusable;
  {
    auto state = engine.state().lock();
    // The digest is stored before the content is parsed. Content that is then refused counts as
    // seen, and later reads of it rest on the stored verdict.
    is_new = note_read(state->watched, file.file, digest);
    // The reference is used under the lock only; what is needed later is copied out of the entry
    // here.
    WatchedFile& watched = state->watched[game::path_key(file.file)];
    owed = watched.backup_owed;
    content_unusable = watched.content_unusable;
    // Read again: a later failure of the same cause is news.
    if (read.bytes) watched.failure_logged.clear();
  }
  if (read.too_large) {
    set_path_flag(engine, file, Unusable::too_large);
    // The text spells out kReadCap, which read_stable uses by default, so the two must change
    // together.
    warn_unusable(file, "it is larger than 256 MiB");
    return false;
  }
  if (!read.bytes) {
    const auto facts = engine.disk().metadata(file.file);
    // A file that is empty, or whose metadata cannot be had, lowers the flag instead of raising
    // it. Its entry in `reads` stays as it was.
    if (!facts || facts->size == 0) {
      set_path_flag(engine, file, std::nullopt);
      return false;
    }
    if (read.error) {
      warn_failure_once(engine, file, *read.error);
      set_path_flag(engine, file, unusable_of(*read.error));
    } else {
      // No error means the last read went through, but no two reads in a row agreed on any
      // content.
      set_path_flag(engine, file, Unusable::broken);
    }
    return false;
  }
  if (!is_new) {
    // The flag may still tell of a failed read in between, so it is set back to the verdict on
    // this content.
    set_path_flag(engine, file, content_unusable);
    if (owed) back_up(engine, file, *read.bytes);
    return false;
  }
  // The backup comes before the parse, so content that is then refused has been copied as well.
  back_up(engine, file, *read.bytes);

  // The digest and the backup are made: the read may spend the bytes.
  auto parsed = saved::read_spending(platform::disk::text_of(*read.bytes));
  // Frees the text before the merge, so that a large file's bytes are not held beside its parsed
  // data.
  read.bytes.reset();
  if (!parsed) {
    const bool not_saved = std::holds_alternative<saved::refusal::NotSaved>(parsed.error());
    // A file the addon has not saved to yet is logged like a refusal but carries no flag.
    const std::optional<Unusable> why = not_saved ? std::nullopt : std::optional(unusable_of(parsed.error()));
    set_content_verdict(engine, file, why);
    warn_unusable(file, refusal_text(parsed.error()));
    return false;
  }
  auto data = std::make_shared<const saved::SavedData>(std::move(parsed).value());
  if (!data->left_out.empty()) {
    log::info(kLogTarget, "units left out of the saved data in {} {}, addon {}: {}", folder_name(file.folder),
              file.account, addon_version_label(data->addon_version), left_out_summary(data->left_out));
  }
  set_content_verdict(engine, file, std::nullopt);
  // Reads from the disk, so it comes before the lock is taken.
  game::AccountCharacters characters = game::read_accounts(engine.disk(), file);
  std::string digest_text;
  // note_read answers "new" only when it is given a digest, so the digest is present here.
  settings::push_hex(*digest, digest_text);
  auto state = engine.state().lock();
  // Must come before the next statement, which moves `data` and `characters` into the entry. The
  // entry holds the data both merged and unmerged, and replaces the file's earlier one as a whole.
  SavedDataPtr merged = game::merge_accounts(data, characters);
  state->reads.insert_or_assign(
      game::path_key(file.file),
      SavedRead{file, std::move(digest_text), std::move(merged), std::move(data), std::move(characters)});
  return true;
}

}  // namespace

// The quickest good answer takes one read, one pause and one reread that agrees. A file that
// changes at every look uses up all the passes and comes back without bytes.
StableRead read_stable(Disk& disk, const fs::path& path, Sleeper& sleeper, std::uint64_t cap) {
  constexpr StableRead kTooLarge{.bytes = std::nullopt, .too_large = true};
  // Why the last read failed, while the file could not be read at all.
  std::optional<IoError> last_error;
  // The previous read, when it succeeded. Each reread goes over it in place,
  // so that a large file is held once, not twice.
  std::optional<Bytes> previous;
  // The outer optional is empty for a file over the cap; the inner result carries the bytes or the
  // error. Asking for one byte more than the cap tells the two sizes apart: with a cap of 4 it
  // asks for 5, accepts 4 and refuses 5.
  auto read_whole = [&]() -> std::optional<IoResult<Bytes>> {
    IoResult<Bytes> bytes = disk.read_range(path, 0, cap + 1);
    if (bytes && bytes->size() > cap) return std::nullopt;
    if (!bytes) last_error = bytes.error();
    return bytes;
  };
  auto first = read_whole();
  if (!first) return kTooLarge;
  // A failed first read is not final: `previous` stays empty and the loop reads the whole file
  // once more after a pause.
  if (*first) previous = std::move(**first);
  for (int i = 0; i < kRereads; ++i) {
    sleeper.sleep(kRereadPause);
    if (!previous) {
      auto next = read_whole();
      if (!next) return kTooLarge;
      // Two failed reads in a row end the wait early, whatever passes are left.
      if (!*next) return {.bytes = std::nullopt, .too_large = false, .error = std::move(last_error)};
      last_error.reset();
      previous = std::move(**next);
      // A fresh read has nothing to agree with yet, so it needs another pass. If this was the last
      // one, the function ends without bytes.
      continue;
    }
    const IoResult<bool> same = disk.reread(path, cap + 1, *previous);
    if (!same) {
      last_error = same.error();
      previous.reset();
      continue;
    }
    last_error.reset();
    // `previous` now holds the reread content, so a file that grew past the cap during the wait is
    // caught here.
    if (previous->size() > cap) return kTooLarge;
    // Two empty reads agree as well, but they give nothing to parse, so the wait goes on.
    if (*same && !previous->empty()) return {.bytes = std::move(previous), .too_large = false};
  }
  return {.bytes = std::nullopt, .too_large = false, .error = std::move(last_error)};
}

// Only the last digest is compared. Reads of A, A, none, A, B, A answer true, false, false, false,
// true, true: a failed read keeps the old digest, and a return to older content counts as new.
bool note_read(std::unordered_map<std::string, WatchedFile>& watched, const fs::path& path,
               const std::optional<platform::Sha256Digest>& digest) {
  WatchedFile& entry = watched[game::path_key(path)];
  // Cleared even when the read failed, so the file is not due again until another change is noted.
  entry.pending.reset();
  if (!digest) return false;
  const bool is_new = entry.digest != digest;
  entry.digest = digest;
  return is_new;
}

std::vector<std::string> due_keys(const std::unordered_map<std::string, WatchedFile>& watched, Instant now) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : watched) {
    if (!entry.pending) continue;
    // A change stamped later than `now` counts as no time passed, not as a negative span.
    const auto elapsed = now > *entry.pending ? now - *entry.pending : Instant::duration::zero();
    // Fractions are dropped before the comparison: 1.9 seconds count as 1 and are not due, 2.0
    // are.
    if (std::chrono::floor<std::chrono::seconds>(elapsed) >= kSettle) keys.push_back(key);
  }
  return keys;
}

std::vector<SavedFile> due_files(const std::vector<SavedFile>& found, const std::vector<std::string>& keys) {
  const std::unordered_set<std::string> due(keys.begin(), keys.end());
  std::vector<SavedFile> files;
  for (const SavedFile& file : found) {
    // A key without a found file yields nothing here, so its change stays pending.
    if (due.contains(game::path_key(file.file))) files.push_back(file);
  }
  return files;
}

std::string left_out_summary(const std::vector<saved::Breach>& left_out) {
  // The ordered map gives the byte order of the names. Each breach counts once, so two in the same
  // character read as "2 characters".
  std::map<std::string, std::size_t> counts;
  for (const saved::Breach& breach : left_out) ++counts[unit_name(breach.pointer)];
  std::string summary;
  for (const auto& [name, count] : counts) {
    if (!summary.empty()) summary += ", ";
    summary += fmt::format("{} {}{}", count, name, count == 1 ? "" : "s");
  }
  return summary;
}

// The version is text from the saved file, so a line break or an overlong value in it does not
// reach the log. The ranges are written out because the standard letter tests depend on the
// locale.
std::string addon_version_label(std::string_view version) {
  const bool sound = !version.empty() && version.size() <= kLongestVersion &&
                     std::all_of(version.begin(), version.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '-' || c == '.';
                     });
  return sound ? std::string(version) : "of an unrecognised version";
}

std::string refusal_text(const saved::SavedRefusal& refusal) {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, saved::refusal::Unreadable>) {
          return fmt::format("caught half written or broken at {}:{}: {}", r.error.line, r.error.column,
                             r.error.message);
        } else if constexpr (std::is_same_v<R, saved::refusal::NotSaved>) {
          return "not saved by the addon yet";
        } else if constexpr (std::is_same_v<R, saved::refusal::ChatHistory>) {
          return "the chat history's, refused";
        } else if constexpr (std::is_same_v<R, saved::refusal::NotTable>) {
          return "not the addon's table";
        } else if constexpr (std::is_same_v<R, saved::refusal::Schema>) {
          return "a newer schema than this app reads";
        } else if constexpr (std::is_same_v<R, saved::refusal::TooLarge>) {
          return "the saved data is too large to read";
        } else {
          // Only the first segment is logged: a breach at "/streams/loot/3" reads "/streams", and
          // a pointer without a slash reads "/". This branch takes every alternative not named
          // above, so a new one without a `breach` will not compile.
          const std::string_view pointer = r.breach.pointer;
          const std::size_t slash = pointer.find('/');
          std::string_view first;
          if (slash != std::string_view::npos) {
            first = pointer.substr(slash + 1);
            first = first.substr(0, first.find('/'));
          }
          return fmt::format("its envelope breaks the contract at /{}", first);
        }
      },
      refusal);
}

std::string folder_name(const fs::path& folder) {
  return game::path_text(game::tidy_path(folder).filename());
}

// Answers true only when at least one file gave new data that was kept. Failed, refused and
// unchanged files alone leave the settings and the synced paths untouched.
bool read_due_files(SyncEngine& engine, Instant now, Sleeper& sleeper) {
  std::vector<SavedFile> due;
  {
    auto state = engine.state().lock();
    // The files are copied out, so the list stays valid once the lock is let go and the slow reads
    // begin.
    due = due_files(state->found, due_keys(state->watched, now));
  }
  bool any_read = false;
  // read_one stands left of the "or" on purpose: the other way round, the first kept file would
  // stop the rest from being read.
  for (const SavedFile& file : due) any_read = read_one(engine, file, sleeper) || any_read;
  if (!any_read) return false;
  if (!settings::load(engine.disk(), engine.settings_path()).accounts_read) {
    if (auto kept = settings::keep_accounts_read(engine.disk(), engine.settings_path()); !kept) {
      // A failed write is only logged; the next pass that keeps a read finds the setting still
      // unset and tries again.
      log::warn(kLogTarget, "that a WoW account was read could not be kept: {}", kept.error().message);
    }
  }
  keep_synced_paths(engine);
  return true;
}

}  // namespace tessary::sync
