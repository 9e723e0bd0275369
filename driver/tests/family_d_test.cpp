// Family D beyond the type-14 board's everyday paths: the register image (held-back full
// writes), the serial set-up of types 17 and 18, the per-board live request and field-pair
// transfers.
#include "capture_fixture.h"
#include "internal.h"

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

constexpr uint32_t kTimingA = 18, kMode = 20, kSerialWord = 4, kSerialFormat = 5, kStatusDw = 16;

class FamilyD : public Capture {
protected:
    int32_t WriteImage(const std::vector<uint32_t>& img, bool full) {
        return full ? dev_.Write(0, kIdxRegisterShadowByTag, 1, 114, img.data(), 184)
                    : dev_.Write(0, kIdxRegisterShadow, 1, 0, img.data(), 184);
    }
    int TwoWire210(int reg) { return pc_.Machine().Board(0).TwoWireRegister(210, reg); }
};

TEST_F(FamilyD, FullImageWriteWaitsForTheRunningCaptureToEnd) {
    BootOpen();
    CaptureDescription live = Describe(3, 4);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &live, sizeof live, 0), 0);
    rt::Sleep(10);
    int64_t before = std::max(FrameIn(3), FrameIn(4));
    ASSERT_GE(before, 0);

    // A full write clears the buffer records: while live it is held back, not applied.
    std::vector<uint32_t> img = ReadImage();
    img[kTimingA] = 0x1234;
    EXPECT_EQ(WriteImage(img, true), 0);
    EXPECT_EQ(State(), 50);
    // A partial write is applied at once; its dwords also become the held-back write's.
    img[kMode] = 0x4;
    EXPECT_EQ(WriteImage(img, false), 0);
    EXPECT_EQ(ReadImage()[kMode], 0x4u);
    EXPECT_EQ(State(), 50);
    rt::Sleep(10);
    EXPECT_GT(std::max(FrameIn(3), FrameIn(4)), before); // the capture ran on undisturbed

    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    ASSERT_TRUE(WaitIdle(20));
    std::vector<uint32_t> now = ReadImage(); // idle: the held-back write has been applied
    EXPECT_EQ(now[kTimingA], 0x1234u);
    EXPECT_EQ(now[kMode], 0x4u);

    // The board captures normally after it.
    CaptureDescription snap = Describe(2);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &snap, sizeof snap, 1), 0);
    ASSERT_TRUE(WaitIdle(20));
    EXPECT_EQ(LastBuffer(), 2);
    EXPECT_GT(FrameIn(2), before);
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(FamilyD, HeldBackImageIsAppliedByTheNextCaptureRequest) {
    BootOpen();
    CaptureDescription live = Describe(3, 4);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &live, sizeof live, 0), 0);
    std::vector<uint32_t> img(46);
    img[kTimingA] = 0x77;
    EXPECT_EQ(WriteImage(img, true), 0);
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    ASSERT_TRUE(WaitIdle(20));
    CaptureDescription snap = Describe(1);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &snap, sizeof snap, 1), 0);
    ASSERT_TRUE(WaitIdle(20));
    EXPECT_EQ(ReadImage()[kTimingA], 0x77u);
    EXPECT_GE(FrameIn(1), 0);
}

TEST_F(FamilyD, Type18ClockLocksAtStartUp) {
    BootOpen(OneBoard(18));
    EXPECT_NE(ReadImage()[kStatusDw] & (1u << 17), 0u);
    Shutdown();

    hardware::MachineDescription m = OneBoard(18);
    m.boards[0].faults.clockNoLock = true;
    Boot(m);
    Open();
    EXPECT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0"), -1);
    ErrorRecord rec;
    ASSERT_EQ(dev_.Error(0, rec), 1);
    EXPECT_EQ(rec.code | rec.codeTopBit, 0x803Bu);
}

