#pragma once
// The downloads base: the object-download prefix of the project's storage
// bucket, ending in "/o/". The addon's releases and the program's updates
// are objects there; each user brings its own HTTP client, limits and caps.
//
//   auto url = downloads_base::object_url(base, "downloads/addon/releases.json");
//   auto body = downloads_base::fetch(client, http::Request{.url = *url, .body_cap = cap});

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/http.h"

namespace tessary::platform::downloads_base {

// The address of the object at `path`: the base, the path percent-encoded as
// one object name ("/" is "%2F", a space "%20", "+" "%2B"), then "?alt=media",
// which asks for the object's content rather than its description. Fails
// with the URL parser's reason when the result is no URL.
Result<std::string, std::string> object_url(std::string_view base, std::string_view path);

// Sends the request and waits for it on the calling thread, which must not be
// a task of the runtime. Only status 200 carries the object: a redirect is
// never followed, a 204 has no content and a 206 only part of it, so any other
// status is an error naming it. A failed transfer, a time-out and a body over
// the request's cap are errors with the HTTP client's text.
Result<std::string, std::string> fetch(http::Client& client, http::Request request);

}  // namespace tessary::platform::downloads_base
