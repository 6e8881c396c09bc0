/*
 * Brings the guild's data from the service into the addon folders of the game. A pass first
 * decides, under the state's lock, which folders are due and whether to fetch; the request and the
 * check of its answer run with the lock released. It then takes the lock again, makes sure the
 * member is still the same, keeps the new data in memory and in the cache, and writes the folders
 * after letting go. Folder lists are indices into the pass's own targets. What is known of a
 * folder, such as acks, notices and retry times, is held by its path key.
 */
#include "sync/inbox/inbox.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/path_key.h"
#include "platform/log.h"
#include "platform/wine.h"
#include "sync/inbox/lua_literals.h"
#include "sync/inbox/writer.h"

namespace tessary::sync::inbox {

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// The cache is our own copy of an answer the client took whole, and no larger.
constexpr std::uint64_t kCacheReadCap = auth::kApiAnswerCap;

// Floors instead of cutting towards zero: 59.9 seconds count as 59, and half a second backwards as
// -1.
std::int64_t elapsed_seconds(Instant since, Instant now) {
  return std::chrono::floor<seconds>(now - since).count();
}

// These two troubles stop the routine writes of should_write until the player asks. Held and
// NotInstalled do not.
bool blocked(const FolderNotice* notice) {
  return notice != nullptr &&
         (notice->kind == InboxTrouble::ReadOnly || notice->kind == InboxTrouble::NoAccess);
}

// The pointer leads into the map itself, so it is good only until that entry is erased.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// Order counts. target_folders lists acks by install id, so the same set always compares equal.
bool same_acks(const std::vector<Ack>& a, const std::vector<Ack>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Ack& x, const Ack& y) {
    return x.install_id == y.install_id && x.seq == y.seq && x.id == y.id;
  });
}

// ---- JSON text of the cache ---------------------------------------------------

void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json(const JsonValue& value, std::string& out);

void append_json_object(const JsonObject& object, std::string& out) {
  out += '{';
  bool first = true;
  // Entries keep their order and repeated names are all written, so a reload meets the same
  // sequence that was checked.
  for (const JsonEntry& entry : object) {
    if (!first) out += ',';
    first = false;
    append_json_string(entry.name.view(), out);
    out += ':';
    append_json(entry.value, out);
  }
  out += '}';
}

void append_json(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonValue::Kind::boolean:
      out += *value.if_boolean() ? "true" : "false";
      return;
    case JsonValue::Kind::integer:
      inbox_file::append_integer(*value.if_integer(), out);
      return;
    case JsonValue::Kind::number:
      // The shortest text that reads back to the same double, in a form
      // JSON takes (the data holds finite numbers only).
      inbox_file::append_number(*value.if_number(), out);
      return;
    case JsonValue::Kind::string:
      append_json_string(value.if_string()->view(), out);
      return;
    case JsonValue::Kind::list: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : *value.if_list()) {
        if (!first) out += ',';
        first = false;
        append_json(item, out);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::object:
      append_json_object(*value.if_object(), out);
      return;
    // Null comes here. An entry of an object may hold one in a dataset that has no shape, and it
    // must survive the round trip.
    default:
      out += "null";
      return;
  }
}

// ---- The cache ------------------------------------------------------------------

std::shared_ptr<const InboxData> load_cache(Inbox& inbox, std::string_view uid) {
  // One byte more than the cap is asked for, so that a file over the cap shows as too long instead
  // of being cut and parsed.
  auto bytes = inbox.disk().read_range(inbox.cache_path(), 0, kCacheReadCap + 1);
  if (!bytes || bytes->size() > kCacheReadCap) return nullptr;
  auto top = parse_json(platform::disk::text_of(*bytes), kKeptLevels, kMaxValues);
  if (!top || top->if_object() == nullptr) return nullptr;
  const JsonValue* kept_uid = first_entry(*top->if_object(), "uid");
  // The cache of another member is turned down before its data is checked.
  if (kept_uid == nullptr || kept_uid->if_string() == nullptr || kept_uid->if_string()->view() != uid) {
    return nullptr;
  }
  // This empties *top, and kept_uid points into it, so kept_uid must not be used from here on.
  auto data = check_top(std::move(*top));
  if (!data) return nullptr;
  // The file may have changed on disk since it was written, so it passes the same checks as a
  // fetched answer.
  if (auto breach = check_datasets(data->datasets)) {
    log::warn(kLogTarget, "{} breaks its shape at {}: {}, so it is not used", kCacheName, breach->pointer,
              breach->message);
    return nullptr;
  }
  return std::make_shared<const InboxData>(std::move(data).value());
}

