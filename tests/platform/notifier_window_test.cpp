/*
 * Sends notifications over the real session bus and checks what reaches the other end. A double
 * owns the notification service's name on its own thread and records each Notify call under a
 * mutex, which the test thread then reads. A test has to wait for the name and then settle the
 * default context before it sends anything. The second test runs with no service at all and
 * expects one warning in the log, within a time limit.
 */
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/notifier.h"
#include "support/log_print.h"

namespace tessary::platform::notifier {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
// GDBus checks incoming calls and the double's replies against these signatures, so they have to
// agree with the format strings in on_call. The eight inputs of Notify, for example, are what
// "(&su&s&s&s@as@a{sv}i)" unpacks there.
constexpr const char* kServiceXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/>"
    "</method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// The Notify arguments that the tests compare. The others, such as the hints and the timeout, are
// dropped in on_call.
struct Shown {
  std::string app_name;
  std::string summary;
  std::string body;
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed match prints the three texts and
// not raw bytes.
void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{" << shown.app_name << ", " << shown.summary << ", " << shown.body << "}";
}

// The session's notification service as a desktop runs it, on a connection
// and a thread of its own, so that the notifier's blocking calls reach it.
class NotificationServiceDouble {
 public:
  // The thread starts in the body, not in the initializer list: thread_ is declared before mutex_
  // and changed_, and serve() must not run until those exist. The constructor returns before the
  // name is owned, hence await_name().
  NotificationServiceDouble() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the unrefs because serve() still uses the context while it takes its
  // registrations down.
  ~NotificationServiceDouble() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Whether the double owns the service's name, once it has tried.
  bool await_name() {
    std::unique_lock hold(mutex_);
    // A refused name or an absent bus sets failed_, which ends the wait at once. With neither
    // answer in 10 s, owned_ is still false and the caller sees a failure.
    changed_.wait_for(hold, 10s, [this] { return owned_ || failed_; });
    return owned_;
  }
  // Returns a copy made under the lock, so the caller can go through it while the service thread
  // may still be adding entries.
  std::vector<Shown> shown() {
    std::lock_guard hold(mutex_);
    return shown_;
  }

