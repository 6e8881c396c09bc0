// Reads randomly generated SavedVariables files with our reader and with Debian's
// lua5.1 (through tests/sync/lua/lua_dump.lua) and compares what both build.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sync/lua/lua_canonical.h"
#include "sync/lua/reader.h"

namespace tessary::sync::lua {
namespace {

// A status of -1 covers both a pipe that never opened and a command that did not exit by itself,
// so a check for 0 fails in either case.
struct CommandRun {
  int status = -1;
  std::string output;
};

// Reads to the end of the output before closing the pipe, because a command with much to print
// blocks on a full pipe until someone reads it. Only standard output is caught, so a caller who
// wants error text redirects it inside the command.
CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 65536> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int status = pclose(pipe);
  // pclose answers a wait status, not an exit code; WEXITSTATUS has a meaning only after
  // WIFEXITED, so a command ended by a signal counts as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool have_lua51() { return std::system("command -v lua5.1 >/dev/null 2>&1") == 0; }

// Writes Lua 5.1 literals that lua5.1 and our reader must read alike: every
// string form and escape, number forms, unary minus chains, comments, the game's
// layout, duplicate keys, nil fields and positional lists across the 50-item
// store boundary. It avoids only what lua5.1 reads differently on purpose: the
// words inf and nan, 1.#INF forms, and [[ inside level-0 long comments.
class LiteralWriter {
 public:
  // One seed drives every choice, so a failing seed writes the same file again with the same
  // standard library; the distributions may draw differently in another one.
  explicit LiteralWriter(std::uint64_t seed) : random_(seed) {}

  // Appends each global it writes to names, repeats included, so the caller can ask the reader for
  // exactly these. The views point at kGlobalNames, whose texts outlive the writer.
  std::string file(std::vector<std::string_view>& names) {
    out_.clear();
    int globals = pick(1, 4);
    for (int g = 0; g < globals; ++g) {
      std::string_view name = kGlobalNames[static_cast<std::size_t>(pick(0, 4))];
      names.push_back(name);
      gap(false);
      out_ += name;
      gap(false);
      out_ += '=';
      gap(false);
      // With up to four statements over five names, a nil can also unset a global that an earlier
      // statement of the same file set.
      if (chance(0.08)) {
        out_ += "nil";
      } else {
        value(0, false);
      }
      // The gap is required here: a number directly followed by the next name, as in "A = 1B = 2",
      // is one malformed number.
      gap(true);
      // lua5.1 takes one ';' after a statement (the reader takes any number).
      if (chance(0.2)) out_ += "; ";
    }
    return out_;
  }

 private:
  static constexpr std::array<std::string_view, 5> kGlobalNames = {"TessaryKeepmarkDB", "Other", "_x1", "A",
                                                                   "TessaryKeepmarkChatLog"};

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // Both ends are included, so an index into an array of five is pick(0, 4).
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // White space and comments between two tokens; `required` when the tokens
  // would otherwise run together.
  void gap(bool required) {
    // An optional gap writes nothing in 2 of 12 draws, so tokens also meet without space; a
    // required gap turns those two draws into a blank.
    switch (pick(0, 11)) {
      case 0:
        out_ += "\n";
        break;
      case 1:
        out_ += "\r\n\t";
        break;
      case 2:
        out_ += " -- a comment\n";
        break;
      case 3:
        out_ += " --[==[ long ]] [[ comment ]==] ";
        break;
      case 4:
        out_ += "--[[ c\r\nd ]]";
        break;
      case 5:
        out_ += "\r";
        break;
      case 6:
      case 7:
        if (!required) break;
        [[fallthrough]];
      default:
        out_ += ' ';
    }
  }

  // The length counts pieces, not bytes. Pieces such as "]]", "[" and "=" are there to press on
  // the choice of level in long_string, the quotes and the backslash on the escapes in quoted.
  std::string random_bytes() {
    static constexpr std::array<std::string_view, 22> kPieces = {
        "a",
        "Z",
        "0",
        "9",
        " ",
        "'",
        "\"",
        "\\",
        "]",
        "]]",
        "[",
        "=",
        "\n",
        "\t",
        "\x01",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xFF",
        "\xC3",
        "\xED\xA0\x80",
        "|cff1eff00|Hitem:19019::|h[Thunderfury]|h|r"};
    std::string bytes;
    int length = chance(0.3) ? pick(0, 3) : pick(0, 24);
    for (int i = 0; i < length; ++i) {
      std::size_t piece = static_cast<std::size_t>(pick(0, static_cast<int>(kPieces.size()) - 1));
      // Bytes that are not UTF-8 stay rare, so that most files are read.
      if (piece >= 18 && piece <= 20 && !chance(0.1)) piece = 0;
      bytes += kPieces[piece];
    }
    return bytes;
  }

