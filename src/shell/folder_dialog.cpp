#include "shell/folder_dialog.h"

#include <future>
#include <memory>
#include <utility>

#include "dispatch/window.h"
#include "shell/window.h"

namespace tessary::shell::folder_dialog {

namespace {

using Answer = Result<std::optional<std::string>, std::string>;

constexpr const char* kNoAnswer = "the main thread did not answer";

// One dialog on its way through the event loop. Touched only on the
// event-loop thread (or by whoever drops the loop's pending work); the
// waiting worker only reads the future.
struct Pending {
  std::string title;
  GtkApplication* application = nullptr;
  std::promise<Answer> promise;
  bool started = false;
  bool answered = false;

  void answer(Answer given) {
    if (answered) return;
    answered = true;
    promise.set_value(std::move(given));
  }
};

GtkWindow* main_window(GtkApplication* application) {
  if (application == nullptr) return nullptr;
  for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next) {
    if (window::label_of(GTK_WINDOW(item->data)) == kMainWindow) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(native));
    if (uri != nullptr) {
      chosen = uri;
      g_free(uri);
    }
  }
  (*pending)->answer(std::move(chosen));
  // One answer per dialog: no later response may reach the freed pending.
  g_signal_handlers_disconnect_by_data(native, data);
  g_object_unref(native);
}

gboolean open_dialog(gpointer data) {
  std::shared_ptr<Pending> pending = *static_cast<std::shared_ptr<Pending>*>(data);
  pending->started = true;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(pending->title.c_str(), main_window(pending->application),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_response), new std::shared_ptr<Pending>(pending));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

// Runs after open_dialog, or instead of it when the loop drops the job.
void drop_job(gpointer data) {
  std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(data));
  if (!(*pending)->started) (*pending)->answer(fail(std::string(kNoAnswer)));
}

}  // namespace

Answer GtkFolderDialog::choose_folder(std::string_view title) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return fail(std::string("the folder dialog cannot wait on the event-loop thread"));
  }
  auto pending = std::make_shared<Pending>();
  pending->title = std::string(title);
  pending->application = application_;
  std::future<Answer> answer = pending->promise.get_future();
  // An attached source runs only where the loop runs; g_main_context_invoke
  // would run it right here whenever no thread owns the context that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &open_dialog, new std::shared_ptr<Pending>(pending), &drop_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return answer.get();
}

}  // namespace tessary::shell::folder_dialog
