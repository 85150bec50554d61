// The content security policy sent with every HTML document of the app scheme.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// Placeholder tokens a document may carry; each occurrence becomes a fresh nonce.
inline constexpr const char* kScriptNoncePlaceholder = "__ZARN_SCRIPT_NONCE__";
inline constexpr const char* kStyleNoncePlaceholder = "__ZARN_STYLE_NONCE__";

// Builds the policy header for one HTML document from the configured policy text. Nonce
// placeholders in `document` are replaced in place; the script hashes are added to script-src.
std::string policyHeaderFor(const std::string& configuredPolicy, std::string& document,
                            const std::vector<std::string>& scriptHashes, const std::vector<std::string>& styleHashes);

}  // namespace zarn
