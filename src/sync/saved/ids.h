#pragma once
// The ids and sequence numbers that the records of a file have taken, which
// the rules across records look up once per record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessary::sync::saved {

// A record's id, taken as unique within its stream. Almost every id is the
// stream's name, ":" and sixteen hex digits; those are kept as the number the
// digits spell, any other as its text.
class TakenIds {
 public:
  // Empties the set, with room for about `expected` ids.
  void reset(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, 0);
    count_ = 0;
    zero_ = false;
    texts_.clear();
  }
  bool contains(std::string_view id, std::size_t prefix) const {
    if (auto hex = hex_of(id, prefix)) {
      if (*hex == 0) return zero_;
      for (std::size_t at = slot_of(*hex);; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at] == *hex) return true;
        if (slots_[at] == 0) return false;
      }
    }
    return texts_.contains(std::string(id));
  }
  void insert(std::string_view id, std::size_t prefix) {
    auto hex = hex_of(id, prefix);
    if (!hex) {
      texts_.emplace(id);
      return;
    }
    if (*hex == 0) {
      zero_ = true;
      return;
    }
    if (++count_ * 2 > slots_.size()) grow();
    place(*hex);
  }

 private:
  static std::optional<std::uint64_t> hex_of(std::string_view id, std::size_t prefix) {
    if (id.size() != prefix + 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : id.substr(prefix)) {
      if (c >= '0' && c <= '9') {
        n = n << 4 | static_cast<std::uint64_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        n = n << 4 | static_cast<std::uint64_t>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return n;
  }

  // Open addressing over a power of two of slots, 0 marking a free one (the
  // id whose digits are all 0 is kept apart).
  std::size_t slot_of(std::uint64_t hex) const {
    return static_cast<std::size_t>((hex * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
  }
  void place(std::uint64_t hex) {
    std::size_t at = slot_of(hex);
    while (slots_[at] != 0 && slots_[at] != hex) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = hex;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    for (std::uint64_t hex : old) {
      if (hex != 0) place(hex);
    }
  }

  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(16, 0);
  std::size_t count_ = 0;
  bool zero_ = false;
  std::unordered_set<std::string> texts_;
};

// The sequence numbers taken across all streams. Every one lies between 1 and
// the envelope's seq, which is almost always small enough for one bit each.
class TakenSeqs {
 public:
  explicit TakenSeqs(std::int64_t most) {
    if (most >= 0 && most < kMostBits) bits_.resize(static_cast<std::size_t>(most) / 64 + 1);
  }
  bool contains(std::int64_t seq) const {
    if (bits_.empty()) return set_.contains(seq);
    const auto n = static_cast<std::uint64_t>(seq);
    return n / 64 < bits_.size() && (bits_[n / 64] >> (n % 64) & 1) != 0;
  }
  void insert(std::int64_t seq) {
    if (bits_.empty()) {
      set_.insert(seq);
      return;
    }
    const auto n = static_cast<std::uint64_t>(seq);
    if (n / 64 < bits_.size()) bits_[n / 64] |= std::uint64_t{1} << (n % 64);
  }

 private:
  static constexpr std::int64_t kMostBits = std::int64_t{1} << 27;
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::int64_t> set_;
};

}  // namespace tessary::sync::saved
