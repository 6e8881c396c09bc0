#include "sync/lua/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sync/lua/chunks.h"
#include "sync/lua/key_orders.h"
#include "sync/lua/places.h"
#include "sync/lua/text_pool.h"

namespace tessary::sync::lua {

namespace detail {

// What the reader needs beyond the public interface: values and keys made from
// the cells it fills, and a table built in one block from its sorted entries.
struct ReaderAccess {
  static LuaValue value(const Cell& cell) noexcept { return LuaValue(cell); }
  static LuaText text(const Cell& cell) noexcept { return LuaText(cell); }
  // Lends the map `count` entries of a table's block; the map then owns the entries.
  template <typename K>
  static typename LuaMap<K>::value_type* lend(LuaMap<K>& map, void* storage, std::size_t count) noexcept {
    map.data_ = static_cast<typename LuaMap<K>::value_type*>(storage);
    map.size_ = static_cast<std::uint32_t>(count);
    map.capacity_ = 0;
    return map.data_;
  }
};

}  // namespace detail

using detail::ReaderAccess;

// ----- the reader -----

namespace {

constexpr std::size_t kMaxDepth = 200;
// Lua 5.1 stores a constructor's positional items fifty at a time.
constexpr std::size_t kItemsPerStore = 50;

constexpr const char* kUtf16 = "the file is UTF-16, and SavedVariables are UTF-8";
constexpr const char* kExpectedGlobalName = "expected a global name";
constexpr const char* kOnlyAssignments = "SavedVariables hold only 'Name = value' assignments";
constexpr const char* kExpectedGlobalEquals = "expected '=' after a global's name";
constexpr const char* kNotExpressions = "SavedVariables hold only literal values, not expressions";
constexpr const char* kExpectedValue = "expected a value";
constexpr const char* kOnlyLiterals = "SavedVariables hold only literal values";
constexpr const char* kMalformedNan = "a malformed nan";
constexpr const char* kMinusTooDeep = "expressions nested too deep";
constexpr const char* kMinusOnlyNumber = "a unary minus applies only to a number";
constexpr const char* kUnfinishedString = "an unfinished string";
constexpr const char* kEscapeAbove255 = "an escape sequence above 255";
constexpr const char* kUnfinishedLong = "an unfinished long string or comment";
constexpr const char* kNestedLong = "a nested [[ in a level-0 long string, which Lua 5.1 refuses";
constexpr const char* kMalformedNumber = "a malformed number";
constexpr const char* kTablesTooDeep = "tables nested too deep";
constexpr const char* kUnfinishedTable = "an unfinished table";
constexpr const char* kExpectedSeparator = "expected ',' or '}' in a table";
constexpr const char* kExpectedKeyBracket = "expected ']' after a key";
constexpr const char* kExpectedKeyEquals = "expected '=' after a key";
constexpr const char* kReservedField = "a reserved word cannot be a field name";
constexpr const char* kIndexNil = "a table index is nil";
constexpr const char* kIndexNan = "a table index is NaN";
constexpr const char* kTableKey = "a table cannot be a key here";
constexpr const char* kKeysCollide = "two keys decode to one string because they are not UTF-8";
constexpr const char* kTooLarge = "the file's values take more memory than its reading may use";

enum : unsigned char {
  kSpace = 1,      // 0x09-0x0D and the blank
  kNameStart = 2,  // ASCII letters and _
  kNameRest = 4,   // letters, digits and _
  kDigit = 8,
  kNumberTail = 16,  // what may not follow a number: letters, _, digits, .
  kStringStop = 32,  // a backslash, LF or CR: ends a quoted string's plain run
};

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0x09; c <= 0x0D; ++c) classes[c] |= kSpace;
  classes[' '] |= kSpace;
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (letter) classes[c] |= kNameStart | kNameRest | kNumberTail;
    if (digit) classes[c] |= kNameRest | kDigit | kNumberTail;
  }
  classes['.'] |= kNumberTail;
  classes['\\'] |= kStringStop;
  classes['\n'] |= kStringStop;
  classes['\r'] |= kStringStop;
  return classes;
}
constexpr std::array<unsigned char, 256> kClasses = make_classes();

// The byte that a backslash and a letter stand for; 0 for the other bytes.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> escapes{};
  escapes['a'] = '\a';
  escapes['b'] = '\b';
  escapes['f'] = '\f';
  escapes['n'] = '\n';
  escapes['r'] = '\r';
  escapes['t'] = '\t';
  escapes['v'] = '\v';
  return escapes;
}();

inline bool has(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
inline bool is_line_break(char c) { return c == '\n' || c == '\r'; }

bool is_reserved(std::string_view word) {
  static constexpr std::array<std::string_view, 21> kReserved = {
      "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if",   "in",
      "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while"};
  if (word.size() < 2 || word.size() > 8) return false;
  return std::find(kReserved.begin(), kReserved.end(), word) != kReserved.end();
}

bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// ----- UTF-8 -----

// The UTF-8 sequence that begins with s[0], a byte above 0x7F: how many of its
// bytes fit (its lead, then each continuation byte in the range the bytes
// before allow), and whether that makes a whole well-formed sequence. A
// sequence that is not whole is a maximal invalid subpart.
struct Sequence {
  std::size_t length;
  bool whole;
};

Sequence scan_sequence(const unsigned char* s, std::size_t n) noexcept {
  const unsigned char b = s[0];
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need && length < n && s[length] >= lower && s[length] <= upper; ++k) {
    ++length;
    lower = 0x80;
    upper = 0xBF;
  }
  return {length, need > 0 && length == need + 1};
}

