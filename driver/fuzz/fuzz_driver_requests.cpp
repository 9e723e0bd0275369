// Random request codes and buffers through DeviceIoControl against a booted machine with one
// open board. Every input is a list of requests: code (4 bytes), input length (2), output
// length (2), then the input bytes. Buffers are allocated at their exact sizes so that any
// access outside them is caught.
#include "harness.h"
#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

struct World {
    std::shared_ptr<rt::VirtualClock> clock;
    std::unique_ptr<nt::Kernel> kernel;
    Device dev;

    World() {
        setenv("KAVIK_REGISTRY", "/tmp/vidordrv-fuzz-registry.reg", 1);
        clock = std::make_shared<rt::VirtualClock>();
        rt::SetClock(clock);
        kernel = std::make_unique<nt::Kernel>(hardware::MachineDescription::Default());
        if (kernel->LoadDriver("VIDORDRV") != nt::STATUS_SUCCESS) std::abort();
        dev = OpenDevice();
        if (!dev.valid()) std::abort();
        EnsureOpenBoard();
    }

    // Unit 0 with its board open and no poll thread, whatever the last input did.
    void EnsureOpenBoard() {
        dev.CreateUnit(0);
        BoardInformation info;
        if (dev.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info) == 0) return;
        dev.CloseBoards(0);
        DriverOptions o = DefaultOptions();
        o.PO = 0;
        dev.Write(0, kIdxOptionBlock, 0, 99, &o, sizeof o);
        if (dev.OpenBoards(0, "-DM 1 -PO 0") != 0) std::abort();
    }
};

World& TheWorld() {
    static World* w = new World(); // kept for the process: the fuzzer exits without teardown
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    size_t pos = 0;
    int requests = 0;
    while (pos + 8 <= size && requests < 16) {
        uint32_t code;
        uint16_t inLen, outLen;
        std::memcpy(&code, data + pos, 4);
        std::memcpy(&inLen, data + pos + 4, 2);
        std::memcpy(&outLen, data + pos + 6, 2);
        pos += 8;
        // Codes 0x4xxxxxxx let time run (up to 25.5 ms), so captures the input started advance
        // through the interrupt service, deferred calls and events.
        if ((code >> 30) == 1) {
            w.clock->Advance(int64_t{code & 0xFF} * 100);
            ++requests;
            continue;
        }
        // Mostly well-formed codes for unit 0 (its board is open), so the entries are reached;
        // the rest are raw codes for any unit.
        if ((code & 0x80000000u) == 0) code = (code & 0x0000FFFFu) | kCodeTag;
        // Lengths: either one of the sizes the entries accept, or any length.
        static constexpr uint16_t kSizes[17] = {4,  8,   12,  16,  20,  24,   28,   32,   40,
                                                72, 184, 252, 456, 524, 1052, 2148, 14608};
        inLen = (inLen & 0x8000) ? kSizes[(inLen & 0x7FFF) % 17] : inLen % 4200;
        outLen = (outLen & 0x8000) ? kSizes[(outLen & 0x7FFF) % 17] : outLen % 4200;
        // Input bytes the data does not supply are zero, so large requests are reached too.
        size_t avail = std::min<size_t>(inLen, size - pos);
        std::vector<uint8_t> in(inLen, 0);
        if (avail) std::memcpy(in.data(), data + pos, avail);
        pos += avail;
        std::vector<uint8_t> out(outLen);
        nt::DWORD got = 0;
        nt::DeviceIoControl(w.dev.handle(), code, in.empty() ? nullptr : in.data(),
                            static_cast<nt::DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                            outLen, &got, nullptr);
        if (got > outLen) std::abort();
        ++requests;
    }
    w.EnsureOpenBoard();
    // A guest mistake seen by the machine (DMA outside memory, a register access outside a BAR)
    // or by the kernel (a bad handle, a double free) is a driver fault.
    if (!w.kernel->Machine().Log().Errors().empty() || !w.kernel->Errors().empty()) {
        for (const auto& e : w.kernel->Machine().Log().Errors())
            fprintf(stderr, "%s\n", e.c_str());
        for (const auto& e : w.kernel->Errors())
            fprintf(stderr, "%s\n", e.c_str());
        std::abort();
    }
    return 0;
}
