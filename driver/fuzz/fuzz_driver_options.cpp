// Option strings arrive from the registry and from user-mode requests: any bytes, any length.
#include "options.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vidordrv;
    // Exact-size copy so that any read past the given length is caught.
    std::vector<char> text(data, data + size);
    DriverOptions opts = DefaultOptions();
    OptionParse r = ParseOptionString(text.data(), text.size(), opts);
    if (!r.ok && r.errorPos > size) __builtin_trap();
    if (std::memcmp(opts.reserved, "\0\0\0", 3) != 0) __builtin_trap();

    if (size > 0 && size % 2 == 0 && size / 2 <= 64) {
        std::vector<uint16_t> wide(size / 2);
        std::memcpy(wide.data(), data, size);
        std::vector<char> narrow(wide.size());
        NarrowOptionText(wide.data(), wide.size(), narrow.data());
    }
    return 0;
}
