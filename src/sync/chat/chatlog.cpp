#include "sync/chat/chatlog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "core/path_key.h"
#include "core/utf8.h"
#include "platform/log.h"
#include "platform/set_aside.h"
#include "platform/thread.h"
#include "platform/wine.h"
#include "sync/chat/requests.h"

namespace tessary::sync::chatlog {

namespace fs = std::filesystem;
namespace disk = platform::disk;
using sim_kind::SimRequest;

namespace {

using Ordered = nlohmann::ordered_json;

std::string path_text(const fs::path& path) { return utf8::decode_lossy(path.native()); }

// ---- The file ----------------------------------------------------------------

Result<std::uint64_t, std::string> unsigned_at(const nlohmann::json& object, std::string_view key,
                                               std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return fail(fmt::format("{}: missing field `{}`", where, key));
  if (!it->is_number_unsigned()) return fail(fmt::format("{}: `{}` is not an unsigned integer", where, key));
  return it->get<std::uint64_t>();
}

Result<std::map<std::string, std::uint64_t>, std::string> unsigned_map(const nlohmann::json& value,
                                                                       std::string_view where) {
  if (!value.is_object()) return fail(fmt::format("{} is not an object", where));
  std::map<std::string, std::uint64_t> out;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_number_unsigned())
      return fail(fmt::format("{}: `{}` is not an unsigned integer", where, key));
    out[key] = item.get<std::uint64_t>();
  }
  return out;
}

Result<FileKept, std::string> parse_file_kept(const nlohmann::json& value, const std::string& key) {
  if (!value.is_object()) return fail(fmt::format("files `{}` is not an object", key));
  const std::string where = fmt::format("files `{}`", key);
  FileKept kept;
  auto path = value.find("path");
  if (path == value.end()) return fail(fmt::format("{}: missing field `path`", where));
  if (!path->is_string()) return fail(fmt::format("{}: `path` is not a string", where));
  kept.path = path->get<std::string>();
  auto size = unsigned_at(value, "size", where);
  if (!size) return fail(std::move(size.error()));
  kept.size = *size;
  auto modified = value.find("modified");
  if (modified == value.end()) return fail(fmt::format("{}: missing field `modified`", where));
  if (modified->is_number_unsigned()) {
    const auto seconds = modified->get<std::uint64_t>();
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("{}: `modified` is out of range", where));
    kept.modified = static_cast<std::int64_t>(seconds);
  } else if (modified->is_number_integer()) {
    kept.modified = modified->get<std::int64_t>();
  } else {
    return fail(fmt::format("{}: `modified` is not an integer", where));
  }
  auto offset = unsigned_at(value, "offset", where);
  if (!offset) return fail(std::move(offset.error()));
  kept.offset = *offset;
  if (auto held = value.find("held"); held != value.end()) {
    auto map = unsigned_map(*held, where + " held");
    if (!map) return fail(std::move(map.error()));
    kept.held = std::move(*map);
  }
  // Both or neither: half an identity cannot tell one file from another.
  auto device = value.find("device");
  auto inode = value.find("inode");
  if (device != value.end() && inode != value.end() && device->is_number_unsigned() &&
      inode->is_number_unsigned()) {
    kept.device = device->get<std::uint64_t>();
    kept.inode = inode->get<std::uint64_t>();
  }
  return kept;
}

void load(ChatLogState& owner, State& state) {
  state.loaded = true;
  auto bytes = owner.disk().read(owner.file());
  if (!bytes) return;
  auto kept = parse(disk::text_of(*bytes));
  if (!kept) {
    // The seen ids in it would otherwise go with the first save.
    if (auto aside = platform::disk::set_aside(owner.disk(), owner.file(), *bytes); aside)
      log::warn(kLogTarget, "the unreadable chatlog.json was kept as {}", path_text(*aside));
    else
      log::warn(kLogTarget, "the unreadable chatlog.json could not be kept: {}", aside.error().message);
    return;
  }
  state.kept = std::move(*kept);
  for (const auto& [key, file] : state.kept.files) {
    if (!file.held.empty()) state.held_offsets[key] = file.held;
  }
}

// ---- Reading -------------------------------------------------------------------

