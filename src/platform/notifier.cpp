/*
 * Turns a text into a one-line summary and hands it to libnotify under one process-wide lock. The
 * library is started by the first call that needs it, and a failed start or show ends in a logged
 * warning.
 */
#include "platform/notifier.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <mutex>

#include "core/utf8.h"
#include "platform/log.h"

namespace tessary::platform::notifier {

namespace {

constexpr std::string_view kTarget = "tessary_lib";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// libnotify keeps process-wide state and promises nothing about threads, so
// every notifier takes its calls one at a time.
std::mutex& library_lock() {
  static std::mutex lock;
  return lock;
}

class DesktopNotifier final : public Notifier {
 public:
  void show_notification(std::string_view text) override {
    // Built before the lock is taken, so cleaning a long text holds up no other caller.
    const std::string summary = summary_text(text);
    std::lock_guard hold(library_lock());
    // A failed start is not remembered, so the next notification tries again.
    if (!notify_is_initted() && !notify_init(kApplicationName)) {
      log::warn(kTarget, "the Windows notification could not be shown: {}",
                "the notification library could not start");
      return;
    }
    NotifyNotification* notification = notify_notification_new(summary.c_str(), nullptr, nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      log::warn(kTarget, "the Windows notification could not be shown: {}",
                error != nullptr && error->message != nullptr ? error->message : "no cause was given");
    }
    if (error != nullptr) g_error_free(error);
    // Showing does not take over our reference, so it is dropped whether or not that worked.
    g_object_unref(notification);
  }
};

}  // namespace

std::string summary_text(std::string_view text) {
  const std::string valid = utf8::decode_lossy(text);
  std::string summary;
  summary.reserve(valid.size());
  for (std::string_view rest = valid; !rest.empty();) {
    const utf8::Decoded next = utf8::decode_next(rest);
    // An escape character (0x1B) is below 0x20 and becomes U+FFFD; "é" (0xE9) lies past 0x9F and
    // stays.
    utf8::append(summary, is_control(next.code_point) ? utf8::kReplacement : next.code_point);
    rest.remove_prefix(next.length);
  }
  return summary;
}

std::shared_ptr<Notifier> desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace tessary::platform::notifier
