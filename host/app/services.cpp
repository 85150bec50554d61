/*
 * Creates the services' shared state and registers each native operation on the bridge. It later
 * hands the window to the operations that need it and runs the exit writes. The HTTP service is
 * set up first. The window getter given to the window operations reads the field that attachWindow
 * fills, so it yields null until then.
 */
#include "host/app/services.h"

#include "host/app/window_operations.h"
#include "host/http/http_service.h"
#include "host/opener/opener_service.h"
#include "host/secret/secret_operations.h"
#include "host/store/store_operations.h"
#include "host/store/store_registry.h"

namespace zarn {

struct Services {
    GtkWindow* window = nullptr;
    std::unique_ptr<http::HttpService> http;
};

// Defined here, where Services is complete, so the header needs only its forward declaration.
void ServicesDeleter::operator()(Services* services) const { delete services; }

namespace {

void registerResourceOperations(Bridge& bridge) {
    registerOperation(bridge, "resources.close",
                      [&bridge](const nlohmann::json& args, const CallContext&, Reply reply) {
        auto rid = handleArg(args, "rid");
        if (!rid) return reply(rid.error());
        if (!closeResource(bridge.resources, *rid))
            return reply(fail("resource id " + std::to_string(*rid) + " is invalid"));
        reply(nlohmann::json());
    });
}

void registerAppInformation(Bridge& bridge, const HostConfig& config) {
    // Each string is copied into its handler, so the operations do not depend on the config
    // staying alive.
    auto constant = [](std::string value) {
        return [value](const nlohmann::json&, const CallContext&, Reply reply) { reply(nlohmann::json(value)); };
    };
    registerOperation(bridge, "app.name", constant(config.identity.productName));
    registerOperation(bridge, "app.version", constant(config.identity.version));
    registerOperation(bridge, "app.identifier", constant(config.identity.identifier));
}

}  // namespace

Result<ServicesPtr> setUpServices(Bridge& bridge, const HostConfig& config) {
    ServicesPtr services(new Services{});
    auto httpService = http::setUpHttpService();
    // The failure comes before any operation is registered, and the partly built Services is freed
    // on return.
    if (!httpService) return httpService.error();
    services->http = std::move(httpService.value());
    http::registerHttpService(bridge, *services->http);
    registerStoreService(bridge);
    registerOpenerService(bridge);
    registerSecretService(bridge);
    registerResourceOperations(bridge);
    registerAppInformation(bridge, config);
    registerWindowOperations(bridge, [s = services.get()] { return s->window; });
    return services;
}

void attachWindow(Services& services, GtkWindow* window) { services.window = window; }

void shutDownServices(Services& services) {
    if (services.http) http::shutDownHttpService(*services.http);
    store::saveAllStores();
}

}  // namespace zarn
