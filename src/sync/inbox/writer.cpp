/*
 * Brings the data addon in each listed game folder up to date and keeps the inbox's state in step
 * with the result. The entry point copies the data pointer and the member under the state lock,
 * then does the disk work with that lock released. For each folder it writes only when Data.lua is
 * stale or different, with the table of contents first and Data.lua last. The outcome is then
 * recorded under a fresh lock, and dropped if the member has changed meanwhile. Recorded outcomes
 * drive the notices and the times of the next try, both keyed by the folder's key.
 */
#include "sync/inbox/writer.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/path_key.h"
#include "platform/log.h"
#include "platform/wine.h"
#include "sync/inbox/select.h"
#include "sync/inbox/stamp.h"

namespace tessary::sync::inbox {

namespace fs = std::filesystem;
using platform::disk::Disk;

namespace {

// A stamp this old or older is rewritten even when the data is the same, so
// the addon can tell fresh data from data the app stopped refreshing.
constexpr std::int64_t kFreshStamp = 21599;
// The existing file is read only when its size lies this close to the new
// text's: another size is, but for a rare harmless case, never the same text.
constexpr std::uint64_t kSizeSlack = 1024;
// Added to the pass's time, not to the moment of failure, so the folders that fail in one pass
// come due together.
constexpr auto kRetryWait = std::chrono::seconds(60);
// A leftover temporary file this old belongs to no write still running.
constexpr auto kLeftoverAge = std::chrono::seconds(599);

// What one folder's write came to.
struct Outcome {
  enum class Kind { Written, Trouble, Unclassified };
  // The default is success, so a bare `return {}` means Written; `trouble` counts only when kind
  // is Trouble.
  Kind kind = Kind::Written;
  InboxTrouble trouble = InboxTrouble::Held;
  std::string error;  // Unclassified only
};

Outcome trouble(InboxTrouble kind) { return {Outcome::Kind::Trouble, kind, {}}; }

// An error that matches no known trouble keeps its message, which record() logs instead of showing
// a notice.
Outcome from_write_error(const IoError& error) {
  if (auto kind = classify_write_error(error)) return trouble(*kind);
  return {Outcome::Kind::Unclassified, InboxTrouble::Held, error.message};
}

bool same_bytes(const platform::disk::Bytes& bytes, std::string_view text) {
  return platform::disk::text_of(bytes) == text;
}

// Whether the folder's Data.lua already holds what the new text says, the
// stamp aside while it is fresh.
bool up_to_date(Inbox& inbox, const fs::path& data_path, const std::string& text, std::span<const Ack> acks,
                const JsonObject& datasets, std::int64_t generated_at) {
  Disk& disk = inbox.disk();
  auto facts = disk.metadata(data_path);
  if (!facts) return false;
  const std::uint64_t size = facts->size;
  const std::uint64_t length = text.size();
  // The smaller is taken from the larger because both are unsigned and would wrap below zero. For
  // a text of 5000 bytes, files of 3976 to 6024 bytes go on to be read.
  if ((size > length ? size - length : length - size) > kSizeSlack) return false;
  // The limit is one byte past the largest size let through above, so the read stays bounded even
  // if the file has grown since.
  auto bytes = disk.read_range(data_path, 0, length + kSizeSlack + 1);
  if (!bytes) return false;
  const std::optional<std::int64_t> stamp = inbox_file::read_stamp(platform::disk::text_of(*bytes));
  if (!stamp) return false;
  // Capped before the cast, so a huge clock value cannot turn negative and make an old stamp look
  // fresh.
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(inbox.unix_now(), INT64_MAX));
  // The stamp may lie ahead of this PC's clock; that counts as fresh.
  if (*stamp < now - kFreshStamp) return false;
  // The new text already carries this stamp, which spares a second rendering.
  if (*stamp == generated_at) return same_bytes(*bytes, text);
  // Rendering the new data under the old stamp leaves the stamp out of the comparison: with 1000
  // in the file and 1600 in the new text, both sides say 1000, and any byte that still differs is
  // a real change.
  return same_bytes(*bytes, inbox_file::render(acks, datasets, *stamp).text);
}

// Best effort: a folder that cannot be listed or a file that cannot be deleted does not change the
// write's outcome. A file dated ahead of the clock has a negative age and is kept.
void remove_leftovers(Disk& disk, const fs::path& addon) {
  auto entries = disk.read_dir(addon);
  if (!entries) return;
  const auto now = std::chrono::system_clock::now();
  for (const platform::disk::DirEntry& entry : *entries) {
    if (entry.is_dir || entry.name_replaced) continue;
    if (!entry.name.starts_with('.') || !entry.name.ends_with(".tmp")) continue;
    const fs::path path = addon / entry.name;
    auto facts = disk.metadata(path);
    if (!facts || now - facts->modified <= kLeftoverAge) continue;
    if (auto removed = disk.remove_file(path); !removed) {
      log::warn(kLogTarget, "a temporary file the inbox left could not be deleted: {}",
                removed.error().message);
    }
  }
}

// The interface line is asked for first, so a folder without one is reported as NotInstalled
// before anything is created in it.
Outcome write_folder(Inbox& inbox, const TargetFolder& target, const InboxData& data) {
  GameProbe& probe = inbox.probe();
  Disk& disk = inbox.disk();
  const JsonObject selected = target.shared ? select_datasets(data.datasets) : JsonObject{};
  // A reference, so the full datasets are not copied for a folder that is not shared; `selected`
  // must live as long as it.
  const JsonObject& datasets = target.shared ? selected : data.datasets;
  const std::optional<std::string> interface_line = probe.interface_line(target.folder);
  if (!interface_line) return trouble(InboxTrouble::NotInstalled);

  inbox_file::RenderedFile rendered = inbox_file::render(target.acks, datasets, data.generated_at);
  for (const std::string& name : rendered.left_out) {
    log::warn(kLogTarget, "the guild's data {} is left out in {}, since the game could not load it", name,
              target.name);
  }
  const fs::path addon = data_addon_path(disk, target.folder);
  const fs::path data_path = platform::wine::join_windows(disk, addon, kDataName);
  // Counts as Written, so an unchanged file also clears an earlier notice and retry.
  if (up_to_date(inbox, data_path, rendered.text, target.acks, datasets, data.generated_at)) return {};

  if (auto made = disk.create_dir_all(addon); !made) {
    if (made.error().kind == IoErrorKind::PermissionDenied) return trouble(InboxTrouble::NoAccess);
    return {Outcome::Kind::Unclassified, InboxTrouble::Held, made.error().message};
  }
  const std::string toc = toc_text(*interface_line);
  const fs::path toc_path = platform::wine::join_windows(disk, addon, kTocName);
  // One byte more than the text, so a longer file that merely begins with it compares as
  // different.
  auto old_toc = disk.read_range(toc_path, 0, toc.size() + 1);
  if (!old_toc || !same_bytes(*old_toc, toc)) {
    if (auto written = disk.write(toc_path, platform::disk::bytes_of(toc)); !written) {
      return from_write_error(written.error());
    }
  }
  // Data.lua comes last because up_to_date() looks at it alone: if the table of contents fails,
  // the old Data.lua stays and the next attempt does not take the folder for finished.
  if (auto written = disk.write(data_path, platform::disk::bytes_of(rendered.text)); !written) {
    return from_write_error(written.error());
  }
  remove_leftovers(disk, addon);
  return {};
}

void record(Inbox& inbox, const std::optional<std::string>& member, const TargetFolder& target,
            const Outcome& outcome, Instant now) {
  auto state = inbox.state().lock();
  // A reset or another member since the data was copied: the outcome belongs
  // to a state that is gone.
  if (state->member != member) return;
  switch (outcome.kind) {
    case Outcome::Kind::Written:
      state->notices.erase(target.key);
      state->retry_at.erase(target.key);
      state->written_acks[target.key] = target.acks;
      state->written_shared[target.key] = target.shared;
      if (state->invalid) state->invalid = true;
      return;
    case Outcome::Kind::Unclassified:
      log::warn(kLogTarget, "the guild's data could not be written in {}: {}", target.name, outcome.error);
      // An earlier notice for the folder stays as it is, since this error says nothing about that
      // trouble.
      state->retry_at[target.key] = now + kRetryWait;
      return;
    case Outcome::Kind::Trouble:
      break;
  }
  if (outcome.trouble != InboxTrouble::NotInstalled) {
    log::warn(kLogTarget, "the guild's data could not be written in {}: {}", target.name,
              trouble_name(outcome.trouble));
  }
  state->notices[target.key] = FolderNotice{target.name, game::path_text(target.folder), outcome.trouble};
  // These two are tried again by time; for ReadOnly and NoAccess the pending retry is dropped and
  // only the notice remains.
  if (outcome.trouble == InboxTrouble::Held || outcome.trouble == InboxTrouble::NotInstalled) {
    state->retry_at[target.key] = now + kRetryWait;
  } else {
    state->retry_at.erase(target.key);
  }
}

}  // namespace

