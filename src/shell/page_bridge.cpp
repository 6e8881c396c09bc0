#include "shell/page_bridge.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "dispatch/shell_log.h"
#include "shell/web_view.h"
#include "shell/window.h"

namespace tessary::shell::page_bridge {

namespace {

using dispatch::commands::Answer;

// Runs in our world, in the top frame of our own pages only; see the header.
// The handler object is taken before any page script runs.
constexpr const char* kRelay = R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.tessary;
  const reply = (id, ok, text) =>
    document.dispatchEvent(new CustomEvent("tessary:reply", { detail: id + (ok ? " 1 " : " 0 ") + text }));
  document.addEventListener("tessary:call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = detail.slice(0, space);
    if (!/^[0-9]{1,15}$/.test(id)) return;
    event.preventDefault();
    handler.postMessage(detail.slice(space + 1)).then(
      (answer) => typeof answer === "string" ? reply(id, true, answer) : reply(id, false, "the shell gave no answer"),
      (failure) => reply(id, false, failure instanceof Error ? failure.message : String(failure)));
  });
})();)js";

constexpr const char* kOwnPages = "app://localhost/*";

constexpr const char* kDeliverEvents =
    "const deliver = window.__tessaryEvents; if (typeof deliver === 'function') deliver(events);";

constexpr const char* kNoAnswer = "the command ended without an answer";

// What the event-loop thread knows of the page. Its fields are read and
// written on that thread only; the loop's id is fixed before it is shared.
struct Page {
  WebKitWebView* view = nullptr;  // none once the view has gone
  std::uint64_t document = 0;     // counts the pages committed in the view
  const std::thread::id loop = std::this_thread::get_id();
};

// Queues the job behind what already waits on the event-loop thread. Never
// g_main_context_invoke: a thread that finds the loop idle would acquire it
// and run the job itself.
void queue_on_loop(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Runs the job on the event-loop thread: at once when called there.
void on_loop(const Page& page, std::function<void()> job) {
  if (std::this_thread::get_id() == page.loop) {
    job();
    return;
  }
  queue_on_loop(std::move(job));
}

// One message's reply object, held until its answer is in.
struct Waiting {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<Page> page;
  std::uint64_t document;
};

// On the event-loop thread. The page that asked must still be there;
// otherwise letting go of the reply is all (WebKit settles it for a page that
// has gone).
void finish(const Waiting& waiting, bool ok, const std::string& text) {
  const Page& page = *waiting.page;
  if (page.view != nullptr && page.document == waiting.document) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(waiting.context, text.c_str());
      webkit_script_message_reply_return_value(waiting.reply, value);
      g_object_unref(value);
    } else {
      gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      webkit_script_message_reply_return_error_message(waiting.reply, valid);
      g_free(valid);
    }
  }
  webkit_script_message_reply_unref(waiting.reply);
  g_object_unref(waiting.context);
}

// The answer's text is made on the answering thread, so the event loop only
// hands it over.
void send(Waiting waiting, Answer answer) {
  const bool ok = answer.ok();
  std::string text = ok ? dispatch::bridge::to_text(answer.value()) : std::move(answer.error());
  std::shared_ptr<Page> page = waiting.page;
  on_loop(*page, [waiting, ok, text = std::move(text)] { finish(waiting, ok, text); });
}

// The first answer counts. A reply that is never called (which the
// dispatcher rules out) still settles the page's call when it is let go.
class Once {
 public:
  explicit Once(Waiting waiting) : waiting_(std::move(waiting)) {}
  ~Once() {
    if (waiting_) send(std::move(*waiting_), fail(std::string(kNoAnswer)));
  }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  void answer(Answer answer) {
    std::optional<Waiting> waiting;
    {
      std::lock_guard hold(lock_);
      waiting.swap(waiting_);
    }
    if (waiting) send(std::move(*waiting), std::move(answer));
  }

 private:
  std::mutex lock_;
  std::optional<Waiting> waiting_;  // guarded by lock_
};

// Events on their way to the page. Emitting threads add them in the order
// they emit; the event loop hands everything waiting to the page in one call.
class Outbox {
 public:
  explicit Outbox(std::shared_ptr<Page> page) : page_(std::move(page)) {}

