// A D-Bus session bus of the test's own, and runs of this test binary on it. libsecret keeps one
// connection to the session bus per process, so whatever must talk to another bus runs in a child.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace zarn::secret::testing {

// A dbus-daemon that can start no service (its configuration names no service directory), so a
// call to a name nobody owns fails at once. Stopped when this goes away.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    std::string dir_;
    GPid pid_ = 0;
    std::string address_;
};

// A program connected to `bus` that prints one line once it is ready; constructing waits for that
// line. Stopped when this goes away.
class BusProgram {
public:
    BusProgram(const PrivateBus& bus, const std::vector<std::string>& argv);
    ~BusProgram();
    BusProgram(const BusProgram&) = delete;
    BusProgram& operator=(const BusProgram&) = delete;

    // The first line the program printed, without its line feed; empty when it ended without one.
    const std::string& firstLine() const { return firstLine_; }

private:
    GPid pid_ = 0;
    std::string firstLine_;
};

struct ChildRun {
    bool passed = false;
    std::string output;
};

// Runs the tests of this binary that `filter` names, in a child whose session bus is `bus` and
// whose environment has `marker` set to "1".
ChildRun runTestsOnBus(const PrivateBus& bus, const std::string& filter, const char* marker);

}  // namespace zarn::secret::testing
