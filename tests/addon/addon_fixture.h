#pragma once
// A small world for the addon manager's rounds: a data folder with its
// settings file, game folders, a scripted list of running programs, and
// releases of the addon built as real archives with their "SHA256SUMS".

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "addon/downloads.h"
#include "addon/file_tree.h"
#include "addon/state.h"
#include "addon/toc.h"
#include "addon/zip_builder.h"
#include "core/path_key.h"
#include "platform/disk.h"
#include "platform/sha256.h"
#include "settings/settings.h"
#include "support/doubles/addon_release.h"
#include "support/temp_dir.h"

namespace tessary::addon::fixture {

using tessary::test::FileTree;

// The addon's two folders as a release of `version` holds them.
inline FileTree release_tree(const std::string& version) { return test::addon_release_tree(version); }

inline std::string release_zip(const FileTree& tree) { return test::addon_release_zip(tree); }

// The objects of one release: path -> bytes. A wrong checksum lists another
// digest under the archive's name.
inline std::map<std::string, std::string> release_objects(const std::string& tag, const FileTree& tree,
                                                          bool wrong_checksum = false) {
  return test::addon_release_objects(tag, tree, wrong_checksum);
}

// Each pair is a tag and its prerelease flag. Their order matters to the tests, because a check
// takes the first release that fits the channel.
inline std::string releases_json(const std::vector<std::pair<std::string, bool>>& releases) {
  return test::addon_releases_json(releases);
}

// The downloads base in memory, safe from any thread. A missing object
// fails; every path asked is counted; `during` runs inside each fetch.
class MemoryDownloads final : public Downloads {
 public:
  // The hook and the body are copied under the lock, and the hook runs after it is released, so a
  // hook may call put or remove without a deadlock. What it changes shows only in the next fetch,
  // since this body is already taken. The size limit is ignored.
  Result<Bytes, std::string> fetch(std::string_view path, std::size_t) override {
    std::function<void(std::string_view)> hook;
    std::optional<std::string> body;
    {
      std::lock_guard hold(lock_);
      // Counted before the lookup, so a fetch that ends in 404 counts too.
      ++asked_[std::string(path)];
      hook = during_;
      auto found = objects_.find(std::string(path));
      if (found != objects_.end()) body = found->second;
    }
    if (hook) hook(path);
    if (!body) return fail(std::string("404 Not Found"));
    return Bytes(body->begin(), body->end());
  }

  void put(const std::string& path, std::string bytes) {
    std::lock_guard hold(lock_);
    objects_[path] = std::move(bytes);
  }
  // Takes the lock once per object through the other put, as the mutex is not recursive. A fetch
  // running at the same time can therefore see only part of a release.
  void put(const std::map<std::string, std::string>& objects) {
    for (const auto& [path, bytes] : objects) put(path, bytes);
  }
  void remove(const std::string& path) {
    std::lock_guard hold(lock_);
    objects_.erase(path);
  }
  void during(std::function<void(std::string_view)> hook) {
    std::lock_guard hold(lock_);
    during_ = std::move(hook);
  }
  int asked(const std::string& path) const {
    std::lock_guard hold(lock_);
    auto found = asked_.find(path);
    return found == asked_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, int> asked_;
  std::function<void(std::string_view)> during_;
};

// The running programs as a test scripts them; counts the listings.
class ScriptedPrograms {
 public:
  // Also ends a scripted failure, so the new list is what the next listing returns.
  void set(std::vector<std::filesystem::path> programs) {
    std::lock_guard hold(lock_);
    programs_ = std::move(programs);
    failing_ = false;
  }
  // Leaves the scripted programs in place: fail_listing(false) brings the earlier list back.
  void fail_listing(bool failing = true) {
    std::lock_guard hold(lock_);
    failing_ = failing;
  }
  int listings() const { return listings_.load(); }
  // Runs inside each listing.
  void during(std::function<void()> hook) {
    std::lock_guard hold(lock_);
    during_ = std::move(hook);
  }