void write_cache(Inbox& inbox, std::string_view uid, const InboxData& data) {
  const std::string text = cache_text(uid, data);
  // A failed write is only logged: the pass goes on with the data in memory, and a later start has
  // to fetch again or use the older file.
  if (auto written = inbox.disk().write(inbox.cache_path(), platform::disk::bytes_of(text)); !written) {
    log::warn(kLogTarget, "{} could not be written: {}", kCacheName, written.error().message);
  }
}

// Whether the game already holds earlier data: the state has data and a
// target folder holds a Data.lua.
bool game_holds_data(Inbox& inbox, const InboxState& state, const std::vector<TargetFolder>& targets) {
  if (!state.data) return false;
  platform::disk::Disk& disk = inbox.disk();
  return std::any_of(targets.begin(), targets.end(), [&](const TargetFolder& target) {
    return disk.exists(platform::wine::join_windows(disk, data_addon_path(disk, target.folder), kDataName));
  });
}

std::vector<std::size_t> folders_to_write(const InboxState& state, const std::vector<TargetFolder>& targets,
                                          Instant now, bool asked) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (should_write(state, targets[i], now, asked)) listed.push_back(i);
  }
  return listed;
}

// The choice once new data has arrived. Unlike should_write it ignores retry times and tries a
// NoAccess folder again; only ReadOnly is left out, unless the player asked.
std::vector<std::size_t> all_but_read_only(const InboxState& state, const std::vector<TargetFolder>& targets,
                                           bool asked) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const FolderNotice* notice = find_in(state.notices, targets[i].key);
    if (asked || notice == nullptr || notice->kind != InboxTrouble::ReadOnly) listed.push_back(i);
  }
  return listed;
}

template <typename Map>
void keep_only(Map& map, const std::set<std::string>& keys) {
  std::erase_if(map, [&](const auto& entry) { return !keys.contains(entry.first); });
}

// An empty wait means that no delay was named, which leaves its length to the caller.
InboxOutcome back_off(std::optional<seconds> wait = std::nullopt) {
  return {InboxOutcome::Kind::BackOff, wait};
}

}  // namespace

std::string_view trouble_name(InboxTrouble trouble) {
  switch (trouble) {
    case InboxTrouble::Held:
      return "Held";
    case InboxTrouble::ReadOnly:
      return "ReadOnly";
    case InboxTrouble::NoAccess:
      return "NoAccess";
    case InboxTrouble::NotInstalled:
      return "NotInstalled";
  }
  return "Held";
}

bool GameProbe::wow_running_in_any(const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return wow_running_in(folder); });
}

// Makes one target for each chosen folder, with the acks its data should carry and whether it is
// shared. Installs are matched by path key and not by path, so two spellings that give one key are
// the same folder.
std::vector<TargetFolder> target_folders(const std::vector<fs::path>& chosen,
                                         const std::vector<SyncedInstall>& synced,
                                         const state::Installs& states, const InstallsView& view) {
  std::vector<TargetFolder> targets;
  targets.reserve(chosen.size());
  for (const fs::path& folder : chosen) {
    TargetFolder target;
    target.folder = folder;
    target.key = game::path_key(folder);
    target.name = game::path_text(game::tidy_path(folder).filename());

    std::map<std::string, Ack> acks;
    for (const SyncedInstall& install : synced) {
      if (game::path_key(install.folder) != target.key) continue;
      const state::InstallState* kept = find_in(states, install.install_id);
      // An ack is given only for an anchor that the synced install has reached: an anchor at 5
      // with the install at 7 is acknowledged, an anchor at 7 with the install at 5 is not.
      if (kept == nullptr || kept->another_member || !kept->anchor || kept->anchor->seq > install.seq)
        continue;
      // The map sorts by install id and keeps the last ack of a repeated id, which gives same_acks
      // a steady order to compare.
      acks[install.install_id] = Ack{install.install_id, kept->anchor->seq, kept->anchor->id};
    }
    for (auto& [id, ack] : acks) target.acks.push_back(std::move(ack));

    // The closing backslash stops the key "a\b" from claiming an install under "a\bc".
    const std::string inside = target.key + "\\";
    target.shared = std::any_of(view.installs.begin(), view.installs.end(), [&](const InstallView& install) {
      if (!game::path_key(install.path).starts_with(inside)) return false;
      // This answer settles it alone; otherwise the kept state has to say that the install is
      // another member's.
      if (install.answer == false) return true;
      const state::InstallState* kept = find_in(states, install.install_id);
      return kept != nullptr && kept->another_member;
    });
    targets.push_back(std::move(target));
  }
  return targets;
}

