/*
 * Packs plain contents in memory and presents them as the table the serving code reads. The
 * constructor first settles the strings the fixture owns, then takes pointers and views into them,
 * and fills assets_ last. That order matters, because a string that moved or changed later would
 * leave its view dangling.
 */
#include "support/packed_fixture.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tessary::test {

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // Goes in as the buffer's capacity and comes back as the compressed length.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

PackedFixture::PackedFixture(std::vector<FixtureFile> files, std::vector<std::string> script_hashes,
                             std::vector<std::string> page_hashes)
    : sources_(std::move(files)),
      hash_texts_(std::move(script_hashes)),
      page_hash_texts_(std::move(page_hashes)) {
  // Entries end up in byte order of their keys. Equal keys are both kept, in no fixed order.
  std::sort(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  packed_.reserve(sources_.size());
  for (const FixtureFile& file : sources_)
    packed_.push_back(file.packed ? *file.packed : brotli(file.content));
  // Pointers are taken only now that packed_ has stopped growing, since a short string stores its
  // bytes inside itself. The size is that of the content even when packed bytes were given, so the
  // two can disagree.
  for (std::size_t i = 0; i < sources_.size(); ++i)
    files_.push_back({sources_[i].key,
                      {reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()},
                      sources_[i].content.size()});
  hashes_.assign(hash_texts_.begin(), hash_texts_.end());
  page_hashes_.assign(page_hash_texts_.begin(), page_hash_texts_.end());
  pages_.push_back({"/index.html", page_hashes_});
  assets_ = {files_, hashes_, pages_};
}

}  // namespace tessary::test
