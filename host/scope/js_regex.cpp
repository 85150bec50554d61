#include "host/scope/js_regex.h"

#include "host/scope/unicode_text.h"
#include "host/util/gobject_ptr.h"

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <unordered_map>

namespace zarn::scope {
namespace {

using JsValue = GObjectPtr<JSCValue>;

constexpr std::string_view kEngineReasonPrefix = "Invalid regular expression: ";
constexpr const char* kGaveUp = "regular expression gave up: match limit reached";
constexpr const char* kNotText = "regular expression input is not UTF-8 text";
// Scope tables hold a handful of expressions; only tests and fuzzers make many. Past this
// many a cache starts again instead of growing without bound.
constexpr size_t kCacheLimit = 256;

// Every call through the GLib API takes the engine's lock and wraps values in GObjects, which
// costs far more than the matching itself; so a whole list is matched in one call of this helper.
//
// JavaScriptCore ends a search after a fixed number of backtracking steps (one to two
// seconds of CPU here) and reports it as no match, which would let a costly deny entry pass.
// So each expression runs as a probe that always matches unless the engine gives up:
// "^(?:(?:source)()|)" is the expression at the start of the input with its groups, followed
// by an empty marker group that takes part only then; where the expression does not match
// the empty alternative matches instead. A null result is thus an abandoned search. (With a
// lazy "[\s\S]*?" in front, to search every position, the probe runs three times slower.)
// An input the engine gave up on is remembered per expression and not searched again.
// Answers: 1 all matched (or the groups as JSON), 0 a miss, -1 the engine gave up.
constexpr const char* kHelperSource = R"JS((() => {
  const probes = new WeakMap();
  const probeOf = (regex) => {
    let probe = probes.get(regex);
    if (probe === undefined) {
      probe = {
        regex: new RegExp('^(?:(?:' + regex.source + ')()|)', regex.flags),
        gaveUpOn: new Set(),
      };
      probes.set(regex, probe);
    }
    return probe;
  };
  // The groups of `regex` on `text`, false for no match, null when the engine gave up.
  const run = (regex, text) => {
    const probe = probeOf(regex);
    if (probe.gaveUpOn.has(text)) return null;
    const match = probe.regex.exec(text);
    if (match === null) {
      if (probe.gaveUpOn.size >= 8) probe.gaveUpOn.clear();
      probe.gaveUpOn.add(text);
      return null;
    }
    return match[match.length - 1] === undefined ? false : match.slice(1, -1);
  };
  return {
    every(regexes, texts) {
      for (let i = 0; i < regexes.length; ++i) {
        const groups = run(regexes[i], texts[i]);
        if (groups === null) return -1;
        if (groups === false) return 0;
      }
      return 1;
    },
    exec(regexes, texts) {
      const all = [];
      for (let i = 0; i < regexes.length; ++i) {
        const groups = run(regexes[i], texts[i]);
        if (groups === null) return -1;
        if (groups === false) return 0;
        all.push(groups);
      }
      return JSON.stringify(all);
    },
    // Stops at the first search the engine gives up: that expression matches none.
    some(regex, texts) {
      for (const text of texts) {
        const groups = run(regex, text);
        if (groups === null) return false;
        if (groups !== false) return true;
      }
      return false;
    },
  };
})())JS";

std::string jsonArrayOf(const std::vector<std::string>& texts) {
    std::string json = "[";
    for (const std::string& text : texts) {
        if (json.size() > 1) json += ',';
        json += '"';
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                json += '\\';
                json += char(c);
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                json += escape;
            } else {
                json += char(c);
            }
        }
        json += '"';
    }
    return json + "]";
}

std::string keyOf(const JsRegex& regex) { return (regex.ignoreCase ? "i/" : "/") + regex.source; }

class RegexContext {
public:
    RegexContext()
        : context_(jsc_context_new()),
          constructor_(jsc_context_get_value(context_.get(), "RegExp")),
          helper_(jsc_context_evaluate(context_.get(), kHelperSource, -1)) {}