// Length of the valid UTF-8 prefix of the bytes.
std::size_t valid_utf8_prefix(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    Sequence sequence = scan_sequence(s + i, n - i);
    if (!sequence.whole) return i;
    i += sequence.length;
  }
  return n;
}

// Appends the bytes with every maximal invalid subsequence replaced by U+FFFD,
// as the Unicode Standard's substitution of maximal subparts (and WHATWG's
// decoder) does.
void append_lossy(const unsigned char* s, std::size_t n, std::string& out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < n) {
    std::size_t valid = valid_utf8_prefix(s + i, n - i);
    out.append(reinterpret_cast<const char*>(s + i), valid);
    i += valid;
    if (i >= n) break;
    i += scan_sequence(s + i, n - i).length;
    out.append(kReplacement, 3);
  }
}

// ----- the reading state -----

using detail::Cell;

bool is_nil(const Cell& cell) noexcept { return cell.tag() == detail::kNil; }

bool owns_memory(const Cell& cell) noexcept {
  return cell.tag() == detail::kHeapText || cell.tag() == detail::kTable;
}

// Frees what the cell owns; the cell is then nil.
void release(Cell& cell) noexcept {
  if (owns_memory(cell)) LuaValue owner = ReaderAccess::value(cell);
  cell.set_nil();
}

// A cell that one step of the reader owns: freed when the step fails.
struct OwnedCell {
  Cell cell;
  OwnedCell() noexcept { cell.set_nil(); }
  OwnedCell(const OwnedCell&) = delete;
  OwnedCell& operator=(const OwnedCell&) = delete;
  ~OwnedCell() {
    if (owns_memory(cell)) release(cell);
  }
};

// Entries of the constructors being read, in store order; plain cells, so that
// growing, sorting and handing them over costs no more than copying bytes.
struct TextEntry {
  Cell key;
  Cell value;
};
struct NumberEntry {
  double key;
  Cell value;
};
struct BooleanEntry {
  bool key;
  Cell value;
};

std::uint64_t big_endian_word(const unsigned char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Byte order of two texts. Two inline texts compare as two big-endian words:
// their padding is zero and their size byte follows the last one, so a text
// sorts after its prefixes.
bool text_less(const Cell& a, const Cell& b) noexcept {
  if (a.tag() == detail::kInlineText && b.tag() == detail::kInlineText) {
    std::uint64_t a0 = big_endian_word(a.raw), b0 = big_endian_word(b.raw);
    if (a0 != b0) return a0 < b0;
    return big_endian_word(a.raw + 8) < big_endian_word(b.raw + 8);
  }
  return a.text() < b.text();
}

// The bracketed text keys of one constructor that needed replacement, and the
// text keys the constructor holds at the moment; made only once such a key shows
// up, which files the game writes practically never contain.
struct KeyGuard {
  std::unordered_set<std::string> replaced;
  std::unordered_set<std::string> present;

  void note(std::string_view key, bool removed) {
    if (removed) {
      present.erase(std::string(key));
    } else {
      present.emplace(key);
    }
  }
};

struct Frame {
  std::size_t texts;
  std::size_t numbers;
  std::size_t booleans;
  std::size_t pending;
  std::uint64_t items;  // positional items stored so far
  std::unique_ptr<KeyGuard> guard;
};

class LuaReader {
 public:
  LuaReader(std::string_view input, std::size_t budget, const Spending* spending)
      : input_(input),
        begin_(input.data()),
        end_(input.data() + input.size()),
        pos_(begin_),
        budget_(budget),
        chunks_(input.size()),
        texts_kept_(input.size()),
        places_(input, spending) {}
  LuaReader(const LuaReader&) = delete;
  LuaReader& operator=(const LuaReader&) = delete;
  // After an error the logs still own the entries of the open constructors.
  ~LuaReader() {
    for (auto& entry : texts_) {
      release(entry.key);
      release(entry.value);
    }
    for (auto& entry : numbers_) release(entry.value);
    for (auto& entry : booleans_) release(entry.value);
    for (auto& cell : pending_) release(cell);
  }

  Result<LuaGlobals, LuaError> run(std::span<const std::string_view> wanted);

 private:
  // Every step answers false after recording the first error. A value step
  // writes its value into a nil cell, and leaves it owning nothing on failure.
  bool fail(const char* message, const char* at) {
    error_message_ = message;
    error_at_ = at;
    places_.hold(at);
    return false;
  }

  // Most skips meet no white space at all; they cost one test.
  bool skip_space() {
    if (pos_ < end_ && !has(*pos_, kSpace) && *pos_ != '-') return true;
    return skip_space_and_comments();
  }
  bool skip_space_and_comments();
  // Where a failed skip counts as the end of the input.
  void skip_space_or_end() {
    if (!skip_space()) pos_ = end_;
  }
  std::optional<std::string_view> read_name();
  bool parse_value(Cell& out);
  // Kept out of parse_value, so that reading a plain value does not pay for
  // the frame of reading a table.
  [[gnu::noinline]] bool parse_table(Cell& out);
  bool parse_number(double& out);
  bool parse_word(Cell& out);
  bool parse_minus(Cell& out);
  bool parse_quoted(Cell& out);
  std::size_t long_bracket_level(const char* at) const;
  bool read_long_bracket(std::size_t level, const char* report_at, std::string* body);
  void decode_string(std::string_view bytes, Cell& out);
  void make_text(std::string_view bytes, Cell& out);
  bool read_keyed_field(Frame& frame);
  bool read_plain_key(Cell& key);
  void store_pending(Frame& frame, std::size_t count);
  void add_text_field(Frame& frame, OwnedCell& key, OwnedCell& value);
  void finish_table(const Frame& frame, Cell& out);
  bool items_in_place(Cell& out);
  std::size_t settle_texts(std::size_t start);
  // Whether the values made so far, the logs of the open constructors and the
  // table that `frame` would make now take more than the budget.
  bool over_budget(const Frame& frame) const noexcept {
    const std::size_t table = (texts_.size() - frame.texts) * sizeof(TextEntry) +
                              (numbers_.size() - frame.numbers) * sizeof(NumberEntry) +
                              (booleans_.size() - frame.booleans) * sizeof(BooleanEntry) +
                              (pending_.size() - frame.pending) * sizeof(NumberEntry);
    return values_bytes_ + table + texts_.capacity() * sizeof(TextEntry) +
               numbers_.capacity() * sizeof(NumberEntry) + booleans_.capacity() * sizeof(BooleanEntry) +
               pending_.capacity() * sizeof(Cell) >
           budget_;
  }

  std::string_view input_;
  const char* const begin_;
  const char* const end_;
  const char* pos_;
  std::size_t depth_ = 0;
  // Whether the last string literal decoded held bytes that are not UTF-8.
  bool replaced_ = false;
  const char* error_message_ = nullptr;
  const char* error_at_ = nullptr;
  // The memory the reading may take, and what its tables and heap texts have taken.
  const std::size_t budget_;
  std::size_t values_bytes_ = 0;

  // Each open constructor owns the tail of these logs that begins where it
  // started; its positional items wait in pending_ until they are stored.
  detail::Log<TextEntry> texts_;
  detail::Log<NumberEntry> numbers_;
  detail::Log<BooleanEntry> booleans_;
  detail::Log<Cell> pending_;
  std::string buffer_;

  // Where the tables of this reading are carved out.
  detail::TableChunks chunks_;

  detail::KeyOrders<TextEntry> key_orders_;

  // The long texts of this reading, each kept once.
  detail::TextPool texts_kept_;
  detail::Places places_;
};

// An inline text from `size` bytes at `data`, with at least 16 bytes readable
// there: loaded at once, the bytes past the text cleared, the size put in byte
// 14, and stored as one word.
void set_inline_text(Cell& out, const char* data, std::size_t size) noexcept {
#if defined(__SSE2__)
  static constexpr char kIndexes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(size)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIndexes)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.raw),
                   _mm_insert_epi16(_mm_and_si128(chunk, keep), static_cast<int>(size), 7));
