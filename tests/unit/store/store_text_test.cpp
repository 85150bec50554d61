/*
 * Pins the exact text that formatStoreText writes and what parseStoreText accepts, case by case.
 * Written text is indented by two spaces, with object keys sorted by bytes at every level. The
 * cases also fix escaping, the replacement of invalid UTF-8 and number forms. Reading yields an
 * object only for text that is one complete, valid JSON object within kMaxReadDepth levels;
 * anything else reads as an empty object. A final round trip checks that values and their number
 * types survive a write and a read.
 */
#include "host/store/store_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarn::store {
namespace {

using json = nlohmann::json;

// One expected rendering: name labels the test, value is what gets formatted, and text is the
// exact output.
struct FormatCase {
    const char* name;
    json value;
    std::string text;
};

class StoreTextFormat : public ::testing::TestWithParam<FormatCase> {};

// The whole text is compared, so any change in layout or spacing fails here.
TEST_P(StoreTextFormat, WritesTheExactText) { EXPECT_EQ(formatStoreText(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTextFormat,
    ::testing::Values(
        FormatCase{"Empty", json::object(), "{}"},
        FormatCase{"SessionRecord",
                   {{"session.v1", {{"keyId", "k-7f3a"}, {"endpoint", "https://risk.example.com/"}}}},
                   "{\n"
                   "  \"session.v1\": {\n"
                   "    \"endpoint\": \"https://risk.example.com/\",\n"
                   "    \"keyId\": \"k-7f3a\"\n"
                   "  }\n"
                   "}"},
        FormatCase{"EarlierRecordWithSecret",
                   {{"session.v1", {{"secretHex", "00ff"}, {"keyId", "k1"}, {"endpoint", "http://127.0.0.1:8090"}}}},
                   "{\n"
                   "  \"session.v1\": {\n"
                   "    \"endpoint\": \"http://127.0.0.1:8090\",\n"
                   "    \"keyId\": \"k1\",\n"
                   "    \"secretHex\": \"00ff\"\n"
                   "  }\n"
                   "}"},
        // Byte order: upper case before lower case, multi-byte UTF-8 after ASCII.
        FormatCase{"KeysInByteOrderAtEveryLevel",
                   {{"b", 1}, {"a", {{"z", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", 4}}}},
                   "{\n"
                   "  \"a\": {\n"
                   "    \"B\": 3,\n"
                   "    \"a\": 4,\n"
                   "    \"z\": 1,\n"
                   "    \"\xC3\xA9\": 2\n"
                   "  },\n"
                   "  \"b\": 1\n"
                   "}"},
        FormatCase{"ArraysAndEmptyContainers",
                   {{"list", {1, json::array({true, nullptr}), json::object()}}, {"none", json::array()}},
                   "{\n"
                   "  \"list\": [\n"
                   "    1,\n"
                   "    [\n"
                   "      true,\n"
                   "      null\n"
                   "    ],\n"
                   "    {}\n"
                   "  ],\n"
                   "  \"none\": []\n"
                   "}"},
        FormatCase{"EscapesOnlyQuoteBackslashAndControls",
                   {{"k\"\\", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/\xC3\xA9\xF0\x9F\x98\x80<>&'"}},
                   "{\n"
                   "  \"k\\\"\\\\\": \"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xC3\xA9\xF0\x9F\x98\x80<>&'\"\n"
                   "}"},
        FormatCase{"InvalidUtf8BecomesReplacementCharacter",
                   json("a\xFF"
                        "b\xC3"
                        "\xED\xA0\x80"
                        "c"),
                   "\"a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD"
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "c\""},
        FormatCase{
            "Integers",
            json::array({0, -5, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
            "[\n  0,\n  -5,\n  -9223372036854775808,\n  18446744073709551615\n]"},
        FormatCase{"FloatsShortestRoundTrip", json::array({0.5, 0.1, 2.0, -0.0, 1e100, 1.5e-7, 123456.789}),
                   "[\n  0.5,\n  0.1,\n  2.0,\n  -0.0,\n  1e+100,\n  1.5e-07,\n  123456.789\n]"},
        FormatCase{"NonFiniteBecomesNull", json::array({std::numeric_limits<double>::infinity(), std::nan("")}),
                   "[\n  null,\n  null\n]"},
        FormatCase{"Scalars", json::array({true, false, nullptr, "s"}), "[\n  true,\n  false,\n  null,\n  \"s\"\n]"}),
    [](const auto& info) { return std::string(info.param.name); });

// One read case: the text and the object it must yield.
struct ParseCase {
    const char* name;
    std::string text;
    json expected;
};

class StoreTextParse : public ::testing::TestWithParam<ParseCase> {};

// A rejected text is not an error; it gives an empty object, as most cases here expect.
TEST_P(StoreTextParse, YieldsAnObject) { EXPECT_EQ(parseStoreText(GetParam().text), GetParam().expected); }

// Rejected: empty or blank text, cut-off JSON, text after the object, any top-level value other
// than an object, and invalid UTF-8 in a string. The depth case puts kMaxReadDepth nested arrays
// inside the top object, kMaxReadDepth plus one levels with the object, and is refused. Brackets
// inside a string, here kMaxReadDepth plus five of them followed by an escaped quote, are not
// nesting, so that text reads normally.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTextParse,
    ::testing::Values(ParseCase{"EmptyObject", "{}", json::object()}, ParseCase{"NothingAtAll", "", json::object()},
                      ParseCase{"WhiteSpace", " \n\t", json::object()},
                      ParseCase{"Broken", "{\"session.v1\": {\"endpoint\": ", json::object()},
                      ParseCase{"TrailingGarbage", "{} x", json::object()},
                      ParseCase{"Array", "[1, 2]", json::object()}, ParseCase{"Number", "42", json::object()},
                      ParseCase{"String", "\"{}\"", json::object()}, ParseCase{"Null", "null", json::object()},
                      ParseCase{"InvalidUtf8", "{\"a\": \"\xFF\"}", json::object()},
                      ParseCase{"TooDeep",
                                "{\"a\": " + std::string(kMaxReadDepth, '[') + std::string(kMaxReadDepth, ']') + "}",
                                json::object()},
                      ParseCase{"BracketsInStringsDoNotCount",
                                "{\"a\": \"" + std::string(kMaxReadDepth + 5, '[') + "\\\"\"}",
                                {{"a", std::string(kMaxReadDepth + 5, '[') + "\""}}},
                      ParseCase{"Session",
                                "{\"session.v1\":{\"endpoint\":\"e\",\"keyId\":\"k\"}}",
                                {{"session.v1", {{"endpoint", "e"}, {"keyId", "k"}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreTextRoundTrip, WhatIsWrittenReadsBackTheSame) {
    // Mixes an escaped string with non-ASCII text, the largest unsigned 64-bit integer, a whole
    // float, a float that needs all 17 digits, and nested containers.
    const json value = {{"s", "t\u00e9\n\"x\""},
                        {"i", -3},
                        {"u", 18446744073709551615ULL},
                        {"f", 2.0},
                        {"g", 0.30000000000000004},
                        {"a", {1, "2", nullptr}},
                        {"o", {{"z", {}}, {"y", json::array()}}}};
    const json back = parseStoreText(formatStoreText(value));
    // nlohmann's equality treats 2 and 2.0 as equal, so the checks below look at the number types
    // as well.
    EXPECT_EQ(back, value);
    // Type survives too: a float that happens to be whole stays a float.
    EXPECT_TRUE(back["f"].is_number_float());
    EXPECT_TRUE(back["u"].is_number_unsigned());
}

}  // namespace
}  // namespace zarn::store
