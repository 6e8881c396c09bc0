/*
 * Records the event loop's thread and passes it jobs as one-shot GLib sources, each owning its
 * heap-allocated job.
 */
#include "shell/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace tessary::shell::main_loop {

namespace {

// Matches no running thread until one is adopted, so on_main_thread() is false everywhere before
// that.
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void adopt_this_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

void queue(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  // Idle sources start at the lower G_PRIORITY_DEFAULT_IDLE, where jobs would wait behind GTK's
  // redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace tessary::shell::main_loop