#else
  out.assign_text(std::string_view(data, size));
#endif
}

void LuaReader::make_text(std::string_view bytes, Cell& out) {
  if (bytes.size() <= detail::kInlineCapacity) {
    out.assign_text(bytes);
    return;
  }
  values_bytes_ += texts_kept_.make(bytes, out);
}

// The opener at `at` ('[', any number of '=', '['): its level, or npos.
std::size_t LuaReader::long_bracket_level(const char* at) const {
  const char* p = at + 1;
  while (p < end_ && *p == '=') ++p;
  if (p < end_ && *p == '[') return static_cast<std::size_t>(p - at - 1);
  return std::string::npos;
}

// The first byte at or after p that is not white space, or end.
const char* skip_white(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), span = _mm_set1_epi8(4);
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // 0x09 to 0x0D: the byte minus 9 is at most 4 as an unsigned byte.
    __m128i shifted = _mm_sub_epi8(chunk, tab);
    __m128i white =
        _mm_or_si128(_mm_cmpeq_epi8(chunk, blank), _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && has(*p, kSpace)) ++p;
  return p;
}

bool LuaReader::skip_space_and_comments() {
  // A local cursor: a store through pos_ could alias the bytes read.
  const char* const end = end_;
  const char* p = pos_;
  for (;;) {
    p = skip_white(p, end);
    if (end - p < 2 || p[0] != '-' || p[1] != '-') {
      pos_ = p;
      return true;
    }
    const char* hyphens = p;
    p += 2;
    if (p < end && *p == '[') {
      std::size_t level = long_bracket_level(p);
      if (level != std::string::npos) {
        pos_ = p;
        if (!read_long_bracket(level, hyphens, nullptr)) return false;
        p = pos_;
        continue;
      }
    }
    while (p < end && !is_line_break(*p)) ++p;
  }
}

