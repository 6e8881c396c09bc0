/*
 * Makes real Ed25519 keys and signatures and lays them out as minisign text. A key starts in
 * make_minisign_key, which also initialises libsodium. sign_parts fills in the separate fields of
 * a signature with it, and signature_text joins those fields into the file. sign runs the two in
 * one go; a test that wants a broken file calls them itself and edits the fields in between.
 */
#include "support/minisign.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace tessary::test {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts a closing NUL, which sodium_bin2base64 writes and the resize below
  // cuts off.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string MinisignKey::key_file() const {
  // The line holds 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), id.begin(), id.end());
  line.insert(line.end(), public_key.begin(), public_key.end());
  return "untrusted comment: minisign public key for the tests\n" + base64(line) + "\n";
}

// The key line ends up encoded twice: once inside the key file, then again with the whole text
// around it.
std::string MinisignKey::configured() const { return base64(bytes_of(key_file())); }

MinisignKey make_minisign_key() {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) std::abort();
  MinisignKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.id.data(), key.id.size());
  return key;
}

SignatureParts sign_parts(const MinisignKey& key, std::span<const std::uint8_t> bytes,
                          std::string_view trusted_comment, bool prehashed) {
  SignatureParts parts;
  parts.algorithm = prehashed ? "ED" : "Ed";
  parts.key_id = key.id;
  parts.trusted_comment = std::string(trusted_comment);
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    crypto_sign_detached(parts.signature.data(), nullptr, hash.data(), hash.size(), key.secret_key.data());
  } else {
    crypto_sign_detached(parts.signature.data(), nullptr, bytes.data(), bytes.size(), key.secret_key.data());
  }
  // The second signature covers the 64 raw signature bytes followed by the comment's text, without
  // its label or newline. Changing either field afterwards makes this signature stop matching.
  std::vector<std::uint8_t> global(parts.signature.begin(), parts.signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  crypto_sign_detached(parts.global_signature.data(), nullptr, global.data(), global.size(),
                       key.secret_key.data());
  return parts;
}

std::string signature_text(const SignatureParts& parts) {
  std::vector<std::uint8_t> line(parts.algorithm.begin(), parts.algorithm.end());
  line.insert(line.end(), parts.key_id.begin(), parts.key_id.end());
  line.insert(line.end(), parts.signature.begin(), parts.signature.end());
  return "untrusted comment: signature from the tests' key\n" + base64(line) +
         "\ntrusted comment: " + parts.trusted_comment + "\n" + base64(parts.global_signature) + "\n";
}

std::string sign(const MinisignKey& key, std::span<const std::uint8_t> bytes,
                 std::string_view trusted_comment, bool prehashed) {
  return signature_text(sign_parts(key, bytes, trusted_comment, prehashed));
}

}  // namespace tessary::test
