// The standard reason phrase of an HTTP status code (the server's own phrase is never passed on).
#pragma once

#include <string_view>

namespace zarn::http {

// "" for a code without a registered phrase.
std::string_view standardStatusText(long status);

}  // namespace zarn::http
