// Which native operations a document may call: a table fixed at build time, checked for every
// call before the operation runs, and the URL scopes that the HTTP and opener services apply.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/scope/glob.h"
#include "host/util/result.h"

namespace zarn {

using scope::compileGlob;
using scope::Glob;
using scope::globMatches;

enum class OriginContext { Local, Remote };

struct PermissionEntry {
    OriginContext origin = OriginContext::Local;
    std::string remotePattern;         // for Remote entries (this program has none)
    std::vector<Glob> windowPatterns;  // compiled when the table is built
    std::vector<Glob> webViewPatterns;
    int scopeId = 0;  // 0: no command scope
};

struct ScopeEntry {
    std::string url;  // a pattern; its meaning belongs to the service
};

struct ScopeLists {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct PermissionTable {
    std::unordered_map<std::string, std::vector<PermissionEntry>> allow;
    std::unordered_map<std::string, std::vector<PermissionEntry>> deny;
    std::map<int, ScopeLists> commandScopes;
    std::unordered_map<std::string, ScopeLists> globalScopes;  // by service name
};

// The grants of this program: window "main", local documents only.
Result<PermissionTable> buildPermissionTable();

struct CallSite {
    std::string windowLabel;
    std::string webViewLabel;
    std::string documentUrl;  // the calling document's current URL as the web view reports it
};

std::string notAllowedText(std::string_view operationKey);

// A document of the app scheme's localhost: the one origin whose calls are local.
bool isLocalDocument(std::string_view url);

// The allow entries that admit the call, or the refusal text.
Result<std::vector<const PermissionEntry*>> checkCall(const PermissionTable& table, std::string_view operationKey,
                                                      const CallSite& site);

// The scope a service applies to an admitted call: the command scopes named by the matching
// entries, followed by the service's global scope.
ScopeLists scopeForCall(const PermissionTable& table, const std::vector<const PermissionEntry*>& matches,
                        std::string_view serviceName);

// "http" of "http.fetch".
std::string_view serviceOf(std::string_view operationKey);

}  // namespace zarn
