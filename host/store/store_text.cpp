/*
 * Turns a JSON value into the store file's fixed text layout and reads such text back. Writing
 * walks containers with an explicit stack of Frame records, one per open non-empty object or
 * array, and prints scalars through appendScalar. Strings go through appendString, which copies
 * well-formed UTF-8 and replaces each byte of a broken sequence with U+FFFD. Reading checks
 * nesting depth before parsing and turns anything that is not an object into an empty one.
 */
#include "host/store/store_text.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "host/util/json_depth.h"

namespace zarn::store {

namespace {

using json = nlohmann::json;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when it is not one.
size_t utf8SequenceLength(std::string_view s) {
    // s must be non-empty, because b(0) is read without a check; cont checks the bounds, so a
    // sequence cut off at the end gives 0.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 fall through to 0 because they could only encode code points below 0x80; for
    // example, C3 A9 gives 2.
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.front());
        if (c >= 0x80) {
            const size_t n = utf8SequenceLength(s);
            // A bad lead or continuation byte costs one replacement and skips only that byte, so
            // scanning starts again at the next byte: C3 28 becomes U+FFFD followed by "(".
            if (n == 0) {
                out += kReplacementCharacter;
                s.remove_prefix(1);
            } else {
                out.append(s.substr(0, n));
                s.remove_prefix(n);
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        s.remove_prefix(1);
    }
    out += '"';
}

void appendFloat(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // std::to_chars without a format gives the shortest text that reads back to the same double,
    // for example "0.1", or "1e+20" for 1e20.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
    out += text;
    // Keep a float recognisable as one when it is read back ("2.0", not "2").
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendScalar(std::string& out, const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            out += "null";
            break;
        case json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case json::value_t::string:
            appendString(out, v.get_ref<const json::string_t&>());
            break;
        case json::value_t::number_integer:
            out += std::to_string(v.get<json::number_integer_t>());
            break;
        case json::value_t::number_unsigned:
            out += std::to_string(v.get<json::number_unsigned_t>());
            break;
        case json::value_t::number_float:
            appendFloat(out, v.get<json::number_float_t>());
            break;
        case json::value_t::object:
            out += "{}";
            break;  // only reached when empty
        case json::value_t::array:
            out += "[]";
            break;  // only reached when empty
        case json::value_t::binary:
        case json::value_t::discarded:
            out += "null";
            break;
    }
}

void appendIndent(std::string& out, size_t level) { out.append(2 * level, ' '); }

// One open container while writing. Iterative rather than recursive so that no value, however
// deeply nested, can exhaust the stack.
struct Frame {
    // Only the iterator that matches the node's type is used; the other stays value-initialised
    // and is never compared.
    const json* node;
    json::object_t::const_iterator member;
    json::array_t::const_iterator element;

    bool isObject() const { return node->is_object(); }
    bool atStart() const {
        return isObject() ? member == node->get_ref<const json::object_t&>().begin()
                          : element == node->get_ref<const json::array_t&>().begin();
    }
    bool atEnd() const {
        return isObject() ? member == node->get_ref<const json::object_t&>().end()
                          : element == node->get_ref<const json::array_t&>().end();
    }
};

// Only non-empty containers get a Frame; empty ones are printed whole by appendScalar as {} or [].
bool isOpenable(const json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

Frame open(std::string& out, const json& v) {
    Frame f{&v, {}, {}};
    if (v.is_object()) {
        out += '{';
        f.member = v.get_ref<const json::object_t&>().begin();  // std::map: keys in byte order
    } else {
        out += '[';
        f.element = v.get_ref<const json::array_t&>().begin();
    }
    return f;
}

}  // namespace

std::string formatStoreText(const json& value) {
    std::string out;
    // A scalar or an empty container at the top level gives a single token with no line break.
    if (!isOpenable(value)) {
        appendScalar(out, value);
        return out;
    }
    std::vector<Frame> stack;
    stack.push_back(open(out, value));
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Children of the frame at stack size n are indented by 2n spaces and its closing bracket
        // by 2(n-1), so {"a":[1]} prints over five lines as {, then "a": [ at two spaces, 1 at
        // four, ] at two, and } at none.
        const size_t level = stack.size();
        if (top.atEnd()) {
            out += '\n';
            appendIndent(out, level - 1);
            out += top.isObject() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!top.atStart()) out += ',';
        out += '\n';
        appendIndent(out, level);
        const json* child;
        if (top.isObject()) {
            appendString(out, top.member->first);
            out += ": ";
            child = &top.member->second;
            ++top.member;
        } else {
            child = &*top.element;
            ++top.element;
        }
        if (isOpenable(*child))
            stack.push_back(open(out, *child));  // `top` is not used after this
        else
            appendScalar(out, *child);
    }
    return out;
}

json parseStoreText(std::string_view text) {
    // The depth check runs on the raw text before parsing, so text nested past kMaxReadDepth never
    // reaches the parser and gives an empty store.
    if (jsonNestingDepth(text, kMaxReadDepth) > kMaxReadDepth) return json::object();
    // With exceptions turned off, broken or empty text parses to a discarded value, which is not
    // an object and so also gives an empty object.
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return json::object();
    return parsed;
}

}  // namespace zarn::store
