#pragma once
// The sign-in's browser opener on GTK: the URL is opened on the event-loop
// thread (where GIO's launch runs) while the awaiting task's thread is free.

#include <asio/awaitable.hpp>
#include <string>

#include "auth/session.h"
#include "core/result.h"

namespace tessary::shell::url_opener {

class GtkUrlOpener final : public auth::session::UrlOpener {
 public:
  // Posts the opening to the event loop and resumes the task with its
  // outcome; a job the loop drops unrun answers "the main thread did not
  // answer".
  asio::awaitable<Status<std::string>> open(std::string url) override;
  // Waits for the event loop's answer; on the event loop's own thread it
  // opens at once rather than wait for itself.
  // (A worker of the blocking pool, e.g. a command's, takes this form.)
  Status<std::string> open_blocking(std::string url);
};

}  // namespace tessary::shell::url_opener
