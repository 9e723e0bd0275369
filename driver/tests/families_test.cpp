// Families A, B, C and E on their simulated boards: family E's start-up and capture end to end,
// general lines and the sequence trigger, event-source enables, register images, re-initialise.
#include "capture_fixture.h"
#include "hardware/pci.h"
#include "hardware/physical_memory.h"

#include <cstring>

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

class Families : public Capture {
protected:
    void BootType(int type, const std::string& options = "-DM 1 -PO 0") {
        BootOpen(OneBoard(type), options);
    }
    hardware::VidorBoard& Board() { return pc_.Machine().Board(0); }
    uint32_t BoardReg(uint32_t offset, int bar = 0) { return Board().BarRead(bar, offset, 4); }
    std::vector<uint32_t> Status(uint32_t selector) {
        std::vector<uint32_t> st(131);
        EXPECT_EQ(dev_.Read(0, kIdxStatusBlock, 1, selector, st.data(), 524), 0);
        return st;
    }
    bool MachineClean() { return pc_.Machine().Log().Errors().empty(); }
};

// ---- family E

TEST_F(Families, FamilyEStartUpAndStop) {
    Boot(OneBoard(19));
    Open();
    const int64_t before = rt::NowUs();
    ASSERT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0 -X3 0xFF"), 0);
    // The board answers nothing for 100 ms after its reset; the machine logs any access then.
    EXPECT_GE(rt::NowUs() - before, 100000);
    EXPECT_TRUE(MachineClean());

    EXPECT_EQ(Board().ConfigRead32(4) & 0xFFFF, 0x106u);
    EXPECT_EQ(Board().ConfigRead32(0x40), 0x011F1F78u); // X3 & 0x78, with 0x011F1F00
    const struct {
        uint32_t offset, value;
    } regs[] = {
        {0x35C044, 16}, {0x350028, 12}, {0x35C064, 0xFFFFFFFF}, {0x350014, 0xFFFFF000},
        {0x200058, 1},  {0x200054, 0},  {0x200050, 0xFFFF0},    {0x200040, 0x100001},
    };
    for (const auto& r : regs)
        EXPECT_EQ(BoardReg(r.offset), r.value) << std::hex << r.offset;
    BoardInformation info{};
    ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
    EXPECT_EQ(info.type, 19);
    EXPECT_EQ(info.blockLength[0], (16u << 20) - 28160);
    std::vector<uint32_t> img = ReadImage();
    EXPECT_EQ(img[40], 0xFFFF0u);
    EXPECT_EQ(img[41], 0x100001u);

    // Stop: interrupt and transfer registers cleared, causes acknowledged, bus access off.
    ASSERT_EQ(dev_.CloseBoards(0), 0);
    EXPECT_EQ(Board().ConfigRead32(4) & 0xFFFF, 0u);
    for (uint32_t off : {0x200058u, 0x200050u, 0x200040u, 0x200054u, 0x200044u})
        EXPECT_EQ(BoardReg(off), 0u) << std::hex << off;
    EXPECT_TRUE(MachineClean());
}

// Each family takes an area from the top of its first block; a block that cannot hold it (with
// the alignment) stops the start-up.
TEST_F(Families, FirstBlockMustHoldTheFamilysArea) {
    struct Case {
        int type;
        const char* serviceOptions;
        int32_t sub;         // 0: opens
        uint32_t firstBlock; // left after the area
    };
    const Case cases[] = {
        {1, "-IM 1", 9, 0},    {1, "-IM 2", 0, 1024},
        {4, "-IM 80", 10, 0},  {4, "-IM 81", 0, 81 * 1024 - 81920},
        {19, "-IM 27", 10, 0}, {19, "-IM 28", 0, 28 * 1024 - 28160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.serviceOptions);
        SetServiceOptions(c.serviceOptions);
        Boot(OneBoard(c.type));
        Open();
        EXPECT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0"), c.sub ? -1 : 0);
        ErrorRecord rec{};
        if (c.sub != 0) {
            ASSERT_EQ(dev_.Error(0, rec), 1);
            EXPECT_EQ(rec.code | rec.codeTopBit, 0x8007u);
            EXPECT_EQ(rec.subValue, c.sub);
            EXPECT_EQ(Board().ConfigRead32(4) & 0xFFFF, 0u); // closed again
        } else {
            BoardInformation info{};
            ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
            EXPECT_EQ(info.blockLength[0], c.firstBlock);
            EXPECT_EQ(info.totalLength, c.firstBlock);
        }
        Shutdown();
    }
}