std::optional<std::string_view> LuaReader::read_name() {
  const char* const end = end_;
  const char* start = pos_;
  if (start == end || !has(*start, kNameStart)) return std::nullopt;
  const char* p = start + 1;
  while (p < end && has(*p, kNameRest)) ++p;
  pos_ = p;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

// pos_ is at the opener's first '['. A null body reads a comment.
bool LuaReader::read_long_bracket(std::size_t level, const char* report_at, std::string* body) {
  pos_ += level + 2;
  if (pos_ < end_ && is_line_break(*pos_)) {
    char first = *pos_++;
    if (pos_ < end_ && is_line_break(*pos_) && *pos_ != first) ++pos_;
  }
  const bool level0_string = body != nullptr && level == 0;
  const char* run = pos_;
  while (pos_ < end_) {
    char c = *pos_;
    if (c == ']') {
      const char* p = pos_ + 1;
      while (p < end_ && *p == '=' && static_cast<std::size_t>(p - pos_ - 1) < level) ++p;
      if (static_cast<std::size_t>(p - pos_ - 1) == level && p < end_ && *p == ']') {
        if (body) body->append(run, pos_);
        pos_ = p + 1;
        return true;
      }
      ++pos_;
    } else if (is_line_break(c)) {
      // LF, CR, CR LF and LF CR each give one LF.
      if (body) {
        body->append(run, pos_);
        body->push_back('\n');
      }
      ++pos_;
      if (pos_ < end_ && is_line_break(*pos_) && *pos_ != c) ++pos_;
      run = pos_;
    } else if (c == '[' && level0_string && pos_ + 1 < end_ && pos_[1] == '[') {
      return fail(kNestedLong, pos_);
    } else {
      ++pos_;
    }
  }
  return fail(kUnfinishedLong, report_at);
}

void LuaReader::decode_string(std::string_view bytes, Cell& out) {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t valid = valid_utf8_prefix(s, bytes.size());
  if (valid == bytes.size()) {
    replaced_ = false;
    make_text(bytes, out);
    return;
  }
  replaced_ = true;
  std::string text;
  text.reserve(bytes.size() + 8);
  text.append(bytes.data(), valid);
  append_lossy(s + valid, bytes.size() - valid, text);
  make_text(text, out);
}

bool LuaReader::parse_quoted(Cell& out) {
  const char* const end = end_;
  const char* quote = pos_;
  const char q = *pos_;
  const char* p = pos_ + 1;
  const char* run = p;
  // The plain run up to the closing quote, a backslash or a line break, and
  // whether it holds a byte above 0x7F (only then is it decoded).
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8(q), backslashes = _mm_set1_epi8('\\');
  const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quotes), _mm_cmpeq_epi8(chunk, backslashes)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, lfs), _mm_cmpeq_epi8(chunk, crs)));
    unsigned stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    unsigned high_mask = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (stop_mask != 0) {
      unsigned at = static_cast<unsigned>(__builtin_ctz(stop_mask));
      high |= high_mask & ((1u << at) - 1);
      p += at;
      goto scanned;
    }
    high |= high_mask;
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == static_cast<unsigned char>(q) || (kClasses[c] & kStringStop)) break;
    high |= c & 0x80;
    ++p;
  }
#if defined(__SSE2__)
scanned:
#endif
  if (p < end && *p == q) {
    std::string_view bytes(run, static_cast<std::size_t>(p - run));
    pos_ = p + 1;
    if (high == 0) {
      replaced_ = false;
      if (bytes.size() <= detail::kInlineCapacity && end - run >= 16) {
        set_inline_text(out, run, bytes.size());
      } else {
        make_text(bytes, out);
      }
    } else {
      decode_string(bytes, out);
    }
    return true;
  }
  buffer_.assign(run, p);
  for (;;) {
    if (p == end_ || is_line_break(*p)) return fail(kUnfinishedString, quote);
    char c = *p;
    if (c == q) break;
    if (c != '\\') {
      const char* start = p;
      while (p < end_ && *p != q && !has(*p, kStringStop)) ++p;
      buffer_.append(start, p);
      continue;
    }
    const char* backslash = p++;
    if (p == end_) return fail(kUnfinishedString, quote);
    char e = *p++;
    if (kEscapes[static_cast<unsigned char>(e)] != 0) {
      buffer_.push_back(kEscapes[static_cast<unsigned char>(e)]);
    } else if (is_line_break(e)) {
      buffer_.push_back('\n');
      if (p < end_ && is_line_break(*p) && *p != e) ++p;
    } else if (has(e, kDigit)) {
      unsigned value = unsigned(e - '0');
      for (int k = 1; k < 3 && p < end_ && has(*p, kDigit); ++k) value = value * 10 + unsigned(*p++ - '0');
      if (value > 255) return fail(kEscapeAbove255, backslash);
      buffer_.push_back(static_cast<char>(value));
    } else {
      buffer_.push_back(e);
    }
  }
  pos_ = p + 1;
  decode_string(buffer_, out);
  return true;
}

