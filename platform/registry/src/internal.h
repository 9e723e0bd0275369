// Hooks for the registry's own tests.
#pragma once

#include <functional>

namespace reg::detail {

// Called at each stage of a save ("temp-written" after the temporary file is complete and
// synced, "renamed" after it replaced the registry file). Tests use it to simulate a crash.
void SetSaveHook(std::function<void(const char* stage)> hook);

} // namespace reg::detail
