/*
 * Joins what the sync thread has read with the paths and answers recorded in the settings, giving
 * one view per read and, from those views, the installs to sync. The public views and snapshots
 * all lead to view_from, which has the settings and the folders in hand before it takes the
 * state's lock and builds the views under it. For syncing, synced_for then takes the lock a second
 * time to fetch the reads themselves, and checks them against the view because they may have
 * changed in between. choose_copy and answer write the player's decisions to the settings file,
 * where the next view finds them.
 */
#include "sync/state/installs.h"

#include <algorithm>
#include <utility>

#include "core/path_key.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;

// Dereferences `merged` unchecked, so a read must carry one before it enters the map. The
// reference lives only as long as that saved data does.
const std::string& install_id_of(const SavedRead& read) { return read.merged->install_id; }

// Every path each install id was read at, in the reads' order.
game::PathsByKey paths_by_install(const std::map<std::string, SavedRead>& reads) {
  game::PathsByKey paths;
  // The first read of an id creates its list and adds to it at once, so no id here has an empty
  // list.
  for (const auto& [key, read] : reads) paths[install_id_of(read)].push_back(read.file.file);
  return paths;
}

std::vector<std::string> character_names(const saved::SavedData& data) {
  std::vector<std::string> names;
  for (const auto& [key, owner] : data.characters) {
    const shape::ShapeObject* record = owner.record.if_object();
    const shape::ShapeValue* name = record == nullptr ? nullptr : record->find("name");
    // A character whose record is not an object, or whose name is missing or not text, is skipped,
    // so the list can be shorter than the characters held. Equal names are all kept.
    const std::string* text = name == nullptr ? nullptr : name->if_text();
    if (text != nullptr) names.push_back(*text);
  }
  // Byte order puts capitals first: "Zoe" comes before "adam".
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::string flavor_of(const fs::path& folder) { return game::path_text(game::tidy_path(folder).filename()); }

std::string text(const fs::path& path) { return game::path_text(path); }

nlohmann::ordered_json texts(const std::vector<fs::path>& paths) {
  // Starts as an array because a default JSON value is null: an empty list must come out as [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const fs::path& path : paths) out.push_back(text(path));
  return out;
}

SyncedInstall synced_from(const SavedRead& read) {
  // Filled by position, so the order must follow the fields of SyncedInstall. `merged` and `saved`
  // have the same type, and swapping them would still compile. Both are shared pointers, so the
  // data outlives a later replacement of the read.
  return SyncedInstall{install_id_of(read), read.file.account, read.file.folder, read.file.file, read.digest,
                       read.merged->seq,    read.merged,       read.saved,       read.characters};
}

}  // namespace

nlohmann::ordered_json to_json(const InstallView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["installId"] = view.install_id;
  out["path"] = text(view.path);
  out["flavor"] = view.flavor;
  out["account"] = view.account;
  out["characters"] = view.characters;
  // Null means not answered yet, which stays distinct from false, the answer "not mine".
  out["answer"] = view.answer ? nlohmann::ordered_json(*view.answer) : nlohmann::ordered_json();
  out["copies"] = texts(view.copies);
  out["live"] = view.live;
  out["chosen"] = view.chosen;
  out["elsewhere"] =
      view.elsewhere ? nlohmann::ordered_json(text(*view.elsewhere)) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json to_json(const InstallsView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["signedIn"] = view.signed_in;
  nlohmann::ordered_json installs = nlohmann::ordered_json::array();
  for (const InstallView& install : view.installs) installs.push_back(to_json(install));
  out["installs"] = std::move(installs);
  out["accountsRead"] = view.accounts_read;
  out["folders"] = texts(view.folders);
  out["noAddonData"] = view.no_addon_data;
  nlohmann::ordered_json unreadable = nlohmann::ordered_json::array();
  for (const UnusableFile& file : view.unreadable) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = text(file.file.file);
    entry["folder"] = text(file.file.folder);
    entry["account"] = file.file.account;
    entry["reason"] = unusable_name(file.why);
    unreadable.push_back(std::move(entry));
  }
  out["unreadable"] = std::move(unreadable);
  return out;
}