// An unsigned number literal at pos_, which holds a digit, or a '.' before one.
bool LuaReader::parse_number(double& out) {
  const char* start = pos_;
  const char* p = pos_;
  if (p[0] == '0' && end_ - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    double value = 0;
    const char* digits = p;
    for (; p < end_; ++p) {
      char c = *p;
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      value = value * 16 + digit;
    }
    if (p == digits || (p < end_ && has(*p, kNumberTail))) return fail(kMalformedNumber, start);
    pos_ = p;
    out = value;
    return true;
  }

  // Up to 19 significant digits fit the accumulator; more go to from_chars.
  std::uint64_t mantissa = 0;
  int significant = 0;
  int fraction_digits = 0;
  bool exact = true;
  auto take_digit = [&](char c, bool in_fraction) {
    if (significant < 19) {
      mantissa = mantissa * 10 + unsigned(c - '0');
      if (mantissa != 0) ++significant;
      if (in_fraction) ++fraction_digits;
    } else {
      exact = false;
    }
  };
  while (p < end_ && has(*p, kDigit)) take_digit(*p++, false);
  if (p < end_ && *p == '.') {
    ++p;
    while (p < end_ && has(*p, kDigit)) take_digit(*p++, true);
    if (p < end_ && *p == '#') {
      // The Windows C library's spellings: 1.#INF, 1.#IND, 1.#QNAN, ...
      ++p;
      const char* word = p;
      while (p < end_ && has(*p, kNameStart)) ++p;
      std::string_view name(word, static_cast<std::size_t>(p - word));
      while (p < end_ && has(*p, kDigit)) ++p;
      if (p < end_ && has(*p, kNumberTail)) return fail(kMalformedNumber, start);
      if (equals_lower(name, "inf")) {
        out = std::numeric_limits<double>::infinity();
      } else if (equals_lower(name, "qnan") || equals_lower(name, "snan") || equals_lower(name, "ind") ||
                 equals_lower(name, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
      } else {
        return fail(kMalformedNumber, start);
      }
      pos_ = p;
      return true;
    }
  }
  // The exponent stops growing only far beyond the count of digits any input
  // can hold, so that it always outweighs them when it decides the side.
  constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;
  std::int64_t exponent = 0;
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end_ || !has(*p, kDigit)) return fail(kMalformedNumber, start);
    while (p < end_ && has(*p, kDigit)) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative) exponent = -exponent;
  }
  if (p < end_ && has(*p, kNumberTail)) return fail(kMalformedNumber, start);
  pos_ = p;

  // An exact mantissa below 2^53 and a power of ten that a float holds exactly:
  // one correctly rounded operation gives the nearest float.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const std::int64_t scale = exponent - fraction_digits;
  if (exact && mantissa < (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double value = static_cast<double>(mantissa);
    out = scale >= 0 ? value * kPowers[scale] : value / kPowers[-scale];
    return true;
  }
  double value = 0;
  auto [end, error] = std::from_chars(start, p, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Beyond the float range on one side: which side, the place of the first
    // significant digit tells.
    const char* d = start;
    std::int64_t zeros_after_point = 0;
    bool in_fraction = false;
    for (; d < p && *d != 'e' && *d != 'E'; ++d) {
      if (*d == '.') {
        in_fraction = true;
      } else if (*d != '0') {
        break;
      } else if (in_fraction) {
        ++zeros_after_point;
      }
    }
    std::int64_t magnitude = -zeros_after_point;
    if (!in_fraction) {
      const char* q = d;
      while (q < p && has(*q, kDigit)) ++q;
      magnitude = q - d;
    }
    out = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return true;
  }
  if (error != std::errc() || end != p) return fail(kMalformedNumber, start);
  out = value;
  return true;
}

bool LuaReader::parse_word(Cell& out) {
  const char* start = pos_;
  std::string_view word = *read_name();
  if (word == "nil") {
    out.set_nil();
  } else if (word == "true") {
    out.set_boolean(true);
  } else if (word == "false") {
    out.set_boolean(false);
  } else if (equals_lower(word, "inf") || equals_lower(word, "infinity")) {
    out.set_number(std::numeric_limits<double>::infinity());
  } else if (equals_lower(word, "nan")) {
    if (pos_ < end_ && *pos_ == '(') {
      const char* p = pos_;
      while (p < end_ && *p != ')' && !is_line_break(*p)) ++p;
      if (p == end_ || *p != ')') return fail(kMalformedNan, start);
      pos_ = p + 1;
    }
    out.set_number(std::numeric_limits<double>::quiet_NaN());
  } else {
    return fail(kOnlyLiterals, start);
  }
  return true;
}

bool LuaReader::parse_minus(Cell& out) {
  const char* first = pos_;
  std::size_t count = depth_;
  bool negate = false;
  for (;;) {
    if (++count > kMaxDepth) return fail(kMinusTooDeep, first);
    ++pos_;
    negate = !negate;
    // A skip stops only at a lone '-': two adjacent hyphens were a comment.
    skip_space_or_end();
    if (pos_ == end_ || *pos_ != '-') break;
  }
  if (pos_ == end_ || !has(*pos_, kNumberTail)) return fail(kMinusOnlyNumber, pos_);
  const char* operand = pos_;
  if (!parse_value(out)) return false;
  if (out.tag() != detail::kNumber) return fail(kMinusOnlyNumber, operand);
  double value = negate ? -out.number() : out.number();
  out.set_number(value == 0 ? 0.0 : value);
  return true;
}

bool LuaReader::parse_value(Cell& out) {
  skip_space_or_end();
  if (pos_ == end_) return fail(kExpectedValue, pos_);
  char c = *pos_;
  switch (c) {
    case '"':
    case '\'':
      return parse_quoted(out);
    case '{':
      // `{}` is the whole of some files' items: the shared empty table at once,
      // with no constructor's frame, where neither depth nor budget says no.
      if (end_ - pos_ >= 2 && pos_[1] == '}' && depth_ < kMaxDepth &&
          !over_budget(
              Frame{texts_.size(), numbers_.size(), booleans_.size(), pending_.size(), 0, nullptr})) {
        pos_ += 2;
        out.set_table(detail::empty_table(), detail::kSharedEmpty);
        return true;
      }
      return parse_table(out);
    case '[': {
      std::size_t level = long_bracket_level(pos_);
      if (level == std::string::npos) return fail(kExpectedValue, pos_);
      buffer_.clear();
      if (!read_long_bracket(level, pos_, &buffer_)) return false;
      decode_string(buffer_, out);
      return true;
    }
    case '-':
      return parse_minus(out);
    case '.':
      if (!(end_ - pos_ >= 2 && has(pos_[1], kDigit))) return fail(kExpectedValue, pos_);
      [[fallthrough]];
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      double number;
      if (!parse_number(number)) return false;
      out.set_number(number);
      return true;
    }
    default:
      if (has(c, kNameStart)) return parse_word(out);
      return fail(kExpectedValue, pos_);
  }
}

