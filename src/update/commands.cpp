#include "update/commands.h"

#include <string>

#include "platform/log.h"
#include "update/state.h"

namespace tessary::settings::update {

void add_commands(dispatch::commands::Registry& registry) {
  registry.add("settings_update", [](UpdateState& update) { return view(update); });
  // The view changed only when an offered version became a download, but the
  // screens read it again either way: the next answer is the truth.
  registry.add("settings_download_update", [](dispatch::app::App& app, UpdateState& update) {
    request_download(update);
    app.emit(kChangedEvent);
  });
  registry.add("settings_restart_to_update",
               [](UpdateState& update) -> Status<std::string> { return restart_to_update(update); });
  registry.add("settings_update_automatically",
               [](UpdateState& update) { return update_automatically(update); });
  // Turning automatic updates on asks the thread to look, which tells the
  // screens itself; turning them off may show a download at once.
  registry.add("settings_choose_update_automatically",
               [](dispatch::app::App& app, UpdateState& update, bool on) -> Status<std::string> {
                 Status<std::string> kept = set_automatic(update, on);
                 if (!kept) {
                   log::warn(kLogTarget, "Update Tessary automatically could not be kept: {}", kept.error());
                   return kept;
                 }
                 if (!on) app.emit(kChangedEvent);
                 return ok_unit;
               });
}

}  // namespace tessary::settings::update
