#pragma once
// How a call to the service or the identity provider fails, and the debug
// forms those failures take in log lines. No form holds a URL or a token:
// the texts inside are transport descriptions with the URL taken out, fixed
// texts, refusal codes and statuses.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::auth {

// The text in double quotes with quotes, backslashes and control characters
// (C0, DEL, C1) escaped: "a\"b\\c\n\u{1b}".
std::string quoted(std::string_view text);

// "503 Service Unavailable"; "599 <unknown status code>" without a standard
// reason phrase.
std::string status_text(std::uint16_t status);

// One service request's failure.
struct ApiError {
  enum class Kind { Unreachable, Refused };
  Kind kind = Kind::Unreachable;
  std::string text;          // Unreachable
  std::uint16_t status = 0;  // Refused
  std::string code;          // Refused, possibly empty

  static ApiError unreachable(std::string text) { return {Kind::Unreachable, std::move(text), 0, {}}; }
  static ApiError refused(std::uint16_t status, std::string code) {
    return {Kind::Refused, {}, status, std::move(code)};
  }
  // Unreachable("…") or Refused { status: 401, code: "unauthenticated" }.
  std::string debug() const;
  bool operator==(const ApiError&) const = default;
};

// An authenticated call's failure.
struct CallError {
  enum class Kind { SignedOut, Ended, Unreachable, Refused, Api };
  Kind kind = Kind::SignedOut;
  std::string text;  // Unreachable, Refused
  ApiError api;      // Api

  static CallError signed_out() { return {Kind::SignedOut, {}, {}}; }
  static CallError ended() { return {Kind::Ended, {}, {}}; }
  static CallError unreachable(std::string text) { return {Kind::Unreachable, std::move(text), {}}; }
  static CallError refused(std::string text) { return {Kind::Refused, std::move(text), {}}; }
  static CallError of(ApiError error) { return {Kind::Api, {}, std::move(error)}; }
  // SignedOut, Ended, Unreachable("…"), Refused("…"), Api(Unreachable("…")).
  std::string debug() const;
  bool operator==(const CallError&) const = default;
};

// A failed identity-provider request of the sign-in completion.
struct ProviderError {
  enum class Kind { Ended, Refused, Unreachable };
  Kind kind = Kind::Unreachable;
  std::string text;

  // Ended("USER_DISABLED"), Refused("…"), Unreachable("…").
  std::string debug() const;
  bool operator==(const ProviderError&) const = default;
};

}  // namespace tessary::auth
