#include "host/secret/keyring_watch.h"

#include <gio/gio.h>

#include <map>
#include <utility>

namespace zarn::secret {

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

struct Watch {
    std::map<std::uint64_t, std::function<void()>> waiting;
    std::uint64_t lastId = 0;
    bool owned = false;  // only a service seen on the bus can leave it
};

void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Watch*>(data)->owned = true;
}

void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (!watch->owned) return;  // nobody there yet, as before the bus starts a keyring on demand
    watch->owned = false;
    // Those told may start new operations, which wait on whatever keyring comes next.
    auto ended = std::exchange(watch->waiting, {});
    for (auto& [id, tell] : ended) tell();
}

Watch& theWatch() {
    // Lives as long as the process, as libsecret's own connection to the bus does.
    static Watch* watch = [] {
        auto* w = new Watch;
        g_bus_watch_name(G_BUS_TYPE_SESSION, kSecretServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE, onAppeared, onVanished,
                         w, nullptr);
        return w;
    }();
    return *watch;
}

}  // namespace

std::uint64_t whenTheKeyringEnds(std::function<void()> ended) {
    Watch& watch = theWatch();
    watch.waiting.emplace(++watch.lastId, std::move(ended));
    return watch.lastId;
}

void forgetKeyringEnd(std::uint64_t id) { theWatch().waiting.erase(id); }

}  // namespace zarn::secret