TEST_F(Families, FamilyESnapAndLiveWithEventsAndRecords) {
    BootType(19);
    Bind(17, 0x40);
    Bind(kEvField, 0x41);
    nt::HANDLE done = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event40");
    nt::HANDLE field = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event41");
    ASSERT_NE(done, nullptr);
    ASSERT_NE(field, nullptr);
    Board().SetGeneralInput(1, true);
    Board().SetGeneralInput(3, true);

    CaptureDescription d = Describe(2);
    d.set[0].dw[kCfRecordWord1] = 0x5A;
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
    EXPECT_EQ(State(), 115);
    EXPECT_EQ(nt::WaitForSingleObject(done, 1000), nt::WAIT_OBJECT_0);
    EXPECT_EQ(nt::WaitForSingleObject(field, 1000), nt::WAIT_OBJECT_0);
    EXPECT_TRUE(WaitIdle(20));
    EXPECT_EQ(LastBuffer(), 2);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 17), 0x5A);
    const int64_t snapped = FrameIn(2);
    EXPECT_GE(snapped, 0);
    EXPECT_EQ(FrameIn(1), -1);
    std::vector<uint32_t> second = Status(kSelSecond);
    EXPECT_EQ(second[kStCaptureDoneABE], 1u);
    EXPECT_EQ(second[kStLastCaptureCause], 17u);
    std::vector<uint32_t> first = Status(kSelFirst);
    EXPECT_EQ(first[kStFieldCount], 1u);
    EXPECT_EQ(first[kStLastCause], 513u);
    const uint32_t inputs[4] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(first[kStInputBits + i], inputs[i]) << i;
    uint32_t stamp[8];
    ASSERT_EQ(dev_.Read(0, kIdxStampRecord, 1, 2, stamp, 32), 0);
    EXPECT_EQ(stamp[0], 0x5Au);
    EXPECT_EQ(stamp[2], 1u);   // capture-done count
    EXPECT_EQ(stamp[5], 0xAu); // the general inputs
    uint32_t sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += stamp[i];
    EXPECT_EQ(stamp[6], ~sum);

    CaptureDescription l = Describe(3, 4);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &l, sizeof l, 0), 0);
    rt::Sleep(20);
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    EXPECT_TRUE(WaitIdle(20));
    const int64_t a = FrameIn(3), b = FrameIn(4);
    EXPECT_GT(a, snapped);
    EXPECT_EQ(std::abs(a - b), 1);
    first = Status(kSelFirst);
    EXPECT_EQ(first[kStFieldCount], first[kStCaptureDoneABE]); // every started frame landed
    nt::CloseHandle(done);
    nt::CloseHandle(field);

    // Closed and opened again, the board captures where it is told and nowhere else.
    ASSERT_EQ(dev_.CloseBoards(0), 0);
    ASSERT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0"), 0);
    rt::Sleep(20);
    EXPECT_EQ(hardware::ReadFrameNumber(pc_.Machine().Memory().KernelView(0), 1280, 1024), -1);
    CaptureDescription again = Describe(5);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &again, sizeof again, 1), 0);
    EXPECT_TRUE(WaitIdle(20));
    EXPECT_GT(FrameIn(5), a);
    EXPECT_TRUE(MachineClean());
}

// ---- general lines on every family

TEST_F(Families, GeneralOutputsAndInputs) {
    struct Case {
        int type;
        uint32_t outputs;   // written, then read back
        uint32_t inputMask; // inputs the board has
    };
    const Case cases[] = {{1, 0x5, 0xF}, {4, 0x9, 0xF}, {5, 0x1, 0x1}, {19, 0x6, 0xF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootType(c.type);
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 1, c.outputs), static_cast<int32_t>(c.outputs));
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 0), static_cast<int32_t>(c.outputs));
        EXPECT_EQ(Board().GeneralOutputs(), c.outputs);
        if (c.type == 19) {
            EXPECT_EQ(BoardReg(0x350014), 0xFFFFF000u + c.outputs * 16);
        }
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 2), -1);
        EXPECT_EQ(dev_.Direct(0, kDirInputRead, 1, 0), 0);
        Board().SetGeneralInput(0, true);
        Board().SetGeneralInput(2, true);
        EXPECT_EQ(dev_.Direct(0, kDirInputRead, 1, 0), static_cast<int32_t>(0x5 & c.inputMask));
        // Reading the inputs leaves the outputs alone.
        EXPECT_EQ(Board().GeneralOutputs(), c.outputs);
        std::vector<uint32_t> st = Status(kSelSnapshot);
        EXPECT_EQ(st[kStInputBits], 1u);
        EXPECT_EQ(st[kStInputBits + 2], c.inputMask >> 2 & 1);
        Shutdown();
    }
}

