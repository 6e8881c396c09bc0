/*
 * Turns a list of entries into one zip held in memory. For each entry make_zip appends a local
 * header, the name and the stored bytes to the output, and gathers the matching central directory
 * record in a second string; the directory and the end record follow once all entries are written.
 * The chained setters on ZipEntry change what the headers say about an entry, while its payload
 * stays the real bytes, deflated or not. Names are written exactly as given.
 */
#pragma once
// Builds zip archives byte by byte for the extraction tests, including the
// ones no archiver would make: names holding a NUL, entries marked as links,
// sizes and checksums that lie.
//
//   std::string zip = test::make_zip({{"TessaryKeepmark/a.lua", "print(1)"},
//                                     ZipEntry("TessaryKeepmark/l", "/etc").mode(0120777)});

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::test {

struct ZipEntry {
  ZipEntry(std::string name, std::string data, bool deflate = true)
      : name(std::move(name)), data(std::move(data)), deflate(deflate) {}
  ZipEntry& mode(std::uint32_t st_mode) {
    unix_mode = st_mode;
    return *this;
  }
  // An empty optional puts the true size back, since make_zip then falls back to the data's
  // length. A value of 0 is a real claim of zero bytes.
  ZipEntry& declared(std::optional<std::uint32_t> size) {
    declared_size = size;
    return *this;
  }
  ZipEntry& damaged() {
    damage_crc = true;
    return *this;
  }

  std::string name;  // raw bytes
  std::string data;
  bool deflate = true;
  std::optional<std::uint32_t> unix_mode;      // made on a Unix host with this st_mode
  std::optional<std::uint32_t> declared_size;  // the uncompressed size both headers claim
  bool damage_crc = false;                     // both headers carry a wrong CRC-32
};

inline std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a bare deflate stream without the zlib header and trailer, which is
  // the form zip method 8 holds.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so one Z_FINISH call can complete the stream; the
  // resize below then trims the unused tail.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes the low byte first and drops bits above the sixteenth: 0x0314 comes out as the bytes 14
// 03.
inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& entry : entries) {
    const std::string stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    // XOR with a non-zero constant changes every possible value, so the result can't match the
    // true checksum by chance.
    if (entry.damage_crc) crc ^= 0x5A5A5A5A;
    const std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::uint32_t method = entry.deflate ? 8 : 0;
    // Must be read before the local header is appended: it is where this entry begins, 0 for the
    // first one.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    // A DOS date of day 1, month 1, year 0 counted from 1980. Plain 0 would name day 0 of month 0.
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += stored;

    put32(central, 0x02014b50);
    // The high byte names the host system. With a mode set it is 3, Unix, giving 0x0314, which
    // tells a reader to look for the st_mode in the external attributes.
    put16(central, (entry.unix_mode ? 3u << 8 : 0u) | 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(entry.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The st_mode goes in the upper 16 bits: 0120777 is 0xA1FF and is written as 0xA1FF0000.
    put32(central, entry.unix_mode ? *entry.unix_mode << 16 : 0);
    put32(central, offset);
    central += entry.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace tessary::test
