// data: URLs are answered locally, decoded as the Fetch standard's data: URL processor does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::http {

struct DataUrlContent {
    std::string mediaType;  // serialised MIME type, "text/plain;charset=US-ASCII" when none or invalid
    std::string bytes;
};

// nullopt when `url` is not a well-formed data: URL (no comma, or bad base64).
std::optional<DataUrlContent> decodeDataUrl(std::string_view url);

// The MIME Sniffing standard's parse-then-serialise; nullopt when `text` is not a MIME type.
std::optional<std::string> normalizeMimeType(std::string_view text);

// The Infra standard's forgiving-base64 decode.
std::optional<std::string> forgivingBase64Decode(std::string_view text);

}  // namespace zarn::http
