/*
 * Turns an object path into a request on one HTTP client that lives as long as the object, and
 * hands each failure back as text for the updater's log.
 */
#include "platform/updater_fetch.h"

#include <chrono>
#include <utility>

#include "platform/downloads_base.h"
#include "platform/http.h"

namespace tessary::platform::updater {

namespace {

class DownloadsFetch final : public Fetch {
 public:
  DownloadsFetch(std::string base, std::optional<std::string> ca_pem)
      : base_(std::move(base)), client_(http::Options{.ca_pem = std::move(ca_pem)}) {}

  Result<Bytes, std::string> fetch(std::string_view path, std::uint64_t most,
                                   std::chrono::seconds time_out) override {
    // A base and path that give no usable URL end here, before any request is sent.
    auto url = downloads_base::object_url(base_, path);
    if (!url) return fail(std::move(url.error()));
    // The caller's limits go into the request itself: kCheckTimeOut's 60 seconds become 60000
    // milliseconds, and `most` becomes the body cap.
    auto body = downloads_base::fetch(
        client_, http::Request{.url = std::move(*url),
                               .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(time_out),
                               .body_cap = most});
    if (!body) return fail(std::move(body.error()));
    return Bytes(body->begin(), body->end());
  }

 private:
  std::string base_;
  http::Client client_;
};

}  // namespace

std::shared_ptr<Fetch> downloads_fetch(std::string base, std::optional<std::string> ca_pem) {
  return std::make_shared<DownloadsFetch>(std::move(base), std::move(ca_pem));
}

}  // namespace tessary::platform::updater
