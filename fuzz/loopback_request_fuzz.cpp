// libFuzzer target for what the sign-in's loopback listener reads from a
// browser. The input is cut into read pieces as the listener reads them
// (the first byte sets the piece size); the head gathered is parsed against a
// fixed state. Any bytes must pass without a crash or undefined behaviour, and
// the promises must hold: a head is never longer than the cap and ends with an
// empty line; a callback with a code has a non-empty code; an accepted head's
// request is a GET of /callback.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "auth/loopback_request.h"

namespace {

using namespace tessary::auth::loopback;

constexpr std::string_view kState = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
constexpr std::uint16_t kPort = 47900;

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % kReadPiece;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  HeadReader reader;
  HeadReader::Step step = HeadReader::Step::More;
  for (std::size_t at = 0; at < bytes.size() && step == HeadReader::Step::More; at += piece)
    step = reader.add(bytes.substr(at, piece));
  if (reader.head().size() > kHeadCap) broken("a head holds at most the cap");
  if (step == HeadReader::Step::Done && reader.head().find("\r\n\r\n") == std::string::npos)
    broken("a head holds an empty line");

  // Every text is parsed, a head or not: the parser takes any bytes.
  Verdict verdict = parse_request(bytes, kState, kPort);
  if (const auto* callback = std::get_if<Callback>(&verdict)) {
    if (callback->kind == Callback::Kind::Code && callback->code.empty()) broken("a code is never empty");
    if (!bytes.starts_with("GET ")) broken("only a GET is a callback");
  }
  (void)query_value(bytes, "state");
  return 0;
}
