// Bracket nesting of JSON text, measured before the text is parsed: the JSON library recurses once
// per level, and readers of this program refuse text nested deeper than they can read back.
#pragma once

#include <string_view>

namespace zarn {

// Highest nesting of `{` and `[` outside strings; stops counting once it passes `limit`, so the
// result is only exact up to limit + 1.
int jsonNestingDepth(std::string_view text, int limit);

}  // namespace zarn
