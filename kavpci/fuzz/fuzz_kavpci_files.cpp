// Format-file texts and raw buffer files from arbitrary bytes: every input is refused or read
// whole, never past its end, and a refused load leaves the frames untouched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format_file.h"
#include "raw_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavpci::SensorFormat format;
    std::string error;
    const bool parsed = kavpci::ParseFormat(std::string(reinterpret_cast<const char*>(data), size),
                                            &format, &error);
    if (parsed && (format.width < 2 || format.height < 2 || format.bits != 8)) std::abort();
    if (!parsed && error.empty()) std::abort();

    static const std::string path = "/tmp/fuzz_kavpci_" + std::to_string(::getpid()) + ".BIN";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Read with the frame size the header claims (bounded), and with a fixed one.
    kavpci::RawFileHeader h{};
    int w = 4, hgt = 3;
    if (kavpci::DecodeRawHeader(data, size, &h) == 0 && h.width <= 64 && h.height <= 64) {
        w = static_cast<int>(h.width);
        hgt = static_cast<int>(h.height);
    }
    const int position = size > 0 ? 1 + data[0] % 3 : 1;
    std::vector<uint8_t> a(static_cast<size_t>(w) * hgt, 0xEE), b(a.size(), 0xEE);
    const int rc = kavpci::ReadRawFrames(path, w, hgt, position, {a.data(), b.data()}, &error);
    if (rc != 0) {
        for (uint8_t v : a)
            if (v != 0xEE) std::abort();
        for (uint8_t v : b)
            if (v != 0xEE) std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