    // The RegExp object of `regex`, made once; or JavaScriptCore's reason for refusing it.
    Result<JSCValue*> compiled(const JsRegex& regex) {
        std::string key = keyOf(regex);
        if (auto it = regexes_.find(key); it != regexes_.end()) return it->second.get();
        auto made = construct(regex);
        if (!made) return made.error();
        if (regexes_.size() >= kCacheLimit) regexes_.clear();
        return (regexes_[std::move(key)] = std::move(*made)).get();
    }

    // An array of the RegExp objects of `list`, made once.
    JSCValue* array(const std::vector<const JsRegex*>& list) {
        std::string key;
        for (const JsRegex* regex : list) key += std::to_string(regex->source.size()) + keyOf(*regex);
        if (auto it = arrays_.find(key); it != arrays_.end()) return it->second.get();
        // Holds its own references: making one expression may start the cache of them again.
        GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
        for (const JsRegex* regex : list) {
            auto value = compiled(*regex);
            if (!value) break;
            g_ptr_array_add(items, g_object_ref(*value));
        }
        JsValue made;
        if (items->len == list.size()) made.reset(jsc_value_new_array_from_garray(context_.get(), items));
        g_ptr_array_unref(items);
        if (!made) return nullptr;
        if (arrays_.size() >= kCacheLimit) arrays_.clear();
        return (arrays_[std::move(key)] = std::move(made)).get();
    }

    // A JS array of `texts`, or null when one is not UTF-8.
    JsValue texts(const std::vector<std::string>& texts) {
        JsValue value(jsc_value_new_from_json(context_.get(), jsonArrayOf(texts).c_str()));
        if (!value || !jsc_value_is_array(value.get())) return nullptr;
        return value;
    }

    // The helper's `method` on two arguments; null when it threw.
    JsValue call(const char* method, JSCValue* first, JSCValue* second) {
        if (!helper_) return nullptr;
        jsc_context_clear_exception(context_.get());
        JsValue result(jsc_value_object_invoke_method(helper_.get(), method, JSC_TYPE_VALUE, first, JSC_TYPE_VALUE,
                                                      second, G_TYPE_NONE));
        if (jsc_context_get_exception(context_.get())) {
            jsc_context_clear_exception(context_.get());
            return nullptr;
        }
        return result;
    }

private:
    Result<JsValue> construct(const JsRegex& regex) {
        jsc_context_clear_exception(context_.get());
        GBytesPtr bytes(g_bytes_new(regex.source.data(), regex.source.size()));
        JsValue source(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
        JsValue made(jsc_value_constructor_call(constructor_.get(), JSC_TYPE_VALUE, source.get(), G_TYPE_STRING,
                                                regex.ignoreCase ? "vi" : "v", G_TYPE_NONE));
        if (JSCException* exception = jsc_context_get_exception(context_.get())) {
            const char* message = jsc_exception_get_message(exception);
            std::string_view reason = message ? message : "";
            if (reason.substr(0, kEngineReasonPrefix.size()) == kEngineReasonPrefix)
                reason.remove_prefix(kEngineReasonPrefix.size());
            Error error = fail("invalid regular expression: " + std::string(reason));
            jsc_context_clear_exception(context_.get());
            return error;
        }
        if (!made || !jsc_value_is_object(made.get())) return fail("invalid regular expression: not compiled");
        return made;
    }

    GObjectPtr<JSCContext> context_;
    JsValue constructor_;
    JsValue helper_;
    std::unordered_map<std::string, JsValue> regexes_;
    std::unordered_map<std::string, JsValue> arrays_;
};

// A JavaScriptCore virtual machine serves one thread at a time. Scope checks run on the thread
// that handles the bridge call (the main thread), tests and fuzzers on theirs; so each thread
// gets its own context with its first expression and keeps it, with the expressions compiled
// in it, until the thread ends. Nothing is shared, so nothing is locked, and a process that
// never checks a scope never pays for a context.
RegexContext& threadContext() {
    thread_local RegexContext context;
    return context;
}

bool allValid(const std::vector<const JsRegex*>& regexes) {
    for (const JsRegex* regex : regexes)
        if (!regex->valid) return false;
    return true;
}

// The helper's `method` ("every" or "exec") over the list.
Result<JsValue> runList(const char* method, const std::vector<const JsRegex*>& regexes,
                        const std::vector<std::string>& inputs) {
    RegexContext& js = threadContext();
    JSCValue* array = js.array(regexes);
    if (!array) return fail(kGaveUp);
    JsValue texts = js.texts(inputs);
    if (!texts) return fail(kNotText);
    JsValue result = js.call(method, array, texts.get());
    if (!result) return fail(kGaveUp);
    return result;
}

// Whether the helper's answer is a confirmed miss (0); anything else but a match is a give-up.
Result<void> checkMiss(JSCValue* result) {
    if (jsc_value_is_number(result) && jsc_value_to_int32(result) == 0) return {};
    return fail(kGaveUp);
}

}  // namespace

