/*
 * Checks the chat code format from single digits up to whole messages. A line passes through
 * match_line_prefix, which says who wrote it and how, and decode_code, which reads key, part and
 * chunk; assemble uses such lines to collect parts by key in a HeldMessages map that the caller
 * owns. A joined payload then goes through verify_check, which strips the check, and
 * sim_kind::decode. The later tests follow that whole path with random payloads and with stored
 * logs.
 */
#include "sync/chat/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/sim_codes.h"
#include "support/temp_dir.h"
#include "sync/chat/sim_kind.h"

namespace tessary::sync::link {
namespace {

// Six digits of the alphabet with an upper-case letter, lower-case letters, a number and two signs
// among them.
const std::string kKey = "Bc3x_!";
const std::string kHead = "12/14 19:35:11.123  To Ana: ";

TEST(LinkTest, DigitsAreTheAlphabetInOrderAndNothingElse) {
  int digits = 0;
  // Goes through all 256 byte values. A digit must lead back to its own character, so no two
  // characters can share a value.
  for (int c = 0; c < 256; ++c) {
    const auto value = digit_value(static_cast<char>(c));
    if (!value) continue;
    ++digits;
    EXPECT_EQ(kAlphabet[*value], static_cast<char>(c));
  }
  EXPECT_EQ(digits, 64);
  // Vowels and Y in both cases are no digits, nor are the full stop, space, colon and slash.
  for (const char c : std::string("aeiouAEIOUYy .,:~/-\x7f")) {
    EXPECT_EQ(digit_value(c).has_value(), c == '-') << c;  // "-" is digit 57
  }
  EXPECT_EQ(digit_value('0'), 0);
  EXPECT_EQ(digit_value('B'), 10);
  EXPECT_EQ(digit_value('b'), 30);
  EXPECT_EQ(digit_value('!'), 50);
  EXPECT_EQ(digit_value('_'), 63);
}

TEST(LinkTest, WritingNumbers) {
  // Six bits go into a digit, highest first and without leading zeros: 4095 is 63 * 64 + 63 and
  // gives "__", while 4096 needs a third digit. The 64 bits of UINT64_MAX fill ten digits and
  // leave 4 bits for the first, 15, which is "H".
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0"},
      {1, "1"},
      {10, "B"},
      {63, "_"},
      {64, "10"},
      {4095, "__"},
      {4096, "100"},
      {(1ULL << 54) - 1, "_________"},
      {1ULL << 54, "1000000000"},
      {UINT64_MAX, "H__________"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(encode_number(value), text) << value;
    // Nine digits hold 54 bits, so reading back is checked for values below 2^54 only.
    if (text.size() <= 9) {
      EXPECT_EQ(sim_kind::parse_number(text), value) << text;
    }
  }
}

TEST(LinkTest, Keys) {
  // A key is exactly six digits of the alphabet. The one with "é" is six bytes long, as that
  // letter takes two in UTF-8, so it fails by its bytes and not by its length.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Bc3x_!", true},  {"000000", true},  {"Bc3x_", false}, {"Bc3x_!9", false}, {"Bc3a_!", false},
      {"Bc3Y_!", false}, {"Bc3 _!", false}, {"", false},      {"Bcé_!", false},   {"Bc.x_!", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_key(text), valid) << text;
}

// The same polynomial, written out apart from the code under test.
std::uint64_t reference_check(std::string_view key, std::string_view body) {
  std::uint64_t value = 0;
  // Starting at 0, "B" (66) gives 66; "c" (99) then gives 66 * 1'000'003 + 99 = 66'000'297, which
  // leaves 15'668'658. The cast to unsigned char keeps bytes above 127 from counting as negative
  // where char is signed.
  for (const char c : std::string(key) + "." + std::string(body))
    value = (value * 1'000'003 + static_cast<unsigned char>(c)) % 16'777'213;
  return value;
}

TEST(LinkTest, TheCheckIsThePolynomialSharedWithTheAddon) {
  // The addon computes these very values: a change here breaks every code it writes.
  static_assert(kCheckHash.multiplier == 1'000'003 && kCheckHash.modulus == 16'777'213);
  // 64^4 is 16'777'216, so the largest remainder, 16'777'212, still fits.
  static_assert(kCheckHash.modulus <= 64ULL * 64 * 64 * 64, "a check must fit four digits");
  // The largest value before the remainder is taken stays near 1.7 * 10^13, far below 2^53, up to
  // which a double holds whole numbers exactly.
  static_assert(kCheckHash.modulus * kCheckHash.multiplier + 255 < (1ULL << 53), "Lua's doubles stay exact");
  // "086S" stands for 8 * 4096 + 6 * 64 + 24 = 33'176. That is below 64^3 = 262'144, hence the
  // leading zero.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Bc3x_!", "1", "45ph"},
      {"000000", "", "@;zW"},
      {"Zz9$@^", "abc.def", "2Nb9"},
      {"Bc3x_!", "460", "086S"},  // a value of three digits, padded
  };
  for (const auto& [key, body, check] : cases) {
    EXPECT_EQ(check_code(key, body), check) << key << "." << body;
  }
}

TEST(LinkTest, ShortChecksArePaddedToFourDigits) {
  std::set<std::size_t> digits_seen;
  // About one value in 64 lies below 64^3, so 20'000 bodies bring some three hundred short checks.
  for (int i = 0; i < 20000; ++i) {
    const std::string body = "body" + std::to_string(i);
    const std::uint64_t value = reference_check(kKey, body);
    const std::string digits = encode_number(value);
    const std::string check = check_code(kKey, body);
    ASSERT_EQ(check.size(), 4u) << body;
    EXPECT_EQ(check, std::string(4 - digits.size(), '0') + digits) << body;
    digits_seen.insert(digits.size());
  }
  // Both full and padded checks were met.
  EXPECT_TRUE(digits_seen.contains(4));
  EXPECT_TRUE(digits_seen.contains(3));
}

TEST(LinkTest, VerifyingTheCheck) {
  // The body holds full stops and even ends in them, so the check can only be split off at the
  // last one.
  const std::string body = "1.1:1.JQ-f.1.2.3.4...";
  const std::string good = body + "." + check_code(kKey, body);
  std::string one_off = good;
  // Whatever the last digit is, this puts another in its place.
  one_off.back() = one_off.back() == '0' ? '1' : '0';
  struct Case {
    std::string payload;
    std::string key;
    std::optional<DropReason> refused;
  };
  // A key of the wrong form, a payload without a full stop and an empty body are Malformed, the
  // last even though its check fits. A well-formed but different key, or a check that is changed,
  // too short, too long or empty, is Checksum.
  const std::vector<Case> cases = {
      {good, kKey, std::nullopt},
      {good, "Bc3x_", DropReason::Malformed},
      {good, "Bc3x_!!", DropReason::Malformed},
      {good, "Bc3a_!", DropReason::Malformed},
      {"nodot", kKey, DropReason::Malformed},
      {"." + check_code(kKey, ""), kKey, DropReason::Malformed},
      {"", kKey, DropReason::Malformed},
      {one_off, kKey, DropReason::Checksum},
      {good, "Bc3x_#", DropReason::Checksum},
      {good.substr(0, good.size() - 1), kKey, DropReason::Checksum},
      {good + "0", kKey, DropReason::Checksum},
      {body + ".", kKey, DropReason::Checksum},
  };
  for (const Case& c : cases) {
    const auto verified = verify_check(c.payload, c.key);
    if (c.refused) {
      // Asserted and not just expected, as the next line reads the error, which is there only
      // after a refusal.
      ASSERT_FALSE(verified.ok()) << c.payload << " " << c.key;
      EXPECT_EQ(verified.error(), *c.refused) << c.payload << " " << c.key;
    } else {
      ASSERT_TRUE(verified.ok()) << c.payload;
      EXPECT_EQ(*verified, body);  // the body's own full stops stay
    }
  }
  EXPECT_EQ(drop_reason_text(DropReason::Checksum), "Checksum");
  EXPECT_EQ(drop_reason_text(DropReason::Malformed), "Malformed");
}

TEST(LinkTest, LineHeads) {
  struct Case {
    std::string head;
    LineForm form;
    std::string name;
  };
  // The head is all text before the code. The date may carry a year of two or four digits, the
  // time needs its seconds, and a fraction has up to three digits. One or more blanks may follow
  // the time, but exactly one space follows the colon. The channel word is "tkmsim" and eight more
  // characters; seven, or upper-case letters, make it OtherLine. A name is given only for the two
  // forms that are believed.
  const std::vector<Case> cases = {
      {"12/14 19:35:11.123  To Ana: ", LineForm::ToWhisper, "Ana"},
      {"1/2 3:04:05 To Zoë: ", LineForm::ToWhisper, "Zoë"},
      {"12/14/2024 19:35:11.1 To Ana: ", LineForm::ToWhisper, "Ana"},
      {"12/14/24 19:35:11\tTo Ana: ", LineForm::ToWhisper, "Ana"},
      {"12/14 19:35:11.123  [3. tkmsimab12cd34] Ana: ", LineForm::ChannelLine, "Ana"},
      {"12/14 19:35:11.123  [12. tkmsim00000000] Bjørn: ", LineForm::ChannelLine, "Bjørn"},
      {"12/14 19:35:11.123  Ana whispers: ", LineForm::FromWhisper, ""},
      // Any other text between the head and the code.
      {"12/14 19:35:11.123  To Ana: hi ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  To Ana:  ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  To Ana:", LineForm::OtherLine, ""},
      {"12/14 19:35:11.1234  To Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35  To Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123 To Ana: ", LineForm::ToWhisper, "Ana"},
      {"x 12/14 19:35:11.123  To Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  [2. General] Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  [3. tkmsimab12cd3] Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  [3. tkmsimAB12CD34] Ana: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  [3. tkmsimab12cd34] [Ana]: ", LineForm::OtherLine, ""},
      {"12/14 19:35:11.123  Ana says: ", LineForm::OtherLine, ""},
      {"", LineForm::OtherLine, ""},
  };
  for (const Case& c : cases) {
    const LineHead head = match_line_prefix(c.head);
    EXPECT_EQ(head.form, c.form) << c.head;
    EXPECT_EQ(head.name, c.name) << c.head;
  }
}

TEST(LinkTest, DecodingALine) {
  struct Case {
    std::string line;
    bool decodes;
    std::string kind = "";
    std::string chunk = "";
    int part = 0;
    int parts = 0;
    std::size_t at = 0;
  };
  // The key with a space on both sides: adding another space in a row below tests that fields are
  // one space apart.
  const std::string k = " " + kKey + " ";
  // TKMSIM1 means the kind "sim", while TKM1 names its kind in the next word, which starts with a
  // lower-case letter and has up to 12 characters. The kind "sim" takes up to 4 parts under either
  // prefix; other kinds are tried with 9, which passes, and 10, which does not. The chunk ends at
  // the next space, so trailing words are dropped. The last field is the byte offset of the
  // prefix, which may also begin inside a word.
  const std::vector<Case> cases = {
      {kHead + "TKMSIM1" + k + "1/2 abc.d", true, "sim", "abc.d", 1, 2, kHead.size()},
      {kHead + "TKMSIM1" + k + "4/4 x trailing words", true, "sim", "x", 4, 4, kHead.size()},
      {"TKM1 sim" + k + "2/3 x", true, "sim", "x", 2, 3, 0},
      {"TKM1 raid9" + k + "9/9 x", true, "raid9", "x", 9, 9, 0},
      {"TKM1 abcdefghijkl" + k + "1/1 x", true, "abcdefghijkl", "x", 1, 1, 0},
      // Which prefix: the earliest in the line, whatever the table's order.
      {"TKMSIM1" + k + "1/1 TKM1 raid" + k + "1/1 y", true, "sim", "TKM1", 1, 1, 0},
      {"TKM1 raid" + k + "1/1 TKMSIM1" + k + "1/1 y", true, "raid", "TKMSIM1", 1, 1, 0},
      {"xTKMSIM1" + k + "1/1 y", true, "sim", "y", 1, 1, 1},
      // Part counts.
      {"TKMSIM1" + k + "3/2 x", false},
      {"TKMSIM1" + k + "0/1 x", false},
      {"TKMSIM1" + k + "5/5 x", false},
      {"TKMSIM1" + k + "1/5 x", false},
      {"TKM1 sim" + k + "1/5 x", false},
      {"TKM1 raid" + k + "10/10 x", false},
      {"TKMSIM1" + k + "1/0 x", false},
      // Keys.
      {"TKMSIM1 Bc3x_ 1/1 x", false},
      {"TKMSIM1 Bc3x_!9 1/1 x", false},
      {"TKMSIM1 Bc3e_! 1/1 x", false},
      // Kind words.
      {"TKM1 Sim" + k + "1/1 x", false},
      {"TKM1 9sim" + k + "1/1 x", false},
      {"TKM1 abcdefghijklm" + k + "1/1 x", false},
      // Shape of the fields.
      {"TKMSIM1" + k + "1/1", false},
      {"TKMSIM1" + k + "1/1 ", false},
      {"TKMSIM1 " + k + "1/1 x", false},
      {"TKMSIM1" + k + "1-1 x", false},
      {"TKMSIM1" + kKey + " 1/1 x", false},
      {"TKMSIM2" + k + "1/1 x", false},
      {"hello there", false},
  };
  for (const Case& c : cases) {
    const auto code = decode_code(c.line);
    ASSERT_EQ(code.has_value(), c.decodes) << c.line;
    // A refused line has no fields to compare.
    if (!code) continue;
    EXPECT_EQ(code->kind, c.kind) << c.line;
    EXPECT_EQ(code->key, kKey) << c.line;
    EXPECT_EQ(code->chunk, c.chunk) << c.line;
    EXPECT_EQ(code->part, c.part) << c.line;
    EXPECT_EQ(code->parts, c.parts) << c.line;
    EXPECT_EQ(code->at, c.at) << c.line;
    EXPECT_EQ(code->line, c.line);
  }
}

// A caller's view of assemble: the held messages, the own names and the seen keys.
struct Reader {
  // Kept from one take to the next: assemble adds entries and removes them, and the tests look
  // into it between lines.
  HeldMessages held;
  std::vector<std::string> names = {"Ana", "Bjørn"};
  // The comparison std::less<> lets a string_view be looked up without making a string of it. Only
  // the tests add to this set; assembling a message does not.
  std::set<std::string, std::less<>> seen;

