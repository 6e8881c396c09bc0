#pragma once
// Signatures of the program's releases in the minisign format, checked with
// libsodium's Ed25519.
//
// A public key is "Ed", an 8-byte key id and the 32-byte key, in base64 on
// the second line of the key file; the built-in configuration holds the
// whole key file (comment line and key line) in base64 once more.
//
// A signature file has four lines: an untrusted comment, base64 of the
// algorithm ("ED": the Ed25519 signature of the BLAKE2b-512 hash of the file;
// "Ed": of the file itself), the key id and the 64-byte signature; the
// trusted comment; base64 of the global signature, made over the signature
// and the trusted comment's text, which is how the comment is trusted.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configuration's form of the key: base64 of the key file.
Result<PublicKey, std::string> parse_public_key(std::string_view configured);

// A signature file's text. Lines end in "\n" (a "\r" before it is dropped);
// nothing but empty lines may follow the fourth.
Result<Signature, std::string> parse_signature(std::string_view text);

// Whether the signature is by the key and its trusted comment is exactly the
// expected text: the key id, the global signature over the signature and the
// comment, then the comment itself. Needs no signed bytes, so a release can be
// trusted for what it says it is before it is downloaded.
Status<std::string> check_comment(const PublicKey& key, const Signature& signature,
                                  std::string_view expected_comment);

// Whether the bytes are what the key signed. check_comment must have passed
// for the same signature.
Status<std::string> check_bytes(const PublicKey& key, const Signature& signature,
                                std::span<const std::uint8_t> bytes);

}  // namespace tessary::platform::updater