// Stores the first `count` waiting items. A constructor holds no number key in
// the log until its first keyed one: its items then wait, all of them, and go
// straight into its table at the end, in their order, as no other store could
// come between them.
void LuaReader::store_pending(Frame& frame, std::size_t count) {
  // Room first, so that no item is in both logs when memory runs out.
  numbers_.reserve_at_least(numbers_.size() + count);
  Cell* waiting = pending_.data() + frame.pending;
  for (std::size_t i = 0; i < count; ++i)
    numbers_.push_back({static_cast<double>(++frame.items), waiting[i]});
  const std::size_t left = pending_.size() - frame.pending - count;
  if (left != 0) std::memmove(static_cast<void*>(waiting), waiting + count, left * sizeof(Cell));
  pending_.resize(frame.pending + left);
}

void LuaReader::add_text_field(Frame& frame, OwnedCell& key, OwnedCell& value) {
  if (frame.guard) frame.guard->note(key.cell.text(), is_nil(value.cell));
  texts_.push_back({key.cell, value.cell});
  key.cell.set_nil();
  value.cell.set_nil();
}

// Orders the constructor's entries from `start` on (in store order so far) by
// key, keeping the stores of one key in order, and counts those that stay: the
// last store of each key, unless it stores nil.
template <typename Entry, typename Less>
std::size_t settle(detail::Log<Entry>& log, std::size_t start, Less less) {
  Entry* first = log.data() + start;
  Entry* last = log.data() + log.size();
  if (first == last) return 0;
  bool sorted = true;
  bool any_nil = is_nil(first->value);
  for (Entry* e = first + 1; e != last; ++e) {
    if (!less(e[-1], *e)) sorted = false;
    if (is_nil(e->value)) any_nil = true;
  }
  if (sorted && !any_nil) return static_cast<std::size_t>(last - first);
  if (!sorted) {
    if (last - first <= 32) {
      for (Entry* e = first + 1; e != last; ++e) {
        Entry entry = *e;
        Entry* hole = e;
        for (; hole != first && less(entry, hole[-1]); --hole) *hole = hole[-1];
        *hole = entry;
      }
    } else {
      std::stable_sort(first, last, less);
    }
  }
  std::size_t count = 0;
  for (Entry* e = first; e != last; ++e) {
    if ((e + 1 == last || less(*e, e[1])) && !is_nil(e->value)) ++count;
  }
  return count;
}

// Moves the entries that stay into `into` (room for all of them) and frees the
// others; the log then ends at `start`.
template <typename Entry, typename Pair, typename Less, typename MakeKey>
void move_settled(detail::Log<Entry>& log, std::size_t start, Pair* into, Less less,
                  MakeKey make_key) noexcept {
  Entry* first = log.data() + start;
  Entry* last = log.data() + log.size();
  for (Entry* e = first; e != last; ++e) {
    if ((e + 1 == last || less(*e, e[1])) && !is_nil(e->value)) {
      new (into++) Pair(make_key(e->key), ReaderAccess::value(e->value));
    } else {
      if constexpr (std::is_same_v<Entry, TextEntry>) release(e->key);
      release(e->value);
    }
  }
  log.resize(start);
}

bool text_entry_less(const TextEntry& a, const TextEntry& b) noexcept { return text_less(a.key, b.key); }
bool number_entry_less(const NumberEntry& a, const NumberEntry& b) noexcept { return a.key < b.key; }
bool boolean_entry_less(const BooleanEntry& a, const BooleanEntry& b) noexcept { return a.key < b.key; }

// settle() for text keys, most of them already put in order by a remembered one.
std::size_t LuaReader::settle_texts(std::size_t start) {
  key_orders_.reorder(texts_.data() + start, texts_.size() - start, text_less);
  return settle(texts_, start, text_entry_less);
}

// The constructor's table, with its entries, in one allocation.
void LuaReader::finish_table(const Frame& frame, Cell& out) {
  using TextPair = LuaMap<LuaText>::value_type;
  using NumberPair = LuaMap<double>::value_type;
  using BooleanPair = LuaMap<bool>::value_type;
  const std::size_t texts = settle_texts(frame.texts);
  const bool items_only = numbers_.size() == frame.numbers;
  const std::size_t numbers = items_only ? std::count_if(pending_.begin() + frame.pending, pending_.end(),
                                                         [](const Cell& item) { return !is_nil(item); })
                                         : settle(numbers_, frame.numbers, number_entry_less);
  const std::size_t booleans = settle(booleans_, frame.booleans, boolean_entry_less);
  if (texts > UINT32_MAX || numbers > UINT32_MAX) throw std::length_error("a Lua table too large");
  if (items_only && texts + booleans == 0 && frame.pending == 0 && numbers == pending_.size() &&
      items_in_place(out)) {
    return;
  }
  // An empty table still takes its stores off the logs (all of nil), where
  // the enclosing constructor would take them for its own.
  LuaTable* table = detail::empty_table();
  unsigned char chunk_shift = detail::kSharedEmpty;
  char* storage = nullptr;
  if (texts + numbers + booleans != 0) {
    const std::size_t bytes = sizeof(LuaTable) + texts * sizeof(TextPair) + numbers * sizeof(NumberPair) +
                              booleans * sizeof(BooleanPair);
    char* block = static_cast<char*>(chunks_.allocate(bytes, chunk_shift));
    values_bytes_ += bytes;
    table = new (block) LuaTable();
    storage = block + sizeof(LuaTable);
  }
  auto into = [&storage](auto& map, std::size_t count) {
    return storage == nullptr ? nullptr : ReaderAccess::lend(map, storage, count);
  };
  move_settled(texts_, frame.texts, into(table->strings, texts), text_entry_less,
               [](const Cell& key) { return ReaderAccess::text(key); });
  if (storage != nullptr) storage += texts * sizeof(TextPair);
  NumberPair* items = into(table->numbers, numbers);
  if (items_only) {
    double key = static_cast<double>(frame.items);
    for (Cell& item : std::span(pending_.begin() + frame.pending, pending_.end())) {
      key += 1;
      if (!is_nil(item)) new (items++) NumberPair(key, ReaderAccess::value(item));
    }
    pending_.resize(frame.pending);
  } else {
    move_settled(numbers_, frame.numbers, items, number_entry_less, [](double key) { return key; });
  }
  if (storage != nullptr) storage += numbers * sizeof(NumberPair);
  move_settled(booleans_, frame.booleans, into(table->booleans, booleans), boolean_entry_less,
               [](bool key) { return key; });
  out.set_table(table, chunk_shift);
}

