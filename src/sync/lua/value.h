#pragma once
// The values that the Lua reader (reader.h) answers: texts, numbers, booleans
// and tables; nil is no value.
//
// Saved files run to tens of megabytes, so the values are compact: a value or a
// text takes 16 bytes; texts of up to 14 bytes live inline, longer ones are
// immutable and shared between copies (and between equal texts of one file); a
// table keeps its entries in three sorted arrays, which the reader allocates in
// one block with the table, carved out of chunks (up to 2 MB, chunks.h) that a
// reading shares. A chunk is freed with the last of its tables, so a table kept
// long after the others of its reading keeps its chunk. Files can hold millions
// of empty tables, so the reader gives them all one shared empty table, and an
// empty table costs its cell alone; a value made to change it gets a table of
// its own first.

#include <atomic>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary::sync::lua {

struct LuaTable;
class LuaValue;

namespace detail {
struct ReaderAccess;

// The 16 bytes shared by LuaText and LuaValue. Byte 15 is a tag: 0 for a text of
// up to 14 bytes held inline (its size in byte 14), 1 for a longer text on the
// heap (a pointer to its bytes in bytes 0-7, its size in the low 56 bits of bytes
// 8-15); LuaValue adds its other kinds.
inline constexpr unsigned char kInlineText = 0;
inline constexpr unsigned char kHeapText = 1;
inline constexpr unsigned char kNumber = 2;
inline constexpr unsigned char kBoolean = 3;
inline constexpr unsigned char kTable = 4;
// Stands for nil while a constructor is being read; never leaves the reader.
inline constexpr unsigned char kNil = 5;
inline constexpr std::size_t kInlineCapacity = 14;

// A heap text's bytes follow its header: its reference count in bytes 0-3, and
// in byte 4 the size of the reader's chunk it was carved from as a power of
// two, or 0 for a block of its own.
inline constexpr std::size_t kTextHeader = 8;
inline constexpr std::size_t kTextChunkShift = 4;

// The tag and size bytes sit at the top of the second 8-byte word.
static_assert(std::endian::native == std::endian::little, "the cell layout assumes a little-endian machine");

struct alignas(8) Cell {
  unsigned char raw[16];

  unsigned char tag() const noexcept { return raw[15]; }
  // Cells are copied as 16-byte words, so they are written as one too: a copy
  // right after two 8-byte stores would wait for them to reach the cache.
  void set_words(std::uint64_t low, std::uint64_t high) noexcept {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw),
                     _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
    std::memcpy(raw, &low, 8);
    std::memcpy(raw + 8, &high, 8);
#endif
  }
  static constexpr std::uint64_t tagged(unsigned char tag) noexcept { return std::uint64_t{tag} << 56; }
  void set_empty_text() noexcept { set_words(0, 0); }
  void set_number(double number) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    set_words(bits, tagged(kNumber));
  }
  void set_boolean(bool boolean) noexcept { set_words(boolean ? 1 : 0, tagged(kBoolean)); }
  // Byte 14 holds 0 for a table in a block of its own, or for a table in a chunk
  // of the reader's the chunk's size as a power of two.
  void set_table(LuaTable* table, unsigned char chunk_shift = 0) noexcept {
    set_words(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(table)),
              tagged(kTable) | (std::uint64_t{chunk_shift} << 48));
  }
  unsigned char table_chunk_shift() const noexcept { return raw[14]; }
  bool shared_empty_table() const noexcept;
  void set_nil() noexcept { set_words(0, tagged(kNil)); }
  void set_heap_text(const char* data, std::size_t size) noexcept {
    set_words(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)),
              static_cast<std::uint64_t>(size) | tagged(kHeapText));
  }
  double number() const noexcept {
    double number;
    std::memcpy(&number, raw, sizeof number);
    return number;
  }
  LuaTable* table() const noexcept {
    LuaTable* table;
    std::memcpy(&table, raw, sizeof table);
    return table;
  }
  const char* heap_data() const noexcept {
    const char* data;
    std::memcpy(&data, raw, sizeof data);
    return data;
  }
  std::string_view text() const noexcept {
    if (tag() == kInlineText) return {reinterpret_cast<const char*>(raw), raw[14]};
    std::uint64_t size;
    std::memcpy(&size, raw + 8, 8);
    return {heap_data(), static_cast<std::size_t>(size & kSizeMask)};
  }
  std::atomic<std::uint32_t>& references() const noexcept {
    return *std::launder(
        reinterpret_cast<std::atomic<std::uint32_t>*>(const_cast<char*>(heap_data()) - kTextHeader));
  }

  // Makes this cell hold a new text with these bytes (its old content is not freed).
  void assign_text(std::string_view bytes);
  // The same in a block of kTextHeader + bytes.size() bytes that the caller
  // found: its own (chunk_shift 0, freed with std::free) or carved out of a
  // reader's chunk of 2^chunk_shift bytes.
  // Inline: the reader makes one for each distinct long text of a file.
  void assign_text_in(char* block, unsigned char chunk_shift, std::string_view bytes) noexcept {
    new (block) std::atomic<std::uint32_t>(1);
    block[kTextChunkShift] = static_cast<char>(chunk_shift);
    char* data = block + kTextHeader;
    std::memcpy(data, bytes.data(), bytes.size());
    set_heap_text(data, bytes.size());
  }
  // One more holder of a heap text: what a copy of the cell needs.
  void retain_text() const noexcept {
    if (tag() == kHeapText) references().fetch_add(1, std::memory_order_relaxed);
  }
  // One holder less of a heap text, freed with its last; the cell is then an empty text.
  void release_text() noexcept;

  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;
};