std::optional<std::uint64_t> oldest_held(const link::HeldMessages& held) {
  std::optional<std::uint64_t> oldest;
  for (const auto& [key, message] : held) {
    if (!oldest || message.first_position < *oldest) oldest = message.first_position;
  }
  return oldest;
}

std::uint64_t kept_offset(const State& state, const std::string& key, std::uint64_t position) {
  auto held = state.held_messages.find(key);
  if (held == state.held_messages.end()) return position;
  return std::min(position, oldest_held(held->second).value_or(position));
}

bool asked_a_day_ago(const sim_kind::SimPayload& payload, std::int64_t now) {
  return now >= 0 && payload.requested_at <= static_cast<std::uint64_t>(now) &&
         static_cast<std::uint64_t>(now) - payload.requested_at >= static_cast<std::uint64_t>(kPassOverAge);
}

// Whether the payload has the twelve fields of a sim request at least.
bool enough_fields(std::string_view payload) { return std::count(payload.begin(), payload.end(), '.') >= 11; }

// The check and the decoding, shared by the log and the saved data.
Result<sim_kind::SimPayload, link::DropReason> check_and_decode(std::string_view payload,
                                                                std::string_view key) {
  if (!enough_fields(payload)) return fail(link::DropReason::Malformed);
  auto body = link::verify_check(payload, key);
  if (!body) return fail(body.error());
  return sim_kind::decode(*body);
}

// Where the stem next occurs in [from, end), or null. The search runs on the
// stem's second byte: an upper-case "K" is rare in chat text, so memchr, which
// runs at memory speed, stops seldom, where a search for the whole stem or
// its first letter would stop at every "T".
const char* find_stem(const char* from, const char* end, std::string_view stem) {
  const std::size_t pivot = stem.size() > 1 ? 1 : 0;
  if (stem.empty() || end - from < static_cast<std::ptrdiff_t>(stem.size())) return nullptr;
  const char* last_start = end - stem.size();
  const char* probe = from + pivot;
  while (probe <= last_start + pivot) {
    const auto* hit = static_cast<const char*>(memchr(probe, stem[pivot], last_start + pivot + 1 - probe));
    if (hit == nullptr) return nullptr;
    if (memcmp(hit - pivot, stem.data(), stem.size()) == 0) return hit - pivot;
    probe = hit + 1;
  }
  return nullptr;
}

// One reading of one log, under the lock.
class Reading {
 public:
  Reading(State& state, std::string key, std::string_view member, std::span<const std::string> names,
          std::int64_t now)
      : state_(state), key_(std::move(key)), member_(member), names_(names), now_(now) {
    seen_ = [this](std::string_view id) {
      return state_.pending.contains(std::string(id)) || state_.kept.seen.contains(std::string(id));
    };
  }

  bool first_reading = false;
  std::vector<SimRequest> found;

