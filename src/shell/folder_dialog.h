#pragma once
// The folder dialog on GTK: a native file chooser that selects one folder,
// opened on the event-loop thread over the window "main" when it exists.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "game/commands.h"

namespace tessary::shell::folder_dialog {

class GtkFolderDialog final : public game::commands::FolderDialog {
 public:
  // Windows of the application are looked up for the parent; without one
  // (tests) the dialog has no parent.
  explicit GtkFolderDialog(GtkApplication* application = nullptr) : application_(application) {}

  // Posts the dialog to the event-loop thread and waits there for the
  // player's answer: the folder's URI, or none when it was closed without
  // one. Fails when the event loop cannot be reached or drops the dialog
  // unshown, and when called on the event-loop thread itself, which would
  // wait for itself.
  Result<std::optional<std::string>, std::string> choose_folder(std::string_view title) override;

 private:
  GtkApplication* application_;
};

}  // namespace tessary::shell::folder_dialog
