/*
 * Scans JSON text once and counts `{` and `[` outside string literals, so that nesting can be
 * bounded before a recursive parser ever sees the text.
 */
#include "host/util/json_depth.h"

namespace zarn {

int jsonNestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote inside a string does not
            // end it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            // Stops as soon as the deepest level passes limit: with limit 2, "[[[[" stops at the
            // third bracket and returns 3.
            if (++depth > deepest && (deepest = depth) > limit) break;
        } else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

}  // namespace zarn