// A long list of items alone (no nil), the first in the log, becomes its table
// where it lies: the log's mapped memory is handed over, and its cells spread
// into entries from the last back (an entry is larger than a cell, so none is
// overwritten before it is read). Such lists were otherwise held twice at their
// end, as cells and as entries.
bool LuaReader::items_in_place(Cell& out) {
  using NumberPair = LuaMap<double>::value_type;
  constexpr std::size_t kHeader = detail::kMappedTableHeader + sizeof(LuaTable);
  const std::size_t count = pending_.size();
  std::size_t length = 0;
  auto* mapping = static_cast<char*>(pending_.take_mapping(kHeader + count * sizeof(NumberPair), length));
  if (mapping == nullptr) return false;
  const auto* cells = reinterpret_cast<const Cell*>(mapping);
  auto* items = reinterpret_cast<NumberPair*>(mapping + kHeader);
  for (std::size_t i = count; i-- > 0;) {
    const Cell item = cells[i];
    new (items + i) NumberPair(static_cast<double>(i + 1), ReaderAccess::value(item));
  }
  std::memcpy(mapping, &length, sizeof length);
  auto* table = new (mapping + detail::kMappedTableHeader) LuaTable();
  ReaderAccess::lend(table->numbers, items, count);
  values_bytes_ += length;
  out.set_table(table, detail::kMappedTable);
  return true;
}

// The form the game writes for nearly every keyed field: `["name"] = ` with a
// name of up to 14 printable ASCII bytes. Read at once into an inline key, with
// the reader then at the value; anything else leaves the reader where it was,
// for read_keyed_field.
bool LuaReader::read_plain_key(Cell& key) {
  const char* p = pos_;
  if (end_ - p < 24 || p[1] != '"') return false;
  const char* name = p + 2;
  std::size_t size = 0;
  for (; size <= detail::kInlineCapacity; ++size) {
    unsigned char c = static_cast<unsigned char>(name[size]);
    if (c == '"') break;
    if (c < 0x20 || c >= 0x7F || c == '\\') return false;
  }
  const char* after = name + size;
  if (size > detail::kInlineCapacity || after[1] != ']' || after[2] != ' ' || after[3] != '=' ||
      after[4] != ' ') {
    return false;
  }
  set_inline_text(key, name, size);
  replaced_ = false;
  pos_ = after + 5;
  return true;
}

bool LuaReader::read_keyed_field(Frame& frame) {
  const char* bracket = pos_++;
  const detail::Places::Mark bracket_mark(places_, bracket);
  OwnedCell key;
  if (!parse_value(key.cell)) return false;
  const bool key_replaced = replaced_;
  if (!skip_space()) return false;
  if (pos_ == end_ || *pos_ != ']') return fail(kExpectedKeyBracket, pos_);
  ++pos_;
  if (!skip_space()) return false;
  if (pos_ == end_ || *pos_ != '=') return fail(kExpectedKeyEquals, pos_);
  ++pos_;
  OwnedCell value;
  if (!parse_value(value.cell)) return false;

  switch (key.cell.tag()) {
    case detail::kNil:
      return fail(kIndexNil, bracket);
    case detail::kTable:
      return fail(kTableKey, bracket);
    case detail::kNumber: {
      double number = key.cell.number();
      if (std::isnan(number)) return fail(kIndexNan, bracket);
      if (numbers_.size() == frame.numbers) {
        // The groups of fifty that Lua would have stored by now go first.
        const std::size_t waiting = pending_.size() - frame.pending;
        store_pending(frame, waiting - waiting % kItemsPerStore);
      }
      numbers_.push_back({number == 0 ? 0.0 : number, value.cell});
      value.cell.set_nil();
      return true;
    }
    case detail::kBoolean:
      booleans_.push_back({key.cell.raw[0] != 0, value.cell});
      value.cell.set_nil();
      return true;
    default:
      break;
  }
  std::string_view text = key.cell.text();
  if (key_replaced || (frame.guard && frame.guard->replaced.contains(std::string(text)))) {
    if (!frame.guard) {
      // From here on the constructor tracks which text keys it holds.
      frame.guard = std::make_unique<KeyGuard>();
      for (std::size_t i = frame.texts; i < texts_.size(); ++i) {
        frame.guard->note(texts_[i].key.text(), is_nil(texts_[i].value));
      }
    }
    if (frame.guard->present.contains(std::string(text))) return fail(kKeysCollide, bracket);
    if (key_replaced) frame.guard->replaced.emplace(text);
  }
  add_text_field(frame, key, value);
  return true;
}