game::PathsByKey copies_by_install(const std::map<std::string, SavedRead>& reads) {
  game::PathsByKey groups = paths_by_install(reads);
  std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
  for (auto& [id, paths] : groups) {
    // Paths compare by component, not as whole strings: "a/x" sorts before "a-b/x", since "a" is
    // less than "a-b", although the character "-" is less than "/".
    std::stable_sort(paths.begin(), paths.end(),
                     [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  }
  return groups;
}

std::vector<InstallView> view_each_read(const std::map<std::string, SavedRead>& reads,
                                        const Decisions& decisions) {
  // Stands in for a null pointer in `decisions`, so the lookups below treat "nothing given" and
  // "nothing recorded" alike.
  static const game::PathByKey kNone;
  const game::PathByKey& live_paths = decisions.live_paths != nullptr ? *decisions.live_paths : kNone;
  const game::PathByKey& synced_paths = decisions.synced_paths != nullptr ? *decisions.synced_paths : kNone;
  const game::PathsByKey copies = copies_by_install(reads);
  // Unlike `copies`, this keeps the installs read at one path only. It is built from the same
  // reads as the loop below, so its at(id) finds every id.
  const game::PathsByKey every_path = paths_by_install(reads);

  std::vector<InstallView> views;
  views.reserve(reads.size());
  for (const auto& [key, read] : reads) {
    const std::string& id = install_id_of(read);
    const fs::path& path = read.file.file;
    InstallView view;
    view.install_id = id;
    view.path = path;
    view.flavor = flavor_of(read.file.folder);
    view.account = read.file.account;
    view.characters = character_names(*read.merged);
    if (decisions.answers != nullptr) {
      if (const auto found = decisions.answers->find(id); found != decisions.answers->end())
        view.answer = found->second;
    }
    // An install read at one path has no group, and its copies stay empty. With reads at A, B and
    // C, the view for B lists A and C.
    if (const auto group = copies.find(id); group != copies.end()) {
      const std::string own = game::path_key(path);
      for (const fs::path& other : group->second) {
        if (game::path_key(other) != own) view.copies.push_back(other);
      }
    }
    view.live = game::path_recorded(id, path, copies, live_paths, synced_paths);
    const auto chosen = live_paths.find(id);
    // True only when a live path is recorded for this id and names this very file; with no record
    // it is false, whatever `live` says.
    view.chosen = chosen != live_paths.end() && game::same_path(chosen->second, path);
    // Given every path rather than the groups of two or more, so that an install read at a single
    // path is also checked against the recorded one.
    view.elsewhere = game::recorded_path_unless_listed(id, every_path.at(id), live_paths);
    views.push_back(std::move(view));
  }
  return views;
}

namespace {

// The view for `uid`'s answers. The folders are looked up only when asked
// for (the synced installs do not need them), and from `settings` when they
// live in that same file, so a view opens the settings file once.
InstallsView view_from(SyncEngine& engine, const settings::Settings& settings,
                       const std::optional<std::string>& uid, bool with_folders) {
  // Holds pointers into `settings`, which must outlive the building of the views. The answers stay
  // null when nobody is signed in or the member has answered nothing, and then no view has an
  // answer.
  Decisions decisions{nullptr, &settings.live_paths, &settings.synced_paths};
  if (uid) {
    if (const auto found = settings.upload_answers.find(*uid); found != settings.upload_answers.end())
      decisions.answers = &found->second;
  }
  // The chosen folders are read from the settings file, so before the lock:
  // the state's readers never wait on a file.
  std::vector<fs::path> folders;
  if (with_folders) folders = engine.chosen_folders().sempral_folders_from(engine.settings_path(), settings);

  InstallsView view;
  view.signed_in = uid.has_value();
  view.folders = std::move(folders);
  auto state = engine.state().lock();
  // Built under the lock because it walks the live map; the views own their strings and paths, so
  // they can be used after it is released.
  view.installs = view_each_read(state->reads, decisions);
  view.accounts_read = settings.accounts_read || !state->reads.empty();
  view.no_addon_data = state->no_addon_data;
  // Without the folders this list stays empty too, which then does not mean that every file is
  // usable.
  if (with_folders) {
    for (const auto& entry : state->unreadable) view.unreadable.push_back(entry.second);
  }
  return view;
}

InstallsView view_for(SyncEngine& engine, const std::optional<std::string>& uid, bool with_folders) {
  return view_from(engine, settings::load(engine.disk(), engine.settings_path()), uid, with_folders);
}

// `loaded`, when given, is the settings file as the caller just read it.
std::vector<SyncedInstall> synced_for(SyncEngine& engine, const std::optional<std::string>& uid,
                                      const std::function<void()>& between,
                                      const settings::Settings* loaded = nullptr) {
  if (!uid) return {};
  const InstallsView view = loaded ? view_from(engine, *loaded, uid, false) : view_for(engine, uid, false);
  // The lock taken inside view_from is released by now, so the callback may lock the state and
  // change the reads.
  if (between) between();
  // An empty optional is not equal to true, so an unanswered install is not synced, just as one
  // answered no.
  const auto synced = [](const InstallView& v) { return v.live && v.answer == true; };

  std::vector<SyncedInstall> kept;
  auto state = engine.state().lock();
  for (const InstallView& v : view.installs) {
    if (!synced(v)) continue;
    const auto read = state->reads.find(game::path_key(v.path));
    if (read == state->reads.end()) continue;
    // The sync thread may have replaced the read since the view was built:
    // it is synced only while the view still vouches for what it now holds.
    const SavedRead& now = read->second;
    // Say the view saw install X at path P, answered yes, and the file at P has since been read
    // again. If it still holds X, the newer content is kept; if it now holds Y, no view pairs Y
    // with P and it is dropped, so an id is not synced on another's answer.
    const bool vouched = std::any_of(view.installs.begin(), view.installs.end(), [&](const InstallView& w) {
      return synced(w) && w.install_id == install_id_of(now) && game::same_path(w.path, now.file.file);
    });
    if (vouched) kept.push_back(synced_from(now));
  }
  return kept;
}

}  // namespace

InstallsView installs_view(SyncEngine& engine) {
  return view_for(engine, engine.sign_in_probe().current_uid(), true);
}

InstallsView installs_view(SyncEngine& engine, const std::optional<std::string>& uid,
                           const settings::Settings& loaded) {
  return view_from(engine, loaded, uid, true);
}

std::vector<SyncedInstall> synced_installs(SyncEngine& engine) { return synced_snapshot(engine).installs; }

SyncedSnapshot synced_snapshot(SyncEngine& engine) {
  // The member is asked for once, so the uid in the snapshot is the one whose answers chose its
  // installs, even if the sign-in changes meanwhile.
  return synced_snapshot(engine, engine.sign_in_probe().current_uid());
}

SyncedSnapshot synced_snapshot(SyncEngine& engine, const std::optional<std::string>& uid) {
  return SyncedSnapshot{uid, synced_for(engine, uid, {})};
}

SyncedSnapshot synced_snapshot(SyncEngine& engine, const std::optional<std::string>& uid,
                               const settings::Settings& loaded) {
  return SyncedSnapshot{uid, synced_for(engine, uid, {}, &loaded)};
}

namespace detail {

std::vector<SyncedInstall> synced_installs(SyncEngine& engine, const std::function<void()>& between) {
  return synced_for(engine, engine.sign_in_probe().current_uid(), between);
}

}  // namespace detail

Status<std::string> choose_copy(SyncEngine& engine, std::string_view install_id, const fs::path& path) {
  bool found = false;
  {
    // The lock covers only this check and ends with the block, before the settings file is
    // written.
    auto state = engine.state().lock();
    const auto read = state->reads.find(game::path_key(path));
    // The path must have been read and must hold this very id; a path read with another install's
    // data is refused as well.
    found = read != state->reads.end() && install_id_of(read->second) == install_id;
  }
  if (!found) return fail(std::string("no install of that id was read there"));
  auto kept = settings::keep_live_path(engine.disk(), engine.settings_path(), install_id, path);
  if (!kept) return fail(std::move(kept.error().message));
  return ok_unit;
}

Status<std::string> answer(SyncEngine& engine, std::string_view install_id, bool yours) {
  const std::optional<std::string> uid = engine.sign_in_probe().current_uid();
  if (!uid) return fail(std::string("nobody is signed in"));
  // The answer is kept per member and install id. The id is not looked up among the reads, so it
  // can be recorded while no read carries it.
  auto kept = settings::keep_upload_answer(engine.disk(), engine.settings_path(), *uid, install_id, yours);
  if (!kept) return fail(std::move(kept.error().message));
  return ok_unit;
}

}  // namespace tessary::sync
