#pragma once
// Compiled patterns of the shapes. Patterns take Unicode classes ("\p{L}") and
// match case-sensitively; "^" and "$" stand for the start and the end of the
// whole text ("$" never matches before a final line break), and a text matches
// when the pattern matches somewhere in it.
//
// Each distinct pattern text is compiled once per process and the compiled
// pattern is shared by every shape that uses it; matching is safe from any
// thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace tessary::sync::shape {

class Regex {
 public:
  // Case-insensitive matching folds case by Unicode's rules ("ſ" matches "s").
  enum class Case : std::uint8_t { sensitive, insensitive };

  // The process's one compiled form of this pattern, or null when the pattern
  // does not compile.
  static std::shared_ptr<const Regex> shared(std::string_view pattern, Case letter_case = Case::sensitive);

  // True when the pattern matches somewhere in the subject. A subject that is
  // not UTF-8 matches nothing.
  bool matches(std::string_view subject) const;

  // What the engine says of the subject: a match, a real no-match, or a
  // failure of its own (a match, depth or heap limit, memory), with the
  // engine's words for it. For callers to whom a failure must not read as
  // "no match".
  enum class Verdict : std::uint8_t { match, no_match, failed };
  struct Search {
    Verdict verdict;
    std::string error;  // the engine's message when it failed
  };
  Search search(std::string_view subject) const;

  // The first match in the subject: [0] the whole match, then each capturing
  // group in order (empty for a group that took no part); none when nothing
  // matches or the subject is not UTF-8. The views point into the subject.
  std::optional<std::vector<std::string_view>> groups(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }

  class Key {
    friend class Regex;
    explicit Key() = default;
  };
  // Made only through shared().
  Regex(Key, std::string pattern, pcre2_real_code_8* code);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Most patterns of the shapes are a row of ASCII characters and bracket
  // classes, each once or repeated, anchored at both ends, where no repeated
  // piece can run into the next: one greedy pass over an ASCII text decides
  // them, without the engine. Texts beyond ASCII, and other patterns, go to
  // the engine. Kept for speed alone: bench/shape_walk_bench's row "plain
  // matcher" against its row "PCRE2".
  class Plain {
   public:
    // The plain form of a case-sensitive pattern, or none.
    static std::optional<Plain> of(std::string_view pattern);
    // Whether the ASCII text matches.
    bool matches(std::string_view ascii) const;

   private:
    struct Piece {
      std::array<bool, 256> chars{};
      std::uint32_t min = 1;
      std::uint32_t max = 1;
    };
    std::vector<Piece> pieces_;
  };

 private:
  std::string pattern_;
  pcre2_real_code_8* code_;
  std::optional<Plain> plain_;
};

}  // namespace tessary::sync::shape
