// The keyring's presence on the session bus, for operations that may wait on one of its prompts.
#pragma once

#include <cstdint>
#include <functional>

namespace zarn::secret {

// Calls `ended` once if the Secret Service that answers the keyring's calls leaves the session bus
// (it crashed, was stopped, or the session is ending) before `forgetKeyringEnd` is called with the
// number returned. libsecret (0.20.5) never answers an operation whose prompt was open when its
// service left; this is how such an operation still gets an answer. Main thread only: the watch
// answers in the main context.
std::uint64_t whenTheKeyringEnds(std::function<void()> ended);
void forgetKeyringEnd(std::uint64_t id);

}  // namespace zarn::secret
