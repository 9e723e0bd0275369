// The fixture of the capture tests: a booted machine with one open board, descriptions of
// buffers laid out one after another, and the drawn frame number read back from them.
#pragma once

#include "driver_fixture.h"
#include "hardware/kavik_head.h"
#include "hardware/scene.h"
#include "hardware/vidor_board.h"
#include "internal.h"
#include "runtime/runtime.h"

#include <vector>

namespace vidordrv::testing {

inline constexpr uint32_t kFrameBytes = 1280 * 1024; // the head's default window

constexpr uint32_t Tag(const char* s) {
    uint32_t v = 0;
    for (; *s; ++s)
        v = v << 8 | static_cast<uint8_t>(*s);
    return v;
}

// A description whose first set captures into buffer `buffer` (numbered from 1) of a ring of
// buffers laid out one after another from offset 0.
inline CaptureDescription Describe(uint32_t buffer, uint32_t second = 0) {
    CaptureDescription d{};
    auto fill = [](CaptureFormat& f, uint32_t n) {
        f.dw[0] = 0;
        f.dw[1] = kFrameBytes;
        f.dw[2] = kFrameBytes;
        f.dw[kCfAddresses] = (n - 1) * kFrameBytes;
        f.dw[kCfTranslateFlags] = 1;
        f.dw[kCfRecordWord2] = n;
    };
    fill(d.set[0], buffer);
    if (second) fill(d.set[1], second);
    d.params[kCdRecordWord0 - 228] = 1;
    d.params[kCdStartAtOnce - 228] = 2;
    return d;
}

class Capture : public DriverTest {
protected:
    // A machine with one board of `type`. The scan table never produces types 6, 8, 17, 18 and
    // 19, so those are shown to the driver through a test scan row.
    static hardware::MachineDescription OneBoard(int type) {
        ClearScanRowsForTesting();
        if (type == 6 || type == 8 || type >= 17) {
            uint16_t vendor = 0, device = 0;
            hardware::VidorBoard::Identify(type, vendor, device);
            AddScanRowForTesting(vendor, device, static_cast<uint16_t>(type));
        }
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        m.boards[0].type = type;
        return m;
    }
    void BootOpen(const hardware::MachineDescription& m = hardware::MachineDescription::Default(),
                  const std::string& options = "-DM 1 -PO 0") {
        Boot(m);
        Open();
        ASSERT_EQ(dev_.OpenBoards(0, options), 0);
    }
    int32_t State() { return dev_.Direct(0, kDirCaptureStatus, 1, 8); }
    int32_t LastBuffer() { return dev_.Direct(0, kDirCaptureStatus, 1, 18); }
    void Bind(uint32_t selector, uint32_t number) {
        ASSERT_EQ(dev_.Write(0, kIdxEventBinding, 1, selector, &number, 4), 0);
    }
    const uint8_t* UserBuffer(uint32_t n) {
        FrameMemoryAddress fa{};
        EXPECT_EQ(dev_.Read(0, kIdxFrameMemoryAddress, 1, (n - 1) * kFrameBytes, &fa, sizeof fa),
                  0);
        EXPECT_GE(fa.bytesLeft, kFrameBytes);
        return reinterpret_cast<const uint8_t*>(fa.userAddress);
    }
    // The board's register image (46 dwords).
    std::vector<uint32_t> ReadImage() {
        std::vector<uint32_t> img(46);
        EXPECT_EQ(dev_.Read(0, kIdxRegisterShadow, 1, 0, img.data(), 184), 0);
        return img;
    }
    int64_t FrameIn(uint32_t n) { return hardware::ReadFrameNumber(UserBuffer(n), 1280, 1024); }
    // Lets virtual time run until the board is idle (or the limit passes).
    bool WaitIdle(int maxMs) {
        for (int i = 0; i < maxMs; ++i) {
            if (State() == 0) return true;
            rt::Sleep(1);
        }
        return State() == 0;
    }
};

} // namespace vidordrv::testing
