// The application's fixed configuration, assembled once at start-up and never changed.
#pragma once

#include <string>

namespace zarn {

struct AppIdentity {
    std::string productName;
    std::string version;
    std::string identifier;  // names the per-user data and cache directories
    std::string description;
    std::string packageName;
    std::string author;
};

struct Rgb {
    unsigned char red, green, blue;
};

struct WindowSettings {
    std::string label;
    std::string title;
    int width, height;
    int minWidth, minHeight;
    Rgb background;      // window and web view, the document's own background
    Rgb darkBackground;  // the same when the desktop prefers dark (the dark style's page colour)
    bool zoomHotkeys;
    bool developerTools;
    bool javascript;
};

struct SecuritySettings {
    std::string contentPolicy;
};

struct HostConfig {
    AppIdentity identity;
    WindowSettings window;
    SecuritySettings security;
};

HostConfig buildHostConfig();

}  // namespace zarn