  // Every line of `used` (whole lines, from a line start) that holds the
  // codes' stem, from `from` on; `base` is the file offset of used[0].
  void scan(std::string_view used, std::size_t from, std::uint64_t base) {
    const std::string_view stem = link::marker_stem();
    std::size_t at = from;
    while (at < used.size()) {
      const char* hit = find_stem(used.data() + at, used.data() + used.size(), stem);
      if (hit == nullptr) return;
      const auto hit_at = static_cast<std::size_t>(hit - used.data());
      const void* before = memrchr(used.data() + at, '\n', hit_at - at);
      const std::size_t start =
          before == nullptr ? at
                            : static_cast<std::size_t>(static_cast<const char*>(before) - used.data()) + 1;
      const auto* end = static_cast<const char*>(memchr(used.data() + hit_at, '\n', used.size() - hit_at));
      const auto stop = static_cast<std::size_t>(end - used.data());
      std::string_view line = used.substr(start, stop - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      take_line(line, base + start);
      at = stop + 1;
    }
  }

 private:
  void take_line(std::string_view line, std::uint64_t position) {
    link::HeldMessages& held = state_.held_messages[key_];
    auto assembly = link::assemble(held, line, position, names_, seen_, now_);
    auto* whole = std::get_if<link::AssembledMessage>(&assembly);
    if (whole == nullptr) return;
    auto payload = check_and_decode(whole->payload, whole->key);
    if (!payload) {
      log::info(kLogTarget, "{} message {} dropped: {}", whole->kind, whole->key,
                link::drop_reason_text(payload.error()));
      note_seen(whole->key);
      return;
    }
    // Old on any reading, not only the first: a log read again after a break
    // (lines written while Tessary was not running) would otherwise queue
    // each old request, only for it to expire with a notification.
    if (asked_a_day_ago(*payload, now_)) {
      if (first_reading)
        log::info(kLogTarget, "{} message {} passed over: asked over 24 hours before the log was first read",
                  whole->kind, whole->key);
      else
        log::info(kLogTarget, "{} message {} passed over: asked over 24 hours", whole->kind, whole->key);
      note_seen(whole->key);
      return;
    }
    state_.pending[whole->key] = PendingRequest{HeardAt{key_, std::string(member_), whole->first_position}};
    found.push_back(SimRequest{std::move(*payload), whole->key, std::move(whole->sender), false});
  }

  void note_seen(const std::string& id) {
    state_.pending.erase(id);
    state_.kept.seen[id] = static_cast<std::uint64_t>(std::max<std::int64_t>(now_, 0));
  }

  State& state_;
  std::string key_;
  std::string_view member_;
  std::span<const std::string> names_;
  std::int64_t now_;
  link::SeenTest seen_;
};

// Where the reading starts: the position read to, or the member's held
// offset when that lies before it.
struct Start {
  std::uint64_t offset = 0;
  bool drop_first_line = false;
  bool first_reading = false;
};

Start choose_start(const State& state, const std::string& key, std::string_view member, std::uint64_t size) {
  std::optional<std::uint64_t> position;
  if (auto it = state.positions.find(key); it != state.positions.end())
    position = it->second;
  else if (auto file = state.kept.files.find(key); file != state.kept.files.end())
    position = file->second.offset;
  std::optional<std::uint64_t> held;
  if (auto it = state.held_offsets.find(key); it != state.held_offsets.end()) {
    if (auto mine = it->second.find(std::string(member)); mine != it->second.end()) held = mine->second;
  }
  if (held) return {position ? std::min(*held, *position) : *held, false, false};
  if (position) return {*position, false, false};
  const std::uint64_t from = size > kFirstReadTail ? size - kFirstReadTail : 0;
  return {from, from > 0, true};
}

// A file's device and inode, as FileKept keeps them.
using Identity = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;

// The file's device and inode, none when the Disk cannot tell.
Identity identity_of(const disk::FileStamp& stamp) {
  if (stamp.device == 0 && stamp.inode == 0) return {};
  return {stamp.device, stamp.inode};
}

// Whether the log is the file the kept offset was read in; a kept entry
// without an identity (an earlier version's) or a Disk that cannot tell
// goes by the size alone.
bool same_file(const State& state, const std::string& key, const disk::FileStamp& stamp) {
  auto file = state.kept.files.find(key);
  if (file == state.kept.files.end() || !file->second.device || !file->second.inode) return true;
  const auto [device, inode] = identity_of(stamp);
  if (!device) return true;
  return *file->second.device == *device && *file->second.inode == *inode;
}

// The log is shorter than where reading would start, or another file: it was
// cut or started afresh, so nothing kept for it points anywhere any longer.
void forget_replaced_log(State& state, const std::string& key) {
  state.held_messages.erase(key);
  for (auto& [id, pending] : state.pending) {
    if (pending.heard_at && pending.heard_at->folder == key) pending.heard_at.reset();
  }
  if (auto it = state.held_offsets.find(key); it != state.held_offsets.end()) {
    for (auto& [member, offset] : it->second) offset = 0;
  }
}

}  // namespace

// ---- The file ----------------------------------------------------------------