// The chunk shift that marks the shared empty table, which is never freed.
inline constexpr unsigned char kSharedEmpty = 0xFF;
// The chunk shift of a table in mapped memory of its own (chunks.h).
inline constexpr unsigned char kMappedTable = 0xFE;
inline bool Cell::shared_empty_table() const noexcept {
  return tag() == kTable && table_chunk_shift() == kSharedEmpty;
}
// The one empty table that the reader's empty tables share; nothing changes it.
LuaTable* empty_table() noexcept;

// Frees a table that a LuaValue owns.
void destroy_table(LuaTable* table, unsigned char chunk_shift) noexcept;
// A new table on the heap, as LuaValue owns it.
LuaTable* new_table(const LuaTable& table);
LuaTable* new_table(LuaTable&& table);
}  // namespace detail

// An owning UTF-8 text of 16 bytes; the key type of a table's text map.
class LuaText {
 public:
  LuaText() noexcept { cell_.set_empty_text(); }
  LuaText(std::string_view text) { cell_.assign_text(text); }
  LuaText(const char* text) : LuaText(std::string_view(text)) {}
  LuaText(const std::string& text) : LuaText(std::string_view(text)) {}
  LuaText(const LuaText& other) noexcept : cell_(other.cell_) { cell_.retain_text(); }
  LuaText(LuaText&& other) noexcept : cell_(other.cell_) { other.cell_.set_empty_text(); }
  LuaText& operator=(const LuaText& other) noexcept {
    other.cell_.retain_text();
    cell_.release_text();
    cell_ = other.cell_;
    return *this;
  }
  LuaText& operator=(LuaText&& other) noexcept {
    if (this != &other) {
      cell_.release_text();
      cell_ = other.cell_;
      other.cell_.set_empty_text();
    }
    return *this;
  }
  ~LuaText() { cell_.release_text(); }