Result<JsRegex> compileJsRegex(std::u32string_view pattern, RegexFlags flags) {
    JsRegex regex{encodeUtf8(pattern), flags.ignoreCase, true};
    if (auto compiled = threadContext().compiled(regex); !compiled) return compiled.error();
    return regex;
}

Result<std::optional<std::vector<RegexCaptures>>> execJsRegexes(const std::vector<const JsRegex*>& regexes,
                                                                const std::vector<std::string>& inputs) {
    using Answer = std::optional<std::vector<RegexCaptures>>;
    if (!allValid(regexes)) return Answer();
    auto result = runList("exec", regexes, inputs);
    if (!result) return result.error();
    if (!jsc_value_is_string(result->get())) {
        if (auto miss = checkMiss(result->get()); !miss) return miss.error();
        return Answer();
    }
    GCharPtr text(jsc_value_to_string(result->get()));
    const auto json = nlohmann::json::parse(text.get(), nullptr, false);
    if (!json.is_array() || json.size() != regexes.size()) return fail(kGaveUp);
    std::vector<RegexCaptures> all;
    all.reserve(json.size());
    for (const auto& match : json) {
        RegexCaptures& captures = all.emplace_back();
        for (const auto& group : match) {
            if (group.is_string())
                captures.emplace_back(group.get<std::string>());
            else
                captures.emplace_back();
        }
    }
    return Answer(std::move(all));
}

Result<bool> testJsRegexes(const std::vector<const JsRegex*>& regexes, const std::vector<std::string>& inputs) {
    if (!allValid(regexes)) return false;
    auto result = runList("every", regexes, inputs);
    if (!result) return result.error();
    if (jsc_value_is_number(result->get()) && jsc_value_to_int32(result->get()) == 1) return true;
    if (auto miss = checkMiss(result->get()); !miss) return miss.error();
    return false;
}

Result<std::optional<RegexCaptures>> execJsRegex(const JsRegex& regex, std::string_view input) {
    auto all = execJsRegexes({&regex}, {std::string(input)});
    if (!all) return all.error();
    if (!*all) return std::optional<RegexCaptures>();
    return std::optional<RegexCaptures>(std::move((**all)[0]));
}

Result<bool> testJsRegex(const JsRegex& regex, std::string_view input) {
    return testJsRegexes({&regex}, {std::string(input)});
}

bool jsRegexMatchesAny(const JsRegex& regex, const std::vector<std::string>& inputs) {
    if (!regex.valid) return false;
    RegexContext& js = threadContext();
    auto compiled = js.compiled(regex);
    if (!compiled) return false;
    JsValue texts = js.texts(inputs);
    if (!texts) return false;
    JsValue result = js.call("some", *compiled, texts.get());
    return result && jsc_value_to_boolean(result.get());
}

}  // namespace zarn::scope
