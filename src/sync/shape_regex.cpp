#include "sync/shape_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code, bytes, subject.size(), 0, 0, data_, context_);
    // Compiled matching can run out of its stack where the interpreter, which
    // keeps its backtracking on the heap, does not.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code, bytes, subject.size(), 0, PCRE2_NO_JIT, data_, context_);
    // 0 means the match had more groups than the data holds: still a match.
    return rc >= 0;
  }

 private:
  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};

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

Regex::Regex(Key, std::string pattern, pcre2_real_code_8* code) : pattern_(std::move(pattern)), code_(code) {}

Regex::~Regex() { pcre2_code_free(code_); }

bool Regex::matches(std::string_view subject) const {
  thread_local Matcher matcher;
  return matcher.matches(code_, subject);
}

}  // namespace tessary::sync::shape
