#include "sync/shape/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tessary::sync::shape {
namespace {

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

// Compiled patterns for the life of the process, keyed by their text. Left
// alive at exit so that a thread still matching never meets a freed pattern.
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Regex>> patterns;
};

Cache& cache() {
  static Cache* const instance = new Cache;
  return *instance;
}

// What a thread needs to match: the engine's match data and a machine stack for
// compiled matching large enough for long texts under repeated groups.
class Matcher {
 public:
  Matcher()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        jit_stack_(pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr)) {
    if (context_ != nullptr && jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
  }
  ~Matcher() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  bool matches(const pcre2_code* code, std::string_view subject) {
    if (data_ == nullptr) return false;
    // 0 means the match had more groups than the data holds: still a match.
    return run(code, subject, data_) >= 0;
  }

  Regex::Search search(const pcre2_code* code, std::string_view subject) {
    const int rc = data_ == nullptr ? PCRE2_ERROR_NOMEMORY : run(code, subject, data_);
    if (rc >= 0) return {Regex::Verdict::match, {}};
    if (rc == PCRE2_ERROR_NOMATCH) return {Regex::Verdict::no_match, {}};
    PCRE2_UCHAR message[256];
    const int length = pcre2_get_error_message(rc, message, sizeof message);
    std::string error =
        length < 0 ? "error " + std::to_string(rc)
                   : std::string(reinterpret_cast<const char*>(message), static_cast<std::size_t>(length));
    return {Regex::Verdict::failed, std::move(error)};
  }

  std::optional<std::vector<std::string_view>> groups(const pcre2_code* code, std::string_view subject) {
    // Made for each call, sized for the pattern's groups: asking for groups is
    // rare next to plain matching.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (data == nullptr) return std::nullopt;
    std::optional<std::vector<std::string_view>> found;
    if (run(code, subject, data) > 0) {
      const std::uint32_t pairs = pcre2_get_ovector_count(data);
      const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
      found.emplace();
      for (std::uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE start = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        found->push_back(start == PCRE2_UNSET ? std::string_view() : subject.substr(start, end - start));
      }
    }
    pcre2_match_data_free(data);
    return found;
  }

 private:
  int run(const pcre2_code* code, std::string_view subject, pcre2_match_data* data) {
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code, bytes, subject.size(), 0, 0, data, context_);
    // Compiled matching can run out of its stack where the interpreter, which
    // keeps its backtracking on the heap, does not.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code, bytes, subject.size(), 0, PCRE2_NO_JIT, data, context_);
    return rc;
  }

  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};

Matcher& thread_matcher() {
  thread_local Matcher matcher;
  return matcher;
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::shared_ptr<const Regex> Regex::shared(std::string_view pattern, Case letter_case) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const bool caseless = letter_case == Case::insensitive;
  // One compiled form per pattern and case: the mark keeps the two apart.
  std::string key(1, caseless ? 'i' : 's');
  key.append(pattern);
  if (auto it = c.patterns.find(key); it != c.patterns.end()) return it->second;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    kCompileOptions | (caseless ? PCRE2_CASELESS : 0), &error, &offset, nullptr);
  if (code == nullptr) return nullptr;
  // Without compiled matching (an engine built without it) the interpreter serves.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto compiled = std::make_shared<const Regex>(Key{}, std::string(pattern), code);
  c.patterns.emplace(std::move(key), compiled);
  return compiled;
}

Regex::Regex(Key, std::string pattern, pcre2_real_code_8* code) : pattern_(std::move(pattern)), code_(code) {
  // Case-insensitive patterns are compiled with the flag, not written in the text.
  std::uint32_t options = 0;
  if (pcre2_pattern_info(code_, PCRE2_INFO_ALLOPTIONS, &options) == 0 && (options & PCRE2_CASELESS) == 0) {
    plain_ = Plain::of(pattern_);
  }
}

Regex::~Regex() { pcre2_code_free(code_); }

bool Regex::matches(std::string_view subject) const {
  if (plain_ && is_ascii(subject)) return plain_->matches(subject);
  return thread_matcher().matches(code_, subject);
}

Regex::Search Regex::search(std::string_view subject) const {
  return thread_matcher().search(code_, subject);
}

std::optional<std::vector<std::string_view>> Regex::groups(std::string_view subject) const {
  return thread_matcher().groups(code_, subject);
}

