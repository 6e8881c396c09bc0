#pragma once
// Helpers for tests that run GTK and WebKit in the test process: pumping the
// event loop until something happened, and asking the page.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/web_view.h"

namespace tessary::test {

// Readies this test process for a window: the web view's data and cache
// under home, and GTK on the display. Answers whether there is a display.
inline bool start_desktop(const std::filesystem::path& home) {
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // The views draw as they do in the program.
  shell::web_view::set_up_process();
  return gtk_init_check(nullptr, nullptr);
}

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

// Runs the script in the page (in the named script world, or the page's own)
// and answers its value as text (nothing when it threw or the time ran out).
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script,
                                           const char* world = nullptr) {
  struct Answer {
    bool done = false;
    std::optional<std::string> value;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, world, nullptr, nullptr,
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

// Runs the body of an async function in the page (in the named script world,
// or the page's own), waits for what it returns, and answers that as text
// (nothing when it threw, was rejected or the time ran out).
inline std::optional<std::string> run_async(WebKitWebView* view, const std::string& body,
                                            const char* world = nullptr,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  struct Answer {
    bool done = false;
    std::optional<std::string> value;
  };
  auto answer = std::make_shared<Answer>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Answer>> a(static_cast<std::shared_ptr<Answer>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          (*a)->value = text;
          g_free(text);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*a)->done = true;
      },
      new std::shared_ptr<Answer>(answer));
  if (!pump_until([&] { return answer->done; }, timeout)) return std::nullopt;
  return answer->value;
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
