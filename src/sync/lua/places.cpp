#include "sync/lua/places.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/huge_pages.h"

namespace tessary::sync::lua {

const char* give_back_pages(const char* from, const char* to) noexcept {
  // Whole huge pages: giving back part of one splits it, which cost more time
  // than the memory it saved.
  constexpr std::uintptr_t kPage = platform::kHugePage;
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) & ~(kPage - 1);
  if (last <= first) return from;
  // The pages stay mapped and read as zeros; the caller frees the block whole.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return reinterpret_cast<const char*>(last);
}

namespace detail {

Places::Places(std::string_view input, const Spending* spending) noexcept
    : input_(input),
      spending_(spending),
      next_(spending != nullptr && spending->step < input.size() ? input.data() + spending->step
                                                                 : input.data() + input.size()),
      given_(input.data()) {}

namespace {
// The bits of a 16-bit mask, counted in registers: the build targets machines
// without a population count instruction, where the builtin is a library call
// made for nearly every 16 bytes of a file.
std::size_t bits_set(unsigned mask) noexcept {
  mask = mask - ((mask >> 1) & 0x5555u);
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}
}  // namespace

// A line ends at "\n", and at "\r" unless "\n" follows it.
void Places::advance(Count& count, std::size_t to) const noexcept {
  const char* data = input_.data();
  std::size_t i = count.offset;
  auto one = [&](std::size_t at) {
    const char c = data[at];
    if (c == '\n' || (c == '\r' && !(at + 1 < input_.size() && data[at + 1] == '\n'))) {
      ++count.line;
      count.line_start = at + 1;
    }
  };
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n'), carriage = _mm_set1_epi8('\r');
  // 64 bytes at a time, the newlines summed in byte lanes and the last line's
  // start found once at the end from the last block that held a newline: the
  // whole input passes through here as it is given back.
  __m128i sums = _mm_setzero_si128();
  std::size_t summed = 0;
  const char* last_block = nullptr;
  auto flush = [&] {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), _mm_sad_epu8(sums, _mm_setzero_si128()));
    count.line += static_cast<std::size_t>(halves[0] + halves[1]);
    sums = _mm_setzero_si128();
    summed = 0;
    if (last_block == nullptr) return;
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last_block + 16 * part));
      mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline)))}
              << (16 * part);
    }
    count.line_start = static_cast<std::size_t>(last_block - data) + 64 - __builtin_clzll(mask);
    last_block = nullptr;
  };
  for (; i + 64 <= to; i += 64) {
    const char* block = data + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
    const __m128i returns =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, carriage), _mm_cmpeq_epi8(b, carriage)),
                     _mm_or_si128(_mm_cmpeq_epi8(c, carriage), _mm_cmpeq_epi8(d, carriage)));
    if (_mm_movemask_epi8(returns) != 0) {
      flush();
      for (std::size_t j = i; j < i + 64; ++j) one(j);
      continue;
    }
    const __m128i na = _mm_cmpeq_epi8(a, newline), nb = _mm_cmpeq_epi8(b, newline);
    const __m128i nc = _mm_cmpeq_epi8(c, newline), nd = _mm_cmpeq_epi8(d, newline);
    // A match is all ones, -1: each lane gains at most 4 a block.
    sums = _mm_sub_epi8(_mm_sub_epi8(sums, na), nb);
    sums = _mm_sub_epi8(_mm_sub_epi8(sums, nc), nd);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(na, nb), _mm_or_si128(nc, nd))) != 0) last_block = block;
    if (++summed == 63) flush();
  }
  flush();
  for (; i + 16 <= to; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto newlines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline)));
    const auto returns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, carriage)));
    if (returns != 0) {
      for (std::size_t j = i; j < i + 16; ++j) one(j);
    } else if (newlines != 0) {
      count.line += bits_set(newlines);
      count.line_start = i + static_cast<std::size_t>(32 - __builtin_clz(newlines));
    }
  }
#endif
  for (; i < to; ++i) one(i);
  count.offset = to;
}

Place Places::place_at(Count count, std::size_t at) const noexcept {
  advance(count, at);
  return Place{count.line, at - count.line_start + 1};
}

void Places::give_back(const char* cursor) {
  const auto to = static_cast<std::size_t>(cursor - input_.data());
  // The marks in the stretch, in the order of their bytes (the innermost is the last).
  passed_.clear();
  for (Mark* mark = innermost_; mark != nullptr; mark = mark->outer_) {
    const auto at = static_cast<std::size_t>(mark->at_ - input_.data());
    if (at < counted_.offset) break;
    if (at < to) passed_.push_back(mark);
  }
  for (auto it = passed_.rbegin(); it != passed_.rend(); ++it) {
    const auto at = static_cast<std::size_t>((*it)->at_ - input_.data());
    advance(counted_, at);
    (*it)->place_ = Place{counted_.line, at - counted_.line_start + 1};
  }
  advance(counted_, to);
  given_ = spending_->give_back(given_, cursor);
  next_ = input_.size() - to > spending_->step ? cursor + spending_->step : input_.data() + input_.size();
}

void Places::hold(const char* at) noexcept {
  held_at_ = nullptr;
  if (static_cast<std::size_t>(at - input_.data()) >= counted_.offset) return;
  for (const Mark* mark = innermost_; mark != nullptr; mark = mark->outer_) {
    if (mark->at_ == at) {
      held_at_ = at;
      held_ = mark->place_;
      return;
    }
  }
}

Place Places::place_of(const char* at) const noexcept {
  if (at == held_at_) return held_;
  // Every other byte an error names is at or after the last stretch given back.
  return place_at(counted_, static_cast<std::size_t>(at - input_.data()));
}

}  // namespace detail
}  // namespace tessary::sync::lua
