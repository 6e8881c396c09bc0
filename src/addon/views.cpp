/*
 * Gathers settings, shared state and disk contents into one view per folder and turns the views
 * into JSON. folder_views collects the sources once and lends them by reference to holder_of,
 * which settles the holder in steps where a later one may replace an earlier. needs_attention
 * reduces finished views to a yes or no. The to_json overloads are found by the JSON library
 * through their argument types, so the folder's overload uses the other two when it assigns a
 * holder or notice.
 */
#include "addon/views.h"

#include <algorithm>

#include "addon/toc.h"
#include "core/path_key.h"
#include "game/running.h"

namespace tessary::addon {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Folders are compared with same_folder instead of by path equality, and an empty list gives
// false.
bool names_one_of(const std::vector<fs::path>& list, const fs::path& folder) {
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& entry) { return same_folder(entry, folder); });
}

// kept is passed in by the caller because it comes from the settings in one case and from the
// remembered request in the other.
AddonHolder other_tool(const fs::path& folder, const ViewSources& sources, bool kept) {
  return AddonHolder{.kind = AddonHolder::Kind::OtherTool,
                     .tool = sources.tools.holder(tool_folders(sources.places, folder)),
                     .kept = kept};
}

const char* notice_kind(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::InstallFailed:
      return "installFailed";
    case NoticeKind::UpdateFailed:
      return "updateFailed";
    case NoticeKind::ChecksumFailed:
      return "checksumFailed";
    case NoticeKind::NotPutBack:
      return "notPutBack";
    case NoticeKind::TakeOverFailed:
      return "takeOverFailed";
    case NoticeKind::Offered:
      return "offered";
    case NoticeKind::Updated:
      return "updated";
    case NoticeKind::Installed:
      return "installed";
  }
  // Reached just for a value outside the enumerators; it gives such a value a valid text too.
  return "installFailed";
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

AddonFolderView holder_of(const fs::path& folder, const ViewSources& sources) {
  AddonFolderView view;
  view.path = folder;
  // The state's notices, requests, remembered holders and running checks are all looked up by this
  // key, while the settings' lists are searched by folder.
  const std::string key = game::path_key(folder);
  view.version = installed_version(sources.disk, folder);

  // The disk is asked before the settings: a folder listed in addon_folders but without a readable
  // .toc shows as not installed, not as kept by this application.
  if (!view.version) {
    view.holder = AddonHolder{};
  } else if (names_one_of(sources.settings.addon_folders, folder)) {
    view.holder = AddonHolder{.kind = AddonHolder::Kind::Tessary};
  } else {
    view.holder = other_tool(folder, sources, names_one_of(sources.settings.other_tool_folders, folder));
  }

  if (auto notice = sources.state.notices.find(key); notice != sources.state.notices.end())
    view.notice = notice->second;
  // A standing notice outranks the request, so a folder with both is not shown as busy.
  view.busy = sources.state.install_requests.contains(key) && !view.notice;

  // Runs after the settings' answer so that it can replace it. With a request open, no notice and
  // a remembered value of true, a folder first given Kind::Tessary ends as OtherTool with kept
  // true. Without a remembered entry the first answer stands.
  const bool taking_over = view.busy || (view.notice && view.notice->kind == NoticeKind::TakeOverFailed);
  if (auto remembered = sources.state.remembered_holders.find(key);
      taking_over && remembered != sources.state.remembered_holders.end())
    view.holder = other_tool(folder, sources, remembered->second);

  view.gone = !sources.disk.exists(folder);
  // A gone folder is not asked for its build, so game stays none.
  if (!view.gone) view.game = game::read_flavor_build(sources.disk, folder);
  view.checking = sources.state.checking.contains(key);
  return view;
}

std::vector<AddonFolderView> folder_views(AddonWatcher& watcher) {
  const settings::Settings settings = settings::load(watcher.disk(), watcher.config_path());
  // The Wine systems are looked up before the lock: the addon thread need
  // not wait for prefixes to be walked.
  const ToolPlaces places = frozen(watcher.tool_places());
  std::vector<AddonFolderView> views;
  // The guard must outlive the loop: sources refers to *state and to the locals around it, and
  // holder_of reads through those references for each folder.
  auto state = watcher.lock();
  ToolFiles tools(watcher.disk());
  const ViewSources sources{
      .disk = watcher.disk(), .settings = settings, .state = *state, .places = places, .tools = tools};
  for (const fs::path& folder : watcher.sempral_folders()) views.push_back(holder_of(folder, sources));
  return views;
}

bool needs_attention(const std::vector<AddonFolderView>& views) {
  return std::any_of(views.begin(), views.end(), [](const AddonFolderView& view) {
    // Other failures, such as UpdateFailed or ChecksumFailed, do not count here.
    return view.gone || (view.notice && view.notice->kind == NoticeKind::InstallFailed);
  });
}

void to_json(ordered_json& json, const AddonHolder& holder) {
  switch (holder.kind) {
    case AddonHolder::Kind::NotInstalled:
      json = ordered_json{{"kind", "notInstalled"}};
      return;
    case AddonHolder::Kind::Tessary:
      json = ordered_json{{"kind", "tessary"}};
      return;
    case AddonHolder::Kind::OtherTool:
      json = ordered_json::object();
      json["kind"] = "otherTool";
      // Null says that no known tool claims the folder, although the addon there is not this
      // application's.
      json["tool"] = holder.tool == ToolHolder::None ? ordered_json(nullptr)
                                                     : ordered_json(std::string(tool_name(holder.tool)));
      json["kept"] = holder.kept;
      return;
  }
}

void to_json(ordered_json& json, const Notice& notice) {
  json = ordered_json::object();
  json["kind"] = notice_kind(notice.kind);
  // Each kind writes just the fields that belong to it. A missing version becomes null for
  // TakeOverFailed but the empty text for the other kinds that carry one, so a reader must not
  // treat the two alike.
  switch (notice.kind) {
    case NoticeKind::InstallFailed:
    case NoticeKind::ChecksumFailed:
    case NoticeKind::NotPutBack:
      return;
    case NoticeKind::TakeOverFailed:
      json["version"] = optional_text(notice.version);
      return;
    case NoticeKind::UpdateFailed:
    case NoticeKind::Offered:
    case NoticeKind::Installed:
      json["version"] = notice.version.value_or("");
      return;
    case NoticeKind::Updated:
      json["version"] = notice.version.value_or("");
      json["older"] = notice.older;
      json["wowRunning"] = notice.wow_running;
      return;
  }
}

// Every key is written for every folder, with null for a missing version, notice or game, so a
// reader can rely on the same set of keys.
void to_json(ordered_json& json, const AddonFolderView& view) {
  json = ordered_json::object();
  json["path"] = game::path_text(view.path);
  json["version"] = optional_text(view.version);
  json["holder"] = view.holder;
  json["notice"] = view.notice ? ordered_json(*view.notice) : ordered_json(nullptr);
  json["busy"] = view.busy;
  json["checking"] = view.checking;
  json["gone"] = view.gone;
  json["game"] = view.game ? ordered_json{{"product", view.game->product}, {"version", view.game->version}}
                           : ordered_json(nullptr);
}

}  // namespace tessary::addon
