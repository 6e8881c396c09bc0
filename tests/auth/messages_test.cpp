/*
 * Checks how sign-in reads the JSON bodies it is answered with, writes the bodies it sends, sorts
 * the provider's error codes and takes the user's id out of a token. Everything under test maps a
 * text to a value, so the tests share no state and may run in any order. The typed readers give no
 * value for a body they cannot accept, whereas api::error_code gives an empty text. The provider's
 * codes pass through two calls: firebase::error_code cuts the code out of the message, and
 * is_ending_code judges the result.
 */
#include "auth/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::auth {
namespace {

// Wraps the inner text in that many objects: nested(2, "1") gives {"x":{"x":1}}. The result is one
// value, so the tests can put it behind a key to probe the depth limit.
std::string nested(int depth, const std::string& inside) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += R"({"x":)";
  out += inside;
  for (int i = 0; i < depth; ++i) out += "}";
  return out;
}

TEST(MemberAnswerTest, ReadsTheNameStrictly) {
  struct Case {
    std::string body;
    // Kept apart from the name because an answer can be readable and still have none, as with null
    // or a missing member.
    bool readable;
    std::optional<std::string> name;
  };
  // The answer may be an object or an array with exactly one element, taken by position. Unknown
  // members are skipped, but the name given twice, a value that is neither text nor null, broken
  // UTF-8, a lone surrogate or anything but whitespace after the end makes the body unreadable.
  // Skipped values count towards the depth: 63 nested objects inside the outer one make 64 levels
  // and pass, while 64 inside it make 65 and fail.
  const Case cases[] = {
      {R"({"displayName":"Ada","other":[1,{"deep":true}],"x":null})", true, "Ada"},
      {R"({"displayName":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"(  {"displayName":"Ada"}  )"
       "\n",
       true, "Ada"},
      {R"(["Ada"])", true, "Ada"},
      {R"([null])", true, std::nullopt},
      {R"([])", false, std::nullopt},
      {R"(["Ada","more"])", false, std::nullopt},
      {R"({"displayName":"Ada","displayName":"Bo"})", false, std::nullopt},
      {R"({"displayName":5})", false, std::nullopt},
      {R"({"displayName":{"a":1}})", false, std::nullopt},
      {R"("Ada")", false, std::nullopt},
      {R"(5)", false, std::nullopt},
      {R"({"displayName":"Ada"}x)", false, std::nullopt},
      {R"({"displayName":"Ada"}{})", false, std::nullopt},
      {"", false, std::nullopt},
      {"{\"displayName\":\"\xff\"}", false, std::nullopt},
      {"{\"displayName\":\"Ad\xc3\"}", false, std::nullopt},
      {R"({"displayName":"\ud800"})", false, std::nullopt},
      {"{\"skip\":" + nested(63, "1") + ",\"displayName\":\"Deep\"}", true, "Deep"},
      {"{\"skip\":" + nested(64, "1") + ",\"displayName\":\"Deep\"}", false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<api::MemberAnswer> read = api::read_member_answer(c.body);
    // Stops the test at the first mismatch, with the body in the message.
    ASSERT_EQ(read.has_value(), c.readable) << c.body;
    if (read) {
      EXPECT_EQ(read->display_name, c.name) << c.body;
    }
  }
}

TEST(TokenAnswersTest, RequiredTextFields) {
  EXPECT_EQ(api::read_token_answer(R"({"customToken":"ct"})")->custom_token, "ct");
  // Whitespace after the value is accepted; any other text there is refused, as the next check
  // shows.
  EXPECT_EQ(api::read_token_answer("{\"customToken\":\"ct\"} \r\n\t")->custom_token, "ct");
  EXPECT_FALSE(api::read_token_answer(R"({"customToken":"ct"} x)"));
  EXPECT_FALSE(api::read_token_answer(R"({"customToken":1})"));
  // Unlike the display name, the token may be neither null nor missing.
  EXPECT_FALSE(api::read_token_answer(R"({"customToken":null})"));
  EXPECT_FALSE(api::read_token_answer(R"({})"));

  auto sign_in =
      firebase::read_sign_in_answer(R"({"kind":"k","idToken":"i","refreshToken":"r","expiresIn":"3600"})");
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(sign_in->id_token, "i");
  EXPECT_EQ(sign_in->refresh_token, "r");
  EXPECT_EQ(sign_in->expires_in, "3600");
  // The lifetime has to arrive as text: the number 3600 is refused although "3600" is read.
  EXPECT_FALSE(firebase::read_sign_in_answer(R"({"idToken":"i","refreshToken":"r","expiresIn":3600})"));
  // In array form the values are matched by position, so the order id token, refresh token,
  // lifetime is part of what is accepted.
  EXPECT_TRUE(firebase::read_sign_in_answer(R"(["i","r","3600"])"));

  const std::string renewal = R"({"id_token":"i","refresh_token":"r","expires_in":"60","user_id":"u"})";
  auto renewed = firebase::read_renewal_answer(renewal);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->user_id, "u");
  // The user id is required in a renewal; the three other fields alone are not enough.
  EXPECT_FALSE(firebase::read_renewal_answer(R"({"id_token":"i","refresh_token":"r","expires_in":"60"})"));
}

