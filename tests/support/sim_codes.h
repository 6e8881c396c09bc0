#pragma once
// The addon's side of the sim codes, for tests only: payloads packed as the
// addon packs them, sealed with the check and cut into chat lines, and random
// payloads to send through the whole way and back.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sync/chat/sim_kind.h"

namespace tessary::test {

// Bytes packed six bits to a digit, three bytes to four digits.
std::string encode_text(std::string_view bytes);

// The payload's body as the addon writes it; a realm, when given, follows the
// name after a hyphen.
std::string encode_body(const sync::sim_kind::SimPayload& payload, std::string_view realm = {});

// The body closed with "." and the check of the key.
std::string seal(std::string_view key, std::string_view body);

// The sealed payload of a request for the character `name`, asked at that
// Unix second, with every other field left out.
std::string sealed_request(std::string_view key, std::uint64_t requested_at,
                           std::string_view name = "Target");

// The head of a whisper the player sent to `name`, as the game logs it.
std::string to_whisper_head(std::string_view name);

// The payload cut into `parts` chunks, each on a line of its own behind
// `head` and the sim prefix, in part order.
std::vector<std::string> code_lines(std::string_view head, std::string_view key, std::string_view payload,
                                    int parts);

// Appends to the chat log at `log` (its folders made) a one-line request for
// the character Target, whispered to `name` with `key`, asked at that Unix
// second, as the game logs it; false when the log could not be written.
bool append_request(const std::filesystem::path& log, std::string_view name, std::string_view key,
                    std::uint64_t requested_at);

// A payload with every field filled or left out at random, within the rules
// the decoder holds it to.
sync::sim_kind::SimPayload random_payload(std::mt19937_64& random);

// A random valid key.
std::string random_key(std::mt19937_64& random);

}  // namespace tessary::test