std::string serialize(const Kept& kept) {
  Ordered files = Ordered::object();
  for (const auto& [key, file] : kept.files) {
    Ordered entry = Ordered::object();
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["modified"] = file.modified;
    entry["offset"] = file.offset;
    if (!file.held.empty()) {
      Ordered held = Ordered::object();
      for (const auto& [member, offset] : file.held) held[member] = offset;
      entry["held"] = std::move(held);
    }
    if (file.device && file.inode) {
      entry["device"] = *file.device;
      entry["inode"] = *file.inode;
    }
    files[key] = std::move(entry);
  }
  Ordered seen = Ordered::object();
  for (const auto& [id, at] : kept.seen) seen[id] = at;
  Ordered top = Ordered::object();
  top["files"] = std::move(files);
  top["seen"] = std::move(seen);
  return top.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Kept, std::string> parse(std::string_view bytes) {
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return fail(std::string("not JSON"));
  if (!value.is_object()) return fail(std::string("not an object"));
  Kept kept;
  if (auto files = value.find("files"); files != value.end()) {
    if (!files->is_object()) return fail(std::string("files is not an object"));
    for (const auto& [key, item] : files->items()) {
      auto file = parse_file_kept(item, key);
      if (!file) return fail(std::move(file.error()));
      kept.files[key] = std::move(*file);
    }
  }
  if (auto seen = value.find("seen"); seen != value.end()) {
    auto map = unsigned_map(*seen, "seen");
    if (!map) return fail(std::move(map.error()));
    kept.seen = std::move(*map);
  }
  return kept;
}

ChatLogState::ChatLogState(fs::path file, std::shared_ptr<disk::Disk> disk)
    : file_(std::move(file)), disk_(std::move(disk)) {}

StateGuard::StateGuard(ChatLogState& state) : inner_(state.state_.lock()) {
  if (!inner_->loaded) load(state, *inner_);
}

ChatLogState::Guard lock_state(ChatLogState& state) { return StateGuard(state); }

fs::path log_path(disk::Disk& disk, const fs::path& folder) {
  return platform::wine::join_windows(disk, folder, kLogRelative);
}

std::int64_t unix_seconds(disk::FileTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return std::max<std::int64_t>(seconds, 0);
}

// ---- Reading -------------------------------------------------------------------

std::vector<SimRequest> read_new_lines(ChatLogState& state, const fs::path& folder, std::string_view member,
                                       std::span<const std::string> names, std::int64_t now) {
  disk::Disk& files = state.disk();
  const fs::path log = log_path(files, folder);
  const std::string key = game::path_key(folder);
  ChatLogState::Guard guard = lock_state(state);
  State& s = *guard;
  // Opened under the lock, which a trim holds from its check to the shift of
  // the offsets, so the offsets are always in the file read; and one
  // descriptor for the whole reading, so a log replaced meanwhile is never
  // joined onto the end of the old one.
  auto opened = files.open_file(log);
  if (!opened) return {};
  auto stamp = (*opened)->stamp();
  if (!stamp) return {};
  const disk::FileFacts* facts = &stamp->facts;

  Start start = choose_start(s, key, member, facts->size);
  // Shorter than where reading would start, or another file under the name:
  // the game (or the player) started the log afresh, and an offset kept for
  // the old one means nothing in it.
  if (start.offset > facts->size || !same_file(s, key, *stamp)) {
    forget_replaced_log(s, key);
    start = Start{};
  }

  Reading reading(s, key, member, names, now);
  reading.first_reading = start.first_reading;
  bool drop_first_line = start.drop_first_line;
  std::uint64_t offset = start.offset;
  bool read_failed = false;
  s.buffer.resize(kChunk);
  while (true) {
    auto got = (*opened)->read_at(offset, std::span(s.buffer));
    if (!got) {
      log::info(kLogTarget, "the chat log in {} could not be read: {}", path_text(folder),
                got.error().message);
      read_failed = true;
      break;
    }
    const std::string_view chunk(reinterpret_cast<const char*>(s.buffer.data()), *got);
    const void* last = memrchr(chunk.data(), '\n', chunk.size());
    if (last == nullptr) {
      if (chunk.size() < kChunk) break;
      // A line longer than a chunk: its whole chunks carry nothing to read.
      offset += kChunk;
      continue;
    }
    const std::string_view used = chunk.substr(0, static_cast<const char*>(last) - chunk.data() + 1);
    std::size_t from = 0;
    if (drop_first_line) {
      from = used.find('\n') + 1;
      drop_first_line = false;
    }
    reading.scan(used, from, offset);
    offset += used.size();
    if (chunk.size() < kChunk) break;
  }

  if (!read_failed) {
    if (auto it = s.held_offsets.find(key); it != s.held_offsets.end()) {
      it->second.erase(std::string(member));
      if (it->second.empty()) s.held_offsets.erase(it);
    }
  }
  if (auto it = s.held_messages.find(key); it != s.held_messages.end()) {
    std::erase_if(it->second,
                  [now](const auto& entry) { return now - entry.second.first_at >= kHeldMessageLife; });
  }
  s.positions[key] = offset;
  const auto [device, inode] = identity_of(*stamp);
  s.kept.files[key] =
      FileKept{path_text(log), facts->size, unix_seconds(facts->modified), kept_offset(s, key, offset), {},
               device,         inode};
  save(state, guard, now);
  return std::move(reading.found);
}

namespace {

// What the file keeps that must reach the disk at once: all but where each
// log was read to.
Kept places_left_out(const Kept& kept) {
  Kept out = kept;
  for (auto& [key, file] : out.files) {
    file.size = 0;
    file.modified = 0;
    file.offset = 0;
  }
  return out;
}

}  // namespace

void save(ChatLogState& state, ChatLogState::Guard& guard, std::int64_t now, SaveWhen when) {
  State& s = *guard;
  std::map<std::string, std::map<std::string, std::uint64_t>> held = s.held_offsets;
  for (const auto& [id, pending] : s.pending) {
    if (!pending.heard_at) continue;
    const HeardAt& at = *pending.heard_at;
    auto [it, added] = held[at.folder].try_emplace(at.member, at.offset);
    if (!added) it->second = std::min(it->second, at.offset);
  }
  s.loaded = true;
  for (const auto& [key, position] : s.positions) {
    if (auto file = s.kept.files.find(key); file != s.kept.files.end())
      file->second.offset = kept_offset(s, key, position);
  }
  for (auto& [key, file] : s.kept.files) {
    auto it = held.find(key);
    file.held = it == held.end() ? std::map<std::string, std::uint64_t>{} : std::move(it->second);
  }
  std::erase_if(s.kept.seen, [now](const auto& entry) {
    return now > 0 && entry.second < static_cast<std::uint64_t>(now) &&
           static_cast<std::uint64_t>(now) - entry.second >= static_cast<std::uint64_t>(kSeenLife);
  });
  std::string bytes = serialize(s.kept);
  // While a game runs its log is read every two seconds, nearly always with
  // nothing new: the file is written (and flushed to disk) only when what it
  // keeps has changed, and when only the places read to have moved, once a
  // minute.
  if (bytes == s.written) return;
  Kept without_places = places_left_out(s.kept);
  if (when == SaveWhen::Changed && s.written_without_places == without_places && now >= s.written_at &&
      now - s.written_at < kPlacesEvery)
    return;
  if (auto written = state.disk().write(state.file(), disk::bytes_of(bytes)); !written) {
    log::warn(kLogTarget, "chatlog.json could not be written: {}", written.error().message);
    return;
  }
  s.written = std::move(bytes);
  s.written_without_places = std::move(without_places);
  s.written_at = now;
}

void flush(ChatLogState& state, std::int64_t now) {
  ChatLogState::Guard guard = lock_state(state);
  save(state, guard, now, SaveWhen::Now);
}

bool flush_within(std::shared_ptr<ChatLogState> state, std::int64_t now, std::chrono::milliseconds wait) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  // Detached: Quit ends the process without waiting for it past `wait`.
  IoStatus started = platform::try_spawn_named("chatlog-flush", [state = std::move(state), now, done] {
    flush(*state, now);
    done->set_value();
  });
  if (!started) {
    log::warn(kLogTarget, "the chat log's places could not be written at Quit: {}", started.error().message);
    return false;
  }
  return ended.wait_for(wait) == std::future_status::ready;
}