// The trigger input starts the end of a sequence on every family. Family A reads its lines
// through a controller that cannot be used at interrupt level: the poll pass keeps them fresh.
TEST_F(Families, TriggeredSequenceWithOutputs) {
    struct Case {
        int type;
        uint32_t startOutputs, endOutputs;
    };
    const Case cases[] = {{1, 0x3, 0xA}, {4, 0x3, 0xA}, {5, 0x1, 0x0}, {19, 0x3, 0xA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootType(c.type, "-DM 1 -PO 1000");
        CaptureDescription d = Describe(1);
        d.params[kCdSeqStart - 228] = 1;
        d.params[kCdSeqEnd - 228] = 6;
        d.params[kCdSeqStep - 228] = 1;
        d.params[kCdSeqPeriod - 228] = 1;
        d.params[242 - 228] = c.startOutputs;
        d.params[243 - 228] = 0xF;
        d.params[254 - 228] = 1; // trigger on general input 0
        d.params[256 - 228] = 2; // captures after the trigger
        d.params[257 - 228] = c.endOutputs;
        d.params[258 - 228] = 0xF;
        ASSERT_EQ(dev_.Write(0, kIdxSequence, 1, 0, &d, sizeof d), 0);
        rt::Sleep(40);
        EXPECT_EQ(State(), 113);
        EXPECT_EQ(Board().GeneralOutputs(), c.startOutputs);
        pc_.Machine().FireTrigger(20000);
        EXPECT_TRUE(WaitIdle(100));
        rt::Sleep(2); // a poll pass
        EXPECT_EQ(Board().GeneralOutputs(), c.endOutputs);
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 0), static_cast<int32_t>(c.endOutputs));
        const int32_t last = LastBuffer();
        ASSERT_GE(last, 1);
        ASSERT_LE(last, 6);
        const int64_t lastFrame = FrameIn(static_cast<uint32_t>(last));
        for (int back = 1; back < 6; ++back) {
            uint32_t buffer = static_cast<uint32_t>((last - 1 - back + 6) % 6 + 1);
            EXPECT_EQ(FrameIn(buffer), lastFrame - back) << buffer;
        }
        rt::Sleep(20);
        EXPECT_EQ(FrameIn(static_cast<uint32_t>(last)), lastFrame);
        EXPECT_TRUE(MachineClean());
        Shutdown();
    }
}

// ---- event-source enables and register images

