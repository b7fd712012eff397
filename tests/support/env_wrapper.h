#pragma once
// The tests' name for the forwarding Env (platform/env_wrapper.h).
#include "platform/env_wrapper.h"

namespace tessaly::testing {
using EnvWrapper = platform::EnvWrapper;
}  // namespace tessaly::testing
