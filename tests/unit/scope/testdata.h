// Locating and reading the public conformance data (read in place, never copied).
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zarn::scope::testing {

inline std::optional<std::string> readTestData(const std::string& relativePath) {
#ifdef ZARN_TESTDATA_DIR
    std::ifstream in(std::string(ZARN_TESTDATA_DIR) + "/" + relativePath, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
#else
    (void)relativePath;
    return std::nullopt;
#endif
}

// The data carries unpaired UTF-16 surrogate escapes on purpose; a browser turns them into
// U+FFFD when it converts to a USVString, and nlohmann::json would refuse them outright.
inline std::string replaceLoneSurrogateEscapes(const std::string& json) {
    auto hexAt = [&](size_t i) -> long {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
        return std::stol(json.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        if (i + 1 < json.size() && json[i + 1] != 'u') {  // any other escape: copy both
            out += json[i];
            out += json[i + 1];
            ++i;
            continue;
        }
        const long unit = hexAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long next = hexAt(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += json.substr(i, 12);
                i += 11;
                continue;
            }
            out += "\\uFFFD";
            i += 5;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += json[i];
        }
    }
    return out;
}

inline std::optional<nlohmann::json> loadJsonTestData(const std::string& relativePath) {
    auto text = readTestData(relativePath);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(replaceLoneSurrogateEscapes(*text));
}

}  // namespace zarn::scope::testing
