#pragma once
// The addon's chat codes. A sim request reaches the chat log as one to four
// lines, each carrying one part of the request's payload behind a fixed
// prefix; the payload closes with a check that the addon computes the same
// way. This module finds a code in a line, believes it only where one of the
// player's own characters wrote it, collects the parts of a request until it
// is whole and verifies the check. It reads and keeps nothing itself: the
// caller owns the parts still being collected.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tessary::sync::link {

// The 64 digits of the codes, values 0 to 63 in this order. Vowels, "Y", "y"
// and the formats' separators (" ", ".", ",", ":", "~", "/") are not digits,
// so a separator never occurs inside a number.
inline constexpr std::string_view kAlphabet =
    "0123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz!#$()*+-;=?@^_";

// The check that closes every payload, shared with the addon, which must
// compute the very same value; change it only together with the addon.
//
//   value = 0
//   for each byte b of key .. "." .. body:  value = (value * multiplier + b) % modulus
//   check = value in the code's digits, padded on the left with "0" to 4 digits
//
// The modulus is the largest prime below 64^4, so the value always fits four
// digits, and the multiplier is a primitive root of it, so no shorter cycle
// makes different texts collide more often than chance. Every intermediate
// value stays below 2^45: the addon's Lua numbers (doubles, exact up to 2^53)
// compute each step exactly with plain "*", "+" and "%".
struct CheckHash {
  std::uint64_t multiplier;
  std::uint64_t modulus;
};
inline constexpr CheckHash kCheckHash{.multiplier = 1'000'003, .modulus = 16'777'213};
inline constexpr std::size_t kCheckDigits = 4;
inline constexpr std::size_t kKeyLength = 6;

// The value of one digit, or none for any other character.
std::optional<std::uint8_t> digit_value(char c);

// The number in the code's digits, most significant first, without leading
// zeros ("0" for zero).
std::string encode_number(std::uint64_t value);

// Whether the text is a request's key: exactly six digits.
bool valid_key(std::string_view text);

// The four-digit check of a key and a payload's body.
std::string check_code(std::string_view key, std::string_view body);

// Why a payload is refused. Its text ("Checksum", "Malformed") goes into the
// log lines that tell of a dropped request.
enum class DropReason : std::uint8_t { Checksum, Malformed };
std::string_view drop_reason_text(DropReason reason);

// The payload's body (the text before its last "."), when the text behind that
// "." is the check of the key and the body. A view into `payload`.
Result<std::string_view, DropReason> verify_check(std::string_view payload, std::string_view key);

// What the text before a code says the line is. Only a whisper the player sent
// and a line spoken in one of the addon's "tkmsim" channels are believed; the
// received copy of a whisper is told apart so that a part whispered to oneself
// counts once.
enum class LineForm : std::uint8_t { ToWhisper, ChannelLine, FromWhisper, OtherLine };
struct LineHead {
  LineForm form = LineForm::OtherLine;
  std::string name;  // the recipient (ToWhisper) or the speaker (ChannelLine)
};
LineHead match_line_prefix(std::string_view head);

// One line's code.
struct CodePart {
  std::string kind;  // the kind word; "sim" for the sim prefix
  std::string key;
  std::string chunk;   // this part's piece of the payload
  std::string line;    // the whole line
  std::size_t at = 0;  // where the prefix begins in `line`; the head is what stands before it
  std::uint8_t part = 0;
  std::uint8_t parts = 0;
};

// The code of a line (text, as decoded from the log), or none when the line
// carries no well-formed code.
std::optional<CodePart> decode_code(std::string_view line);

// What every code prefix begins with: a line without it carries no code, so
// a reader may search a whole chunk for it and look only at the lines it hits.
std::string_view marker_stem();

// A request whose parts are still being collected.
struct HeldMessage {
  std::vector<std::optional<std::string>> parts;  // one slot per part
  std::string sender;
  std::string kind;
  std::int64_t first_at = 0;         // the caller's time, passed with the first part
  std::uint64_t first_position = 0;  // the caller's position of the first part's line
  std::uint8_t count = 0;
};
using HeldMessages = std::map<std::string, HeldMessage, std::less<>>;

// A request whose parts have all arrived.
struct AssembledMessage {
  std::string key;
  std::string payload;  // the chunks in part order
  std::string sender;
  std::string kind;
  std::uint64_t first_position = 0;
};

struct NoMessage {};
struct PartHeld {};
using Assembly = std::variant<NoMessage, PartHeld, AssembledMessage>;

// Whether a request with this key was handled already or is under way.
using SeenTest = std::function<bool(std::string_view key)>;

// Takes one line of the chat log (its raw bytes): a believed part of a sim
// request is held in `held` until the request is whole, then answered and
// let go. `position` and `now` are the caller's and come back unchanged in
// the held message and the answer. A line without a code prefix costs one
// search over its bytes.
Assembly assemble(HeldMessages& held, std::string_view line_bytes, std::uint64_t position,
                  std::span<const std::string> own_names, const SeenTest& seen, std::int64_t now);

}  // namespace tessary::sync::link