  std::string_view view() const noexcept { return cell_.text(); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  // Byte order: the order of a table's text keys.
  friend bool operator==(const LuaText& a, const LuaText& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const LuaText& a, const LuaText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend bool operator==(const LuaText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  friend class LuaValue;
  friend struct detail::ReaderAccess;
  // Takes over what the cell owns.
  explicit LuaText(const detail::Cell& cell) noexcept : cell_(cell) {}
  detail::Cell cell_;
};

enum class LuaKind : unsigned char { text, number, boolean, table };

// One value read from the file. nil is not a value: where the file holds nil,
// the reader answers no value.
class LuaValue {
 public:
  LuaValue(LuaText text) noexcept : cell_(text.cell_) { text.cell_.set_empty_text(); }
  LuaValue(std::string_view text) { cell_.assign_text(text); }
  LuaValue(const char* text) : LuaValue(std::string_view(text)) {}
  LuaValue(const std::string& text) : LuaValue(std::string_view(text)) {}
  LuaValue(double number) noexcept { cell_.set_number(number); }
  template <std::same_as<bool> B>
  LuaValue(B boolean) noexcept {
    cell_.set_boolean(boolean);
  }
  LuaValue(const LuaTable& table) { cell_.set_table(detail::new_table(table)); }
  LuaValue(LuaTable&& table) { cell_.set_table(detail::new_table(std::move(table))); }
  LuaValue(const LuaValue& other);
  LuaValue(LuaValue&& other) noexcept : cell_(other.cell_) { other.cell_.set_empty_text(); }
  LuaValue& operator=(const LuaValue& other);
  LuaValue& operator=(LuaValue&& other) noexcept {
    if (this != &other) {
      release();
      cell_ = other.cell_;
      other.cell_.set_empty_text();
    }
    return *this;
  }
  ~LuaValue() { release(); }

  LuaKind kind() const noexcept;
  bool is_text() const noexcept { return cell_.tag() <= detail::kHeapText; }
  bool is_number() const noexcept { return cell_.tag() == detail::kNumber; }
  bool is_boolean() const noexcept { return cell_.tag() == detail::kBoolean; }
  bool is_table() const noexcept { return cell_.tag() == detail::kTable; }

  // Each accessor requires the value to be of its kind.
  std::string_view text() const noexcept { return cell_.text(); }
  double number() const noexcept { return cell_.number(); }
  bool boolean() const noexcept { return cell_.raw[0] != 0; }
  const LuaTable& table() const noexcept { return *cell_.table(); }
  // A shared empty table becomes the value's own first, as it may be changed.
  LuaTable& table() {
    if (cell_.shared_empty_table()) own_empty_table();
    return *cell_.table();
  }
  // The table, or null for a value of another kind.
  const LuaTable* if_table() const noexcept { return is_table() ? cell_.table() : nullptr; }
  LuaTable* if_table() { return is_table() ? &table() : nullptr; }

  // Deep equality; numbers compare as floats (a NaN equals nothing).
  friend bool operator==(const LuaValue& a, const LuaValue& b);

 private:
  friend struct detail::ReaderAccess;
  // Takes over what the cell owns.
  explicit LuaValue(const detail::Cell& cell) noexcept : cell_(cell) {}
  void own_empty_table();
  void release() noexcept {
    if (cell_.tag() == detail::kTable) {
      detail::destroy_table(cell_.table(), cell_.table_chunk_shift());
      cell_.set_empty_text();
    } else {
      cell_.release_text();
    }
  }

  detail::Cell cell_;
};

// One of a table's three maps: its entries in one array, sorted by key, without
// duplicates. Text keys are in ascending byte order, number keys in ascending
// numeric order (never NaN, zero always +0), boolean keys false before true.
template <typename K>
class LuaMap {
 public:
  using key_type = K;
  using lookup_type = std::conditional_t<std::is_same_v<K, LuaText>, std::string_view, K>;
  using value_type = std::pair<K, LuaValue>;
  using const_iterator = const value_type*;

  LuaMap() noexcept = default;
  LuaMap(const LuaMap& other) : LuaMap() { copy_from(other); }
  // A map whose entries lie in the block of the table that holds it moves them
  // into storage of its own, since that block ends with its table.
  LuaMap(LuaMap&& other) noexcept(false) : LuaMap() { take_from(other); }
  LuaMap& operator=(const LuaMap& other) {
    if (this != &other) {
      LuaMap copy(other);
      clear();
      take_from(copy);
    }
    return *this;
  }
  LuaMap& operator=(LuaMap&& other) {
    if (this != &other) {
      clear();
      take_from(other);
    }
    return *this;
  }
  ~LuaMap() { clear(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  // The value of the entry at that place in key order, to change or to take
  // over (a reader that is done with a value releases it); keys never change.
  LuaValue& value_at(std::size_t place) noexcept { return data_[place].second; }

  const LuaValue* find(lookup_type key) const noexcept {
    std::size_t at = lower(key);
    return at < size_ && equal(data_[at].first, key) ? &data_[at].second : nullptr;
  }
  LuaValue* find(lookup_type key) noexcept { return const_cast<LuaValue*>(std::as_const(*this).find(key)); }
  bool contains(lookup_type key) const noexcept { return find(key) != nullptr; }

  void insert_or_assign(K key, LuaValue value) {
    std::size_t at = lower(key);
    if (at < size_ && equal(data_[at].first, key)) {
      data_[at].second = std::move(value);
      return;
    }
    if (size_ == capacity_ || capacity_ == 0) {
      // Into new storage of its own, with room to grow.
      std::size_t capacity = size_ < 4 ? 4 : std::size_t{size_} * 2;
      value_type* data = allocate(capacity);
      for (std::size_t i = 0; i < at; ++i) new (data + i) value_type(std::move(data_[i]));
      new (data + at) value_type(std::move(key), std::move(value));
      for (std::size_t i = at; i < size_; ++i) new (data + i + 1) value_type(std::move(data_[i]));
      std::uint32_t size = size_ + 1;
      clear();
      data_ = data;
      size_ = size;
      capacity_ = static_cast<std::uint32_t>(capacity);
      return;
    }
    if (at == size_) {
      new (data_ + size_) value_type(std::move(key), std::move(value));
    } else {
      new (data_ + size_) value_type(std::move(data_[size_ - 1]));
      for (std::size_t i = size_ - 1; i > at; --i) data_[i] = std::move(data_[i - 1]);
      data_[at] = value_type(std::move(key), std::move(value));
    }
    ++size_;
  }
  bool erase(lookup_type key) noexcept {
    std::size_t at = lower(key);
    if (at >= size_ || !equal(data_[at].first, key)) return false;
    for (std::size_t i = at; i + 1 < size_; ++i) data_[i] = std::move(data_[i + 1]);
    data_[--size_].~value_type();
    return true;
  }

  friend bool operator==(const LuaMap& a, const LuaMap& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a.data_[i].first == b.data_[i].first) || !(a.data_[i].second == b.data_[i].second)) return false;
    }
    return true;
  }

 private:
  friend struct detail::ReaderAccess;

  static value_type* allocate(std::size_t count) {
    if (count > UINT32_MAX) throw std::length_error("a Lua table too large");
    return static_cast<value_type*>(::operator new(count * sizeof(value_type)));
  }
  // Destroys the entries and frees storage of its own; the map is then empty.
  void clear() noexcept {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~value_type();
    if (capacity_ != 0) ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void copy_from(const LuaMap& other) {
    if (other.size_ == 0) return;
    data_ = allocate(other.size_);
    capacity_ = other.size_;
    for (; size_ < other.size_; ++size_) new (data_ + size_) value_type(other.data_[size_]);
  }
  // `this` is empty.
  void take_from(LuaMap& other) {
    if (other.capacity_ != 0 || other.size_ == 0) {
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      return;
    }
    data_ = allocate(other.size_);
    capacity_ = other.size_;
    for (; size_ < other.size_; ++size_) new (data_ + size_) value_type(std::move(other.data_[size_]));
    other.clear();
  }

  static bool less(const K& a, lookup_type b) noexcept {
    if constexpr (std::is_same_v<K, LuaText>) {
      return a.view() < b;
    } else {
      return a < b;
    }
  }
  static bool equal(const K& a, lookup_type b) noexcept {
    if constexpr (std::is_same_v<K, LuaText>) {
      return a.view() == b;
    } else {
      return a == b;
    }
  }
  std::size_t lower(lookup_type key) const noexcept {
    std::size_t first = 0, count = size_;
    while (count > 0) {
      std::size_t half = count / 2;
      if (less(data_[first + half].first, key)) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }

  // Storage of its own when capacity_ is above 0; otherwise, with entries,
  // storage in the block of its table.
  value_type* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// A table: its entries in three maps by the kind of their key. Positional items
// are the number keys 1, 2, 3 and so on; there is no separate array part.
struct LuaTable {
  LuaMap<LuaText> strings;
  LuaMap<double> numbers;
  LuaMap<bool> booleans;

  bool empty() const noexcept { return strings.empty() && numbers.empty() && booleans.empty(); }
  friend bool operator==(const LuaTable& a, const LuaTable& b) = default;
};

using LuaKey = std::variant<LuaText, double, bool>;

// Stores one field as a table constructor stores it: no value removes the key,
// any other value replaces the key's earlier value, and a zero key is stored as
// +0. A NaN cannot be a key; such a field is not stored.
void insert_field(LuaTable& table, LuaKey key, std::optional<LuaValue> value);

}  // namespace tessary::sync::lua