  // Any thread.
  void add(dispatch::events::EventHub::ListenerId id, const std::string& event,
           const nlohmann::json& payload) {
    std::string entry = fmt::format("[{},{},{}]", id, dispatch::bridge::to_text(nlohmann::json(event)),
                                    dispatch::bridge::to_text(payload));
    bool schedule = false;
    {
      std::lock_guard hold(lock_);
      if (!waiting_.empty()) waiting_ += ',';
      waiting_ += entry;
      schedule = !scheduled_;
      scheduled_ = true;
    }
    // Queued even on the event-loop thread, so that what comes in the
    // meantime goes with it.
    if (schedule) queue_on_loop([self = self_.lock()] { self->deliver(); });
  }

  // The event-loop thread: what waits is for a page that has gone.
  void drop() {
    std::lock_guard hold(lock_);
    waiting_.clear();
  }

  static std::shared_ptr<Outbox> make(std::shared_ptr<Page> page) {
    auto outbox = std::make_shared<Outbox>(std::move(page));
    outbox->self_ = outbox;
    return outbox;
  }

 private:
  void deliver() {
    std::string events = "[";
    {
      std::lock_guard hold(lock_);
      events += waiting_;
      waiting_.clear();
      scheduled_ = false;
    }
    events += ']';
    if (page_->view == nullptr || events.size() == 2) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(events.c_str()));
    GVariant* packed = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(page_->view, kDeliverEvents, -1, packed, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(packed);
  }

  const std::shared_ptr<Page> page_;
  std::weak_ptr<Outbox> self_;
  std::mutex lock_;
  std::string waiting_;     // entries joined by commas; guarded by lock_
  bool scheduled_ = false;  // a delivery is queued; guarded by lock_
};

// Everything that lives as long as the view; made and ended on the event loop.
struct Connection {
  Connection(WebKitWebView* view, Services services)
      : page(std::make_shared<Page>()),
        outbox(Outbox::make(page)),
        manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)))) {
    page->view = view;
    bridge = std::make_unique<dispatch::bridge::Bridge>(
        services.dispatcher, services.events, std::move(services.version),
        [box = outbox](dispatch::events::EventHub::ListenerId id, const std::string& event,
                       const nlohmann::json& payload) { box->add(id, event, payload); },
        services.limits);
  }

  ~Connection() {
    page->view = nullptr;
    if (message_handler != 0) g_signal_handler_disconnect(manager, message_handler);
    bridge.reset();  // no event is added after this
    outbox->drop();
    g_object_unref(manager);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::shared_ptr<Page> page;
  std::shared_ptr<Outbox> outbox;
  std::unique_ptr<dispatch::bridge::Bridge> bridge;
  WebKitUserContentManager* manager;
  gulong message_handler = 0;
};

dispatch::permissions::Caller caller_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return {GTK_IS_WINDOW(top) ? window::label_of(GTK_WINDOW(top)) : std::string_view(),
          uri != nullptr && web_view::is_own_page(uri)};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  auto once = std::make_shared<Once>(Waiting{webkit_script_message_reply_ref(reply),
                                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                             connection->page, connection->page->document});
  dispatch::commands::Reply answer = [once](Answer given) { once->answer(std::move(given)); };
  if (!jsc_value_is_string(message)) {
    answer(fail(std::string("the message is not text")));
    return TRUE;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  connection->bridge->invoke(std::string_view(text != nullptr ? text : "", size), std::move(answer),
                             caller_of(connection->page->view));
  g_bytes_unref(bytes);
  return TRUE;
}

// A new page of the view: whatever the last one asked for or listened to
// is for nobody now.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* connection = static_cast<Connection*>(data);
  ++connection->page->document;
  connection->bridge->forget_page_listeners();
  connection->outbox->drop();
}

}  // namespace

void attach(WebKitWebView* view, Services services) {
  auto* connection = new Connection(view, std::move(services));
  std::string handler(kHandler);
  std::string world(kWorld);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(connection->manager,
                                                                              handler.c_str(), world.c_str()))
    log_warning("the page's commands cannot be connected: the message handler is taken");
  const char* own_pages[] = {kOwnPages, nullptr};
  WebKitUserScript* relay = webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             world.c_str(), own_pages, nullptr);
  webkit_user_content_manager_add_script(connection->manager, relay);
  webkit_user_script_unref(relay);
  std::string signal = "script-message-with-reply-received::" + handler;
  connection->message_handler =
      g_signal_connect(connection->manager, signal.c_str(), G_CALLBACK(on_message), connection);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), connection);
  // Ends as the view is disposed (its signal handlers are gone by then), not
  // later when it is finalised: nothing may reach a view that is going.
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer data, GObject*) { delete static_cast<Connection*>(data); }, connection);
}

}  // namespace tessary::shell::page_bridge