  void quoted(std::string_view bytes) {
    char quote = chance(0.5) ? '"' : '\'';
    out_ += quote;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      // Lua takes up to three digits after a backslash, so a short escape before a digit would
      // swallow it: byte 1 followed by "9" must be written \0019, since \19 is byte 19.
      bool next_is_digit = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '9';
      if (c == static_cast<unsigned char>(quote) || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n') {
        // A bare line break would end the string, so it is always escaped: half the time as \n,
        // otherwise as a backslash before a real LF or CRLF, both of which read as one LF.
        out_ += chance(0.5) ? "\\n" : (chance(0.5) ? "\\\n" : "\\\r\n");
      } else if (c == '\t' && chance(0.5)) {
        out_ += "\\t";
      } else if (c < 0x20 || c >= 0x80 ? chance(0.5) : chance(0.05)) {
        // A numeric escape, written short when no digit follows.
        std::string digits = std::to_string(c);
        if (next_is_digit || chance(0.5)) digits.insert(0, 3 - digits.size(), '0');
        out_ += '\\';
        out_ += digits;
      } else if (c == 'q' || (c == 'a' && chance(0.5))) {
        out_ += c == 'q' ? "\\q" : "\\097";
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += quote;
  }

  void long_string(std::string bytes) {
    // A long string turns CR into LF and drops a leading line break: give it
    // neither, and choose a level whose closer the text does not hold.
    for (char& c : bytes) {
      if (c == '\r') c = '\n';
    }
    std::size_t level = chance(0.3) ? 1 : 0;
    // The closer is sought in the text with the closer appended, which also catches a match across
    // the seam: "x]" at level 0 gives "x]]]", found at 1 instead of 2, so the level rises. The
    // loop ends at the latest when the level exceeds the longest run of '=' in the text.
    auto closes = [&](std::size_t n) {
      std::string closer = "]" + std::string(n, '=') + "]";
      return (bytes + closer).find(closer) != bytes.size() ||
             (n == 0 && bytes.find("[[") != std::string::npos);
    };
    while (closes(level)) ++level;
    std::string equals(level, '=');
    out_ += "[" + equals + "[";
    // The first line break after the opening bracket is dropped when read, so a text that itself
    // starts with one needs an extra: "\nx" is written as "[[", two line breaks, "x]]".
    if (chance(0.3) || (!bytes.empty() && bytes.front() == '\n')) out_ += chance(0.5) ? "\n" : "\r\n";
    out_ += bytes;
    out_ += "]" + equals + "]";
  }

  void text() {
    std::string bytes = random_bytes();
    if (chance(0.2)) {
      long_string(bytes);
    } else {
      quoted(bytes);
    }
  }

  void number() {
    switch (pick(0, 9)) {
      case 0:
        out_ += std::to_string(pick(0, 60));
        break;
      case 1:
        // Values up to 2^62 have more digits than a double holds, so both readers must round them
        // alike.
        out_ +=
            std::to_string(std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 62)(random_));
        break;
      case 2: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", pick(0, 6),
                      std::uniform_real_distribution<double>(0, 1e6)(random_));
        out_ += buffer;
        break;
      }
      case 3: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", std::uniform_real_distribution<double>(0, 1)(random_));
        out_ += buffer;
        break;
      }
      case 4: {
        char buffer[64];
        // Exponents up to 330 either way go past the range of a double, so some of these numbers
        // become infinity and some zero.
        std::snprintf(buffer, sizeof buffer, "%d.%de%s%d", pick(0, 99), pick(0, 999), chance(0.5) ? "-" : "+",
                      pick(0, 330));
        out_ += buffer;
        break;
      }
      case 5: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, chance(0.5) ? "0x%X" : "0x%x", pick(0, 1 << 30));
        out_ += buffer;
        break;
      }
      case 6:
        out_ += chance(0.5) ? "." + std::to_string(pick(0, 999)) : std::to_string(pick(0, 999)) + ".";
        break;
      case 7:
        out_ += "1e999";
        break;
      default:
        out_ += std::to_string(1700000000 + pick(0, 100000000));
    }
  }

  // Writes up to three minus signs before the number; an even count cancels out. Zero is drawn
  // apart from the other forms so that negated zeros turn up often.
  void signed_number() {
    int signs = chance(0.7) ? 0 : pick(1, 3);
    for (int i = 0; i < signs; ++i) {
      // Two adjacent hyphens would start a comment.
      out_ += "- ";
      gap(false);
    }
    if (chance(0.1)) {
      out_ += "0";
    } else {
      number();
    }
  }

  void value(int depth, bool scalar_only) {
    // Kinds 6 to 8 are tables, and capping the draw at 5 is what ends the recursion: tables nest
    // at most four deep, and values inside the fourth are scalars.
    int kind = pick(0, scalar_only || depth >= 4 ? 5 : 8);
    if (kind <= 1) {
      signed_number();
    } else if (kind <= 3) {
      text();
    } else if (kind == 4) {
      out_ += chance(0.5) ? "true" : "false";
    } else if (kind == 5) {
      if (chance(0.3)) {
        out_ += "nil";
      } else {
        signed_number();
      }
    } else {
      table(depth + 1);
    }
  }

  // Integer keys stay within 1 to 60 so that they often hit the index of a positional item, on
  // both sides of the 50-item store. A nil or NaN key is never written, since Lua refuses both.
  void key() {
    switch (pick(0, 5)) {
      case 0:
      case 1:
        text();
        break;
      case 2:
      case 3:
        out_ += std::to_string(pick(1, 60));
        break;
      case 4:
        signed_number();
        break;
      default:
        out_ += chance(0.5) ? "true" : "false";
    }
  }

  void identifier() {
    static constexpr std::array<std::string_view, 10> kNames = {"id", "seq", "inf",        "nan", "_",
                                                                "x1", "Ab",  "capturedBy", "NIL", "endx"};
    out_ += kNames[static_cast<std::size_t>(pick(0, static_cast<int>(kNames.size()) - 1))];
  }

  void table(int depth) {
    bool game_layout = chance(0.4);
    // Long lists hold only scalars, so lua5.1 never runs out of registers.
    bool list = chance(0.3);
    // Up to 130 items cross the 50-item store twice and leave a partly filled batch at the end.
    int fields = list ? pick(0, 130) : pick(0, 12);
    std::string indent(static_cast<std::size_t>(depth), '\t');
    out_ += '{';
    for (int i = 0; i < fields; ++i) {
      if (game_layout) {
        out_ += "\n" + indent;
      } else {
        gap(false);
      }
      // Lists are nine parts positional to one part keyed; other tables draw all five forms, of
      // which 2 and 3 are both a bracketed key.
      int form = list ? (chance(0.9) ? 0 : 2) : pick(0, 4);
      if (form == 0) {
        value(depth, list);
      } else if (form == 4) {
        // Exactly the game's `["name"] = value`, names around the inline size.
        static constexpr std::array<std::string_view, 7> kKeys = {
            "", "id", "capturedBy", "fourteen bytes", "fifteen bytes!!", "a b-c.d:e", "sixteen bytes!!!"};
        out_ += "[\"";
        out_ += kKeys[static_cast<std::size_t>(pick(0, static_cast<int>(kKeys.size()) - 1))];
        out_ += "\"] = ";
        value(depth, false);
      } else if (form == 1) {
        identifier();
        gap(false);
        out_ += '=';
        gap(false);
        value(depth, false);
      } else {
        // A key in long brackets right after the '[' would open a long string.
        out_ += "[ ";
        gap(false);
        key();
        gap(false);
        out_ += ']';
        gap(false);
        out_ += '=';
        gap(false);
        value(depth, list);
      }
      gap(false);
      // A separator is required between fields and optional after the last.
      if (i + 1 < fields || chance(0.5)) out_ += chance(0.8) ? ',' : ';';
      // This comment runs to the end of its line; it swallows nothing because the game layout
      // starts the next field, or the closing brace, on a new line.
      if (game_layout && form == 0) out_ += " -- [" + std::to_string(i + 1) + "]";
    }
    if (game_layout) out_ += "\n" + indent;
    gap(false);
    out_ += '}';
  }

  std::mt19937_64 random_;
  std::string out_;
};