TEST_F(FamilyD, Type18SerialControllerFromTheImage) {
    BootOpen(OneBoard(18));
    std::vector<uint32_t> img = ReadImage();
    img[kMode] = 1u << 11;
    img[kSerialWord] = 0x0A025800; // 16 x 9600 in bytes 0 to 2, byte 3 to register 70
    img[kSerialFormat] = 0x03020100;
    ASSERT_EQ(WriteImage(img, true), 0);
    const int expect[][2] = {{9, 32}, {12, 3}, {18, 2}, {19, 1},    {64, 0x00}, {65, 0x58},
                             {66, 2}, {68, 0}, {69, 0}, {70, 0x0A}, {71, 8}};
    for (const auto& e : expect)
        EXPECT_EQ(TwoWire210(e[0]), e[1]) << "register " << e[0];
    // Stepped down again: the clock is locked.
    EXPECT_NE(ReadImage()[kStatusDw] & (1u << 17), 0u);

    // Only the full write with mode bit 11 touches the controller.
    img[kSerialWord] = 0x00012C00;
    ASSERT_EQ(WriteImage(img, false), 0);
    EXPECT_EQ(TwoWire210(65), 0x58);
    img[kMode] = 0;
    ASSERT_EQ(WriteImage(img, true), 0);
    EXPECT_EQ(TwoWire210(65), 0x58);
    img[kMode] = 1u << 11;
    ASSERT_EQ(WriteImage(img, true), 0);
    EXPECT_EQ(TwoWire210(64), 0x00);
    EXPECT_EQ(TwoWire210(65), 0x2C);
    EXPECT_EQ(TwoWire210(66), 0x01);
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(FamilyD, Type17SerialThroughTheControllerAt9600Baud) {
    BootOpen(OneBoard(17));
    const uint8_t readTimer1[] = {0x02, 0xA6, 0x83, 0x25, 0x03};
    uint8_t reply[16] = {};
    // 19200 baud: the head hears nothing it understands.
    uint32_t fast[3] = {0, 16 * 19200, 0x03000000};
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), fast, 12, Tag("CFGa")), 0);
    EXPECT_EQ(TwoWire210(12), 3);
    EXPECT_EQ(TwoWire210(71), 8);
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), readTimer1, 5, Tag("XMT!")), 5);
    rt::Sleep(40);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), reply, 16, Tag("RCV!")), 0);

    uint32_t slow[3] = {0, 16 * 9600, 0x03000000};
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), slow, 12, Tag("CFGa")), 0);
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), readTimer1, 5, Tag("XMT!")), 5);
    rt::Sleep(40);
    ASSERT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), reply, 16, Tag("RCV!")), 9);
    const uint8_t expect[] = {0x02, 0xA6, 0x83, 0x06, 0xE8, 0x03, 0x00};
    EXPECT_EQ(0, std::memcmp(reply, expect, sizeof expect));

    // Type 17 needs the third dword; a zero word only resets the rings.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), slow, 8, Tag("CFGa")), -1);
    uint32_t reset[3] = {0, 0, 0x03000000};
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), reset, 12, Tag("CFGa")), 0);
    EXPECT_EQ(TwoWire210(65), 0x58); // 16 x 9600 = 0x25800 still in force
}

TEST_F(FamilyD, LiveWithItsOwnFormatsForEachBoard) {
    hardware::MachineDescription m = hardware::MachineDescription::Default();
    m.boards.push_back(hardware::BoardConfig{});
    BootOpen(m, "-DM 3 -PO 0");
    auto fill = [](CaptureFormat& f, uint32_t n) {
        f.dw[2] = kFrameBytes;
        f.dw[kCfAddresses] = (n - 1) * kFrameBytes;
        f.dw[kCfTranslateFlags] = 1;
        f.dw[kCfRecordWord2] = n;
    };
    auto req = std::make_unique<LivePerBoardRequest>();
    req->recordWord0 = 1;
    req->startAtOnce = 2;
    fill(req->format[0], 1); // board 0: buffers 1 and 2
    fill(req->format[1], 2);
    fill(req->format[4], 3); // board 1: buffer 3 only
    auto frameIn = [&](uint32_t mask, uint32_t n) {
        FrameMemoryAddress fa{};
        EXPECT_EQ(dev_.Read(0, kIdxFrameMemoryAddress, mask, (n - 1) * kFrameBytes, &fa, sizeof fa),
                  0);
        return hardware::ReadFrameNumber(reinterpret_cast<const uint8_t*>(fa.userAddress), 1280,
                                         1024);
    };

    // Refused before anything starts: wrong size, a reserved word or format in use.
    EXPECT_EQ(dev_.Write(0, kIdxLivePerBoard, 3, 0, req.get(), sizeof *req - 4), -1);
    req->format[2].dw[5] = 1;
    EXPECT_EQ(dev_.Write(0, kIdxLivePerBoard, 3, 0, req.get(), sizeof *req), -1);
    req->format[2].dw[5] = 0;
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 3, 8), 0);

    ASSERT_EQ(dev_.Write(0, kIdxLivePerBoard, 3, 0, req.get(), sizeof *req), 0);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 8), 108);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 2, 8), 108);
    CaptureDescription other = Describe(5, 6);
    EXPECT_EQ(dev_.Write(0, kIdxLive, 3, 50, &other, sizeof other, 0), -42);
    rt::Sleep(20);
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 3, 0, nullptr, 0), 0);
    for (int i = 0; i < 20 && dev_.Direct(0, kDirCaptureStatus, 3, 8) != 0; ++i)
        rt::Sleep(1);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 8), 0);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 2, 8), 0);

    int64_t a = frameIn(1, 1), b = frameIn(1, 2), c = frameIn(2, 3);
    EXPECT_GE(a, 0);
    EXPECT_EQ(std::abs(a - b), 1); // board 0 alternated between its two buffers
    EXPECT_GE(c, 0);               // board 1 kept writing its one buffer
    EXPECT_EQ(frameIn(2, 1), -1);  // and nothing else of its share
    EXPECT_EQ(frameIn(2, 2), -1);
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