 private:
  void serve() {
    // GDBus delivers method calls and name callbacks on the context that is the thread's default
    // at registration. Without this push they would go to the global default context, which this
    // thread's loop does not run.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // g_bus_get_sync would return the connection shared by the whole process. A private one gives
    // the double a bus identity of its own, and serve() can close it without cutting off other
    // users of the shared one. The MESSAGE_BUS_CONNECTION flag makes GDBus send the Hello call
    // that a bus requires first.
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    guint object = 0;
    guint owner = 0;
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServiceXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&NotificationServiceDouble::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever sees the name owned also
      // finds an object that answers.
      object = g_dbus_connection_register_object(bus, kServicePath, node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      // The registration holds its own reference to the interface description, so the parsed node
      // can be released here.
      g_dbus_node_info_unref(node);
      // The first callback reports the name as acquired, the second as lost or refused, for
      // instance when another service already owns it. Both run inside the loop below, on this
      // thread.
      owner = g_bus_own_name_on_connection(
          bus, kServiceName, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotificationServiceDouble*>(self)->ownership(true);
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotificationServiceDouble*>(self)->ownership(false);
          },
          this, nullptr);
    } else {
      ownership(false);
    }
    // Blocks here, serving calls, until the destructor quits the loop. The cleanup after it runs
    // on this same thread, with the connection still open for giving up the name.
    g_main_loop_run(loop_);
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (bus != nullptr) {
      // Closing can discard messages that are still queued, so they are flushed first.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  // Sets the two flags to opposite values under the mutex. Both start false, which is how
  // await_name() tells "not yet tried" from an answer.
  void ownership(bool owned) {
    std::lock_guard hold(mutex_);
    owned_ = owned;
    failed_ = !owned;
    changed_.notify_all();
  }

  // Runs on the service thread for the methods declared in kServiceXml; GDBus itself rejects
  // undeclared ones. Each branch has to answer the invocation, or the caller would block until its
  // call times out.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServiceDouble*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
      const gchar* app_name = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // "&s" lends pointers into parameters without copying, so nothing is freed here; Shown makes
      // the copies. A null target skips that argument.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body,
                    nullptr, nullptr, nullptr);
      guint id = 0;
      {
        std::lock_guard hold(self->mutex_);
        // Recorded before the reply goes out, so a caller that has its answer will find the entry
        // in shown(). The id is the new size, 1 for the first notification and 2 for the second,
        // and so is never the 0 that the protocol rules out.
        self->shown_.push_back({app_name, summary, body});
        id = static_cast<guint>(self->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "double", "tessary", "1", "1.2"));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
      // Of the declared methods only CloseNotification gets here. It returns nothing, and null
      // parameters stand for an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<Shown> shown_;
};

// Whether the bus would start a notification service of the machine's own
// when asked for one.
bool service_is_activatable() {
  // Without a bus, or when the bus does not answer, the result is false and the test that asks
  // goes ahead.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  // "as" allocates an iterator that has to be freed, while the names it yields are borrowed from
  // the reply. The reply is therefore released only after the loop.
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) found = found || g_strcmp0(name, kServiceName) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Lets the process's connection to the bus take in what the bus told it so
// far (such as a name changing hands), as the program's main loop does: one
// round trip, so that every earlier message has arrived, then the default
// context runs until idle.
void settle_default_context() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // Only the arrival of the reply matters, not the id in it: a bus delivers messages to a
  // connection in order.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(NotifierWindowTest, TheTextArrivesAsTheSummaryWithNoBody) {
  NotificationServiceDouble service;
  ASSERT_TRUE(service.await_name());
  settle_default_context();
  // Capturing starts after the setup, so the check for an empty log covers the two notifications
  // alone.
  log::Capture capture;
  std::shared_ptr<Notifier> notifier = desktop_notifier();

  notifier->show_notification("Couldn't send the sim request for Ana & <b>x</b>");
  // Later calls, from another notifier and another thread, go the same way.
  std::thread([] { desktop_notifier()->show_notification("Line\nbreak"); }).join();

  // The join above puts the second call after the first and completes both before this read, so
  // the order is fixed. The line break arrives as U+FFFD, as summary_text writes it.
  EXPECT_THAT(service.shown(),
              testing::ElementsAre(Shown{"Tessary", "Couldn't send the sim request for Ana & <b>x</b>", ""},
                                   Shown{"Tessary", "Line\uFFFDbreak", ""}));
  EXPECT_THAT(test::logged_lines(capture), testing::IsEmpty());
}

TEST(NotifierWindowTest, WithoutAServiceOnlyTheWarningIsLogged) {
  if (service_is_activatable()) GTEST_SKIP() << "this bus starts a notification service of its own";
  settle_default_context();
  log::Capture capture;
  const auto start = std::chrono::steady_clock::now();

  desktop_notifier()->show_notification("Couldn't send the sim request for Ana");

  // GDBus's default call timeout is 25 s, so a notifier that waited that long for an absent
  // service would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const std::vector<log::Capture::Entry> entries = capture.entries();
  // An assertion, not an expectation, because the lines below index the first entry.
  ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(test::logged_lines(capture));
  EXPECT_EQ(entries[0].level, log::Level::Warn);
  EXPECT_EQ(entries[0].target, "tessary_lib");
  EXPECT_THAT(entries[0].message, testing::StartsWith("the Windows notification could not be shown: "));
  // The message must be longer than its prefix, so a warning that gives no reason fails.
  EXPECT_GT(entries[0].message.size(), std::string("the Windows notification could not be shown: ").size());
}

}  // namespace
}  // namespace tessary::platform::notifier
