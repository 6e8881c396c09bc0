/*
 * Tests a key against a pattern that is compiled once and then kept. The one-argument test hands
 * that pattern to the two-argument one, which does the search and turns a failed search into a
 * yes.
 */
#include "sync/saved/allowlist.h"

#include <atomic>
#include <string>

#include "core/utf8.h"
#include "platform/fatal.h"
#include "platform/log.h"

namespace tessary::sync::allowlist {

std::shared_ptr<const shape::Regex> chat_like_pattern() {
  // The second group is anchored at both ends: "party" matches it, "party_size" does not, while
  // "partychat_log" matches through the first group.
  auto pattern = shape::Regex::shared(
      "(chat|whisper|conversation)|"
      "^(say|yell|party|emotes?|channels?|messages?|msgs?|bn_?whispers?|mail_text|mail_body)$",
      shape::Regex::Case::insensitive);
  if (!pattern) platform::fatal("the chat-like pattern");
  return pattern;
}

bool is_chat_like(std::string_view key) {
  static const std::shared_ptr<const shape::Regex> pattern = chat_like_pattern();
  return is_chat_like(key, *pattern);
}

bool is_chat_like(std::string_view key, const shape::Regex& pattern) {
  // The engine refuses bytes that are not UTF-8, which would hide "chat\xff";
  // the key's text (each bad sequence a U+FFFD) is tested.
  shape::Regex::Search found =
      utf8::is_valid(key) ? pattern.search(key) : pattern.search(utf8::decode_lossy(key));
  if (found.verdict != shape::Regex::Verdict::failed) return found.verdict == shape::Regex::Verdict::match;
  static std::atomic<bool> warned{false};
  // exchange sets the flag and answers its old value in one step, so threads that fail together
  // log once.
  if (!warned.exchange(true)) {
    log::warn("tessary_lib::sync::allowlist", "the chat-like key test failed, so that data stays home: {}",
              found.error);
  }
  return true;
}

}  // namespace tessary::sync::allowlist