void note_seen(ChatLogState::Guard& guard, std::string_view request_id, std::int64_t now) {
  const std::string id(request_id);
  guard->pending.erase(id);
  guard->kept.seen[id] = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
}

void mark_seen(ChatLogState& state, std::string_view request_id, std::int64_t now) {
  ChatLogState::Guard guard = lock_state(state);
  note_seen(guard, request_id, now);
  save(state, guard, now);
}

std::function<void(const std::string&)> mark_seen_callback(std::shared_ptr<ChatLogState> state) {
  return [state = std::move(state)](const std::string& request_id) {
    const std::uint64_t now = requests::system_unix_now();
    mark_seen(
        *state, request_id,
        static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max())));
  };
}

// ---- Saved requests --------------------------------------------------------------

namespace {

const std::string* text_field(const shape::ShapeValue& record, std::string_view name) {
  const shape::ShapeObject* object = record.if_object();
  if (object == nullptr) return nullptr;
  const shape::ShapeValue* value = object->find(name);
  return value == nullptr ? nullptr : value->if_text();
}

}  // namespace

namespace {

// What tells a read apart from the last call's: the file's digest and the
// characters it was restricted to (a record whose character was missing is
// looked at again once it is there). Empty when the digest is unknown.
std::string look_mark(const SavedLook& look) {
  if (look.digest.empty()) return {};
  std::string mark(look.digest);
  for (const auto& [key, character] : look.data->characters) {
    mark += '\0';
    mark += key;
  }
  return mark;
}

}  // namespace

