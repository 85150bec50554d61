// Environment variables this process sets for the libraries it runs on, kept from the programs
// it starts for the user: a desktop launcher and whatever it opens must see the user's own
// environment, not settings meant for this program's toolkit and engine.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// Sets `name` for this process unless the user has set it already (their value stands). Call
// before any thread starts: the environment is not safe to change while others read it.
void setForThisProcessOnly(const char* name, const char* value);

// "NAME=value" for every variable of this process's environment but those set above, for
// exec'ing a program on the user's behalf.
std::vector<std::string> environmentForLaunchedPrograms();

}  // namespace zarn
