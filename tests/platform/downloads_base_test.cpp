/*
 * Checks how a downloads URL is built and how its object is fetched. object_url is tested on
 * strings alone: it joins a base and an encoded path, or answers an error text. fetch is tested
 * over a real local connection to an HttpDouble with scripted replies, and its result is either
 * the body or an error text.
 */
#include "platform/downloads_base.h"

#include <gtest/gtest.h>

#include <string>

#include "support/doubles/http_double.h"

namespace tessary::platform::downloads_base {
namespace {

using test::HttpDouble;
using test::Reply;

TEST(DownloadsBaseTest, AnObjectsPathIsOneEncodedName) {
  const std::string base = "https://storage.example/v0/b/bucket/o/";
  struct Case {
    const char* path;
    const char* name;
  };
  // The whole path is escaped byte by byte, slashes included, so it stays one URL segment: "a/b"
  // would become "a%2Fb". Letters, digits and "-._~" pass unchanged, and an empty path still gets
  // "?alt=media".
  const Case cases[] = {
      {"downloads/addon/releases.json", "downloads%2Faddon%2Freleases.json"},
      {"downloads/addon/1.0+beta 2/SHA256SUMS", "downloads%2Faddon%2F1.0%2Bbeta%202%2FSHA256SUMS"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"%?#&=:@!$'()*,;\\", "%25%3F%23%26%3D%3A%40%21%24%27%28%29%2A%2C%3B%5C"},
      {"\xC3\xA9\x7F\xFF", "%C3%A9%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto url = object_url(base, c.path);
    ASSERT_TRUE(url) << c.path << ": " << url.error();
    EXPECT_EQ(*url, base + c.name + "?alt=media") << c.path;
  }
}

TEST(DownloadsBaseTest, ABaseThatMakesNoUrlIsRefusedWithTheParsersReason) {
  // In order: an empty base, one without a scheme, an unclosed IPv6 bracket, and a space in the
  // host.
  for (const char* base : {"", "storage.example/o/", "http://[::1/o/", "https://a b/o/"}) {
    auto url = object_url(base, "downloads/addon/releases.json");
    ASSERT_FALSE(url) << base;
    EXPECT_FALSE(url.error().empty()) << base;
  }
}

TEST(DownloadsBaseTest, OnlyStatus200CarriesTheObject) {
  HttpDouble base;
  base.script("GET", "/empty", Reply{.status = 200, .body = ""});
  // The length is given because building from the literal alone would stop at the zero byte and
  // lose "b".
  base.script("GET", "/bytes", Reply{.status = 200, .body = std::string("a\0b", 3)});
  // A 304 carries no body by protocol; one sent anyway would be read as the
  // next answer on the connection.
  for (int status : {201, 203, 206, 304, 410})
    base.script("GET", "/" + std::to_string(status),
                Reply{.status = status, .body = status == 304 ? "" : "not the object"});
  http::Client client;

  auto empty = fetch(client, http::Request{.url = base.base_url() + "/empty"});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
  auto bytes = fetch(client, http::Request{.url = base.base_url() + "/bytes"});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("a\0b", 3));
  for (int status : {201, 203, 206, 304, 410}) {
    auto r = fetch(client, http::Request{.url = base.base_url() + "/" + std::to_string(status)});
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), "the downloads base answered status " + std::to_string(status) + ", not 200");
  }
}

TEST(DownloadsBaseTest, ATransferFailureAnswersTheClientsText) {
  int closed_port;
  {
    // The double lives just long enough to supply a port number; once it is destroyed, a
    // connection there is refused.
    HttpDouble gone;
    closed_port = gone.port();
  }
  http::Client client;
  auto r = fetch(client, http::Request{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Couldn't connect"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tessary::platform::downloads_base