// Two fields of a frame to two addresses: even rows at dw 4, odd rows at dw 5.
class FieldPairs : public FamilyD {
protected:
    static constexpr uint32_t kField = kFrameBytes / 2;
    void SetUp() override {
        FamilyD::SetUp();
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        m.boards[0].type = 11; // types 13, 14, 16 and 17 keep control bit 10 to themselves
        BootOpen(m);
        std::vector<uint32_t> img = ReadImage();
        img[17] = 1u << 10;
        ASSERT_EQ(WriteImage(img, true), 0);
    }
    static void Fields(CaptureFormat& f, uint32_t n) {
        f.dw[0] = 0;
        f.dw[1] = kFrameBytes;
        f.dw[2] = kFrameBytes;
        f.dw[3] = kField;
        f.dw[kCfAddresses] = (n - 1) * kFrameBytes;
        f.dw[kCfAddresses + 1] = (n - 1) * kFrameBytes + kField;
        f.dw[kCfTranslateFlags] = f.dw[kCfTranslateFlags + 1] = 1;
        f.dw[kCfRecordWord2] = n;
    }
    // The frame number drawn in buffer n once its two fields are woven together again.
    int64_t WovenFrameIn(uint32_t n) {
        const uint8_t* p = UserBuffer(n);
        std::vector<uint8_t> frame(kFrameBytes);
        for (uint32_t r = 0; r < 1024; ++r)
            std::memcpy(&frame[r * 1280], p + (r % 2) * kField + (r / 2) * 1280, 1280);
        return hardware::ReadFrameNumber(frame.data(), 1280, 1024);
    }
};

TEST_F(FieldPairs, SnapWritesEachFieldToItsAddressInEitherOrder) {
    for (uint32_t order : {0u, 4u}) {
        SCOPED_TRACE(order);
        std::vector<uint32_t> before(131), after(131);
        ASSERT_EQ(dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, before.data(), 524), 0);
        CaptureDescription d{};
        Fields(d.set[0], 2);
        d.params[kCdRecordWord0 - 228] = 1;
        d.params[kCdFieldOrder - 228] = order;
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
        ASSERT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 2);
        EXPECT_GE(WovenFrameIn(2), 0);
        EXPECT_EQ(FrameIn(2), -1); // not a whole frame: the rows are split
        ASSERT_EQ(dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, after.data(), 524), 0);
        EXPECT_EQ(after[kStFieldCount] - before[kStFieldCount], 2u);
    }
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(FieldPairs, SequenceMovesBothFieldsFromBufferToBuffer) {
    CaptureDescription d{};
    Fields(d.set[0], 1);
    d.params[kCdRecordWord0 - 228] = 1;
    d.params[kCdStartAtOnce - 228] = 2;
    d.params[kCdSeqStart - 228] = 1;
    d.params[kCdSeqEnd - 228] = 3;
    d.params[kCdSeqStep - 228] = 1;
    d.params[kCdSeqPeriod - 228] = 1;
    d.params[235 - 228] = 3; // frame limit 3
    ASSERT_EQ(dev_.Write(0, kIdxSequence, 1, 0, &d, sizeof d), 0);
    ASSERT_TRUE(WaitIdle(40));
    int64_t a = WovenFrameIn(1), b = WovenFrameIn(2), c = WovenFrameIn(3);
    EXPECT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(FieldPairs, FieldAddressesMustStayInTheShareAndOnFlagBoundaries) {
    CaptureDescription d{};
    Fields(d.set[0], 2);
    d.params[kCdRecordWord0 - 228] = 1;
    d.set[0].dw[kCfAddresses + 1] += 8; // low bits would read as flags
    EXPECT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), -1);
    BoardInformation info{};
    ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
    Fields(d.set[0], 2);
    d.set[0].dw[kCfAddresses + 1] = info.totalLength - kField / 2 / 64 * 64; // runs past the share
    EXPECT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), -1);
    EXPECT_EQ(State(), 0);
}

