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
bool is_chat_like(std::string_view key);

}  // namespace tessary::sync::allowlist
