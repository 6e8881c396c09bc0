#pragma once
// The literals of "Data.lua": Lua 5.1 source that the game runs. Every text
// from the service reaches the file through write_string or write_key, which
// make it a string literal or a bare name that can only be a name; nothing
// else writes service text into the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::sync::inbox_file {

// Appends a double-quoted string literal: line feed as \n, carriage return as
// \r, the quote and the backslash escaped, every other byte below 32 and 127
// as a backslash and three decimal digits, all other bytes as they are.
void write_string(std::string_view text, std::string& out);

// True for a name written bare as a table key: an ASCII Lua identifier that is
// none of Lua 5.1's 21 reserved words.
bool is_bare_key(std::string_view name);

// Appends a table key: the name bare when is_bare_key, else ["name"].
void write_key(std::string_view name, std::string& out);

// Decimal, with "-" when negative.
std::string write_integer(std::int64_t integer);
void append_integer(std::int64_t integer, std::string& out);

// A float as ECMAScript writes a number: the shortest digits that read back
// to the same double, laid out plainly from 1e-6 up to below 1e21 and with an
// exponent otherwise ("1e+21", "1.5e-7"); zero of either sign, and anything not
// finite, is "0".
std::string write_number(double number);
void append_number(double number, std::string& out);

// The sizes of what write_string, write_key, append_integer and append_number
// append, for laying out a file before it is written.
std::size_t string_size(std::string_view text);
std::size_t key_size(std::string_view name);
std::size_t integer_size(std::int64_t integer);
std::size_t number_size(double number);

// The instant as UTC "YYYY-MM-DDTHH:MM:SS.000Z", every field zero-padded.
std::string iso_time(std::int64_t unix_seconds);

}  // namespace tessary::sync::inbox_file