TEST_F(FamilyD, SnapOnInputStartsAtTheInputChange) {
    struct Case {
        uint32_t mode;
        bool startLevel; // general input 0 before the request
    };
    // 1: the next change from the present level; 3: armed for "set": a low input arms it, the
    // rise back starts the snap (from high, the board reports only the rise, after a fall).
    for (const Case& c : {Case{1, false}, Case{1, true}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.startLevel);
        BootOpen();
        hardware::VidorBoard& board = pc_.Machine().Board(0);
        board.SetGeneralInput(0, c.startLevel);
        rt::Sleep(1);
        CaptureDescription d = Describe(2);
        d.params[247 - 228] = 1; // general input 0
        d.params[246 - 228] = c.mode;
        d.params[244 - 228] = 1; // output 0 set to 1 while waiting (parameter 245 = 0)
        d.params[243 - 228] = 1;
        ASSERT_EQ(dev_.Write(0, kIdxSnapOnInput, 1, 0, &d, sizeof d), 0);
        EXPECT_EQ(board.GeneralOutputs() & 1, 1u);
        rt::Sleep(20);
        EXPECT_EQ(State(), 116);
        EXPECT_EQ(FrameIn(2), -1);
        // Asked again while waiting: still waiting, not refused.
        ASSERT_EQ(dev_.Write(0, kIdxSnapOnInput, 1, 0, &d, sizeof d), 0);
        if (c.startLevel) {
            board.SetGeneralInput(0, false);
            rt::Sleep(5);
            EXPECT_EQ(State(), 116) << "a falling edge raises no interrupt";
            board.SetGeneralInput(0, true);
        } else {
            board.SetGeneralInput(0, true);
        }
        ASSERT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 2);
        EXPECT_GE(FrameIn(2), 0);
        Shutdown();
    }
}

TEST_F(FamilyD, SnapWithASecondQueuedBuffer) {
    BootOpen();
    CaptureDescription d = Describe(2, 5);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 2), 0);
    ASSERT_TRUE(WaitIdle(20));
    EXPECT_EQ(LastBuffer(), 5);
    int64_t first = FrameIn(2);
    EXPECT_GE(first, 0);
    EXPECT_EQ(FrameIn(5), first + 1);
    // Without P2 = 2 the second set is neither translated nor queued.
    CaptureDescription one = Describe(3, 4);
    one.set[1].dw[kCfAddresses] = 0xFFFFFFC0; // would be refused if it were looked at
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &one, sizeof one, 1), 0);
    ASSERT_TRUE(WaitIdle(20));
    EXPECT_EQ(LastBuffer(), 3);
    EXPECT_EQ(FrameIn(4), -1);
}

TEST_F(FamilyD, ReinitialiseEndsACaptureAtOnceAndKeepsTheImage) {
    BootOpen();
    std::vector<uint32_t> img = ReadImage();
    img[kTimingA] = 0x55;
    ASSERT_EQ(WriteImage(img, true), 0);
    CaptureDescription live = Describe(3, 4);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &live, sizeof live, 0), 0);
    rt::Sleep(10);
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 1, nullptr, 0), 0);
    EXPECT_EQ(State(), 0); // at once, no frame to wait for
    int64_t a = FrameIn(3), b = FrameIn(4);
    rt::Sleep(20);
    EXPECT_EQ(FrameIn(3), a) << "nothing queued is left on the board";
    EXPECT_EQ(FrameIn(4), b);
    EXPECT_EQ(ReadImage()[kTimingA], 0x55u);
    CaptureDescription snap = Describe(1);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &snap, sizeof snap, 1), 0);
    ASSERT_TRUE(WaitIdle(20));
    EXPECT_GT(FrameIn(1), std::max(a, b));
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(FamilyD, LiveWithTheTransferEngineNotReadyRecordsError24) {
    hardware::MachineDescription m = hardware::MachineDescription::Default();
    m.boards[0].faults.transferNotReady = true;
    BootOpen(m);
    CaptureDescription live = Describe(3, 4);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &live, sizeof live, 0), 0);
    rt::Sleep(20);
    std::vector<uint32_t> st(131);
    ASSERT_EQ(dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, st.data(), 524), 0);
    EXPECT_EQ(st[23], 1u) << "the one capture-done found no room for the next address";
    ErrorRecord rec;
    ASSERT_EQ(dev_.Error(0, rec), 1);
    EXPECT_EQ(rec.code, 24u);
    EXPECT_EQ(LastBuffer(), 3); // the frame already queued still landed
    EXPECT_EQ(FrameIn(4), -1);  // nothing was queued after it
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    EXPECT_TRUE(WaitIdle(20));
}

} // namespace
