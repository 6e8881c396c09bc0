#pragma once
// Compiled patterns of the shapes. Patterns take Unicode classes ("\p{L}") and
// match case-sensitively; "^" and "$" stand for the start and the end of the
// whole text ("$" never matches before a final line break), and a text matches
// when the pattern matches somewhere in it.
//
// Each distinct pattern text is compiled once per process and the compiled
// pattern is shared by every shape that uses it; matching is safe from any
// thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

 private:
  std::string pattern_;
  pcre2_real_code_8* code_;
};

}  // namespace tessary::sync::shape
