/*
 * Carries out the ownership rules of values: long texts are counted blocks that copies share,
 * while a table belongs to one value and is copied whole. A block or table remembers where its
 * memory came from through a chunk shift, which picks the matching way to release it. Table
 * constructors feed their fields through insert_field, which applies Lua's rules for nil and for
 * number keys.
 */
#include "sync/lua/value.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "sync/lua/chunks.h"

namespace tessary::sync::lua {

namespace detail {

// Overwrites a short text's cell without releasing what it held. "abc" fills raw[0] to raw[2] and
// puts 3 in raw[14]; the rest is zero.
void Cell::assign_text(std::string_view bytes) {
  if (bytes.size() <= kInlineCapacity) {
    std::memset(raw, 0, sizeof raw);
    if (!bytes.empty()) std::memcpy(raw, bytes.data(), bytes.size());
    raw[14] = static_cast<unsigned char>(bytes.size());
    return;
  }
  // Texts of this size come only from inputs far below 2^56 bytes.
  char* block = static_cast<char*>(std::malloc(kTextHeader + bytes.size()));
  if (block == nullptr) throw std::bad_alloc();
  // Shift 0 marks a malloc block, which release_text hands to std::free.
  assign_text_in(block, 0, bytes);
}

void Cell::release_text() noexcept {
  if (tag() != kHeapText) return;
  // fetch_sub answers the count before the drop, so 1 means this was the last holder; acq_rel lets
  // it see the other holders' work before freeing.
  if (references().fetch_sub(1, std::memory_order_acq_rel) == 1) {
    using Count = std::atomic<std::uint32_t>;
    references().~Count();
    char* block = const_cast<char*>(heap_data()) - kTextHeader;
    const auto chunk_shift = static_cast<unsigned char>(block[kTextChunkShift]);
    if (chunk_shift != 0) {
      drop_chunk_reference(chunk_of(block, chunk_shift));
    } else {
      std::free(block);
    }
  }
  set_empty_text();
}

LuaTable* empty_table() noexcept {
  static LuaTable empty;
  return &empty;
}

// The destructor runs first, since dropping the chunk reference may take the table's own memory
// with it.
void destroy_table(LuaTable* table, unsigned char chunk_shift) noexcept {
  if (chunk_shift == kSharedEmpty) return;
  table->~LuaTable();
  if (chunk_shift == kMappedTable) return free_mapped_table(table);
  if (chunk_shift != 0) {
    drop_chunk_reference(chunk_of(table, chunk_shift));
  } else {
    ::operator delete(table);
  }
}

template <typename T>
LuaTable* place_table(T&& table) {
  void* memory = ::operator new(sizeof(LuaTable));
  try {
    return new (memory) LuaTable(std::forward<T>(table));
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
}

LuaTable* new_table(const LuaTable& table) { return place_table(table); }
LuaTable* new_table(LuaTable&& table) { return place_table(std::move(table)); }

}  // namespace detail

// The shared empty table is copied as a mere pointer, without an allocation.
LuaValue::LuaValue(const LuaValue& other) {
  if (other.cell_.tag() == detail::kTable && !other.cell_.shared_empty_table()) {
    cell_.set_table(detail::new_table(other.table()));
  } else {
    cell_ = other.cell_;
    cell_.retain_text();
  }
}

void LuaValue::own_empty_table() { cell_.set_table(detail::new_table(LuaTable{})); }

LuaValue& LuaValue::operator=(const LuaValue& other) {
  // Copying first keeps the old value if the copy throws, and allows `other` to lie inside this
  // value's own table.
  if (this != &other) *this = LuaValue(other);
  return *this;
}

LuaKind LuaValue::kind() const noexcept {
  switch (cell_.tag()) {
    case detail::kNumber:
      return LuaKind::number;
    case detail::kBoolean:
      return LuaKind::boolean;
    case detail::kTable:
      return LuaKind::table;
    default:
      return LuaKind::text;
  }
}

bool operator==(const LuaValue& a, const LuaValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case LuaKind::text:
      return a.text() == b.text();
    case LuaKind::number:
      return a.number() == b.number();
    case LuaKind::boolean:
      return a.boolean() == b.boolean();
    case LuaKind::table:
      return a.table() == b.table();
  }
  return false;
}

// A later field replaces an earlier one with an equal key, and no value (nil) erases it: a = 1,
// then a = nil leaves no a.
void insert_field(LuaTable& table, LuaKey key, std::optional<LuaValue> value) {
  auto store = [&value](auto& map, auto&& k) {
    if (value) {
      map.insert_or_assign(std::move(k), std::move(*value));
    } else {
      map.erase(k);
    }
  };
  if (auto* text = std::get_if<LuaText>(&key)) {
    store(table.strings, std::move(*text));
  } else if (auto* number = std::get_if<double>(&key)) {
    // NaN equals nothing, itself included, so such a key could never be found again.
    if (std::isnan(*number)) return;
    // -0.0 == 0 holds, so both zeros are stored as 0.0.
    store(table.numbers, *number == 0 ? 0.0 : *number);
  } else {
    store(table.booleans, std::get<bool>(key));
  }
}

}  // namespace tessary::sync::lua
