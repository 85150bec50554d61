// The ECMAScript regular expressions that URL patterns compile to, run by JavaScriptCore's own
// RegExp (the "v" flag, optionally "i") in a private context without a web view: the engine and
// grammar a browser uses, so a pattern is accepted, refused and matched exactly as there.
#pragma once

#include "host/util/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::scope {

struct RegexFlags {
    bool ignoreCase = false;
};

// A regular expression that JavaScriptCore accepted: a plain value that any thread may copy and
// match with. The default value matches nothing.
struct JsRegex {
    std::string source;  // UTF-8 body of the /source/v literal
    bool ignoreCase = false;
    bool valid = false;
};

// Compiles `pattern` as the body of a /pattern/v (or /pattern/vi) literal.
// Failure text: "invalid regular expression: " + JavaScriptCore's reason.
Result<JsRegex> compileJsRegex(std::u32string_view pattern, RegexFlags flags = {});

// The capturing groups of a match, in order; nullopt for a group that did not take part.
using RegexCaptures = std::vector<std::optional<std::string>>;

// Matches each UTF-8 inputs[i] against regexes[i] (same length) at the start of the input, as
// a sticky RegExp from index 0 does (the expressions of URL patterns begin with "^", so this
// is what exec() does with them), in order until the first miss: the groups of every one, or
// nullopt at a miss. One call into the engine for the whole list. Fails ("regular expression
// gave up: match limit reached") when JavaScriptCore abandons a search that backtracks too
// long, where a browser would report no match, so that callers can fail closed; the same
// expression is not searched again on an input it gave up on.
Result<std::optional<std::vector<RegexCaptures>>> execJsRegexes(const std::vector<const JsRegex*>& regexes,
                                                                const std::vector<std::string>& inputs);
// As above without the groups (RegExp.prototype.test): whether every one matches.
Result<bool> testJsRegexes(const std::vector<const JsRegex*>& regexes, const std::vector<std::string>& inputs);

// One expression on one input.
Result<std::optional<RegexCaptures>> execJsRegex(const JsRegex& regex, std::string_view input);
Result<bool> testJsRegex(const JsRegex& regex, std::string_view input);

// Whether `regex` matches at least one of `inputs`, tried in order; an expression the engine
// gives up on matches none.
bool jsRegexMatchesAny(const JsRegex& regex, const std::vector<std::string>& inputs);

}  // namespace zarn::scope
