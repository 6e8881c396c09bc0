#pragma once
// Keys and signatures in the minisign format, made with libsodium, for the
// tests of self-update. A test may change any part of a signature before it
// writes the file, to play a tampered or broken one.
//
//   MinisignKey key = make_minisign_key();
//   std::string manifest_key = key.configured();  // as the built-in configuration holds it
//   std::string file = sign(key, bytes, "tessary-desktop 1.1.0 linux-x86_64");

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::test {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // The key file's text: an untrusted comment and the key line.
  std::string key_file() const;
  // base64 of the key file, as the configuration's updaterPublicKey.
  std::string configured() const;
};

MinisignKey make_minisign_key();

struct SignatureParts {
  std::string algorithm = "ED";  // two characters; "Ed" is the legacy form
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A signature of the bytes ("ED": of their BLAKE2b-512 hash) with the comment.
SignatureParts sign_parts(const MinisignKey& key, std::span<const std::uint8_t> bytes,
                          std::string_view trusted_comment, bool prehashed = true);
// The signature file's four lines.
std::string signature_text(const SignatureParts& parts);
std::string sign(const MinisignKey& key, std::span<const std::uint8_t> bytes,
                 std::string_view trusted_comment, bool prehashed = true);

std::string base64(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> bytes_of(std::string_view text);

}  // namespace tessary::test
