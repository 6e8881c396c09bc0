#pragma once
// The orders that sorted the last constructors whose text keys came out of
// order. The records of one stream repeat their keys in a few orders (a field
// left out here and there), so most constructors need only a comparison with
// one of those; a single remembered order flipped between them, and two out of
// three records of a large file sorted their keys afresh. Kept for inline keys
// only, whose bytes are their text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sync/lua/value.h"

namespace tessary::sync::lua::detail {

// Entry: a plain struct whose `key` is a Cell.
template <typename Entry>
class KeyOrders {
 public:
  // Puts `count` entries in the remembered order of their keys (stable: the
  // stores of one key stay in store order), learning it when these keys have
  // none. False, with the entries as they were, for too few or too many keys,
  // keys already in order, or a long text among them.
  template <typename KeyLess>
  bool reorder(Entry* first, std::size_t count, KeyLess key_less) {
    if (count < 2 || count > kMostKeys) return false;
    const Order* order = find(first, count);
    if (order == nullptr) {
      bool sorted = true;
      bool all_inline = first[0].key.tag() == kInlineText;
      for (std::size_t i = 1; i < count; ++i) {
        if (!key_less(first[i - 1].key, first[i].key)) sorted = false;
        if (first[i].key.tag() != kInlineText) all_inline = false;
      }
      if (sorted || !all_inline) return false;
      order = &learn(first, count, key_less);
    }
    reordered_.assign(first, first + count);
    for (std::size_t i = 0; i < count; ++i) first[i] = reordered_[order->positions[i]];
    return true;
  }

 private:
  static constexpr std::size_t kMostKeys = 64;
  static constexpr std::size_t kOrders = 8;

  struct Order {
    std::vector<Cell> keys;
    // The store positions in key order.
    std::vector<std::uint32_t> positions;
  };

  const Order* find(const Entry* first, std::size_t count) const noexcept {
    for (const Order& order : orders_) {
      if (order.keys.size() != count) continue;
      std::size_t i = 0;
      while (i < count && std::memcmp(first[i].key.raw, order.keys[i].raw, sizeof(Cell)) == 0) ++i;
      if (i == count) return &order;
    }
    return nullptr;
  }

  // A stable insertion sort of the positions, into the oldest order's place.
  template <typename KeyLess>
  const Order& learn(const Entry* first, std::size_t count, KeyLess key_less) {
    Order& order = orders_[next_];
    next_ = (next_ + 1) % kOrders;
    order.keys.resize(count);
    order.positions.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      order.keys[i] = first[i].key;
      const auto position = static_cast<std::uint32_t>(i);
      std::size_t hole = i;
      for (; hole > 0 && key_less(first[position].key, first[order.positions[hole - 1]].key); --hole) {
        order.positions[hole] = order.positions[hole - 1];
      }
      order.positions[hole] = position;
    }
    return order;
  }

  std::array<Order, kOrders> orders_;
  std::size_t next_ = 0;
  std::vector<Entry> reordered_;
};

}  // namespace tessary::sync::lua::detail