TEST(LuaDifferentialTest, ReadsWhatLua51Builds) {
  if (!have_lua51()) GTEST_SKIP() << "lua5.1 is not installed (scripts/deps.sh installs it)";
  const std::string script = std::string(TESSARY_SOURCE_DIR) + "/tests/sync/lua/lua_dump.lua";
  // The process id keeps test processes that run at the same time from writing over each other's
  // file.
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / ("lua_differential_" + std::to_string(getpid()) + ".lua");
  int read = 0;
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    LiteralWriter writer(seed);
    std::vector<std::string_view> names;
    const std::string source = writer.file(names);
    {
      // The inner block closes the stream, and so flushes it, before lua5.1 opens the file.
      std::ofstream stream(file, std::ios::binary);
      stream << source;
    }
    auto ours = parse(source, std::span<const std::string_view>(names));
    // Error text joins the output so that a failure shows why lua5.1 refused the file.
    CommandRun lua = run_command("lua5.1 '" + script + "' '" + file.string() + "' 2>&1");
    if (!ours) {
      // The reader refuses what lua5.1 takes only where two keys decode alike.
      EXPECT_EQ(ours.error().message, "two keys decode to one string because they are not UTF-8")
          << "seed " << seed << " at " << ours.error().line << ":" << ours.error().column << "\n"
          << source;
      continue;
    }
    ++read;
    ASSERT_EQ(lua.status, 0) << "seed " << seed << ": lua5.1 refused what the reader read: " << lua.output
                             << "\n"
                             << source;
    EXPECT_EQ(testing::canonical(*ours), lua.output) << "seed " << seed << "\n" << source;
  }
  std::filesystem::remove(file);
  // Refused seeds compare nothing, so at least 70 of the 80 must be read for the test to count.
  EXPECT_GE(read, 70);
}

}  // namespace
}  // namespace tessary::sync::lua