std::vector<SimRequest> take_saved_requests(ChatLogState& state,
                                            std::span<const saved::SavedData* const> reads,
                                            std::int64_t now) {
  std::vector<SavedLook> looks;
  for (const saved::SavedData* read : reads) looks.push_back({read, {}});
  return take_saved_requests(state, looks, now);
}

std::vector<SimRequest> take_saved_requests(ChatLogState& state, std::span<const SavedLook> reads,
                                            std::int64_t now) {
  ChatLogState::Guard guard = lock_state(state);
  State& s = *guard;
  std::vector<SimRequest> found;
  bool changed = false;
  std::set<std::string> looked;
  for (const SavedLook& look : reads) {
    const saved::SavedData* read = look.data;
    if (read == nullptr) continue;
    // Every record of a read looked through before is pending, seen, or of
    // no use for as long as the read stays the same.
    if (std::string mark = look_mark(look); !mark.empty()) {
      const bool same = s.saved_looked.contains(mark);
      looked.insert(std::move(mark));
      if (same) continue;
    }
    auto stream = read->streams.find("sim_request");
    if (stream == read->streams.end()) continue;
    for (const saved::SavedRecord& saved_record : stream->second) {
      const shape::ShapeValue record = saved_record.record();
      ++s.saved_parses;
      const std::string* id = text_field(record, "requestId");
      const std::string* payload = text_field(record, "payload");
      if (id == nullptr || payload == nullptr) continue;
      if (s.pending.contains(*id) || s.kept.seen.contains(*id)) continue;
      auto character = read->characters.find(saved_record.by);
      if (character == read->characters.end()) continue;
      const std::string* requester = text_field(record, "characterName");
      if (requester == nullptr) requester = text_field(character->second.record, "name");

      auto decoded = check_and_decode(*payload, *id);
      if (!decoded) {
        log::info(kLogTarget, "sim request {} dropped: {}", *id, link::drop_reason_text(decoded.error()));
        note_seen(guard, *id, now);
        changed = true;
        continue;
      }
      // A record stays in the saved data for good: without this, every old
      // one would be queued, only to expire with a notification, at the first
      // start and again whenever its seen entry had been let go.
      if (asked_a_day_ago(*decoded, now)) {
        log::info(kLogTarget, "sim request {} passed over: asked over 24 hours ago", *id);
        note_seen(guard, *id, now);
        changed = true;
        continue;
      }
      if (requester == nullptr) {
        log::info(kLogTarget, "sim request {} dropped: no character asked it", *id);
        note_seen(guard, *id, now);
        changed = true;
        continue;
      }
      s.pending[*id] = PendingRequest{};
      found.push_back(SimRequest{std::move(*decoded), *id, *requester, true});
    }
  }
  s.saved_looked = std::move(looked);
  if (changed) save(state, guard, now);
  return found;
}

// ---- Trim offers ---------------------------------------------------------------

std::optional<OfferCandidate> trim_offer(const fs::path& folder, disk::Disk& disk,
                                         const std::map<std::string, std::uint64_t>& not_now) {
  auto facts = disk.metadata(log_path(disk, folder));
  return trim_offer(folder, facts ? std::optional(facts->size) : std::nullopt, not_now);
}