// The tests run from strongest to weakest: the player's wish, a block, a pending retry, then a
// difference from what was last written. Each one that applies decides before the next is read.
bool should_write(const InboxState& state, const TargetFolder& folder, Instant now, bool asked) {
  const FolderNotice* notice = find_in(state.notices, folder.key);
  const Instant* retry = find_in(state.retry_at, folder.key);
  // Asking overrides a notice, even a block. With no notice and no retry it forces nothing, and an
  // unchanged folder is left alone.
  if (asked && notice != nullptr) return true;
  if (blocked(notice)) return false;
  // A pending retry decides by itself: changed acks wait for its time too, unless the player
  // asked.
  if (retry != nullptr) return asked || now >= *retry;
  const std::vector<Ack>* written = find_in(state.written_acks, folder.key);
  // No record means the folder was never written in this state, so it is due.
  if (written == nullptr || !same_acks(*written, folder.acks)) return true;
  // A folder that has become shared must lose the player's own data now, not
  // at the next fetch; one no longer shared gets it back.
  const bool* was_shared = find_in(state.written_shared, folder.key);
  // A missing record counts as not shared.
  return (was_shared != nullptr && *was_shared) != folder.shared;
}

// After a fetch the age decides. From 3600 seconds on it is always due; from 60 when a folder
// waits and there is no data at all; from 900 only while the game runs. At 1200 seconds with data
// held, the probe has the last word.
bool should_fetch(const InboxState& state, const std::vector<TargetFolder>& targets, std::size_t to_write,
                  Instant now, bool asked, bool retry, GameProbe& probe) {
  if (targets.empty()) return false;
  if (asked || retry || !state.fetched_at) return true;
  const std::int64_t elapsed = elapsed_seconds(*state.fetched_at, now);
  if (elapsed >= 3600) return true;
  if (to_write > 0 && !state.data && elapsed >= 60) return true;
  if (elapsed < 900) return false;
  std::vector<fs::path> folders;
  folders.reserve(targets.size());
  for (const TargetFolder& target : targets) folders.push_back(target.folder);
  // Asked last, so the running programs are looked at only when the age leaves the question open.
  return probe.wow_running_in_any(folders);
}

InboxOutcome pass_over(Inbox& inbox, const std::vector<TargetFolder>& targets, const PassInput& input) {
  std::vector<std::size_t> listed;
  bool fetch = false;
  {
    auto state = inbox.state().lock();
    // Data, acks and notices belong to one member. A change of member drops them all before
    // anything below can read them, and clears cache_loaded so that the cache is tried for the new
    // uid.
    if (state->member != input.uid) {
      *state = InboxState{};
      state->member = input.uid;
    }
    if (!state->cache_loaded) {
      state->data = load_cache(inbox, input.uid);
      // Set even when nothing usable was found, so a missing or refused cache is read once and not
      // on every pass.
      state->cache_loaded = true;
    }
    std::set<std::string> keys;
    for (const TargetFolder& target : targets) keys.insert(target.key);
    // Folders no longer chosen are forgotten. If one is chosen again later, it has no record and
    // is written afresh.
    keep_only(state->written_acks, keys);
    keep_only(state->written_shared, keys);
    keep_only(state->notices, keys);
    keep_only(state->retry_at, keys);
    listed = folders_to_write(*state, targets, input.now, input.asked);
    fetch = should_fetch(*state, targets, listed.size(), input.now, input.asked, input.retry, inbox.probe());
  }
  if (!fetch) {
    write_data_addon(inbox, targets, listed, input.now);
    return {};
  }

  auth::ApiRequest request{
      .path = std::string(kInboxPath), .desktop_version = input.version, .method = auth::Method::Get};
  // No lock is held during the call, so notices, reset and mark_stale need not wait for the
  // network. The state may therefore differ when it is locked again.
  auto answer = input.api->request(input.uid, std::move(request));
  // Checked before the lock is taken: a large answer takes a while.
  std::optional<Result<InboxData, Breach>> checked;
  // checked is filled for status 200 alone; below, it is followed only after other statuses have
  // been dealt with.
  if (answer && answer->status == 200) {
    checked.emplace(check_answer(answer->body));
    // The checked tree is what is kept; the text, up to the answer's cap,
    // need not stay through the writes.
    std::string().swap(answer->body);
  }
  {
    auto state = inbox.state().lock();
    // Signed out, or reset for another member while the call ran.
    if (state->member != input.uid) return {};
    if (!answer) {
      // An empty error ends the pass with the plain outcome, while a filled one asks for a
      // back-off. Either way the return comes before write_data_addon, so folders that were due
      // wait for a later pass.
      if (!answer.error()) return {};
      return back_off();
    }
    const std::uint16_t status = answer->status;
    if (status == 403) return {InboxOutcome::Kind::NotAccepted, std::nullopt};
    // These returns come before fetched_at is set, so the failed call does not count as a fetch
    // and should_fetch judges by the older time.
    if (status == 429 || status == 502 || status == 503 || status == 504)
      return back_off(answer->retry_after);
    // A refused or broken answer counts as a fetch as well, which spaces the next try by the usual
    // ages instead of repeating it at once.
    state->fetched_at = input.now;
    // Here and in the broken case listed keeps its first choice, so due folders are still written
    // from the data already held.
    if (status != 200) {
      log::warn(kLogTarget, "Tessary answered {} for the guild's data, so it is fetched again later", status);
    } else if (!*checked) {
      log::warn(kLogTarget,
                "the guild's data from Tessary breaks its shape at {}: {}, so the game keeps what it has",
                checked->error().pointer, checked->error().message);
      // The value tells whether the game has earlier data to fall back on; that invalid is set at
      // all is what raises the notice.
      state->invalid = game_holds_data(inbox, *state, targets);
    } else {
      // The cache is written before the next line moves the tree away.
      write_cache(inbox, input.uid, **checked);
      state->data = std::make_shared<const InboxData>(std::move(*checked).value());
      state->invalid.reset();
      // New data concerns folders that were not due as well, so the first list is replaced.
      listed = all_but_read_only(*state, targets, input.asked);
    }
  }
  write_data_addon(inbox, targets, listed, input.now);
  return {};
}

