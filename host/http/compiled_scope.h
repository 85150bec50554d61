// The HTTP scope's entries compiled into URL patterns once per distinct list. The lists come
// from the fixed permission table, and compiling them costs more than the rest of creating a
// request, so request-creating calls share one compiled copy instead of compiling afresh.
#pragma once

#include <memory>
#include <vector>

#include "host/bridge/permissions.h"
#include "host/scope/url_pattern.h"

namespace zarn::http {

struct CompiledScope {
    std::vector<scope::UrlPattern> allow;  // entries that cannot be compiled admit nothing
    std::vector<scope::UrlPattern> deny;
    bool brokenDeny = false;  // a deny entry could not be compiled
};

// The compiled form of `lists`; the same lists give the same shared object. Safe from any thread.
std::shared_ptr<const CompiledScope> compiledScope(const ScopeLists& lists);

}  // namespace zarn::http
