// The store file's text form: a JSON object written in one fixed layout, and its tolerant reader.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::store {

// Deepest nesting the reader accepts; deeper text is treated like any other broken file.
inline constexpr int kMaxReadDepth = 512;

// Writes `value` in the store's layout: two-space indentation per level, one member or element per
// line, object members in ascending byte order of their keys, "{}" and "[]" when empty, no final
// line feed. Strings escape only the quotation mark, the backslash and control characters; invalid
// UTF-8 is replaced by U+FFFD so the file is always UTF-8. Integers stay integers; other numbers
// take their shortest round-trip form; non-finite numbers become null.
std::string formatStoreText(const nlohmann::json& value);

// Reads a store file's text. Anything that is not a JSON object (empty text, broken JSON, an
// array, a number, nesting deeper than kMaxReadDepth) yields an empty object: a damaged file
// must never stop the client from starting.
nlohmann::json parseStoreText(std::string_view text);

}  // namespace zarn::store
