// Process entry: the host takes no arguments into account. Test builds alone accept
// "--automation", with which WebKitWebDriver starts the program.
#include <cstring>

#include "host/app/run_host.h"

int main(int argc, char** argv) {
    zarn::HostOptions options;
#ifdef ZARN_AUTOMATION
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#else
    (void)argc;
    (void)argv;
#endif
    zarn::runHost(options);
}
