// The support the other tests stand on: the unload check must catch what a driver leaves
// behind or does wrong, and only then; frames and head states read back as they were made.
#include "testsupport/folder.h"
#include "testsupport/frames.h"
#include "testsupport/head_recorder.h"
#include "testsupport/machine.h"

#include "hardware/kavik_head.h"
#include "hardware/scene.h"
#include "nt/kernel.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <scripted_ui.h>

#include <fstream>
#include <vector>

namespace {

using namespace nt;

// Loads and unloads without allocating anything, so Shutdown must report nothing.
NTSTATUS CleanEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}
// The 100-byte block stays allocated at unload; the expected failure text names its size.
NTSTATUS LeakingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    ExAllocatePool(NonPagedPool, 100);
    return STATUS_SUCCESS;
}
// Frees an address that was never allocated; the kernel records it, and the expected failure text
// contains that address.
NTSTATUS MisusingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    ExFreePool(reinterpret_cast<void*>(0x1234));
    return STATUS_SUCCESS;
}

class SimulatedPcTest : public ::testing::Test {
protected:
    // Registered once for the suite, under the names that BootWithDriver then loads through their
    // service keys.
    static void SetUpTestSuite() {
        RegisterDriver("TSCLEAN", CleanEntry);
        RegisterDriver("TSLEAK", LeakingEntry);
        RegisterDriver("TSMISUSE", MisusingEntry);
    }
    // The runtime is declared first so virtual time exists before the folder redirects the
    // registry the kernel reads.
    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"testsupport"};
};

TEST_F(SimulatedPcTest, UnloadJudgesWhatTheDriverLeftAndDid) {
    struct Case {
        const char* driver;
        const char* failure; // nullptr: none
    } cases[] = {
        {"TSCLEAN", nullptr},
        {"TSLEAK", "pool block of 100"},
        {"TSMISUSE", "0x1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        // A fresh machine per case, so what one driver leaves behind cannot show up in the next
        // case.
        testsupport::SimulatedPc pc;
        pc.BootWithDriver(hardware::MachineDescription::Default(), c.driver);
        ASSERT_TRUE(pc.Kernel().IsLoaded(c.driver));
        // EXPECT_NONFATAL_FAILURE passes only when Shutdown reports exactly one non-fatal failure
        // containing that text; the clean case must report none at all.
        if (c.failure)
            EXPECT_NONFATAL_FAILURE(pc.Shutdown(), c.failure);
        else
            pc.Shutdown();
        EXPECT_FALSE(pc.Booted());
    }
}

TEST_F(SimulatedPcTest, WithoutADriverNothingIsJudged) {
    testsupport::SimulatedPc pc;
    pc.Boot();
    // The kernel records this error even though no driver is loaded.
    ExFreePool(reinterpret_cast<void*>(0x1234)); // the test's own doing, seen by the kernel
    EXPECT_EQ(pc.Kernel().Errors().size(), 1u);
    // driver_ is empty, so the recorded error is not judged.
    pc.Shutdown(); // no failure
    EXPECT_FALSE(pc.Booted());
}

TEST(FrameFiles, DrawnNumberReadBackFromARawBufferFile) {
    testsupport::TestFolder folder("testsupport-raw", false);
    const int w = 320, h = 64;
    // The first 64 bytes stay zero as the header, and the pixels follow them.
    std::vector<uint8_t> file(64 + w * h, 0);
    hardware::Scene(false).Render(4711, 0, 0, 0, w, h, 0, 1000, file.data() + 64);
    auto write = [&](size_t bytes) {
        std::ofstream(folder / "f.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(bytes));
    };
    write(file.size());
    EXPECT_EQ(testsupport::FrameNumberInRawFile(folder / "f.BIN", w, h), 4711);
    // One byte short of 64 + 320 x 64 fails the exact size check.
    write(file.size() - 1);
    EXPECT_EQ(testsupport::FrameNumberInRawFile(folder / "f.BIN", w, h), -3);
    EXPECT_EQ(testsupport::FrameNumberInRawFile(folder / "missing.BIN", w, h), -3);
    // A blank image passes the size check, so the -1 comes from ReadFrameNumber itself.
    std::fill(file.begin(), file.end(), 0);
    write(file.size());
    EXPECT_EQ(testsupport::FrameNumberInRawFile(folder / "f.BIN", w, h), -1);
}

TEST(HeadRecorderTest, StatesInTheOrderOfTheWrites) {
    rt::testing::VirtualRuntime env;
    hardware::Machine m(hardware::MachineDescription::Default());
    m.PowerOn();
    hardware::KavikHead* head = m.Head(0);
    using S = testsupport::HeadRecorder::State;
    std::vector<S> states;
    {
        // Sampling starts at construction, so the first state is the head's power-on window and
        // timers.
        testsupport::HeadRecorder rec(m, head);
        // Five samples per 5 ms advance, yet only changes are kept: three states in all, one per
        // write and one for the start.
        env.clock().Advance(5000);
        const uint8_t left[2] = {0x40, 0x01}; // AOI left 320
        head->Execute(0xA9, 2, left);
        env.clock().Advance(5000);
        const uint8_t timer2[3] = {0x03, 0x00, 0x00};
        head->Execute(0xA7, 3, timer2);
        env.clock().Advance(5000);
        // Copied while the recorder still exists.
        states = rec.states;
    }
    // Moving the left edge to 320 shrinks the width from 1280 to 960, while timer2 alone changes
    // with the second write.
    const std::vector<S> expected = {{0, 0, 1280, 1024, 1000, 1000},
                                     {320, 0, 960, 1024, 1000, 1000},
                                     {320, 0, 960, 1024, 1000, 3}};
    EXPECT_EQ(states, expected);
    // Had the destructor not cancelled its pending sample, this advance would call into the
    // destroyed recorder.
    env.clock().Advance(5000); // the recorder is gone and no longer sampled
}

} // namespace
