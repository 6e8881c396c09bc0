#pragma once
// Chat-like names: a stream or section whose name looks like chat, whispers,
// channels or a mail's text is dropped whole by the saved-data reader, before
// any shape sees it.

#include <memory>
#include <string_view>

#include "sync/shape/regex.h"

namespace tessary::sync::allowlist {

// Compiles the chat-like pattern (case folded by Unicode's rules); fatal "the
// chat-like pattern" if it does not compile. Called once, by the first test.
std::shared_ptr<const shape::Regex> chat_like_pattern();

// Whether the key is chat-like: it holds "chat", "whisper" or "conversation"
// anywhere, or is as a whole one of say, yell, party, emote(s), channel(s),
// message(s), msg(s), bn(_)whisper(s), mail_text, mail_body; case ignored.
// True means the caller drops what the key names.
//
// When the engine fails on the key (a match, depth or heap limit, memory), the
// key counts as chat-like, so that an error never sends chat; the first such
// failure of the process is logged as a warning with the engine's words, never
// the key.
bool is_chat_like(std::string_view key);

// The same test with another pattern in place of the chat-like one, so that a
// failure of the engine can be shown on a pattern that carries a limit.
bool is_chat_like(std::string_view key, const shape::Regex& pattern);

}  // namespace tessary::sync::allowlist
