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

// Removes `name` from this process's environment, where a library would act on it, and keeps the
// user's value for the programs it starts. Call before any thread starts, as above.
void withholdFromThisProcess(const char* name);

// "NAME=value" for every variable of this process's environment but those set above, and the
// withheld ones as the user had them, for exec'ing a program on the user's behalf.
std::vector<std::string> environmentForLaunchedPrograms();

}  // namespace zarn
