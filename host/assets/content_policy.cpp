/*
 * Rewrites the configured policy text for one HTML document. The text is parsed into directives in
 * first-seen order, and each nonce placeholder in the document is replaced by a fresh random
 * decimal number. Those nonces and any given hashes are added to script-src or style-src, and the
 * directives are then joined again with "; ".
 */
#include "host/assets/content_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace zarn {

namespace {

using Directive = std::pair<std::string, std::vector<std::string>>;

// Strips only space, tab, newline and carriage return.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::vector<Directive> parsePolicy(std::string_view text) {
    std::vector<Directive> directives;
    while (true) {
        auto semi = text.find(';');
        std::string_view piece = trim(text.substr(0, semi));
        if (!piece.empty()) {
            std::vector<std::string> tokens;
            std::size_t start = 0;
            // Tokens are split on single spaces only; runs of spaces give empty tokens, which are
            // skipped. The first token is the directive name, and it is never empty because the
            // piece is trimmed and non-empty.
            while (start <= piece.size()) {
                auto space = piece.find(' ', start);
                std::string_view token = piece.substr(start, space == std::string_view::npos ? space : space - start);
                if (!token.empty()) tokens.emplace_back(token);
                if (space == std::string_view::npos) break;
                start = space + 1;
            }
            std::string name = tokens.front();
            tokens.erase(tokens.begin());
            auto existing =
                std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.first == name; });
            // A repeated name keeps the first one's position: "script-src a; script-src b" yields
            // one script-src with source b.
            if (existing != directives.end())
                existing->second = std::move(tokens);  // a later directive replaces an earlier one
            else
                directives.emplace_back(std::move(name), std::move(tokens));
        }
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return directives;
}

uint64_t randomNonce() {
    uint64_t value = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    // Repeats the call until all eight bytes have been filled.
    while (got < sizeof value) {
        ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return value;
}

std::vector<std::string> replacePlaceholders(std::string& document, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    while ((pos = document.find(placeholder, pos)) != std::string::npos) {
        std::string nonce = std::to_string(randomNonce());
        document.replace(pos, placeholder.size(), nonce);
        // Scanning resumes after the inserted nonce, so the search never revisits replaced text.
        pos += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

void amend(std::vector<Directive>& directives, const std::string& name, std::string& document,
           std::string_view placeholder, const std::vector<std::string>& hashes) {
    auto nonces = replacePlaceholders(document, placeholder);
    // With no nonce and no hash the directive is left untouched, even when it is absent.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.first == name; });
    if (it == directives.end()) {
        directives.emplace_back(name, std::vector<std::string>{});
        it = directives.end() - 1;
    }
    auto& sources = it->second;
    // 'self' is added at most once, ahead of the nonces and hashes.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) sources.push_back(h);
}

}  // namespace

std::string policyHeaderFor(const std::string& configuredPolicy, std::string& document,
                            const std::vector<std::string>& scriptHashes, const std::vector<std::string>& styleHashes) {
    auto directives = parsePolicy(configuredPolicy);
    // Example: policy "default-src 'self'" with two script placeholders and no hashes becomes
    // "default-src 'self'; script-src 'self' 'nonce-N1' 'nonce-N2'", where N1 and N2 are the fresh
    // numbers.
    amend(directives, "script-src", document, kScriptNoncePlaceholder, scriptHashes);
    amend(directives, "style-src", document, kStyleNoncePlaceholder, styleHashes);

    std::string header;
    for (const auto& [name, sources] : directives) {
        if (!header.empty()) header += "; ";
        header += name;
        for (const auto& s : sources) header += " " + s;
    }
    return header;
}

}  // namespace zarn