std::optional<OfferCandidate> trim_offer(const fs::path& folder, std::optional<std::uint64_t> size,
                                         const std::map<std::string, std::uint64_t>& not_now) {
  if (!size) return std::nullopt;
  if (auto declined = not_now.find(game::path_key(folder)); declined != not_now.end()) {
    // Saturating: a stored size near the top can never be grown past.
    const std::uint64_t again = declined->second > std::numeric_limits<std::uint64_t>::max() - kOfferAbove
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : declined->second + kOfferAbove;
    if (*size < again) return std::nullopt;
  }
  if (*size <= kOfferAbove) return std::nullopt;
  return OfferCandidate{folder, *size};
}

// ---- Trimming ------------------------------------------------------------------

namespace {

std::uint64_t lowered(std::uint64_t offset, std::uint64_t removed) {
  return offset > removed ? offset - removed : 0;
}

// Every offset kept for the folder, moved down by the bytes cut from its log's start.
void shift_offsets(State& state, const std::string& key, std::uint64_t removed, std::uint64_t new_size) {
  state.held_messages.erase(key);
  auto position = state.positions.find(key);
  if (position != state.positions.end()) position->second = lowered(position->second, removed);
  for (auto& [id, pending] : state.pending) {
    if (pending.heard_at && pending.heard_at->folder == key)
      pending.heard_at->offset = lowered(pending.heard_at->offset, removed);
  }
  if (auto held = state.held_offsets.find(key); held != state.held_offsets.end()) {
    for (auto& [member, offset] : held->second) offset = lowered(offset, removed);
  }
  if (auto file = state.kept.files.find(key); file != state.kept.files.end()) {
    file->second.offset =
        position != state.positions.end() ? position->second : lowered(file->second.offset, removed);
    file->second.size = new_size;
  }
}

}  // namespace

IoStatus trim(ChatLogState& state, const fs::path& folder, std::int64_t now,
              const disk::BeforeReplace& still_closed) {
  disk::Disk& files = state.disk();
  const fs::path log = log_path(files, folder);
  const std::string key = game::path_key(folder);
  // Held from the first look to the shift of the offsets: a reading between
  // the replacement and the shift would read the new file from an offset in
  // the old one, and the shift would then move its place again.
  ChatLogState::Guard guard = lock_state(state);
  auto stamp = files.stamp(log);
  if (!stamp) return fail(std::move(stamp.error()));
  const disk::FileFacts* facts = &stamp->facts;
  if (facts->size <= kTrimKeep) return ok_unit;

  const std::uint64_t tail_at = facts->size - kTrimKeep;
  auto tail = files.read_range(log, tail_at, kTrimKeep);
  if (!tail) return fail(std::move(tail.error()));
  const auto line_end = std::find(tail->begin(), tail->end(), std::uint8_t{'\n'});
  // With no line end the tail is part of one line, and half a line is no use.
  const std::size_t cut =
      line_end == tail->end() ? tail->size() : static_cast<std::size_t>(line_end - tail->begin()) + 1;
  const std::span<const std::uint8_t> kept = std::span(*tail).subspan(cut);

  const disk::FileStamp read_at = *stamp;
  auto unchanged = [&]() -> IoStatus {
    if (still_closed) {
      if (IoStatus closed = still_closed(); !closed) return closed;
    }
    auto now_stamp = files.stamp(log);
    if (!now_stamp || *now_stamp != read_at)
      return fail(IoError{IoErrorKind::Other, std::string(kChangedWhileTrimmed), {}});
    return ok_unit;
  };
  if (IoStatus written = files.write_checked(log, kept, unchanged); !written) return written;

  const std::uint64_t removed = tail_at + cut;
  shift_offsets(*guard, key, removed, kept.size());
  // The shifted offsets are in the new file, which the next reading must
  // not take for a log started afresh.
  if (auto file = guard->kept.files.find(key); file != guard->kept.files.end()) {
    auto replaced = files.stamp(log);
    std::tie(file->second.device, file->second.inode) = replaced ? identity_of(*replaced) : Identity{};
  }
  // The shifted offsets are places, but places in another file: a restart
  // before they were written would read the new file from the old offsets.
  save(state, guard, now, SaveWhen::Now);
  return ok_unit;
}

}  // namespace tessary::sync::chatlog
