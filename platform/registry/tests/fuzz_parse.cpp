// Any bytes must parse or fail cleanly; what parses must survive a write and re-read unchanged.
#include "store.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    reg::detail::ParseError err;
    auto hive = reg::detail::Parse(text, &err);
    if (!hive) return 0;
    const std::string once = reg::detail::Serialize(*hive);
    auto again = reg::detail::Parse(once, &err);
    if (!again || reg::detail::Serialize(*again) != once) std::abort();
    return 0;
}
