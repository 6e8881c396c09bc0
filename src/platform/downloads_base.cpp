/*
 * Builds the address of a bucket object, has libcurl's URL parser check it, and turns the
 * asynchronous HTTP client into a blocking call that yields the body or an error text.
 */
#include "platform/downloads_base.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "core/percent.h"

namespace tessary::platform::downloads_base {

Result<std::string, std::string> object_url(std::string_view base, std::string_view path) {
  std::string url = fmt::format("{}{}?alt=media", base, percent_encode(path));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return fail(std::string("the URL parser could not be made"));
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
    return fail(std::string(curl_url_strerror(code)));
  return url;
}

Result<std::string, std::string> fetch(http::Client& client, http::Request request) {
  // A context of this call's own runs the completion here, so the wait needs
  // no other thread than the client's.
  asio::io_context waiting;
  std::optional<http::Result> answer;
  client.async_send(std::move(request), asio::bind_executor(waiting, [&answer](http::Result r) {
                      answer.emplace(std::move(r));
                    }));
  // The pending completion counts as outstanding work on this context, so run() returns only after
  // the handler has filled the answer. Without that work it would return at once, and the
  // dereference below would read an empty optional.
  waiting.run();
  if (!*answer) return fail(std::move(answer->error().text));
  if (answer->value().status != 200)
    return fail(fmt::format("the downloads base answered status {}, not 200", answer->value().status));
  return std::move(answer->value().body);
}

}  // namespace tessary::platform::downloads_base
