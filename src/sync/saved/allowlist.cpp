#include "sync/saved/allowlist.h"

#include <string>

#include "core/utf8.h"
#include "platform/fatal.h"

namespace tessary::sync::allowlist {

std::shared_ptr<const shape::Regex> chat_like_pattern() {
  auto pattern = shape::Regex::shared(
      "(chat|whisper|conversation)|"
      "^(say|yell|party|emotes?|channels?|messages?|msgs?|bn_?whispers?|mail_text|mail_body)$",
      shape::Regex::Case::insensitive);
  if (!pattern) platform::fatal("the chat-like pattern");
  return pattern;
}

bool is_chat_like(std::string_view key) {
  static const std::shared_ptr<const shape::Regex> pattern = chat_like_pattern();
  // The engine matches nothing in bytes that are not UTF-8, which would let
  // "chat\xff" through; the key's text (each bad sequence a U+FFFD) is tested.
  if (!utf8::is_valid(key)) return pattern->matches(utf8::decode_lossy(key));
  return pattern->matches(key);
}

}  // namespace tessary::sync::allowlist
