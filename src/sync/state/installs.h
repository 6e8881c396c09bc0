#pragma once
// Installs as this PC sees them: every read of the sync engine, grouped by
// the install id its saved data carries, with the player's two decisions
// from the settings: which copy of an install is the one played (when the
// same install id was read at several paths) and whether an install is the
// signed-in member's own. Only the live copy of an install answered "yours"
// is synced. Nothing is kept between calls: every view is built afresh from
// the engine's state and the settings file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sync/state/accounts.h"
#include "sync/state/engine.h"

namespace tessary::sync {

struct InstallView {
  std::string install_id;
  std::filesystem::path path;  // the saved file
  std::string flavor;          // the Sempral folder's own name
  std::string account;
  std::vector<std::string> characters;  // the characters' names, in byte order
  std::optional<bool> answer;           // the signed-in member's
  std::vector<std::filesystem::path> copies;
  bool live = false;
  bool chosen = false;
  std::optional<std::filesystem::path> elsewhere;  // the chosen copy, when no read lies there
  bool operator==(const InstallView&) const = default;
};

struct InstallsView {
  bool signed_in = false;
  std::vector<InstallView> installs;  // in the reads' path-key order
  bool accounts_read = false;
  std::vector<std::filesystem::path> folders;
  bool no_addon_data = false;
  // The saved files that cannot be used now, in path-key order, whether or
  // not an earlier read of theirs is still listed in `installs`: uploads of
  // such a file stop at its last good read, which the player must be told.
  std::vector<UnusableFile> unreadable{};
};

// The screens' forms, keys in the screens' order. Paths travel as their text,
// so no path can fail them.
nlohmann::ordered_json to_json(const InstallView& view);
nlohmann::ordered_json to_json(const InstallsView& view);

// An install this PC syncs now, as last read: its holders own the copy, and
// the saved data is shared with the engine.
struct SyncedInstall {
  std::string install_id;
  std::string account;
  std::filesystem::path folder;  // the Sempral folder
  std::filesystem::path path;    // the saved file
  std::string digest;            // SHA-256 of the file's bytes, lower-case hexadecimal
  std::int64_t seq = 0;          // the envelope's
  SavedDataPtr merged;           // restricted to the account's characters
  SavedDataPtr saved;            // as the file holds it
  game::AccountCharacters characters;
};

// Each install id read at two paths or more, with its paths in path order
// (component by component, each by its bytes).
game::PathsByKey copies_by_install(const std::map<std::string, SavedRead>& reads);

// What the view's rules need from the settings and the member.
struct Decisions {
  const std::map<std::string, bool>* answers = nullptr;  // the member's; none when signed out
  const game::PathByKey* live_paths = nullptr;
  const game::PathByKey* synced_paths = nullptr;
};

// One view per read, in the reads' order.
std::vector<InstallView> view_each_read(const std::map<std::string, SavedRead>& reads,
                                        const Decisions& decisions);

// Never fails: settings that cannot be read count as the defaults.
InstallsView installs_view(SyncEngine& engine);
// The same for `uid`'s answers, from settings the caller has just loaded from
// the engine's settings file, so that a step which needs them anyway reads the
// file once.
InstallsView installs_view(SyncEngine& engine, const std::optional<std::string>& uid,
                           const settings::Settings& loaded);

// The live installs answered "yours", in the view's order.
std::vector<SyncedInstall> synced_installs(SyncEngine& engine);

// The synced installs together with the member whose answers chose them, so
// that a caller which reuses them can tell when the sign-in has moved on.
struct SyncedSnapshot {
  std::optional<std::string> uid;  // none: nobody signed in, so nothing synced
  std::vector<SyncedInstall> installs;
};
// For the signed-in member.
SyncedSnapshot synced_snapshot(SyncEngine& engine);
// For `uid`'s answers. Nobody's answers sync nothing, so the settings are not
// read then.
SyncedSnapshot synced_snapshot(SyncEngine& engine, const std::optional<std::string>& uid);
// The same from settings the caller has just loaded from the engine's
// settings file, so that a step which needs them anyway reads the file once.
SyncedSnapshot synced_snapshot(SyncEngine& engine, const std::optional<std::string>& uid,
                               const settings::Settings& loaded);

// Makes the copy of `install_id` at `path` the live one; fails with "no
// install of that id was read there" or the settings' write error.
Status<std::string> choose_copy(SyncEngine& engine, std::string_view install_id,
                                const std::filesystem::path& path);

// Records the signed-in member's answer for `install_id`; fails with "nobody
// is signed in" or the settings' write error.
Status<std::string> answer(SyncEngine& engine, std::string_view install_id, bool yours);

namespace detail {
// synced_installs with `between` run after the view and before the join, so
// that tests can change the reads there as the sync thread may.
std::vector<SyncedInstall> synced_installs(SyncEngine& engine, const std::function<void()>& between);
}  // namespace detail

}  // namespace tessary::sync
