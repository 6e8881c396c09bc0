#pragma once
// The bodies the sign-in and service client itself exchanges with the
// service (api) and the identity provider (firebase): one writer per request,
// one reader per answer and refusal. A reader gives none for a body it cannot
// read; what that means is the caller's to decide, and no reader's own
// description of the fault ever leaves it (it could quote token bytes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::auth {

namespace api {

// POST /v1/desktop/token.
std::string token_exchange_request(std::string_view code, std::string_view code_verifier,
                                   std::string_view redirect_uri);
struct TokenAnswer {
  std::string custom_token;
};
std::optional<TokenAnswer> read_token_answer(std::string_view body);

// GET /v1/desktop/me.
struct MemberAnswer {
  std::optional<std::string> display_name;
};
std::optional<MemberAnswer> read_member_answer(std::string_view body);

// {"error": {"code": …}}; the code, or none when the body is not that record.
std::optional<std::string> read_refusal(std::string_view body);

// The refusal code as the request frame takes it: the text at "error" then
// "code" of the body as a generic JSON value, else empty.
std::string error_code(std::string_view body);

}  // namespace api

namespace firebase {

// POST /accounts:signInWithCustomToken.
std::string sign_in_request(std::string_view custom_token);
struct SignInAnswer {
  std::string id_token;
  std::string refresh_token;
  std::string expires_in;
};
std::optional<SignInAnswer> read_sign_in_answer(std::string_view body);

// POST /token, a form.
std::string renewal_form(std::string_view refresh_token);
struct RenewalAnswer {
  std::string id_token;
  std::string refresh_token;
  std::string expires_in;
  std::string user_id;
};
std::optional<RenewalAnswer> read_renewal_answer(std::string_view body);

// {"error": {"message": …}}; the message, or none.
std::optional<std::string> read_refusal(std::string_view body);

// The message's text before its first ":" or " ".
std::string error_code(std::string_view message);

// Whether the code ends a sign-in: TOKEN_EXPIRED, USER_DISABLED,
// USER_NOT_FOUND, INVALID_REFRESH_TOKEN.
bool is_ending_code(std::string_view code);

// The "sub" claim of an ID token's payload (its second piece, base64url
// without padding), unverified; none when any step fails or it is empty.
std::optional<std::string> uid_of_token(std::string_view token);

}  // namespace firebase

}  // namespace tessary::auth