TEST_F(Families, EventSourceEnablesProgramTheFamilysOwnRegisters) {
    struct Case {
        int type;
        uint32_t offset;
        int bar;
        uint32_t mask, expected; // field off, capture done and general input on
    };
    const Case cases[] = {{1, 0x48, 0, 0x700, 0x400},
                          {4, 0x104, 0, 0xFFFFFFFF, 0xEF002},
                          {5, 4, 1, 0xD0, 0xC0},
                          {19, 0x200050, 0, 0xFFFFFFFF, 0xFFF00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootType(c.type);
        uint32_t en[63] = {};
        ASSERT_EQ(dev_.Read(0, kIdxEventSources, 1, 0, en, sizeof en), 0);
        EXPECT_EQ(en[0], 1u);
        EXPECT_EQ(en[1], 1u);
        en[0] = 0;
        ASSERT_EQ(dev_.Write(0, kIdxEventSources, 1, 0, en, sizeof en), 0);
        EXPECT_EQ(BoardReg(c.offset, c.bar) & c.mask, c.expected);
        if (c.type != 5) {
            EXPECT_EQ(BoardReg(4), 0u); // family D's control register is not theirs
        }
        EXPECT_EQ(dev_.Write(0, kIdxEventSources, 1, 0, en, 248), -1);
        Shutdown();
    }
}

TEST_F(Families, RegisterImageRoundTrip) {
    struct Case {
        int type;
        int bar;
        std::vector<uint32_t> offsets; // image dwords 18 on
        std::vector<uint32_t> startUp; // their values after start-up
        uint32_t control;              // dword 17: acquisition on
    };
    const Case cases[] = {
        {1, 0, {0x44, 0x4C}, {0, 0}, 1},
        {4, 0, {0x118, 0x11C}, {0xF0, 0}, 1},
        {10, 0, {0x118, 0x11C, 0xF0, 0xF4, 0xF8}, {0xF0, 0, 249, 220, 142}, 1},
        {5, 0, {0, 4, 8, 12}, {0, 0, 0, 0}, 0xD8},
        {19, 0, {0x35C044, 0x350028, 0x31C020, 0x31C024, 0x31C028}, {16, 12, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootType(c.type);
        std::vector<uint32_t> img = ReadImage();
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(img[18 + i], c.startUp[i]) << i;
        EXPECT_EQ(img[17], c.control);
        const uint32_t enables = img[40];

        // Partial write: set-up registers programmed, the library's words kept, the driver's
        // shadows untouched.
        std::vector<uint32_t> w = img;
        w[3] = 0x1234;
        w[29] = 0xCAFE;
        for (size_t i = 0; i < c.offsets.size(); ++i)
            w[18 + i] = 0x100 + static_cast<uint32_t>(i);
        w[40] = 0xDEAD;
        w[17] = 0;
        ASSERT_EQ(dev_.Write(0, kIdxRegisterShadow, 1, 0, w.data(), 184), 0);
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(BoardReg(c.offsets[i], c.bar), 0x100 + i) << i;
        std::vector<uint32_t> back = ReadImage();
        EXPECT_EQ(back[3], 0x1234u);
        EXPECT_EQ(back[29], 0xCAFEu);
        EXPECT_EQ(back[40], enables);
        EXPECT_EQ(back[17], c.control); // acquisition stays on

        // Sizes and the full write's tag.
        EXPECT_EQ(dev_.Write(0, kIdxRegisterShadow, 1, 0, w.data(), 180), -1);
        std::vector<uint32_t> big(47);
        EXPECT_EQ(dev_.Read(0, kIdxRegisterShadow, 1, 0, big.data(), 188), -1);
        EXPECT_EQ(dev_.Write(0, kIdxRegisterShadowByTag, 1, 113, w.data(), 184), -1);

        // Full write: refused while capturing, then applied; capture works after it.
        CaptureDescription l = Describe(1, 2);
        ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &l, sizeof l, 0), 0);
        w[18] = 0x77;
        EXPECT_EQ(dev_.Write(0, kIdxRegisterShadowByTag, 1, 114, w.data(), 184), -42);
        EXPECT_EQ(BoardReg(c.offsets[0], c.bar), 0x100u);
        ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
        ASSERT_TRUE(WaitIdle(20));
        EXPECT_EQ(dev_.Write(0, kIdxRegisterShadowByTag, 1, 114, w.data(), 184), 0);
        EXPECT_EQ(BoardReg(c.offsets[0], c.bar), 0x77u);
        EXPECT_EQ(ReadImage()[40], enables);
        CaptureDescription s = Describe(3);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &s, sizeof s, 1), 0);
        EXPECT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 3);
        EXPECT_TRUE(MachineClean());
        Shutdown();
    }
}

// Re-initialising ends a running capture at once: nothing queued on the board lands later.
TEST_F(Families, ReinitialiseEndsCaptureAndKeepsTheImage) {
    for (int type : {1, 4, 5, 19}) {
        SCOPED_TRACE(type);
        BootType(type);
        std::vector<uint32_t> w = ReadImage();
        w[18] = 0x55;
        ASSERT_EQ(dev_.Write(0, kIdxRegisterShadow, 1, 0, w.data(), 184), 0);
        const uint32_t enables = ReadImage()[40];
        CaptureDescription l = Describe(1, 2);
        ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &l, sizeof l, 0), 0);
        rt::Sleep(20);
        ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 1, nullptr, 0), 0);
        EXPECT_EQ(State(), 0);
        EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 2), 0);   // current record
        EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 258), 0); // next record
        // A frame in flight may still land, but no address is left queued on the board.
        const uint64_t started = Board().GetStats().captureDone;
        rt::Sleep(30);
        EXPECT_EQ(Board().GetStats().captureDone, started);
        std::vector<uint32_t> img = ReadImage();
        EXPECT_EQ(img[18], 0x55u);
        EXPECT_EQ(img[40], enables);
        CaptureDescription s = Describe(3);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &s, sizeof s, 1), 0);
        EXPECT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 3);
        EXPECT_TRUE(MachineClean());
        Shutdown();
    }
}

} // namespace

