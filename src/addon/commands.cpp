/*
 * Turns the screens' requests into settings writes and changes to the watcher's shared state,
 * which is reached through its lock(). A folder that comes in is matched against the chosen ones;
 * its stored path then serves for the settings, and the path_key of that path for the state's
 * maps. install_folder leaves an install request there and keep_tool withdraws it, so the second
 * can call off a take-over the first began. The registered handlers wake the addon thread after a
 * change that gives it something to act on, once that change has been kept.
 */
#include "addon/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "addon/toc.h"
#include "addon/views.h"
#include "core/path_key.h"
#include "game/running.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::addon {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<Channel, std::string_view>, 2> kChannelTexts{{
    {Channel::Stable, "stable"},
    {Channel::Beta, "beta"},
}};

bool names_one_of(const std::vector<fs::path>& list, const fs::path& folder) {
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& entry) { return same_folder(entry, folder); });
}

// The chosen Sempral folder that `folder` names, as the settings store it.
Result<fs::path, std::string> chosen_folder(AddonWatcher& watcher, const fs::path& folder) {
  // Answers the stored path rather than the one sent, so that every spelling same_folder accepts
  // leads to the same path_key and the same settings entry.
  for (const fs::path& chosen : watcher.sempral_folders())
    if (same_folder(chosen, folder)) return chosen;
  return fail(fmt::format("{} is not a Sempral folder Tessary keeps", game::path_text(folder)));
}

}  // namespace

void from_json(const nlohmann::json& json, Channel& channel) {
  channel = dispatch::commands::read_text_enum(json, kChannelTexts);
}

Status<std::string> install_folder(AddonWatcher& watcher, const fs::path& folder) {
  auto chosen = chosen_folder(watcher, folder);
  if (!chosen) return fail(std::move(chosen.error()));
  const fs::path& stored = chosen.value();
  if (!watcher.disk().exists(stored)) return fail(fmt::format("{} is gone", game::path_text(stored)));

  // Who held the addon before: this application (nothing to store), nobody,
  // or another tool, whose kept flag the screens show while it is taken over.
  const settings::Settings settings = settings::load(watcher.disk(), watcher.config_path());
  std::optional<bool> other_tool_kept;
  if (!names_one_of(settings.addon_folders, stored)) {
    // `settings` is a copy read before the write below, so it still shows the old holder. An addon
    // in a folder listed in other_tool_folders gives true, one in a folder on neither list gives
    // false, and a folder without an addon leaves the value empty.
    if (installed_version(watcher.disk(), stored))
      other_tool_kept = names_one_of(settings.other_tool_folders, stored);
    auto kept = settings::keep_addon_folder(watcher.disk(), watcher.config_path(), stored);
    if (!kept) return fail(std::move(kept.error().message));
  }

  const std::string key = game::path_key(stored);
  auto state = watcher.lock();
  state->notices.erase(key);
  // An empty value must not clear the entry: on a second request during a take-over the folder is
  // already in addon_folders, so other_tool_kept is empty and the holder remembered the first time
  // has to stay.
  if (other_tool_kept) state->remembered_holders[key] = *other_tool_kept;
  state->install_requests[key] = AddonRequest{.folder = stored, .asked = true};
  return ok_unit;
}

Status<std::string> keep_tool(AddonWatcher& watcher, const fs::path& folder) {
  auto chosen = chosen_folder(watcher, folder);
  if (!chosen) return fail(std::move(chosen.error()));
  const fs::path& stored = chosen.value();
  const std::string key = game::path_key(stored);

  // During a take-over the folder is already in addon_folders and the test below would refuse it;
  // the remembered holder lets it through. The lock ends with this statement, so it is not held
  // while settings and disk are read, nor when lock() is called again.
  const bool taking_over = watcher.lock()->remembered_holders.contains(key);
  if (!taking_over) {
    const settings::Settings settings = settings::load(watcher.disk(), watcher.config_path());
    if (names_one_of(settings.addon_folders, stored) || !installed_version(watcher.disk(), stored))
      return fail(fmt::format("the addon in {} is not another tool's", game::path_text(folder)));
  }
  // A failed write returns before the state is touched, so a pending install request stays in
  // force.
  auto kept = settings::keep_other_tool_folder(watcher.disk(), watcher.config_path(), stored);
  if (!kept) return fail(std::move(kept.error().message));

  auto state = watcher.lock();
  state->install_requests.erase(key);
  state->remembered_holders.erase(key);
  state->notices.erase(key);
  return ok_unit;
}

void add_commands(dispatch::commands::Registry& registry) {
  registry.add("addon_folders", [](dispatch::app::App& app, AddonHandle& handle) {
    std::vector<AddonFolderView> views = folder_views(handle.watcher());
    // The tray's mark is set from the same views that are returned, so the two agree each time a
    // screen asks.
    app.tray()->set_addon_attention(needs_attention(views));
    return nlohmann::ordered_json(views);
  });
  registry.add("addon_install",
               [](dispatch::app::App& app, AddonHandle& handle, fs::path folder) -> Status<std::string> {
                 Status<std::string> done = install_folder(handle.watcher(), folder);
                 if (!done) return done;
                 app.emit(kChangedEvent);
                 wake(handle);
                 return ok_unit;
               });
  registry.add("addon_keep_tool",
               [](dispatch::app::App& app, AddonHandle& handle, fs::path folder) -> Status<std::string> {
                 Status<std::string> done = keep_tool(handle.watcher(), folder);
                 if (!done) {
                   log::warn(kLogTarget, "Keep for another tool's addon could not be kept: {}", done.error());
                   return done;
                 }
                 // No wake here: keep_tool leaves the addon thread nothing new to do.
                 app.emit(kChangedEvent);
                 return ok_unit;
               });
  registry.add("addon_channel", [](AddonHandle& handle) {
    return std::string(
        channel_name(settings::load(handle.watcher().disk(), handle.watcher().config_path()).addon_channel));
  });
  registry.add("addon_choose_channel", [](AddonHandle& handle, Channel channel) -> Status<std::string> {
    if (auto kept = choose_channel(handle.watcher(), channel); !kept) {
      log::warn(kLogTarget, "Addon updates could not be kept: {}", kept.error().message);
      return fail(std::move(kept.error().message));
    }
    wake(handle);
    return ok_unit;
  });
  registry.add("addon_asks_before_updating", [](AddonHandle& handle) {
    return settings::load(handle.watcher().disk(), handle.watcher().config_path()).ask_before_updating_addon;
  });
  registry.add("addon_choose_ask_before_updating", [](AddonHandle& handle, bool on) -> Status<std::string> {
    auto kept =
        settings::keep_ask_before_updating(handle.watcher().disk(), handle.watcher().config_path(), on);
    if (!kept) {
      log::warn(kLogTarget, "Ask before updating the addon could not be kept: {}", kept.error().message);
      return fail(std::move(kept.error().message));
    }
    wake(handle);
    return ok_unit;
  });
}

}  // namespace tessary::addon