// Looks again at folders marked NotInstalled after mark_stale. The keys are copied out and the
// folders probed with the lock released, then it is taken again for the result.
void refresh_folders(Inbox& inbox, ChosenFolders& chosen, Instant now) {
  std::set<std::string> not_installed;
  {
    auto state = inbox.state().lock();
    // Clearing the flag as it is read means that a mark_stale during the probing sets it anew and
    // is served by the next call.
    if (!std::exchange(state->folders_changed, false)) return;
    for (const auto& [key, notice] : state->notices) {
      if (notice.kind == InboxTrouble::NotInstalled) not_installed.insert(key);
    }
  }
  if (not_installed.empty()) return;
  std::vector<std::string> installed;
  for (const fs::path& folder : chosen.sempral_folders()) {
    const std::string key = game::path_key(folder);
    if (not_installed.contains(key) && inbox.probe().interface_line(folder)) installed.push_back(key);
  }
  auto state = inbox.state().lock();
  for (const std::string& key : installed) {
    state->notices.erase(key);
    // A retry time of now makes should_write say yes on the next pass, even if the acks have not
    // changed.
    state->retry_at[key] = now;
  }
}

void mark_stale(Inbox& inbox) { inbox.state().lock()->folders_changed = true; }

// cache_loaded goes back to false too, so the next pass reads the cache from disk again.
void reset(Inbox& inbox) { *inbox.state().lock() = InboxState{}; }

std::vector<InboxNotice> notices(Inbox& inbox, std::string_view uid) {
  auto state = inbox.state().lock();
  std::vector<InboxNotice> list;
  // Until a pass has run for this uid, the state may be another member's, so nothing is told.
  if (state->member != uid) return list;
  if (state->invalid) list.push_back({InboxNotice::Kind::Invalid, *state->invalid, {}, {}});
  for (const auto& [key, notice] : state->notices) {
    InboxNotice::Kind kind = InboxNotice::Kind::Held;
    switch (notice.kind) {
      case InboxTrouble::Held:
        kind = InboxNotice::Kind::Held;
        break;
      case InboxTrouble::ReadOnly:
        kind = InboxNotice::Kind::ReadOnly;
        break;
      case InboxTrouble::NoAccess:
        kind = InboxNotice::Kind::NoAccess;
        break;
      case InboxTrouble::NotInstalled:
        kind = InboxNotice::Kind::NotInstalled;
        break;
    }
    list.push_back({kind, false, notice.folder, notice.path});
  }
  return list;
}

// The names written here are the ones load_cache and check_top look up; a change on one side alone
// would make each saved cache unreadable.
std::string cache_text(std::string_view uid, const InboxData& data) {
  std::string text = "{\"uid\":";
  append_json_string(uid, text);
  text += ",\"generatedAt\":";
  inbox_file::append_integer(data.generated_at, text);
  text += ",\"datasets\":";
  append_json_object(data.datasets, text);
  text += '}';
  return text;
}

}  // namespace tessary::sync::inbox