  // The returned function points at this object, which must stay where it is and outlive whoever
  // holds the function.
  game::ProcessList list() {
    return [this]() -> IoResult<std::vector<std::filesystem::path>> {
      ++listings_;
      std::lock_guard hold(lock_);
      // Unlike the hook of MemoryDownloads, this one runs with the lock held, so it must not call
      // set, fail_listing or during. listings() is atomic and can be read from it.
      if (during_) during_();
      if (failing_) return tessary::fail(IoError{IoErrorKind::Other, "no /proc", {}});
      return programs_;
    };
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::filesystem::path> programs_;
  std::function<void()> during_;
  bool failing_ = false;
  std::atomic<int> listings_{0};
};

class StaticFolders final : public sync::ChosenFolders {
 public:
  explicit StaticFolders(std::filesystem::path config) : config_(std::move(config)) {}
  // Loads the file at each call, so a later World::settings takes effect without a new watcher. A
  // file without chosen folders gives an empty list.
  std::vector<std::filesystem::path> sempral_folders() override {
    platform::disk::SystemDisk disk;
    return settings::load(disk, config_).sempral_folders.value_or(std::vector<std::filesystem::path>{});
  }

 private:
  std::filesystem::path config_;
};

// A data folder and game folders under one temporary folder, and a watcher
// over them.
struct World {
  // Over the in-memory downloads, or over `base` (e.g. the HTTP double).
  explicit World(std::shared_ptr<Downloads> base = nullptr, ToolPlaces tool_places = {},
                 std::shared_ptr<platform::disk::Disk> disk = nullptr) {
    std::filesystem::create_directories(data);
    // The process list points into the member programs. The mutex in there keeps World from being
    // copied or moved, so that pointer holds as long as the World does.
    watcher = new_watcher({.data_folder = data,
                           .disk = disk ? disk : std::make_shared<platform::disk::SystemDisk>(),
                           .downloads = base ? base : downloads,
                           .folder_settings = std::make_shared<StaticFolders>(data / "config.json"),
                           .process_list = programs.list(),
                           .tool_places = std::move(tool_places)});
  }

  std::filesystem::path game(const std::string& name) const { return dir.path() / name / "_retail_"; }
  std::filesystem::path addons(const std::filesystem::path& game) const {
    return game / "Interface" / "AddOns";
  }
  std::filesystem::path exe(const std::filesystem::path& game) const { return game / "Wow.exe"; }

  // Without a version only an empty AddOns folder is made, which stands for a game where the addon
  // is not installed.
  void make_game(const std::filesystem::path& game,
                 const std::optional<std::string>& version = std::nullopt) {
    std::filesystem::create_directories(addons(game));
    if (version) tessary::test::write_tree(addons(game), release_tree(*version));
  }
  // Reads through a disk of its own, so a special disk given to World does not influence what a
  // test sees here.
  std::optional<std::string> installed(const std::filesystem::path& game) {
    platform::disk::SystemDisk disk;
    return installed_version(disk, game);
  }

  // The settings file: chosen folders, kept folders and the rest.
  void settings(const std::vector<std::filesystem::path>& chosen,
                const std::vector<std::filesystem::path>& kept, const std::string& channel = "stable",
                bool ask = false) {
    nlohmann::json file{{"sempralFolders", nlohmann::json::array()},
                        {"addonFolders", nlohmann::json::array()},
                        {"addonChannel", channel},
                        {"askBeforeUpdatingAddon", ask}};
    for (const auto& folder : chosen) file["sempralFolders"].push_back(folder.string());
    for (const auto& folder : kept) file["addonFolders"].push_back(folder.string());
    tessary::test::write_file(data / "config.json", file.dump());
  }

  // Puts the request straight into the watcher's state, replacing one already queued for the same
  // folder. asked is false for a request that is not the player's.
  void request(const std::filesystem::path& game, bool asked = true) {
    watcher->lock()->install_requests[game::path_key(game)] = AddonRequest{game, asked};
  }
  std::optional<Notice> notice(const std::filesystem::path& game) {
    auto state = watcher->lock();
    auto found = state->notices.find(game::path_key(game));
    if (found == state->notices.end()) return std::nullopt;
    return found->second;
  }
  std::optional<AddonRequest> request_of(const std::filesystem::path& game) {
    auto state = watcher->lock();
    auto found = state->install_requests.find(game::path_key(game));
    if (found == state->install_requests.end()) return std::nullopt;
    return found->second;
  }

  // The order of these members matters: data is built from dir, and the watcher, declared last, is
  // released before the programs it points into and before the temporary folder goes.
  tessary::test::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  std::shared_ptr<MemoryDownloads> downloads = std::make_shared<MemoryDownloads>();
  ScriptedPrograms programs;
  std::shared_ptr<AddonWatcher> watcher;
};

}  // namespace tessary::addon::fixture