fs::path data_addon_path(Disk& disk, const fs::path& folder) {
  return platform::wine::join_windows(disk, folder, "Interface\\AddOns\\TessaryKeepmark_Data");
}

std::string toc_text(std::string_view interface_line) {
  std::string text(interface_line);
  text +=
      "\n"
      "## Title: Tessary Keepmark Data\n"
      "## Notes: Data synced from the Tessary app by the Tessary desktop app. Written by the desktop app; do "
      "not edit.\n"
      "## Author: Tessary\n"
      "## LoadOnDemand: 1\n"
      "## Dependencies: TessaryKeepmark\n"
      "\n"
      "Data.lua\n";
  return text;
}

// None makes the caller treat the error as Unclassified.
std::optional<InboxTrouble> classify_write_error(const IoError& error) {
  switch (error.kind) {
    case IoErrorKind::ReadOnly:
      return InboxTrouble::ReadOnly;
    case IoErrorKind::Busy:
      return InboxTrouble::Held;
    case IoErrorKind::PermissionDenied:
      return InboxTrouble::NoAccess;
    default:
      return std::nullopt;
  }
}

void write_data_addon(Inbox& inbox, const std::vector<TargetFolder>& targets,
                      const std::vector<std::size_t>& listed, Instant now) {
  std::shared_ptr<const InboxData> data;
  std::optional<std::string> member;
  {
    auto state = inbox.state().lock();
    // Taken together with the member under one lock, so the two belong to each other; the shared
    // pointer keeps this data alive if the state moves on to newer data.
    data = state->data;
    member = state->member;
  }
  for (std::size_t index : listed) {
    if (index >= targets.size()) std::abort();  // the pass lists only its own folders
    const TargetFolder& target = targets[index];
    Outcome outcome;
    if (data) {
      // Runs without the state lock, which record() takes for itself afterwards.
      outcome = write_folder(inbox, target, *data);
    } else if (inbox.probe().interface_line(target.folder)) {
      auto state = inbox.state().lock();
      auto notice = state->notices.find(target.key);
      // With no data to write, finding the game again disproves only a NotInstalled notice;
      // notices of other troubles stay.
      if (state->member == member && notice != state->notices.end() &&
          notice->second.kind == InboxTrouble::NotInstalled) {
        state->notices.erase(notice);
      }
      continue;
    } else {
      outcome = trouble(InboxTrouble::NotInstalled);
    }
    record(inbox, member, target, outcome, now);
  }
}

}  // namespace tessary::sync::inbox
