// Reads the exhaustive check that tools/gen_lower_case_table.mjs streams from
// Node and compares every answer of ours with Node's. Records on standard input:
// a kind byte ('L' lower-case, 'D' decode), then the input and Node's answer,
// each as a little-endian 32-bit length and that many bytes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/lower_case.h"
#include "core/utf8.h"

namespace {

bool read_exact(std::string& into, std::size_t size) {
  into.resize(size);
  return size == 0 || std::fread(into.data(), 1, size, stdin) == size;
}

bool read_blob(std::string& into) {
  unsigned char length[4];
  if (std::fread(length, 1, 4, stdin) != 4) return false;
  const std::uint32_t size =
      length[0] | (length[1] << 8) | (length[2] << 16) | (std::uint32_t{length[3]} << 24);
  return read_exact(into, size);
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", byte);
    out += buffer;
  }
  return out;
}

}  // namespace

int main() {
  long checked = 0;
  long failed = 0;
  std::string input;
  std::string expected;
  for (int kind; (kind = std::fgetc(stdin)) != EOF;) {
    if (!read_blob(input) || !read_blob(expected)) {
      std::fprintf(stderr, "truncated record after %ld checks\n", checked);
      return 2;
    }
    std::string actual;
    bool valid_ok = true;
    if (kind == 'L') {
      actual = tessary::lower_case(input);
    } else if (kind == 'D') {
      actual = tessary::utf8::decode_lossy(input);
      valid_ok = tessary::utf8::is_valid(input) == (input == expected);
    } else {
      std::fprintf(stderr, "unknown record kind %d\n", kind);
      return 2;
    }
    ++checked;
    if (actual != expected || !valid_ok) {
      if (++failed <= 20) {
        std::fprintf(stderr, "%c [%s]: expected [%s], got [%s]%s\n", kind, hex(input).c_str(),
                     hex(expected).c_str(), hex(actual).c_str(), valid_ok ? "" : " (validity differs)");
      }
    }
  }
  std::printf("%ld checks, %ld failed\n", checked, failed);
  return failed == 0 ? 0 : 1;
}
