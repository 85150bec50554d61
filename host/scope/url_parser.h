// The basic URL parser with its state override, shared by parseUrl and the URL pattern
// canonicalisers (which feed single components through one state of the machine).
#pragma once

#include "host/scope/url.h"

#include <string_view>

namespace zarn::scope {

enum class UrlParseState {
    None,
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Runs the parser over `input` into `url`. Without a state override the input is first
// trimmed of C0 controls and spaces; tabs and newlines are always removed.
Result<void> runUrlParser(std::u32string_view input, const Url* base, Url& url,
                          UrlParseState stateOverride = UrlParseState::None);

// The path serialiser of the standard (opaque path as is, otherwise "/" + segment each).
std::string serializePath(const Url& url);

// Percent-encoding of one code point (as UTF-8 bytes) when it is in the given set.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
void appendPercentEncoded(std::string& out, char32_t c, PercentEncodeSet set);

}  // namespace zarn::scope
