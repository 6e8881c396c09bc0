#pragma once
// Percent-encoding for a piece of a URL that must stay one piece: a query
// value, or an object name whose "/" is part of the name.

#include <string>
#include <string_view>

namespace tessary {

// RFC 3986's unreserved bytes (ASCII letters, digits, "-", ".", "_", "~")
// stay; every other byte is "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace tessary
