// What a request header may look like and which names the document may not set.
#pragma once

#include <string>
#include <string_view>

namespace zarn::http {

// RFC 9110 token: one or more tchar (used for methods and header names).
bool isToken(std::string_view text);

// A field value may hold any byte but controls other than horizontal tab (and DEL).
bool isValidHeaderValue(std::string_view value);

// Names the transport owns or that would let a page forge another context; dropped silently.
// `lowerName` must already be lower case.
bool isDroppedRequestHeader(std::string_view lowerName);

std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zarn::http
