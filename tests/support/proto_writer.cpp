/*
 * Appends fields to a string in the Protocol Buffers wire format, each as a key followed by its
 * value. Writers return themselves for chaining, and message copies the inner writer's bytes at
 * that moment, so the inner one must be complete first.
 */
#include "support/proto_writer.h"

namespace tessary::test {

std::string ProtoWriter::varint_bytes(std::uint64_t value) {
  std::string out;
  // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02. The loop runs at least once, so 0 still gives one byte.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

ProtoWriter& ProtoWriter::key(std::uint32_t field, unsigned wire_type) {
  // Field 3 with wire type 2 gives 3 * 8 + 2 = 26. Widening first keeps the high bits of a large
  // field number.
  data_ += varint_bytes((static_cast<std::uint64_t>(field) << 3) | wire_type);
  return *this;
}

ProtoWriter& ProtoWriter::varint(std::uint32_t field, std::uint64_t value) {
  key(field, 0);
  data_ += varint_bytes(value);
  return *this;
}

ProtoWriter& ProtoWriter::fixed32(std::uint32_t field, std::uint32_t value) {
  key(field, 5);
  // Shifting puts the low byte first whatever the host's byte order.
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return *this;
}

ProtoWriter& ProtoWriter::fixed64(std::uint32_t field, std::uint64_t value) {
  key(field, 1);
  for (int i = 0; i < 8; ++i) data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return *this;
}

ProtoWriter& ProtoWriter::text(std::uint32_t field, std::string_view content) {
  key(field, 2);
  data_ += varint_bytes(content.size());
  data_ += content;
  return *this;
}

ProtoWriter& ProtoWriter::message(std::uint32_t field, const ProtoWriter& inner) {
  return text(field, inner.data());
}

// Adds no key or length, so a test can write malformed input with it.
ProtoWriter& ProtoWriter::raw(std::string_view bytes) {
  data_ += bytes;
  return *this;
}

std::string product_db(const std::vector<std::pair<std::string, std::string>>& installs) {
  ProtoWriter db;
  for (const auto& [product, path] : installs) {
    ProtoWriter settings;
    settings.text(1, path).text(2, "enUS").varint(3, 1);
    ProtoWriter install;
    install.text(1, product).text(2, product).message(3, settings).fixed64(4, 0x1122334455667788ull);
    db.message(1, install);
  }
  db.varint(2, 7);
  return db.data();
}

}  // namespace tessary::test
