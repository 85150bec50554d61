#include "host/opener/opener_service.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "host/opener/launcher.h"
#include "host/scope/glob.h"
#include "host/util/worker.h"

namespace zarn {

namespace {

// An entry that cannot be read counts as matching when `brokenMatches`: a broken deny entry
// refuses, a broken allow entry admits nothing.
bool anyGlobMatches(const std::vector<ScopeEntry>& entries, const std::string& text, bool brokenMatches) {
    for (const auto& entry : entries) {
        auto glob = compileGlob(entry.url);
        if (!glob ? brokenMatches : globMatches(*glob, text)) return true;
    }
    return false;
}

// Launchers start off the main thread: forking a process of this size takes a moment.
void openOnWorker(std::string target, Reply reply) {
    runOnWorker<Result<void>>([target] { return openWithDesktop(target); },
                              [reply](Result<void> result) {
        if (result)
            reply(nlohmann::json());
        else
            reply(result.error());
    });
}

}  // namespace

Result<void> checkOpenerScope(const ScopeLists& scope, const std::string& url, const std::optional<std::string>& with) {
    const bool denied = anyGlobMatches(scope.deny, url, true);
    // The entries are for the default handler only: a call that names a program is never admitted.
    if (!denied && !with && anyGlobMatches(scope.allow, url, false)) return {};
    return fail("Not allowed to open url " + url + (with ? " with " + *with : ""));
}

void registerOpenerService(Bridge& bridge) {
    registerOperation(bridge, "opener.openUrl",
                      [](const nlohmann::json& args, const CallContext& context, Reply reply) {
        auto url = stringArg(args, "url");
        if (!url) return reply(url.error());
        std::optional<std::string> with;
        if (auto it = args.find("with"); it != args.end() && !it->is_null()) {
            if (!it->is_string()) return reply(fail("invalid args: `with` must be a string"));
            with = it->get<std::string>();
        }
        // A launcher's argument ends at a NUL: what it opened would not be the text the scope judged.
        if (url->find('\0') != std::string::npos) return reply(fail("Not allowed to open url " + *url));
        if (auto allowed = checkOpenerScope(context.scope, *url, with); !allowed) return reply(allowed.error());
        openOnWorker(*url, std::move(reply));
    });

    registerOperation(bridge, "opener.revealItemInDir",
                      [](const nlohmann::json& args, const CallContext&, Reply reply) {
        auto path = stringArg(args, "path");
        if (!path) return reply(path.error());
        // Past a NUL the system sees a shorter path: "/etc/passwd\0/x" would pass as a file whose
        // folder is "/etc/passwd", and the launcher would open the file itself.
        struct stat st {};
        if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos ||
            ::stat(path->c_str(), &st) != 0)
            return reply(fail("path does not exist: " + *path));
        // Show the folder that holds the item; file managers differ in how they select it.
        std::string folder = S_ISDIR(st.st_mode) ? *path : path->substr(0, path->find_last_of('/') + 1);
        openOnWorker(folder, std::move(reply));
    });
}

}  // namespace zarn
