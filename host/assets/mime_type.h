// Content type of an app-scheme response: file signatures first, then the path's extension.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string mimeTypeFor(std::string_view requestPath, std::string_view bytes);

}  // namespace zarn
