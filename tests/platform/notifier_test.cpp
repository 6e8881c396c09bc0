/*
 * Passes a table of texts through summary_text and compares each result, covering markup,
 * non-ASCII letters, control characters and broken UTF-8.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::platform::notifier {
namespace {

TEST(NotifierTest, TheSummaryIsPlainTextOnOneLine) {
  // The NUL row gives its length, 7, because a plain literal would end at the NUL. The last row
  // holds two of the three bytes of a UTF-8 character, and the pair becomes one U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Markup stays as it is: the protocol shows a summary as plain text.
      {"Couldn't send the sim request for Ana & <b>x</b>",
       "Couldn't send the sim request for Ana & <b>x</b>"},
      {"Zoë, Ærin and 幸子", "Zoë, Ærin and 幸子"},
      {"", ""},
      {"Ana\nBo", "Ana\uFFFDBo"},
      {"tab\there", "tab\uFFFDhere"},
      {std::string("nul\0end", 7), "nul\uFFFDend"},
      {"esc\x1b[31m", "esc\uFFFD[31m"},
      {"del\x7f", "del\uFFFD"},
      {"next line\u0085", "next line\uFFFD"},
      {"c1 \u009f, not c1 \u00a0", "c1 \uFFFD, not c1 \u00a0"},
      {"bad \xff byte", "bad \uFFFD byte"},
      {"cut \xe2\x82", "cut \uFFFD"},
  };
  for (const auto& [text, summary] : cases) EXPECT_EQ(summary_text(text), summary) << text;
}

}  // namespace
}  // namespace tessary::platform::notifier