bool LuaReader::parse_table(Cell& out) {
  const char* brace = pos_;
  if (++depth_ > kMaxDepth) return fail(kTablesTooDeep, brace);
  ++pos_;
  Frame frame{texts_.size(), numbers_.size(), booleans_.size(), pending_.size(), 0, nullptr};
  const detail::Places::Mark brace_mark(places_, brace);
  for (;;) {
    skip_space_or_end();
    if (pos_ == end_) return fail(kUnfinishedTable, brace);
    if (pos_ >= places_.next_give_back()) places_.give_back(pos_);
    char c = *pos_;
    if (c == '}') {
      if (over_budget(frame)) return fail(kTooLarge, brace);
      ++pos_;
      if (numbers_.size() != frame.numbers) store_pending(frame, pending_.size() - frame.pending);
      finish_table(frame, out);
      --depth_;
      return true;
    }
    const std::size_t waiting = pending_.size() - frame.pending;
    if (waiting != 0 && waiting % kItemsPerStore == 0) {
      // A long constructor is held to the budget while it is read, not only once it closes.
      if (over_budget(frame)) return fail(kTooLarge, pos_);
      if (numbers_.size() != frame.numbers) store_pending(frame, waiting);
    }

    bool positional = true;
    if (c == '[') {
      OwnedCell key;
      if (!frame.guard && read_plain_key(key.cell)) {
        OwnedCell value;
        if (!parse_value(value.cell)) return false;
        add_text_field(frame, key, value);
        positional = false;
      } else if (long_bracket_level(pos_) == std::string::npos) {
        if (!read_keyed_field(frame)) return false;
        positional = false;
      }
    } else if (has(c, kNameStart)) {
      // A name followed by '=' (not '==') names a field; otherwise the name is
      // read again as a positional item.
      const char* name_start = pos_;
      std::string_view name = *read_name();
      if (skip_space() && pos_ < end_ && *pos_ == '=' && !(end_ - pos_ >= 2 && pos_[1] == '=')) {
        if (is_reserved(name)) return fail(kReservedField, name_start);
        ++pos_;
        OwnedCell key, value;
        key.cell.assign_text(name);
        if (!parse_value(value.cell)) return false;
        add_text_field(frame, key, value);
        positional = false;
      } else {
        pos_ = name_start;
      }
    }
    if (positional) {
      OwnedCell item;
      if (!parse_value(item.cell)) return false;
      pending_.push_back(item.cell);
      item.cell.set_nil();
    }

    skip_space_or_end();
    if (pos_ < end_) {
      c = *pos_;
      if (c == ',' || c == ';') {
        ++pos_;
        continue;
      }
      if (c == '}') continue;
    }
    return fail(kExpectedSeparator, pos_);
  }
}

Result<LuaGlobals, LuaError> LuaReader::run(std::span<const std::string_view> wanted) {
  auto refuse = [this]() -> Result<LuaGlobals, LuaError> {
    const detail::Place place = places_.place_of(error_at_);
    return tessary::fail(LuaError{error_message_, place.line, place.column, error_message_ == kTooLarge});
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(begin_);
  const std::size_t size = input_.size();
  if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    fail(kUtf16, begin_);
    return refuse();
  }
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) pos_ += 3;

  LuaGlobals globals;
  for (;;) {
    skip_space_or_end();
    if (pos_ == end_) return globals;
    if (*pos_ == ';') {
      ++pos_;
      continue;
    }
    const char* name_start = pos_;
    std::optional<std::string_view> name = read_name();
    if (!name) {
      fail(kExpectedGlobalName, pos_);
      return refuse();
    }
    if (is_reserved(*name)) {
      fail(kOnlyAssignments, name_start);
      return refuse();
    }
    if (!skip_space()) return refuse();
    if (pos_ == end_ || *pos_ != '=') {
      fail(kExpectedGlobalEquals, pos_);
      return refuse();
    }
    ++pos_;
    skip_space_or_end();
    if (pos_ < end_ && *pos_ == '=') {
      fail(kOnlyAssignments, pos_);
      return refuse();
    }
    // The name's bytes may be given back while its value is read.
    const auto as_wanted = std::find(wanted.begin(), wanted.end(), *name);
    OwnedCell value;
    if (!parse_value(value.cell)) return refuse();
    skip_space_or_end();
    if (pos_ < end_ && *pos_ != ';' && !has(*pos_, kNameStart)) {
      fail(kNotExpressions, pos_);
      return refuse();
    }
    if (as_wanted == wanted.end()) continue;
    if (is_nil(value.cell)) {
      globals.erase(std::string(*as_wanted));
    } else {
      LuaValue taken = ReaderAccess::value(value.cell);
      value.cell.set_nil();
      globals.insert_or_assign(std::string(*as_wanted), std::move(taken));
    }
  }
}

}  // namespace

Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted,
                                   std::size_t budget) {
  return LuaReader(bytes, budget, nullptr).run(wanted);
}

Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted,
                                   std::size_t budget, const Spending& spending) {
  return LuaReader(bytes, budget, &spending).run(wanted);
}

Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted) {
  return parse(bytes, wanted, kNoBudget);
}

Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::initializer_list<std::string_view> wanted) {
  return parse(bytes, std::span<const std::string_view>(wanted.begin(), wanted.size()));
}

}  // namespace tessary::sync::lua
