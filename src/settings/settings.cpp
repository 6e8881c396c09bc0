#include "settings/settings.h"

#include <array>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/utf8.h"
#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/set_aside.h"
#include "settings/fields.h"

namespace tessary::settings {

namespace fs = std::filesystem;
namespace disk = platform::disk;
using fields::Field;

// ---- The writer --------------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// Builds the JSON values, noting whether any path is not UTF-8 (the dump
// would otherwise replace or throw rather than refuse).
class Writer {
 public:
  bool bad_path = false;

  Json path(const fs::path& value) {
    if (!utf8::is_valid(value.native())) bad_path = true;
    return value.native();
  }

  Json list(const std::vector<fs::path>& values) {
    Json array = Json::array();
    for (const fs::path& value : values) array.push_back(path(value));
    return array;
  }

  Json paths(const std::map<std::string, fs::path>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object.emplace(key, path(value));
    return object;
  }
};

}  // namespace

IoResult<std::string> Settings::serialize() const {
  Writer writer;
  Json json = Json::object();
  auto put = [&](Field field, Json value) {
    json.emplace(std::string(fields::key(field)), std::move(value));
  };

  put(Field::StartWithWindows, start_with_windows);
  put(Field::WowFolders, writer.list(wow_folders));
  if (sempral_folders) put(Field::SempralFolders, writer.list(*sempral_folders));
  if (seen_sempral_folders) put(Field::SeenSempralFolders, writer.list(*seen_sempral_folders));
  Json sizes = Json::object();
  for (const auto& [key, size] : chat_log_not_now) sizes.emplace(key, size);
  put(Field::ChatLogNotNow, std::move(sizes));
  put(Field::AddonFolders, writer.list(addon_folders));
  put(Field::OtherToolFolders, writer.list(other_tool_folders));
  put(Field::AskBeforeUpdatingAddon, ask_before_updating_addon);
  put(Field::AddonChannel, std::string(addon::channel_name(addon_channel)));
  Json answers = Json::object();
  for (const auto& [member, by_install] : upload_answers) {
    Json inner = Json::object();
    for (const auto& [install, answer] : by_install) inner.emplace(install, answer);
    answers.emplace(member, std::move(inner));
  }
  put(Field::UploadAnswers, std::move(answers));
  put(Field::LivePaths, writer.paths(live_paths));
  put(Field::SyncedPaths, writer.paths(synced_paths));
  if (device_id) put(Field::DeviceId, *device_id);
  put(Field::UpdateAutomatically, update_automatically);
  put(Field::AccountsRead, accounts_read);

  if (writer.bad_path) {
    return fail(IoError::invalid_data("path contains invalid UTF-8 characters"));
  }
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

// ---- Where the file lies -----------------------------------------------------

fs::path path_in(const fs::path& data_folder) { return data_folder / kFileName; }

IoResult<fs::path> path() {
  auto folder = platform::data_folder();
  if (!folder) return fail(folder.error());
  return path_in(*folder);
}

// ---- Reading -----------------------------------------------------------------

namespace {

// The file's state as a reader finds it.
struct Found {
  enum class State { Missing, Parsed, Unparsable, Unreadable };
  State state = State::Missing;
  Settings record;     // the defaults unless Parsed
  disk::Bytes bytes;   // what was read, while Unparsable
  std::string cause;   // the reader's message, while Unparsable
  IoError read_error;  // while Unreadable
};

Found find(disk::Disk& disk, const fs::path& path) {
  Found found;
  auto bytes = disk.read(path);
  if (!bytes) {
    if (bytes.error().kind != IoErrorKind::NotFound) {
      found.state = Found::State::Unreadable;
      found.read_error = std::move(bytes.error());
    }
    return found;
  }
  auto parsed = parse(disk::text_of(*bytes));
  if (!parsed) {
    found.state = Found::State::Unparsable;
    found.cause = std::move(parsed.error());
    found.bytes = std::move(*bytes);
    return found;
  }
  found.state = Found::State::Parsed;
  found.record = std::move(*parsed);
  return found;
}

void warn_unparsable(const Found& found) {
  log::warn(kLogTarget, "config.json could not be read, so the defaults stand in: {}", found.cause);
}

// The record, where the file must either be missing or parse: no defaults
// stand in for a file that is there but unreadable.
IoResult<Settings> read_strictly(disk::Disk& disk, const fs::path& path) {
  Found found = find(disk, path);
  switch (found.state) {
    case Found::State::Unreadable:
      return fail(std::move(found.read_error));
    case Found::State::Unparsable:
      return fail(IoError::invalid_data(std::move(found.cause)));
    default:
      return std::move(found.record);
  }
}

}  // namespace

namespace {

// What `load` says of a file it could not use.
void warn_unusable(const Found& found) {
  switch (found.state) {
    case Found::State::Unreadable:
      log::warn(kLogTarget, "config.json could not be opened, so the defaults stand in: {}",
                found.read_error.message);
      break;
    case Found::State::Unparsable:
      warn_unparsable(found);
      break;
    default:
      break;
  }
}

}  // namespace

Settings load(disk::Disk& disk, const fs::path& path) {
  Found found = find(disk, path);
  warn_unusable(found);
  return std::move(found.record);
}

const Settings& LoadCache::load(disk::Disk& disk, const fs::path& path) {
  auto stamp = disk.stamp(path);
  if (stamp && stamp_ && path == path_ && *stamp == *stamp_) return record_;
  stamp_.reset();
  // Taken before the read: a file changed after it shows a time too recent
  // to be kept.
  const auto look = std::chrono::system_clock::now();
  Found found = find(disk, path);
  warn_unusable(found);
  ++reads_;
  record_ = std::move(found.record);
  if (found.state == Found::State::Parsed && stamp && disk::settled(*stamp, look)) {
    path_ = path;
    stamp_ = *stamp;
  }
  return record_;
}

void push_hex(std::span<const std::uint8_t> bytes, std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text.reserve(text.size() + bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
}

// ---- Writing under the settings lock -----------------------------------------

namespace {

// Orders every writer of the settings file in this process. A plain mutex on
// purpose: a holder that ends by an exception releases it, and the next taker
// goes on as usual, since the file itself is only ever replaced whole.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

IoStatus write_record(disk::Disk& disk, const fs::path& path, const std::string& bytes) {
  return disk.write(path, disk::bytes_of(bytes));
}

}  // namespace

IoResult<Settings> change(disk::Disk& disk, const fs::path& path,
                          const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(settings_lock());
  Found found = find(disk, path);
  // A file that could not be read may hold good settings; writing the defaults
  // over it would lose them.
  if (found.state == Found::State::Unreadable) return fail(std::move(found.read_error));
  if (found.state == Found::State::Unparsable) warn_unparsable(found);

  edit(found.record);
  auto bytes = found.record.serialize();
  if (!bytes) return fail(std::move(bytes.error()));

  if (found.state == Found::State::Unparsable) {
    // Free names are only taken under the settings lock.
    auto kept = disk::set_aside(disk, path, found.bytes);
    if (!kept) return fail(std::move(kept.error()));
    log::warn(kLogTarget, "the unreadable config.json was kept as {}", kept->string());
  }
  if (auto written = write_record(disk, path, *bytes); !written) return fail(std::move(written.error()));
  return std::move(found.record);
}

IoResult<std::string> device_id(disk::Disk& disk, const fs::path& path) {
  auto before = read_strictly(disk, path);
  if (!before) return fail(std::move(before.error()));
  if (before->device_id) return *before->device_id;

  std::lock_guard lock(settings_lock());
  // Another thread may have made the id since the first look.
  auto record = read_strictly(disk, path);
  if (!record) return fail(std::move(record.error()));
  if (record->device_id) return *record->device_id;

  std::array<std::uint8_t, 16> random{};
  if (auto drawn = platform::random_bytes(random); !drawn) return fail(std::move(drawn.error()));
  std::string id;
  push_hex(random, id);
  record->device_id = id;

  auto bytes = record->serialize();
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto written = write_record(disk, path, *bytes); !written) return fail(std::move(written.error()));
  return id;
}

}  // namespace tessary::settings
