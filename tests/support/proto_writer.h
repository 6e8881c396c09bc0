#pragma once
// A tiny Protocol Buffers encoder for test fixtures: fields are written in
// the order given, with no schema.
//
//   ProtoWriter install;
//   install.text(1, "wow").text(2, "wow").message(3, ProtoWriter().text(1, "C:\\Games\\World of Warcraft"));
//   std::string db = ProtoWriter().message(1, install).data();

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk.h"

namespace tessary::test {

class ProtoWriter {
 public:
  static std::string varint_bytes(std::uint64_t value);

  ProtoWriter& varint(std::uint32_t field, std::uint64_t value);
  ProtoWriter& fixed32(std::uint32_t field, std::uint32_t value);
  ProtoWriter& fixed64(std::uint32_t field, std::uint64_t value);
  ProtoWriter& text(std::uint32_t field, std::string_view content);  // wire type 2
  ProtoWriter& message(std::uint32_t field, const ProtoWriter& inner);
  ProtoWriter& raw(std::string_view bytes);

  const std::string& data() const { return data_; }
  platform::disk::Bytes bytes() const { return {data_.begin(), data_.end()}; }

 private:
  ProtoWriter& key(std::uint32_t field, unsigned wire_type);
  std::string data_;
};

// A product database shaped like the Battle.net agent's: one install record
// per (product code, install path), the path inside a settings sub-message.
std::string product_db(const std::vector<std::pair<std::string, std::string>>& installs);

}  // namespace tessary::test
