#include "host/app/host_config.h"

#include "host/bridge/bridge_channel.h"

namespace zarn {

HostConfig buildHostConfig() {
    HostConfig config;
    config.identity = {
        .productName = "Zarn",
        .version = "0.1.0",
        .identifier = "com.zarn.client",
        .description = "Zarn subscriber client",
        .packageName = "zarn-client",
        .author = "Zarn",
    };
    config.window = {
        .label = "main",
        .title = "Zarn",
        .width = 420,
        .height = 820,
        .minWidth = 360,
        .minHeight = 640,
        .background = {250, 250, 248},
        .darkBackground = {17, 17, 21},
        .zoomHotkeys = false,
        .developerTools = false,
        .javascript = true,
    };
    // connect-src also names the bridge's own channel sources; calls travel over a script message
    // handler, which the policy does not govern, but the sources keep the channel admitted if it
    // ever moves to a fetch-based transport.
    config.security.contentPolicy = std::string(
                                        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                        "connect-src 'self' http://* https://* ") +
                                    kBridgeSchemeSource + " " + kBridgeHttpSource;
    return config;
}

}  // namespace zarn
