/*
 * Lower-cases UTF-8 text by looking up one code point at a time in generated tables. Text without
 * a capital sigma takes a simple loop; otherwise a second loop also tracks the letters around each
 * sigma to choose its form. The lookups are binary searches over runs and ranges, which must
 * therefore stay sorted and disjoint.
 */
#include "core/lower_case.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "core/lower_case_table.h"
#include "core/utf8.h"

namespace tessary {
namespace {

namespace table = lower_case_table;

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr std::string_view kCapitalSigmaUtf8 = "\xCE\xA3";
constexpr std::string_view kSmallSigma = "\xCF\x83";
constexpr std::string_view kFinalSigma = "\xCF\x82";

bool in_ranges(std::span<const table::Range> ranges, char32_t code_point) {
  // Finds the first range starting beyond the code point, so only the one before it can hold it.
  // With ranges 10-20 and 30-40, 25 leads back to 10-20 and fails on its end.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                [](char32_t c, const table::Range& r) { return c < r.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

enum class CaseKind { kIgnorable, kCased, kOther };

CaseKind case_kind(char32_t code_point) {
  // Asked first, so that a character in both tables counts as ignorable.
  if (in_ranges(table::kCaseIgnorable, code_point)) return CaseKind::kIgnorable;
  if (in_ranges(table::kCased, code_point)) return CaseKind::kCased;
  return CaseKind::kOther;
}

void append_lower(std::string& out, char32_t code_point) {
  const auto& runs = table::kRuns;
  auto after = std::upper_bound(runs.begin(), runs.end(), code_point,
                                [](char32_t c, const table::Run& r) { return c < r.first; });
  if (after != runs.begin()) {
    const table::Run& run = *std::prev(after);
    // In a run from U+0100 with stride 2, U+0102 is mapped but U+0101 is not; it falls through to
    // the expansions and, failing those, is kept as it is.
    if (code_point <= run.last && (code_point - run.first) % run.stride == 0) {
      // The sum is signed because a lower-case letter may lie below its capital.
      utf8::append(out, static_cast<char32_t>(static_cast<std::int32_t>(code_point) + run.delta));
      return;
    }
  }
  for (const table::Expansion& expansion : table::kExpansions) {
    if (expansion.code_point == code_point) {
      out.append(expansion.lower);
      return;
    }
  }
  utf8::append(out, code_point);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether a cased letter comes at `pos`, after any case-ignorable characters.
bool cased_letter_follows(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode_next(text.substr(pos));
    switch (case_kind(d.code_point)) {
      case CaseKind::kIgnorable:
        pos += d.length;
        break;
      case CaseKind::kCased:
        return true;
      case CaseKind::kOther:
        return false;
    }
  }
  return false;
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;

  // A byte search is enough: 0xCE can only begin a character in UTF-8, so the pair cannot be found
  // inside another one.
  if (text.find(kCapitalSigmaUtf8) == std::string_view::npos) {
    // Without a capital sigma every character lower-cases on its own.
    while (pos < text.size()) {
      if (static_cast<unsigned char>(text[pos]) < 0x80) {
        out.push_back(ascii_lower(text[pos]));
        ++pos;
        continue;
      }
      const utf8::Decoded d = utf8::decode_next(text.substr(pos));
      append_lower(out, d.code_point);
      pos += d.length;
    }
    return out;
  }

  // Whether the last character before `pos` that is not case-ignorable is cased.
  bool cased_before = false;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode_next(text.substr(pos));
    if (d.code_point == kCapitalSigma) {
      // The last sigma of "ΟΔΟΣ" has a cased letter before it and none after, so it becomes "ς";
      // the one in "ΣΑ" has none before it and becomes "σ", as does a sigma alone.
      out.append(cased_before && !cased_letter_follows(text, pos + d.length) ? kFinalSigma : kSmallSigma);
    } else {
      append_lower(out, d.code_point);
    }
    const CaseKind kind = case_kind(d.code_point);
    // Updated after the sigma test, so a sigma does not count as its own predecessor. Ignorable
    // characters leave the flag alone, which lets a letter before them still count.
    if (kind != CaseKind::kIgnorable) cased_before = kind == CaseKind::kCased;
    pos += d.length;
  }
  return out;
}

}  // namespace tessary
