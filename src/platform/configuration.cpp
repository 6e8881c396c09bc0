#include "platform/configuration.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_cursor.h"
#include "core/json_place.h"
#include "platform/fatal.h"

extern const unsigned char tessary_builtin_configuration[];
extern const std::size_t tessary_builtin_configuration_size;

namespace tessary::platform::configuration {

namespace {

using Json = nlohmann::json;

enum Field : std::size_t {
  kProjectId,
  kApiBaseUrl,
  kWebOrigin,
  kDownloadsUrl,
  kDesktopApiKey,
  kUpdaterPublicKey,
  kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "projectId", "apiBaseUrl", "webOrigin", "downloadsUrl", "desktopApiKey", "updaterPublicKey",
};

constexpr bool is_required(std::size_t field) { return field < kDesktopApiKey; }

// Reads exactly one object of the six keys. Each key at most once, the four
// addresses and the project id as texts, the two keys as texts or null; the
// first problem stops the reading.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  Reader(std::string_view text, const char** reached) : text_(text), reached_(reached) {}

  bool null() override {
    if (depth_ == 1 && !is_required(field_)) {
      values_[field_].reset();
      return true;
    }
    return refuse("null");
  }
  bool boolean(bool value) override { return refuse(fmt::format("boolean `{}`", value)); }
  bool number_integer(number_integer_t value) override {
    return refuse(fmt::format("integer `{}`", value), kNumber);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return refuse(fmt::format("integer `{}`", value), kNumber);
  }
  bool number_float(number_float_t, const string_t& text) override {
    return refuse(fmt::format("floating point `{}`", text), kNumber);
  }
  bool binary(binary_t&) override { return refuse("bytes"); }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      values_[field_] = std::move(value);
      return true;
    }
    return refuse(fmt::format("string {}", Json(value).dump()));
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return refuse("map");
  }
  bool key(string_t& name) override {
    std::size_t field = 0;
    while (field < kFieldCount && kKeys[field] != name) ++field;
    if (field == kFieldCount) {
      return stop(fmt::format("unknown field `{}`, expected one of `{}`", name, fmt::join(kKeys, "`, `")));
    }
    if (seen_[field]) return stop(fmt::format("duplicate field `{}`", name));
    seen_[field] = true;
    field_ = field;
    return true;
  }
  bool end_object() override {
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      if (is_required(field) && !seen_[field]) return stop(fmt::format("missing field `{}`", kKeys[field]));
    }
    depth_ = 2;  // the object is closed; only white space may follow
    return true;
  }
  bool start_array(std::size_t) override { return refuse("sequence"); }
  bool end_array() override { return true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = json_library_message(error.what());
    return false;
  }

  const std::string& error() const { return error_; }

  Configuration record() && {
    auto text = [this](Field field) { return std::move(values_[field]).value_or(std::string()); };
    return Configuration{text(kProjectId),    text(kApiBaseUrl),       text(kWebOrigin),
                         text(kDownloadsUrl), values_[kDesktopApiKey], values_[kUpdaterPublicKey]};
  }

 private:
  // Whether the token in question is a number, which the reader only knows
  // to have ended once it has read the byte after it.
  enum Token { kOther, kNumber };

  // A value of the wrong type, described the way it was written.
  bool refuse(const std::string& found, Token token = kOther) {
    const char* expected = depth_ == 0           ? "struct Configuration"
                           : is_required(field_) ? "a string"
                                                 : "a string or null";
    return stop(fmt::format("invalid type: {}, expected {}", found, expected), token);
  }

  // Fails with the position of the last byte of the token in question.
  bool stop(const std::string& message, Token token = kOther) {
    std::size_t end = static_cast<std::size_t>(*reached_ - text_.data());
    if (token == kNumber && end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    const JsonPlace place = json_place(text_, end);
    error_ = fmt::format("{} at line {}, column {}", message, place.line, place.column);
    return false;
  }

  std::string_view text_;
  const char** reached_;
  int depth_ = 0;
  std::size_t field_ = 0;
  std::array<bool, kFieldCount> seen_{};
  std::array<std::optional<std::string>, kFieldCount> values_{};
  std::string error_;
};

// Unicode White_Space, as the text's own characters (the JSON reader has
// already checked that the text is UTF-8).
bool is_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t length;
    if (byte < 0x80) {
      c = byte;
      length = 1;
    } else if (byte >> 5 == 0x6) {
      c = byte & 0x1F;
      length = 2;
    } else if (byte >> 4 == 0xE) {
      c = byte & 0x0F;
      length = 3;
    } else {
      return false;  // four-byte characters hold no white space
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                 (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                 c == 0x3000;
    if (!white) return false;
  }
  return true;
}

bool is_project_id(std::string_view id) {
  if (id.size() < 6 || id.size() > 30) return false;
  if (id.front() < 'a' || id.front() > 'z' || id.back() == '-') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL, or none when the URL lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

// https, or http to 127.0.0.1 on a numeric port with no user info. The
// prefix is compared exactly (case included); the URL is then parsed by the
// same library that will fetch it, so text such as
// "http://127.0.0.1:@elsewhere.example/" cannot pass for the local host.
bool is_allowed_address(std::string_view address) {
  const bool https = address.starts_with("https://");
  if (!https && !address.starts_with("http://127.0.0.1:")) return false;
  if (address.find('\0') != std::string_view::npos) return false;

  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (https) return scheme == "https";
  return scheme == "http" && url_part(url.get(), CURLUPART_HOST) == "127.0.0.1" &&
         url_part(url.get(), CURLUPART_PORT).has_value() && !url_part(url.get(), CURLUPART_USER) &&
         !url_part(url.get(), CURLUPART_PASSWORD) && !url_part(url.get(), CURLUPART_OPTIONS);
}

}  // namespace

Result<Configuration, std::string> parse(std::string_view text) {
  const char* reached = text.data();
  Reader reader(text, &reached);
  JsonCursor first(text.data(), &reached);
  JsonCursor last(text.data() + text.size(), &reached);
  if (!Json::sax_parse(first, last, &reader, Json::input_format_t::json, /*strict=*/true)) {
    return fail("the configuration: " + reader.error());
  }
  Configuration config = std::move(reader).record();

  if (config.updater_public_key && is_white_space_only(*config.updater_public_key)) {
    config.updater_public_key.reset();
  }
  if (!is_project_id(config.project_id)) {
    return fail(
        fmt::format("the configuration's projectId {} is not a Firebase project id", config.project_id));
  }
  const std::array<std::pair<std::string_view, const std::string*>, 3> addresses = {{
      {kKeys[kApiBaseUrl], &config.api_base_url},
      {kKeys[kWebOrigin], &config.web_origin},
      {kKeys[kDownloadsUrl], &config.downloads_url},
  }};
  for (const auto& [key, value] : addresses) {
    if (!is_allowed_address(*value)) {
      return fail(fmt::format("the configuration's {} must be https, or the emulators' 127.0.0.1", key));
    }
  }
  return config;
}

std::string_view built_in_text() {
  return {reinterpret_cast<const char*>(tessary_builtin_configuration), tessary_builtin_configuration_size};
}

Configuration parse_or_die(std::string_view text) {
  auto config = parse(text);
  if (!config) fatal("build builds in a configuration that parses: " + config.error());
  return std::move(config).value();
}

Configuration built_in() { return parse_or_die(built_in_text()); }

}  // namespace tessary::platform::configuration
