/*
 * Takes apart minisign keys and signatures and verifies them with libsodium. Both parsers split
 * their text into lines, decode the base64 ones and check each decoded length before fixed byte
 * ranges are copied into the arrays of PublicKey or Signature. The two checks then work on those
 * structs alone: check_comment ties the release's description to the key, and check_bytes, which
 * comes after it, ties the downloaded bytes to the same signature. Each refusal is returned as a
 * text.
 */
#include "platform/updater_signature.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tessary::platform::updater {

namespace {

// The space at the end belongs to the prefix, so a comment line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// libsodium picks its fastest code paths once; later calls only look.
void ensure_sodium() {
  // A function-local static is initialised once, even when several threads get here together.
  static const int ready = sodium_init();
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  ensure_sodium();
  // Four characters give three bytes, and the extra 3 cover a remainder: the 56 characters of a
  // key line get 45 bytes of room for 42.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are passed as ignorable, so a blank inside the text is refused. Because `end` is
  // asked for, libsodium reports success even when it stops early at a foreign character;
  // comparing `end` with the text's end catches that.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The text's lines; a "\r" before a "\n" goes with it.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the text, which must outlive them. A "\n" at the very end opens no
  // further line: "a\nb\n" gives two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this break npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The caller must have checked that `from` + N bytes are there: 10 + 32 = 42 for a key, 10 + 64 =
// 74 for a signature.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

}  // namespace

Result<PublicKey, std::string> parse_public_key(std::string_view configured) {
  auto file = from_base64(configured);
  if (!file) return fail(std::string("the updater key is not base64"));
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail(std::string("the updater key is not a minisign public key file"));
  auto key = from_base64(lines[1]);
  // 42 is 2 + 8 + 32: algorithm, key id, key. The size is tested first, so the two letters are
  // read only when they exist.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail(std::string("the updater key's key line is not an Ed25519 key"));
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail(std::string("the updater key holds more than a key"));
  PublicKey parsed;
  copy_into(parsed.key_id, *key, 2);
  copy_into(parsed.key, *key, 10);
  return parsed;
}

Result<Signature, std::string> parse_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 4) return fail(std::string("the update's signature is incomplete"));
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail(std::string("the update's signature has more than four lines"));
  if (!lines[0].starts_with(kUntrusted))
    return fail(std::string("the update's signature does not begin with an untrusted comment"));
  auto signature = from_base64(lines[1]);
  if (!signature || signature->size() != 74)
    return fail(std::string("the update's signature line is not a signature"));
  if (!lines[2].starts_with(kTrusted))
    return fail(std::string("the update's signature carries no trusted comment"));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64)
    return fail(std::string("the update's global signature is not a signature"));

  Signature parsed;
  const std::uint8_t first = (*signature)[0];
  const std::uint8_t second = (*signature)[1];
  if (first != 'E' || (second != 'D' && second != 'd'))
    return fail(std::string("the update's signature uses an unknown algorithm"));
  // The capital "D" marks a signature over the file's hash; check_bytes chooses its message by
  // this.
  parsed.prehashed = second == 'D';
  copy_into(parsed.key_id, *signature, 2);
  copy_into(parsed.signature, *signature, 10);
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(parsed.global_signature, *global, 0);
  return parsed;
}

Status<std::string> check_comment(const PublicKey& key, const Signature& signature,
                                  std::string_view expected_comment) {
  ensure_sodium();
  if (signature.key_id != key.key_id) return fail(std::string("the update is signed with another key"));
  // The signed message is the 64 signature bytes followed by the comment, so a genuine comment
  // cannot be moved to another signature. A comment of 20 bytes makes a message of 84.
  std::vector<std::uint8_t> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0) {
    return fail(std::string("the update's trusted comment does not match its signature"));
  }
  // Compared after the verification, so this failure means a genuinely signed comment that names
  // something else.
  if (signature.trusted_comment != expected_comment) {
    return fail(fmt::format("the update's trusted comment is not \"{}\"", expected_comment));
  }
  return ok_unit;
}

Status<std::string> check_bytes(const PublicKey& key, const Signature& signature,
                                std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  if (signature.key_id != key.key_id) return fail(std::string("the update is signed with another key"));
  int verified = -1;
  if (signature.prehashed) {
    // The full 64 bytes are needed: the signature was made over a BLAKE2b-512 hash, and a shorter
    // one would not verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(), key.key.data());
  }
  if (verified != 0) return fail(std::string("the update does not match its signature"));
  return ok_unit;
}

}  // namespace tessary::platform::updater
