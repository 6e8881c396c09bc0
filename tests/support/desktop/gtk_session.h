#pragma once
// Helpers for tests that run GTK and WebKit in the test process: pumping the
// event loop until something happened, and asking the page.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tessary::test {

// Runs the default main context until done() holds or the time is up;
// answers done() at the end.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Counts the view's finished and failed loads.
class LoadWatch {
 public:
  explicit LoadWatch(WebKitWebView* view) : view_(view) {
    changed_ = g_signal_connect(view, "load-changed",
                                G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                  if (event == WEBKIT_LOAD_FINISHED)
                                    ++static_cast<LoadWatch*>(self)->finished;
                                }),
                                this);
    failed_ = g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
          ++static_cast<LoadWatch*>(self)->failed;
          return FALSE;
        }),
        this);
  }
  ~LoadWatch() {
    g_signal_handler_disconnect(view_, changed_);
    g_signal_handler_disconnect(view_, failed_);
  }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  int finished = 0;
  int failed = 0;

 private:
  WebKitWebView* view_;
  gulong changed_;
  gulong failed_;
};

// Runs the script in the page and answers its value as text (nothing when it
// threw or the time ran out).
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::optional<std::string> value;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          a->value = text;
          g_free(text);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        a->done = true;
      },
      &answer);
  if (!pump_until([&] { return answer.done; })) return std::nullopt;
  return answer.value;
}

// Waits until the script's value is the expected text.
inline bool wait_for_value(WebKitWebView* view, const std::string& script, const std::string& expected,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (evaluate(view, script) == expected) return true;
    pump_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tessary::test