std::optional<Regex::Plain> Regex::Plain::of(std::string_view pattern) {
  if (pattern.size() < 2 || pattern.front() != '^' || pattern.back() != '$') return std::nullopt;
  Plain plain;
  std::size_t i = 1;
  const std::size_t end = pattern.size() - 1;  // the final "$"
  // An escaped character stands for itself only when it is punctuation.
  const auto escaped = [&](std::size_t at) -> std::optional<unsigned char> {
    if (at >= end) return std::nullopt;
    const auto c = static_cast<unsigned char>(pattern[at]);
    if (c >= 0x80 || std::isalnum(c) != 0 || c < 0x20) return std::nullopt;
    return c;
  };
  while (i < end) {
    Piece piece;
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80 || c < 0x20) return std::nullopt;
    if (c == '\\') {
      const auto literal = escaped(i + 1);
      if (!literal) return std::nullopt;
      piece.chars[*literal] = true;
      i += 2;
    } else if (c == '[') {
      ++i;
      const bool negated = i < end && pattern[i] == '^';
      if (negated) ++i;
      // A "]" right after the opening would be a member: not taken here.
      if (i < end && pattern[i] == ']') return std::nullopt;
      while (i < end && pattern[i] != ']') {
        auto first = static_cast<unsigned char>(pattern[i]);
        if (first == '\\') {
          const auto literal = escaped(i + 1);
          if (!literal) return std::nullopt;
          first = *literal;
          i += 2;
        } else {
          if (first >= 0x80 || first < 0x20 || first == '[') return std::nullopt;
          ++i;
        }
        unsigned char last = first;
        if (i + 1 < end && pattern[i] == '-' && pattern[i + 1] != ']') {
          last = static_cast<unsigned char>(pattern[i + 1]);
          if (last == '\\' || last >= 0x80 || last < first) return std::nullopt;
          i += 2;
        }
        for (unsigned ch = first; ch <= last; ++ch) piece.chars[ch] = true;
      }
      if (i >= end) return std::nullopt;
      ++i;  // the "]"
      // Over ASCII: the engine decides texts beyond it.
      if (negated) {
        for (std::size_t ch = 0; ch < 0x80; ++ch) piece.chars[ch] = !piece.chars[ch];
      }
    } else if (std::string_view("^$.|?*+(){}]").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    } else {
      piece.chars[c] = true;
      ++i;
    }
    // The repeat that follows the piece, if any.
    if (i < end) {
      const char q = pattern[i];
      if (q == '?' || q == '*' || q == '+') {
        piece.min = q == '+' ? 1 : 0;
        piece.max = q == '?' ? 1 : UINT32_MAX;
        ++i;
      } else if (q == '{') {
        const std::size_t close = pattern.find('}', i);
        if (close == std::string_view::npos || close >= end) return std::nullopt;
        const std::string_view bounds = pattern.substr(i + 1, close - i - 1);
        const std::size_t comma = bounds.find(',');
        const auto number = [](std::string_view digits, std::uint32_t& out) {
          if (digits.empty() || digits.size() > 6) return false;
          out = 0;
          for (char d : digits) {
            if (d < '0' || d > '9') return false;
            out = out * 10 + static_cast<std::uint32_t>(d - '0');
          }
          return true;
        };
        if (comma == std::string_view::npos) {
          if (!number(bounds, piece.min)) return std::nullopt;
          piece.max = piece.min;
        } else {
          if (!number(bounds.substr(0, comma), piece.min)) return std::nullopt;
          if (comma + 1 == bounds.size()) {
            piece.max = UINT32_MAX;
          } else if (!number(bounds.substr(comma + 1), piece.max) || piece.max < piece.min) {
            return std::nullopt;
          }
        }
        i = close + 1;
      }
      // A lazy or possessive repeat, or a repeat of a repeat.
      if (i < end && (pattern[i] == '?' || pattern[i] == '+' || pattern[i] == '*' || pattern[i] == '{')) {
        return std::nullopt;
      }
    }
    plain.pieces_.push_back(piece);
  }
  // One greedy pass decides only where a piece of varying length is followed
  // by one that must take a character none of whose characters it takes.
  for (std::size_t k = 0; k + 1 < plain.pieces_.size(); ++k) {
    const Piece& piece = plain.pieces_[k];
    const Piece& next = plain.pieces_[k + 1];
    bool overlap = false;
    for (std::size_t ch = 0; ch < piece.chars.size(); ++ch)
      overlap = overlap || (piece.chars[ch] && next.chars[ch]);
    if (piece.min != piece.max && (next.min == 0 || overlap)) return std::nullopt;
  }
  return plain;
}

bool Regex::Plain::matches(std::string_view ascii) const {
  const auto* at = reinterpret_cast<const unsigned char*>(ascii.data());
  const auto* const end = at + ascii.size();
  for (const Piece& piece : pieces_) {
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left < piece.min) return false;
    const auto* const most = at + (piece.max < left ? piece.max : left);
    const auto* const least = at + piece.min;
    while (at != most && piece.chars[*at]) ++at;
    if (at < least) return false;
  }
  return at == end;
}

}  // namespace tessary::sync::shape
