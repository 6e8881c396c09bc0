/*
 * Turns the sign-in exchanges into request bodies and turns response bodies back into typed
 * answers. Writers hand their values to the wire helpers, as a JSON object or a form. Typed
 * readers pass a constant field table through the read template to wire::read_record and move the
 * resulting slots into a struct, so table order and slot index must agree. The error-code helpers
 * and uid_of_token work on text directly, without a table. Nothing is kept between calls.
 */
#include "auth/messages.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "auth/wire.h"

namespace tessary::auth {

namespace {

using wire::Field;
using wire::Schema;
using Kind = Field::Kind;

constexpr std::array kTokenAnswer = {Field{"customToken"}};
// The false marks the name as optional, which is why its reader hands the slot on as it is instead
// of dereferencing it.
constexpr std::array kMemberAnswer = {Field{"displayName", Kind::Text, false}};
constexpr std::array kApiInner = {Field{"code"}};
// The outer table stores this schema's address, so it has to be declared first and at namespace
// scope, where it has static storage.
constexpr Schema kApiInnerSchema{kApiInner};
constexpr std::array kApiRefusal = {Field{"error", Kind::Record, true, &kApiInnerSchema}};
constexpr std::array kSignInAnswer = {Field{"idToken"}, Field{"refreshToken"}, Field{"expiresIn"}};
// Slot order is the contract with read_renewal_answer: moving an entry here without changing the
// indexes there would swap tokens silently, since all four are strings.
constexpr std::array kRenewalAnswer = {Field{"id_token"}, Field{"refresh_token"}, Field{"expires_in"},
                                       Field{"user_id"}};
constexpr std::array kProviderInner = {Field{"message"}};
constexpr Schema kProviderInnerSchema{kProviderInner};
constexpr std::array kProviderRefusal = {Field{"error", Kind::Record, true, &kProviderInnerSchema}};

// N is deduced from the table, so tables of different lengths share one path. The outer optional
// speaks for the whole body, the inner ones for single fields.
template <std::size_t N>
std::optional<std::vector<std::optional<std::string>>> read(std::string_view body,
                                                            const std::array<Field, N>& fields) {
  return wire::read_record(body, Schema{fields});
}

}  // namespace

namespace api {

std::string token_exchange_request(std::string_view code, std::string_view code_verifier,
                                   std::string_view redirect_uri) {
  return wire::sorted_object({{"code", std::string(code)},
                              {"codeVerifier", std::string(code_verifier)},
                              {"redirectUri", std::string(redirect_uri)}});
}

std::optional<TokenAnswer> read_token_answer(std::string_view body) {
  auto slots = read(body, kTokenAnswer);
  if (!slots) return std::nullopt;
  // The first dereference opens the optional list, the second the slot. The second relies on
  // read_record having refused a body that lacks a required field.
  return TokenAnswer{std::move(*(*slots)[0])};
}

std::optional<MemberAnswer> read_member_answer(std::string_view body) {
  auto slots = read(body, kMemberAnswer);
  if (!slots) return std::nullopt;
  return MemberAnswer{std::move((*slots)[0])};
}

std::optional<std::string> read_refusal(std::string_view body) {
  auto slots = read(body, kApiRefusal);
  if (!slots) return std::nullopt;
  return std::move((*slots)[0]);
}

std::string error_code(std::string_view body) {
  static constexpr std::array<std::string_view, 2> kPath = {"error", "code"};
  // A missing code and an empty one both come back as an empty string, so callers cannot tell them
  // apart.
  return wire::text_at(body, kPath).value_or(std::string());
}

}  // namespace api

namespace firebase {

std::string sign_in_request(std::string_view custom_token) {
  return wire::sorted_object({{"returnSecureToken", true}, {"token", std::string(custom_token)}});
}

std::optional<SignInAnswer> read_sign_in_answer(std::string_view body) {
  auto slots = read(body, kSignInAnswer);
  if (!slots) return std::nullopt;
  return SignInAnswer{std::move(*(*slots)[0]), std::move(*(*slots)[1]), std::move(*(*slots)[2])};
}

std::string renewal_form(std::string_view refresh_token) {
  const std::array<std::pair<std::string, std::string>, 2> pairs = {{
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
  }};
  return wire::form_encode(pairs);
}

std::optional<RenewalAnswer> read_renewal_answer(std::string_view body) {
  auto slots = read(body, kRenewalAnswer);
  if (!slots) return std::nullopt;
  auto& s = *slots;
  return RenewalAnswer{std::move(*s[0]), std::move(*s[1]), std::move(*s[2]), std::move(*s[3])};
}

std::optional<std::string> read_refusal(std::string_view body) {
  auto slots = read(body, kProviderRefusal);
  if (!slots) return std::nullopt;
  return std::move((*slots)[0]);
}

std::string error_code(std::string_view message) {
  // find_first_of takes either character, not the pair: "USER_DISABLED : text" gives
  // "USER_DISABLED". Without a match it answers npos and substr keeps the whole message.
  return std::string(message.substr(0, message.find_first_of(": ")));
}

bool is_ending_code(std::string_view code) {
  return code == "TOKEN_EXPIRED" || code == "USER_DISABLED" || code == "USER_NOT_FOUND" ||
         code == "INVALID_REFRESH_TOKEN";
}

std::optional<std::string> uid_of_token(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // For "aa.bb.cc" the text after the first dot is "bb.cc", cut here to "bb". Without a second
  // dot, find gives npos and the rest is the payload.
  payload = payload.substr(0, payload.find('.'));
  // Base64 turns four characters into three bytes, so a buffer as long as the text is large
  // enough; it is cut to the decoded length before parsing.
  std::string bytes(payload.size(), '\0');
  std::size_t length = 0;
  // Without an end pointer libsodium refuses the whole text at the first byte
  // outside the alphabet, "=" included; with one it would stop there and
  // answer the bytes before it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(),
                        payload.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  bytes.resize(length);
  static constexpr std::array<std::string_view, 1> kSub = {"sub"};
  std::optional<std::string> sub = wire::text_at(bytes, kSub);
  if (!sub || sub->empty()) return std::nullopt;
  return sub;
}

}  // namespace firebase

}  // namespace tessary::auth