namespace {

// A transfer address written into the board's full queue is dropped and raised as the family's
// error cause: recorded as an interrupt-time error and counted in the first status block.
TEST_F(Families, TransferQueueOverflowIsRecordedAndCounted) {
    struct Case {
        int type;
        uint32_t transferRegister;
        uint32_t code;
        int countDword;
    };
    const Case cases[] = {{1, 0x50, 57, kStErrorClass2},
                          {4, 0x110, 0x8017, kStErrorClass2},
                          {19, 0x200060, 11, kStErrorClass1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootType(c.type);
        BoardInformation info{};
        ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
        for (uint32_t k = 0; k < 5; ++k)
            Board().BarWrite(0, c.transferRegister, 4, info.blockPhysical[0] + k * kFrameBytes);
        ErrorRecord rec{};
        ASSERT_EQ(dev_.Error(0, rec), 1);
        EXPECT_EQ(rec.code | rec.codeTopBit, c.code);
        EXPECT_EQ(rec.boardMask, 1u);
        std::vector<uint32_t> st = Status(kSelFirst);
        EXPECT_EQ(st[c.countDword], 1u);
        EXPECT_EQ(st[c.countDword == kStErrorClass1 ? kStErrorClass2 : kStErrorClass1], 0u);
        EXPECT_EQ(dev_.Error(0, rec), 0); // read once
        // The queued frames land and the board goes on capturing on request.
        rt::Sleep(30);
        CaptureDescription d = Describe(6);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
        EXPECT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 6);
        EXPECT_EQ(Status(kSelFirst)[c.countDword], 1u);
        Shutdown();
    }
}

// Field parity is a flag that alternates with the captured frames.
TEST_F(Families, FieldParityAlternates) {
    for (int type : {1, 4, 19}) {
        SCOPED_TRACE(type);
        BootType(type);
        uint32_t parity[2];
        for (int i = 0; i < 2; ++i) {
            CaptureDescription d = Describe(1);
            ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
            ASSERT_TRUE(WaitIdle(20));
            parity[i] = Status(kSelFirst)[kStFieldParity];
            EXPECT_LE(parity[i], 1u);
            rt::Sleep(1);
        }
        EXPECT_NE(parity[0], parity[1]);
        Shutdown();
    }
}

// With only the first reserved block mapped for the driver, the second board's first block is
// mapped at its start-up (its area lies at the block's top) and the board captures into it.
TEST_F(Families, SecondBoardMapsItsFirstBlock) {
    for (int type : {4, 19}) {
        SCOPED_TRACE(type);
        hardware::MachineDescription m = OneBoard(type);
        m.boards.push_back(m.boards[0]);
        m.reservedBytes = 8u << 20;
        SetServiceOptions("-IA 262144 -IM 8192 -MB 2048");
        Boot(m);
        Open();
        ASSERT_EQ(dev_.OpenBoards(0, "-DM 3 -PO 0 -MU 3"), 0);
        BoardInformation info{};
        ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 2, 0, &info, sizeof info), 0);
        ASSERT_EQ(info.blockCount, 2u);
        EXPECT_EQ(info.blockPhysical[0], (256u << 20) + (2u << 20)); // the range's second block
        CaptureDescription d = Describe(1);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 2, 0, &d, sizeof d, 1), 0);
        for (int i = 0; i < 20 && dev_.Direct(0, kDirCaptureStatus, 2, 8) != 0; ++i)
            rt::Sleep(1);
        EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 2, 18), 1);
        FrameMemoryAddress fa{};
        ASSERT_EQ(dev_.Read(0, kIdxFrameMemoryAddress, 2, 0, &fa, sizeof fa), 0);
        EXPECT_GE(
            hardware::ReadFrameNumber(reinterpret_cast<const uint8_t*>(fa.userAddress), 1280, 1024),
            0);
        EXPECT_TRUE(MachineClean());
        Shutdown();
    }
}

} // namespace