TEST(RefusalTest, ServiceAndProviderRefusals) {
  // The service puts its text in error.code.
  EXPECT_EQ(api::read_refusal(R"({"error":{"code":"session_ended","detail":"x"},"more":1})"),
            "session_ended");
  EXPECT_FALSE(api::read_refusal(R"({"error":"session_ended"})"));
  EXPECT_FALSE(api::read_refusal(R"({"error":{"code":5}})"));
  EXPECT_FALSE(api::read_refusal("<html>"));

  // The provider's error.code is a number, so the text is taken from error.message, and a refusal
  // without a message gives nothing.
  EXPECT_EQ(firebase::read_refusal(R"({"error":{"code":400,"message":"TOKEN_EXPIRED","errors":[]}})"),
            "TOKEN_EXPIRED");
  EXPECT_FALSE(firebase::read_refusal(R"({"error":{"code":400}})"));
}

TEST(RefusalTest, TheFramesCodeIsTheGenericValuesAndTheLastErrorWins) {
  struct Case {
    const char* body;
    const char* code;
  };
  // Repeated keys are allowed here, and the last one replaces the earlier: a later "error" that is
  // plain text hides the code of the first. The code counts only directly inside a top-level
  // "error" object, not deeper, beside it or within an array.
  const Case cases[] = {
      {R"({"error":{"code":"install_owned","message":"m"},"x":1})", "install_owned"},
      {R"({"error":{"code":"a"},"error":{"code":"b"}})", "b"},
      {R"({"error":{"code":"a"},"error":"flat"})", ""},
      {R"({"error":{"code":"a","code":"b"}})", "b"},
      {R"({"error":{"code":5}})", ""},
      {R"({"error":{"inner":{"code":"deep"}}})", ""},
      {R"({"code":"top"})", ""},
      {R"([{"error":{"code":"a"}}])", ""},
      {R"({"error":{"code":"a"}} trailing)", ""},
      {"<html>oops</html>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(api::error_code(c.body), c.code) << c.body;
  // The code comes before the deep part, yet it is not returned: a body nested too deeply is
  // unreadable as a whole.
  EXPECT_EQ(api::error_code("{\"error\":{\"code\":\"a\"},\"x\":" + nested(70, "1") + "}"), "");
}

TEST(WritersTest, SortedCompactBodiesByteForByte) {
  // Keys are in alphabetical order without spaces. Quote, backslash and newline are escaped, while
  // slashes stay as they are.
  EXPECT_EQ(api::token_exchange_request("c\"o\\d\ne", "verifier", "http://127.0.0.1:5/cb"),
            R"({"code":"c\"o\\d\ne","codeVerifier":"verifier","redirectUri":"http://127.0.0.1:5/cb"})");
  EXPECT_EQ(firebase::sign_in_request("tok\x01\xc3\xa9"),
            "{\"returnSecureToken\":true,\"token\":\"tok\\u0001\xc3\xa9\"}");
  // Form encoding turns the space into a plus and a real plus into %2B. The tilde is escaped and
  // the asterisk is not, which sets this apart from ordinary URL encoding.
  EXPECT_EQ(firebase::renewal_form("a b+c/d=e&f~g*h"),
            "grant_type=refresh_token&refresh_token=a+b%2Bc%2Fd%3De%26f%7Eg*h");
}

TEST(ProviderCodesTest, TheCodeIsTheTextBeforeTheFirstColonOrSpace) {
  struct Case {
    const char* message;
    const char* code;
    bool ending;
  };
  // In "TOKEN_EXPIRED : detail" the cut falls at the space, in "TOKEN_EXPIRED:detail" at the
  // colon. A leading space leaves an empty code, and letter case matters when a code is judged.
  // Too many attempts yields a code but is not an ending one.
  const Case cases[] = {
      {"TOKEN_EXPIRED", "TOKEN_EXPIRED", true},
      {"TOKEN_EXPIRED : detail", "TOKEN_EXPIRED", true},
      {"TOKEN_EXPIRED:detail", "TOKEN_EXPIRED", true},
      {"INVALID_REFRESH_TOKEN : detail", "INVALID_REFRESH_TOKEN", true},
      {"USER_DISABLED", "USER_DISABLED", true},
      {"USER_NOT_FOUND", "USER_NOT_FOUND", true},
      {"TOO_MANY_ATTEMPTS_TRY_LATER : wait", "TOO_MANY_ATTEMPTS_TRY_LATER", false},
      {" TOKEN_EXPIRED", "", false},
      {"token_expired", "token_expired", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firebase::error_code(c.message), c.code) << c.message;
    // Judges the cut code and not the message, which may carry a detail after it.
    EXPECT_EQ(firebase::is_ending_code(firebase::error_code(c.message)), c.ending) << c.message;
  }
}

TEST(UidOfTokenTest, TheSubOfTheSecondPiece) {
  // Payloads: {"sub":"abc"} = eyJzdWIiOiJhYmMifQ, {"sub":""} = eyJzdWIiOiIifQ,
  // {"sub":5} = eyJzdWIiOjV9, {} = e30, {"sub":"ab"} = eyJzdWIiOiJhYiJ9.
  struct Case {
    const char* token;
    std::optional<std::string> uid;
  };
  // Two pieces are enough, and later ones do not change the result. A sub that is missing, empty
  // or not text gives no uid. Decoding is strict: the last Q of the first payload is 16, or
  // 010000, whose low four bits are unused and zero. R is 17, or 010001, so one unused bit is set
  // and the token is refused, though the decoded bytes would be the same.
  const Case cases[] = {
      {"h.eyJzdWIiOiJhYmMifQ.sig", "abc"},
      {"h.eyJzdWIiOiJhYmMifQ", "abc"},
      {"h.eyJzdWIiOiJhYmMifQ.sig.more", "abc"},
      {"h.eyJzdWIiOiIifQ.s", std::nullopt},
      {"h.eyJzdWIiOjV9.s", std::nullopt},
      {"h.e30.s", std::nullopt},
      {"eyJzdWIiOiJhYmMifQ", std::nullopt},
      {"h.eyJzdWIiOiJhYiJ9.s", "ab"},
      // The same payload with its padding: refused.
      {"h.eyJzdWIiOiJhYiJ9=.s", std::nullopt},
      {"h.eyJzdWIiOiJhYmMifQ==.s", std::nullopt},
      // Standard base64's "+" and "/" are not base64url.
      {"h.eyJzdWIiOiJhYmMifQ+.s", std::nullopt},
      // Non-zero unused trailing bits.
      {"h.eyJzdWIiOiJhYmMifR.s", std::nullopt},
      {"h..s", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(firebase::uid_of_token(c.token), c.uid) << c.token;
}

}  // namespace
}  // namespace tessary::auth
