#include "host/app/services.h"

#include "host/app/window_operations.h"
#include "host/opener/opener_service.h"

namespace zarn {

struct Services {
    const HostConfig* config = nullptr;
    GtkWindow* window = nullptr;
};

void ServicesDeleter::operator()(Services* services) const { delete services; }

namespace {

void registerAppInformation(Bridge& bridge, const HostConfig& config) {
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
    services->config = &config;
    registerOpenerService(bridge);
    registerAppInformation(bridge, config);
    registerWindowOperations(bridge, [s = services.get()] { return s->window; });
    return services;
}

void attachWindow(Services& services, GtkWindow* window) { services.window = window; }

void shutDownServices(Services&) {}

}  // namespace zarn
