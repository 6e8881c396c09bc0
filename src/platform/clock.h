#pragma once
// The program's own monotonic time, and the timed waits measured on it.
//
// Every background thread takes "now" for its due times from here and waits
// through here, so that a build configured with TESSARY_SCALED_CLOCK (a soak
// build, never the player's program) can run the program's time faster than
// real time: hourly looks, back-offs and polls all come due within minutes.
// That build reads the factor from TESSARY_CLOCK_SCALE (a whole number, 1
// when unset or unreadable). In every other build the functions below are
// the steady clock and the waits themselves, inline.
//
// Time-outs of the outside world (an HTTP request, the sign-in's listener,
// a file lock's retries) and wall-clock timestamps are not the program's
// time and stay real.
//
//   const auto due = clock::now() + kLookEvery;
//   clock::wait_for(wake, lock, due - clock::now(), [&] { return asked; });

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace tessary::platform::clock {

using Steady = std::chrono::steady_clock;

// Time run `scale` times faster than the steady clock from `origin` on. Its
// readings are steady-clock time points, so that every type built on them
// stays as it is.
class ScaledClock {
 public:
  // A scale below 1 counts as 1.
  explicit ScaledClock(std::int64_t scale, Steady::time_point origin = Steady::now());

  std::int64_t scale() const { return scale_; }

  // The scaled reading of a real instant.
  Steady::time_point at(Steady::time_point real) const;
  Steady::time_point now() const { return at(Steady::now()); }

  // How long to wait in real time for `pause` of scaled time to pass: rounded
  // up, so that a pause never shrinks to nothing, and bounded, so that adding
  // it to the real "now" cannot overflow.
  template <typename Rep, typename Period>
  Steady::duration real(std::chrono::duration<Rep, Period> pause) const {
    using Exact = std::chrono::duration<long double, std::nano>;
    if (pause <= pause.zero()) return Steady::duration::zero();
    const long double nanos = std::chrono::duration_cast<Exact>(pause).count() / scale_;
    if (nanos >= static_cast<long double>(kLongestWait.count())) return kLongestWait;
    const auto whole = static_cast<Steady::rep>(nanos);
    return Steady::duration(whole + (static_cast<long double>(whole) < nanos ? 1 : 0));
  }

 private:
  // A year: longer than any pause the program takes.
  static constexpr Steady::duration kLongestWait = std::chrono::hours(24 * 365);

  std::int64_t scale_;
  Steady::time_point origin_;
};

// The program's clock, made on first use: from TESSARY_CLOCK_SCALE in a
// scaled build, else of scale 1 (and the functions below do not consult it).
const ScaledClock& program_clock();

#ifdef TESSARY_SCALED_CLOCK

inline constexpr bool kScaled = true;

inline Steady::time_point now() { return program_clock().now(); }

template <typename Rep, typename Period>
Steady::duration real(std::chrono::duration<Rep, Period> pause) {
  return program_clock().real(pause);
}

#else

inline constexpr bool kScaled = false;

inline Steady::time_point now() { return Steady::now(); }

template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> real(std::chrono::duration<Rep, Period> pause) {
  return pause;
}

#endif

// A condition variable's timed waits and a sleep, for `pause` of the
// program's time.
template <typename Condition, typename Lock, typename Rep, typename Period>
auto wait_for(Condition& condition, Lock& lock, std::chrono::duration<Rep, Period> pause) {
  return condition.wait_for(lock, real(pause));
}

template <typename Condition, typename Lock, typename Rep, typename Period, typename Predicate>
bool wait_for(Condition& condition, Lock& lock, std::chrono::duration<Rep, Period> pause, Predicate done) {
  return condition.wait_for(lock, real(pause), std::move(done));
}

template <typename Lock, typename Rep, typename Period, typename Predicate>
bool wait_for(std::condition_variable_any& condition, Lock& lock, std::stop_token stop,
              std::chrono::duration<Rep, Period> pause, Predicate done) {
  return condition.wait_for(lock, std::move(stop), real(pause), std::move(done));
}

template <typename Rep, typename Period>
void sleep_for(std::chrono::duration<Rep, Period> pause) {
  std::this_thread::sleep_for(real(pause));
}

}  // namespace tessary::platform::clock