  // Hands the reader's state to assemble. The position and time matter only to tests that check
  // first_position or first_at, so the others leave them out.
  Assembly take(std::string_view line, std::uint64_t position = 0, std::int64_t now = 1000) {
    return assemble(
        held, line, position, names, [this](std::string_view key) { return seen.contains(key); }, now);
  }
};

// Says that the line changed nothing: no code, not believed, already seen, or a part that does not
// fit what is held.
bool nothing(const Assembly& a) { return std::holds_alternative<NoMessage>(a); }
bool held(const Assembly& a) { return std::holds_alternative<PartHeld>(a); }

TEST(LinkTest, OnlyBelievedLinesOfOwnCharactersAreTaken) {
  const std::string code = "TKMSIM1 " + kKey + " 1/2 abc";
  struct Case {
    std::string line;
    bool taken;
  };
  // All these codes are a first part of two, so a line that is taken shows up as PartHeld and
  // never as a whole message. Names are compared with their case, so "ana" is not "Ana".
  const std::vector<Case> cases = {
      {"12/14 19:35:11.123  To Ana: " + code, true},
      {"12/14 19:35:11.123  [3. tkmsimab12cd34] Bjørn: " + code, true},
      {"12/14 19:35:11.123  TKM1 sim " + kKey + " 1/2 abc", false},
      {"12/14 19:35:11.123  To Ana: TKM1 sim " + kKey + " 1/2 abc", true},
      // A whisper received from oneself is the copy of one sent: counted once.
      {"12/14 19:35:11.123  Ana whispers: " + code, false},
      {"12/14 19:35:11.123  To Cid: " + code, false},
      {"12/14 19:35:11.123  To ana: " + code, false},
      {"12/14 19:35:11.123  To Ana: hi " + code, false},
      {"12/14 19:35:11.123  [3. tkmsimab12cd34] Cid: " + code, false},
      {"12/14 19:35:11.123  To Ana: TKM1 raid " + kKey + " 1/2 abc", false},
      {"12/14 19:35:11.123  To Ana: TKMSIM1 " + kKey + " 1/5 abc", false},
      {"12/14 19:35:11.123  To Ana: TKMSIM " + kKey + " 1/2 abc", false},
      {"12/14 19:35:11.123  To Ana: just chatting", false},
  };
  for (const Case& c : cases) {
    // A new reader for each row: the key is the same throughout, so a part left from an earlier
    // row would make the next one a repeat.
    Reader reader;
    EXPECT_EQ(held(reader.take(c.line)), c.taken) << c.line;
    EXPECT_EQ(reader.held.size(), c.taken ? 1u : 0u) << c.line;
  }
}

TEST(LinkTest, NoOwnNamesTakesNothingAndSeenKeysAreSkipped) {
  const std::string line = kHead + "TKMSIM1 " + kKey + " 1/1 abc";
  Reader reader;
  // With no own names there is nobody whose lines could be believed.
  reader.names.clear();
  EXPECT_TRUE(nothing(reader.take(line)));
  reader.names = {"Ana"};
  reader.seen.insert(kKey);
  EXPECT_TRUE(nothing(reader.take(line)));
  reader.seen.clear();
  // The very same line now gives the message, so the refusals above came from the names and the
  // seen key and left nothing behind.
  EXPECT_TRUE(std::holds_alternative<AssembledMessage>(reader.take(line)));
}

TEST(LinkTest, PartsAreJoinedInPartOrderWhateverTheOrderTheyArriveIn) {
  Reader reader;
  // The second part comes first: its entry gets room for both parts at once, and the slot of part
  // 1 stays empty until that part arrives.
  EXPECT_TRUE(held(reader.take(kHead + "TKMSIM1 " + kKey + " 2/2 second", 500, 77)));
  ASSERT_EQ(reader.held.size(), 1u);
  // Completing the message removes this entry, so the reference must not be used after the last
  // part is taken.
  const HeldMessage& waiting = reader.held.at(kKey);
  EXPECT_EQ(waiting.count, 2);
  EXPECT_EQ(waiting.sender, "Ana");
  EXPECT_EQ(waiting.kind, "sim");
  EXPECT_EQ(waiting.first_at, 77);
  EXPECT_EQ(waiting.first_position, 500u);
  ASSERT_EQ(waiting.parts.size(), 2u);
  EXPECT_FALSE(waiting.parts[0].has_value());
  EXPECT_EQ(waiting.parts[1], "second");

  // Another message between the two parts.
  EXPECT_TRUE(held(reader.take(kHead + "TKMSIM1 000000 1/3 other", 600)));
  // This part comes from another own character and through a channel instead of a whisper, and
  // still completes the message: the key alone ties parts together.
  const auto whole =
      reader.take("12/14 19:35:12.000  [1. tkmsimzzzzzzzz] Bjørn: TKMSIM1 " + kKey + " 1/2 first", 700, 99);
  ASSERT_TRUE(std::holds_alternative<AssembledMessage>(whole));
  const auto& message = std::get<AssembledMessage>(whole);
  EXPECT_EQ(message.key, kKey);
  EXPECT_EQ(message.payload, "firstsecond");
  EXPECT_EQ(message.sender, "Ana");  // the first part's
  EXPECT_EQ(message.kind, "sim");
  // Position 500 is that of the part which arrived first, although it is part 2; the line that
  // completed the message stood at 700.
  EXPECT_EQ(message.first_position, 500u);
  EXPECT_EQ(reader.held.size(), 1u);
  EXPECT_TRUE(reader.held.contains("000000"));
}

TEST(LinkTest, RepeatedPartsAndOtherPartCountsArePassedOver) {
  Reader reader;
  const std::string code = kHead + "TKMSIM1 " + kKey + " ";
  EXPECT_TRUE(held(reader.take(code + "1/3 one", 10)));
  // The text that came first stays: "again" does not replace "one".
  EXPECT_TRUE(nothing(reader.take(code + "1/3 again", 20)));
  EXPECT_TRUE(nothing(reader.take(code + "2/2 two", 30)));
  // Even a code that would be whole by itself is passed over while its key waits for three parts.
  EXPECT_TRUE(nothing(reader.take(code + "1/1 only", 40)));
  const HeldMessage& waiting = reader.held.at(kKey);
  EXPECT_EQ(waiting.count, 3);
  EXPECT_EQ(waiting.parts[0], "one");
  EXPECT_FALSE(waiting.parts[1].has_value());
  // Lines that were passed over do not move the first position either.
  EXPECT_EQ(waiting.first_position, 10u);
  EXPECT_TRUE(held(reader.take(code + "3/3 three", 50)));
  const auto whole = reader.take(code + "2/3 two", 60);
  ASSERT_TRUE(std::holds_alternative<AssembledMessage>(whole));
  EXPECT_EQ(std::get<AssembledMessage>(whole).payload, "onetwothree");
  EXPECT_TRUE(reader.held.empty());
}

TEST(LinkTest, AOnePartMessageIsAnsweredAtOnce) {
  Reader reader;
  const auto whole = reader.take(kHead + "TKMSIM1 " + kKey + " 1/1 all", 42);
  ASSERT_TRUE(std::holds_alternative<AssembledMessage>(whole));
  EXPECT_EQ(std::get<AssembledMessage>(whole).payload, "all");
  EXPECT_EQ(std::get<AssembledMessage>(whole).first_position, 42u);
  // A message of one part leaves no entry behind.
  EXPECT_TRUE(reader.held.empty());
}

TEST(LinkTest, BadBytesAroundACodeAreReplacedBeforeDecoding) {
  Reader reader;
  // A bad byte in the chunk is read as U+FFFD; one in the name makes it another name.
  const auto whole = reader.take(kHead + "TKMSIM1 " + kKey +
                                 " 1/1 a\xff"
                                 "b");
  ASSERT_TRUE(std::holds_alternative<AssembledMessage>(whole));
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(std::get<AssembledMessage>(whole).payload,
            "a\xEF\xBF\xBD"
            "b");
  // The replaced byte makes the name "An" and U+FFFD, which is not among the own names, so a code
  // that is good in itself is refused.
  EXPECT_TRUE(nothing(reader.take("12/14 19:35:11.123  To An\xff: TKMSIM1 " + kKey + " 1/1 x")));
}

// The addon's side packs random payloads into chat lines; the lines, in any
// order and among other chat, come back as the same payloads.
TEST(LinkTest, EncodedRequestsComeBackWhole) {
  // A fixed seed gives the same rounds on every run, so a failing round can be repeated.
  std::mt19937_64 random(35);
  for (int round = 0; round < 300; ++round) {
    const sim_kind::SimPayload payload = test::random_payload(random);
    const std::string key = test::random_key(random);
    // Every third round passes a text with a space in it. The payload must come back equal in
    // those rounds as well.
    const std::string sealed =
        test::seal(key, test::encode_body(payload, round % 3 == 0 ? "Argent Dawn" : ""));
    // One to four parts, four being the most that a code of the kind "sim" may have.
    const int parts = 1 + static_cast<int>(random() % 4);
    auto lines = test::code_lines(test::to_whisper_head("Bjørn"), key, sealed, parts);
    std::shuffle(lines.begin(), lines.end(), random);
    // The remainder by size + 1 allows each place from before the first line to after the last.
    // The whisper added there carries no code and must not disturb the parts.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(random() % (lines.size() + 1)),
                 "12/14 19:35:11.123  Bjørn whispers: hello");

    Reader reader;
    std::vector<AssembledMessage> answers;
    for (const std::string& line : lines) {
      auto answer = reader.take(line);
      if (auto* whole = std::get_if<AssembledMessage>(&answer)) answers.push_back(std::move(*whole));
    }
    // Exactly one: the message must come out whole, and no line may produce a second.
    ASSERT_EQ(answers.size(), 1u) << round;
    EXPECT_EQ(answers[0].key, key);
    EXPECT_EQ(answers[0].payload, sealed);
    // The check is verified on the joined payload, since the parts carry none of their own.
    const auto body = verify_check(answers[0].payload, key);
    ASSERT_TRUE(body.ok()) << sealed;
    const auto decoded = sim_kind::decode(*body);
    ASSERT_TRUE(decoded.ok()) << sealed;
    EXPECT_EQ(*decoded, payload) << sealed;
  }
}

