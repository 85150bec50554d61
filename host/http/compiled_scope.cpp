#include "host/http/compiled_scope.h"

#include <map>
#include <mutex>
#include <string>

#include "host/scope/http_scope.h"

namespace zarn::http {

namespace {

// Only the permission table's few lists reach this; past this many the cache starts again.
constexpr std::size_t kCacheLimit = 64;

// Every entry with its length in front, so that no two different lists share a key.
std::string keyOf(const ScopeLists& lists) {
    std::string key;
    for (const auto* side : {&lists.allow, &lists.deny}) {
        key += std::to_string(side->size()) + ':';
        for (const auto& entry : *side) key += std::to_string(entry.url.size()) + ':' + entry.url;
    }
    return key;
}

std::shared_ptr<const CompiledScope> compile(const ScopeLists& lists) {
    auto compiled = std::make_shared<CompiledScope>();
    for (const auto& entry : lists.allow)
        if (auto p = scope::compileScopePattern(entry.url)) compiled->allow.push_back(std::move(p.value()));
    for (const auto& entry : lists.deny) {
        if (auto p = scope::compileScopePattern(entry.url))
            compiled->deny.push_back(std::move(p.value()));
        else
            compiled->brokenDeny = true;
    }
    return compiled;
}

}  // namespace

std::shared_ptr<const CompiledScope> compiledScope(const ScopeLists& lists) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CompiledScope>> cache;
    std::string key = keyOf(lists);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    auto compiled = compile(lists);  // outside the lock: compiling may take a while
    std::lock_guard lock(mutex);
    if (cache.size() >= kCacheLimit) cache.clear();
    return cache.emplace(std::move(key), std::move(compiled)).first->second;
}

}  // namespace zarn::http
