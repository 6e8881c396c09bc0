/*
 * Pins the text formats auth sends and reads, feeding literal input to one function at a time and
 * comparing the exact result. Encoders are checked byte for byte, and the form codec also by
 * decoding its own output. Parsers answer bad input with an empty optional or false, so refusals
 * sit beside accepted values. The last two tests cover status lines and the debug text of the
 * error types.
 */
#include "auth/wire.h"

#include <gtest/gtest.h>

#include <limits>

#include "auth/errors.h"

namespace tessary::auth {
namespace {

TEST(FormCodecTest, EncodesAsHtmlFormsAndDecodesBack) {
  // Form rules differ from plain URL escaping: a space becomes +, so a real + must become %2B, and
  // ~ is escaped while * - . _ stay. The two UTF-8 bytes of é give %C3%A9, and an empty value
  // still keeps its equals sign.
  const std::pair<std::string, std::string> pairs[] = {{"a b", "x*y-z._~"}, {"é", "1+1=2&3%"}, {"e", ""}};
  const std::string body = wire::form_encode(pairs);
  EXPECT_EQ(body, "a+b=x*y-z._%7E&%C3%A9=1%2B1%3D2%263%25&e=");
  auto back = wire::form_decode(body);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*back)[i], pairs[i]);
  // A cut-off or non-hex escape fails the whole body; it is not passed through as literal text.
  EXPECT_FALSE(wire::form_decode("a=%2"));
  EXPECT_FALSE(wire::form_decode("a=%zz"));
}

TEST(QueryValueTest, OnlyUnreservedBytesStay) {
  EXPECT_EQ(wire::query_value("AIza-_.~09"), "AIza-_.~09");
  // Here a space is %20, not +, and ~ stays as it is, unlike in the form encoding.
  EXPECT_EQ(wire::query_value("a&b=c d/e?#é"), "a%26b%3Dc%20d%2Fe%3F%23%C3%A9");
}

TEST(RequestPathTest, OnlyPlainUrlPaths) {
  for (const char* ok :
       {"/", "/v1/sync/addon", "/v1/sync/addon/installs/abc%2Fdef", "/v1/x?a=b&c=d", "/v1/-._~!$&'()*+,;=:@"})
    EXPECT_TRUE(wire::is_request_path(ok)) << ok;
  // A percent sign needs two hex digits after it, and bytes outside printable ASCII have to arrive
  // already escaped.
  for (const char* bad : {"", "v1/x", "/v1 x", "/v1#frag", "/v1/%", "/v1/%2", "/v1/%zz", "/v1/\x7f", "/v1/\n",
                          "/v1/\xc3\xa9", "/v1/\"", "/v1/<x>", "/v1/\\"})
    EXPECT_FALSE(wire::is_request_path(bad)) << bad;
}

TEST(DecimalTest, UnsignedWithOneOptionalPlus) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // The largest accepted value is 2^64 - 1; one more is refused, not wrapped or clamped. Leading
  // zeros are harmless, but spaces are not trimmed here.
  const Case cases[] = {
      {"3600", 3600},
      {"+3600", 3600},
      {"0003600", 3600},
      {"0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"3600.0", std::nullopt},
      {"3600s", std::nullopt},
      {" 3600", std::nullopt},
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wire::parse_decimal(c.text), c.value) << c.text;
}

TEST(RetryAfterTest, WholeSecondsClampedToADay) {
  struct Case {
    const char* header;
    std::optional<std::uint64_t> seconds;
  };
  // Parsing comes before clamping: 86401 and 2^64 - 1 both become 86400, while 2^64 does not fit
  // and gives no value. Spaces and tabs are dropped only at the ends, and the date form of the
  // header is not read.
  const Case cases[] = {
      {"120", 120},
      {" 30 ", 30},
      {"\t30\t", 30},
      {"+30", 30},
      {"86400", 86400},
      {"86401", 86400},
      {"18446744073709551615", 86400},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"3\xc3\xa9", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wire::retry_after_seconds(c.header), c.seconds) << c.header;
}

TEST(StatusTextTest, NumberAndStandardPhrase) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(0), "0 <unknown status code>");
  EXPECT_EQ(status_text(65535), "65535 <unknown status code>");
}

TEST(DebugFormTest, QuotesEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("a\"b\\c\nd\te\r\x01\x7f\xc2\x85 é"), "\"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}\\u{85} é\"");
  EXPECT_EQ(ApiError::unreachable("timed \"out\"").debug(), "Unreachable(\"timed \\\"out\\\"\")");
  EXPECT_EQ(ApiError::refused(401, "unauthenticated").debug(),
            "Refused { status: 401, code: \"unauthenticated\" }");
  EXPECT_EQ(CallError::signed_out().debug(), "SignedOut");
  EXPECT_EQ(CallError::ended().debug(), "Ended");
  EXPECT_EQ(CallError::unreachable("x\ny").debug(), "Unreachable(\"x\\ny\")");
  EXPECT_EQ(CallError::refused("RATE").debug(), "Refused(\"RATE\")");
  // A wrapped ApiError prints its own debug form inside Api(...), which keeps it distinct from a
  // CallError that is itself Unreachable or Refused.
  EXPECT_EQ(CallError::of(ApiError::unreachable("gone")).debug(), "Api(Unreachable(\"gone\"))");
  EXPECT_EQ(CallError::of(ApiError::refused(401, "")).debug(), "Api(Refused { status: 401, code: \"\" })");
  EXPECT_EQ((ProviderError{ProviderError::Kind::Ended, "USER_DISABLED"}.debug()), "Ended(\"USER_DISABLED\")");
}

}  // namespace
}  // namespace tessary::auth
