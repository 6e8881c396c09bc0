#include "addon/fetch.h"

#include <fmt/format.h>

#include <utility>

#include "platform/downloads_base.h"
#include "platform/http.h"

namespace tessary::addon {

namespace {

namespace http = platform::http;

class HttpDownloads final : public Downloads {
 public:
  HttpDownloads(std::string base, FetchOptions options)
      : base_(std::move(base)),
        times_(options),
        client_(http::Options{.timeout = options.connect + options.head + options.body,
                              .ca_pem = std::move(options.ca_pem)}) {}

  Result<Bytes, std::string> fetch(std::string_view path, std::size_t cap) override {
    auto url = platform::downloads_base::object_url(base_, path);
    if (!url) return fail(std::move(url.error()));
    // The phases bound the whole: the client's total is their sum.
    auto body = platform::downloads_base::fetch(client_, http::Request{.url = std::move(*url),
                                                                       .body_cap = cap,
                                                                       .connect_timeout = times_.connect,
                                                                       .head_timeout = times_.head,
                                                                       .body_timeout = times_.body});
    if (!body) return fail(std::move(body.error()));
    return Bytes(body->begin(), body->end());
  }

 private:
  std::string base_;
  FetchOptions times_;
  http::Client client_;
};

}  // namespace

Result<std::unique_ptr<Downloads>, std::string> make_downloads(std::string base, FetchOptions options) {
  // Every object lies under the base; a base that makes no URL for the list
  // makes none for anything, so it is refused here, once, at set-up.
  if (auto url = platform::downloads_base::object_url(base, kReleasesListPath); !url)
    return fail(fmt::format("the downloads base is no URL: {}", url.error()));
  return std::unique_ptr<Downloads>(std::make_unique<HttpDownloads>(std::move(base), std::move(options)));
}

}  // namespace tessary::addon
