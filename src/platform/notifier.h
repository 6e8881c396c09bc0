#pragma once
// Notifications on the desktop: a short text shown in a bubble by the
// session's notification service. Showing one never fails for the caller; a
// notification that cannot be shown is only written to the log.

#include <memory>
#include <string>
#include <string_view>

namespace tessary::platform::notifier {

// The name the notifications carry as their sender.
inline constexpr const char* kApplicationName = "Tessary";

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the text as the notification's summary, with no body. Blocks until
  // the notification service has answered; call it with no lock held.
  virtual void show_notification(std::string_view text) = 0;
};

// The text a summary carries. The protocol shows a summary as plain text, so
// nothing is escaped; bad UTF-8 (which the bus would refuse) and control
// characters, which would break the one line, become U+FFFD.
std::string summary_text(std::string_view text);

// The session's notification service through libnotify. Any thread may call
// it; calls are taken one at a time.
std::shared_ptr<Notifier> desktop_notifier();

}  // namespace tessary::platform::notifier
