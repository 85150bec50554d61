// Pattern strings of one URL component: parsing into parts, and generating from the parts
// the regular expression that matches and the normalised pattern string.
#pragma once

#include "host/scope/js_regex.h"
#include "host/util/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::scope {

struct PatternOptions {
    std::u32string delimiter;  // separator a ":name" group stops at ("/" in paths, "." in hosts)
    std::u32string prefix;     // automatic prefix of groups ("/" in paths)
    bool ignoreCase = false;
};

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::u32string value;
    PartModifier modifier = PartModifier::None;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

// Validates and canonicalises a fixed piece of text of the component.
using EncodingCallback = std::function<Result<std::u32string>(std::u32string_view)>;

Result<std::vector<Part>> parsePatternString(std::u32string_view input, const PatternOptions& options,
                                             const EncodingCallback& encode);

struct GeneratedRegex {
    std::u32string source;
    std::vector<std::u32string> groupNames;
};
GeneratedRegex generateRegex(const std::vector<Part>& parts, const PatternOptions& options);
std::u32string generatePatternString(const std::vector<Part>& parts, const PatternOptions& options);

std::u32string escapePatternString(std::u32string_view input);

// One compiled component of a URL pattern.
// What a component's expression amounts to when it is one of the two common plain forms, so
// that matching it needs no regular expression engine: the exact text (a pattern of fixed text,
// or empty), or any text on one line (a pattern of bare wildcards such as "*" or "**").
struct PlainMatch {
    enum class Kind { None, Exact, Anything };
    Kind kind = Kind::None;
    std::string text;  // UTF-8, for Exact
};

struct CompiledComponent {
    std::u32string patternString;
    JsRegex regex;
    std::vector<std::u32string> groupNames;
    bool hasRegexpGroups = false;
    PlainMatch plain;
};
Result<CompiledComponent> compileComponent(std::u32string_view input, const EncodingCallback& encode,
                                           const PatternOptions& options);

// Whether a compiled protocol component matches any special scheme (http, https, ws, wss,
// ftp, file): such patterns get hierarchical path rules.
bool matchesSpecialScheme(const CompiledComponent& protocol);

}  // namespace zarn::scope