// The fuzzer's seeds were packed apart from this program; each log among them
// carries one request that must come through whole, so that fuzzing starts
// from lines that reach the check and the decoder.
TEST(LinkTest, TheFuzzSeedsCarryWholeRequests) {
  const std::string folder = TESSARY_SOURCE_DIR "/fuzz/corpus/sim_codes/";
  for (const char* name :
       {"whisper_two_parts", "channel_one_part", "four_parts_out_of_order", "generic_prefix"}) {
    const std::string log = test::read_file(folder + name);
    Reader reader;
    std::vector<AssembledMessage> answers;
    // Lines are cut at each newline, and text after the last newline is not read, so a seed has to
    // end its last needed line with one.
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      auto answer = reader.take(std::string_view(log).substr(start, end - start));
      if (auto* whole = std::get_if<AssembledMessage>(&answer)) answers.push_back(std::move(*whole));
    }
    ASSERT_EQ(answers.size(), 1u) << name;
    // The key is taken from the answer, as the test does not know the seeds' keys; the check still
    // ties it to the payload.
    const auto body = verify_check(answers[0].payload, answers[0].key);
    ASSERT_TRUE(body.ok()) << name;
    EXPECT_TRUE(sim_kind::decode(*body).ok()) << name;
  }
}

}  // namespace
}  // namespace tessary::sync::link
