// Family D on the simulated type-14 board: captures end to end, the busy rule, general lines,
// and the serial and two-wire channels.
#include "capture_fixture.h"
#include "hardware/kavik_head.h"
#include "hardware/scene.h"
#include "hardware/vidor_board.h"
#include "internal.h"
#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

// The event names end in the bound number written in hex, so binding 0x10 gives
// "VIDORDRV_Event10", and each bind comes before its open.
TEST_F(Capture, SnapEndToEnd) {
    BootOpen();
    Bind(kEvCaptureDoneAny, 0x10);
    Bind(kEvField, 0x11);
    nt::HANDLE done = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event10");
    nt::HANDLE field = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event11");
    ASSERT_NE(done, nullptr);
    ASSERT_NE(field, nullptr);

    CaptureDescription d = Describe(3);
    ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
    // The state is already 115 when the snap request returns and is 0 once both events have fired,
    // so the capture runs on after the call.
    EXPECT_EQ(State(), 115);
    EXPECT_EQ(nt::WaitForSingleObject(done, 1000), nt::WAIT_OBJECT_0);
    EXPECT_EQ(nt::WaitForSingleObject(field, 1000), nt::WAIT_OBJECT_0);
    EXPECT_EQ(State(), 0);
    // LastBuffer reports 3, the number that Describe put in the set's record word 2.
    EXPECT_EQ(LastBuffer(), 3);

    // The frame is read in place through this process's own mapping.
    int64_t number = FrameIn(3);
    EXPECT_GE(number, 0);
    // ReadFrameNumber gives -1 for zero-filled memory, and the later tests use that as "no frame
    // here".
    EXPECT_EQ(FrameIn(1), -1); // untouched buffer: zero-filled

    // Status and stamp record agree with the frame that landed.
    std::vector<uint32_t> st(131);
    // The status block is 131 dwords, and 131 × 4 = 524 is the byte count passed to Read.
    ASSERT_EQ(dev_.Read(0, kIdxStatusBlock, 1, kSelSecond, st.data(), 524), 0);
    EXPECT_EQ(st[kStCaptureDoneCD], 1u);
    uint32_t stamp[8];
    // Stamp records are chosen by buffer number, here 3, and read as 8 dwords, which is 32 bytes.
    ASSERT_EQ(dev_.Read(0, kIdxStampRecord, 1, 3, stamp, 32), 0);
    uint32_t sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += stamp[i];
    // Word 6 is a check value: the bitwise complement of the wrapping 32-bit sum of words 0 to 5.
    EXPECT_EQ(stamp[6], ~sum);
    EXPECT_EQ(stamp[2], 1u); // capture-done count of the capture
    nt::CloseHandle(done);
    nt::CloseHandle(field);
}

TEST_F(Capture, BusyBoardAnswersMinus42) {
    BootOpen();
    CaptureDescription d = Describe(1, 2);
    // A live capture with two sets alternates between buffers 1 and 2. The 50 passed here is what
    // State() reports while it runs.
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &d, sizeof d, 0), 0);
    rt::Sleep(10);
    const int32_t running = State();
    EXPECT_EQ(running, 50);
    CaptureDescription other = Describe(5);
    // While a capture runs, each of the three start requests, snap, sequence and live, is refused
    // with -42. None of them changes the state or touches buffer 5.
    EXPECT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &other, sizeof other, 1), -42);
    EXPECT_EQ(dev_.Write(0, kIdxSequence, 1, 0, &other, sizeof other), -42);
    EXPECT_EQ(dev_.Write(0, kIdxLive, 1, 108, &other, sizeof other), -42);
    EXPECT_EQ(State(), 50);
    rt::Sleep(10);
    int32_t last = LastBuffer();
    EXPECT_TRUE(last == 1 || last == 2) << last;
    EXPECT_EQ(FrameIn(5), -1);
    // Stop: the capture ends after the frame in progress.
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    // The stop lets the frame in progress finish, so reaching idle takes some milliseconds; 20 ms
    // is the allowance.
    EXPECT_TRUE(WaitIdle(20));
    EXPECT_GE(FrameIn(1), 0);
    EXPECT_GE(FrameIn(2), 0);
}

TEST_F(Capture, LiveAlternatesBuffersAndRecordsAgree) {
    BootOpen();
    Bind(kEvField, 0x30);
    nt::HANDLE field = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event30");
    ASSERT_NE(field, nullptr);
    CaptureDescription d = Describe(4, 7);
    // Different record word 1 values let the test tell afterwards which set was captured last.
    d.set[0].dw[kCfRecordWord1] = 0x111;
    d.set[1].dw[kCfRecordWord1] = 0x222;
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 108, &d, sizeof d, 0), 0);
    std::vector<int32_t> lastBuffers;
    // Each field event samples LastBuffer. Six samples give five neighbour comparisons, and each
    // must show a switch between buffers 4 and 7.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(nt::WaitForSingleObject(field, 1000), nt::WAIT_OBJECT_0);
        lastBuffers.push_back(LastBuffer());
    }
    for (size_t i = 1; i < lastBuffers.size(); ++i) {
        EXPECT_NE(lastBuffers[i], lastBuffers[i - 1]);
        EXPECT_TRUE(lastBuffers[i] == 4 || lastBuffers[i] == 7) << lastBuffers[i];
    }
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    ASSERT_TRUE(WaitIdle(20));
    // The last-captured record, the status blocks and the stamp records agree.
    const int32_t last = LastBuffer();
    // This is the other buffer of the pair: a last of 4 gives 7, and a last of 7 gives 4.
    const int32_t other = last == 4 ? 7 : 4;
    // Status selector 17 returns record word 1 of the set captured last: 0x111 for buffer 4 and
    // 0x222 for buffer 7.
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 17), last == 4 ? 0x111 : 0x222);
    std::vector<uint32_t> st(131);
    ASSERT_EQ(dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, st.data(), 524), 0);
    const uint32_t doneCount = st[kStCaptureDoneCD];
    EXPECT_EQ(st[kStFieldCount], doneCount); // every started frame landed
    // Status selector 23 must give the same capture-done count as the first status block.
    EXPECT_EQ(static_cast<uint32_t>(dev_.Direct(0, kDirCaptureStatus, 1, 23)), doneCount);
    uint32_t stampLast[8], stampOther[8];
    ASSERT_EQ(dev_.Read(0, kIdxStampRecord, 1, static_cast<uint32_t>(last), stampLast, 32), 0);
    ASSERT_EQ(dev_.Read(0, kIdxStampRecord, 1, static_cast<uint32_t>(other), stampOther, 32), 0);
    // The last buffer's stamp carries the final capture-done count. The other buffer was filled
    // one capture earlier and carries one less, for example 12 and 11.
    EXPECT_EQ(stampLast[2], doneCount);
    EXPECT_EQ(stampOther[2], doneCount - 1);
    EXPECT_EQ(stampLast[0], last == 4 ? 0x111u : 0x222u);
    // Alternating buffers hold consecutive frames, so the last one is exactly one frame ahead of
    // the other.
    EXPECT_EQ(FrameIn(static_cast<uint32_t>(last)), FrameIn(static_cast<uint32_t>(other)) + 1);
    nt::CloseHandle(field);
}

TEST_F(Capture, TriggeredSequenceStopsAfterPostTriggerFrames) {
    BootOpen();
    Bind(kEvCaptureDoneAny, 0x20);
    CaptureDescription d = Describe(1);
    // A sequence over buffers 1 to 8 with step 1 and period 1 writes each buffer in turn and wraps
    // round. Only the first set is filled by Describe(1).
    d.params[kCdSeqStart - 228] = 1;
    d.params[kCdSeqEnd - 228] = 8;
    d.params[kCdSeqStep - 228] = 1;
    d.params[kCdSeqPeriod - 228] = 1;
    d.params[254 - 228] = 1; // trigger on general input 0
    d.params[255 - 228] = 0; // reference = present level
    d.params[256 - 228] = 3; // captures after the trigger
    ASSERT_EQ(dev_.Write(0, kIdxSequence, 1, 0, &d, sizeof d), 0);
    // 113 is the state of a sequence waiting for its trigger. It stays 113 through 50 ms of
    // wrapping round the ring.
    EXPECT_EQ(State(), 113);
    rt::Sleep(50); // runs round the ring of 8 several times
    EXPECT_EQ(State(), 113);
    // The pulse on general input 0 makes the sequence take the three post-trigger captures and
    // stop.
    pc_.Machine().FireTrigger(20000);
    EXPECT_TRUE(WaitIdle(100));
    int32_t last = LastBuffer();
    ASSERT_GE(last, 1);
    ASSERT_LE(last, 8);
    // Buffers hold consecutive frames in ring order up to the last one.
    int64_t lastFrame = FrameIn(static_cast<uint32_t>(last));
    ASSERT_GE(lastFrame, 0);
    for (int back = 1; back < 8; ++back) {
        // This finds the buffer `back` steps before `last` in a 1-based ring of 8; the +8 keeps
        // the left operand of % from going negative. For last 1 and back 1: (1 − 1 − 1 + 8) % 8 +
        // 1 = 8.
        uint32_t buffer = static_cast<uint32_t>((last - 1 - back + 8) % 8 + 1);
        EXPECT_EQ(FrameIn(buffer), lastFrame - back) << buffer;
    }
    // No further capture happens after the stop.
    rt::Sleep(20);
    // Reading again 20 ms later gives the same number, so the buffer was not written again.
    EXPECT_EQ(FrameIn(static_cast<uint32_t>(last)), lastFrame);
}

TEST_F(Capture, TransferAddressesStayInTheBoardsShare) {
    BootOpen();
    BoardInformation info{};
    ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
    // Addresses in physical form are accepted only inside the share that starts at this base.
    const uint32_t base = info.blockPhysical[0];
    // Physical form: the check value computed with 112 marks the addresses as physical.
    auto physical = [&](uint32_t address) {
        CaptureDescription d = Describe(1);
        d.set[0].dw[kCfTranslateFlags] = 0;
        d.set[0].dw[kCfAddresses] = address;
        // The check value is computed by the driver through kIdxCheckValue. The 112 form marks the
        // addresses as physical; the same computation with 117, as for kernelForm, is refused.
        d.set[0].dw[kCfCheck] = static_cast<uint32_t>(
            dev_.Write(0, kIdxCheckValue, 1, 112, &d.set[0], sizeof(CaptureFormat)));
        return d;
    };
    struct Case {
        const char* what;
        CaptureDescription d;
        int32_t result;
    };
    // Each case changes one field of a valid Describe(1), so each rejection can be laid to that
    // one field.
    CaptureDescription raw = Describe(1);
    raw.set[0].dw[kCfTranslateFlags] = 0; // an untranslated value goes to the board as is
    raw.set[0].dw[kCfAddresses] = 0x53280000;
    CaptureDescription zero = Describe(1);
    zero.set[0].dw[kCfTranslateFlags] = 0;
    zero.set[0].dw[kCfAddresses] = 0;
    CaptureDescription noSize = Describe(1);
    noSize.set[0].dw[2] = 0;
    CaptureDescription pastEnd = Describe(1);
    pastEnd.set[0].dw[kCfAddresses] = info.totalLength - 100; // frame would run past the block
    // The capture window decides what the board writes: it must fit the frame size given.
    CaptureDescription bigWindow = Describe(1);
    // Window counts are written shifted into the top 16 bits. 1025 rows of 1280 exceed the 1280 ×
    // 1024 frame by one row.
    bigWindow.set[0].dw[kCfWindowColumns] = 1280u << 16;
    bigWindow.set[0].dw[kCfWindowRows] = 1025u << 16;
    CaptureDescription columnsOnly = Describe(1);
    columnsOnly.set[0].dw[kCfWindowColumns] = 640u << 16;
    CaptureDescription kernelForm = Describe(1);
    kernelForm.set[0].dw[kCfCheck] = static_cast<uint32_t>(
        dev_.Write(0, kIdxCheckValue, 1, 117, &kernelForm.set[0], sizeof(CaptureFormat)));
    const Case cases[] = {
        {"raw address", raw, -1},
        {"address 0", zero, -1},
        {"no frame size", noSize, -1},
        {"frame past the block end", pastEnd, -1},
        {"window larger than the frame", bigWindow, -1},
        {"window of columns only", columnsOnly, -1},
        {"kernel-address form", kernelForm, -1},
        {"physical outside the share", physical(0x00100000), -1},
        {"physical inside the share", physical(base + kFrameBytes), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the last case returns 0 and starts a capture. Each refused case must leave the
        // state at 0, or the next case would be answered with the busy -42.
        EXPECT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &c.d, sizeof c.d, 1), c.result);
        ErrorRecord rec;
        if (c.result != 0) {
            ASSERT_EQ(dev_.Error(0, rec), 1);
            // The error record keeps the code and its top bit in separate fields, so OR-ing them
            // rebuilds the full 0x8022.
            EXPECT_EQ(rec.code | rec.codeTopBit, 0x8022u);
            EXPECT_EQ(State(), 0);
        }
    }
    // LastBuffer is 1, the number in the description's record word, even though the frame landed
    // at buffer 2's offset.
    EXPECT_TRUE(WaitIdle(20));
    EXPECT_EQ(LastBuffer(), 1);
    EXPECT_GE(FrameIn(2), 0); // the physical address named buffer 2's place
    EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
}

TEST_F(Capture, StartUpFailures) {
    struct Case {
        const char* what;
        std::string serviceOptions;
        hardware::BoardFaults faults;
        uint32_t code;
        int32_t sub, v2, v3;
    };
    hardware::BoardFaults stuck;
    stuck.stuckRegisterBits = 0x10;
    // The first case is driven by a service option, the second by a board fault. Each boots a
    // fresh machine and ends with Shutdown.
    const Case cases[] = {
        {"first block of 2048 bytes", "-IM 2", {}, 0x8007, 10, 0, 0},
        {"register test mismatch", "", stuck, 0x801D, 1, 0x11, 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetServiceOptions(c.serviceOptions);
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        m.boards[0].faults = c.faults;
        Boot(m);
        Open();
        // Opening fails with -1 and leaves exactly one error record, whose sub value and values 2
        // and 3 the case lists.
        EXPECT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0"), -1);
        ErrorRecord rec;
        ASSERT_EQ(dev_.Error(0, rec), 1);
        EXPECT_EQ(rec.code | rec.codeTopBit, c.code);
        EXPECT_EQ(rec.subValue, c.sub);
        EXPECT_EQ(rec.value2, c.v2);
        EXPECT_EQ(rec.value3, c.v3);
        Shutdown();
    }
}

TEST_F(Capture, GeneralOutputsAndInputs) {
    struct Case {
        int type;
        uint8_t revision;
        int32_t readBack;
    };
    // Each case writes 3 to the general outputs and expects what the board keeps. That is 1 for
    // type 12 and for type 14 revision 0, and 3 for type 14 revision 1 and for type 11.
    const Case cases[] = {{12, 1, 1}, {14, 0, 1}, {14, 1, 3}, {11, 1, 3}};
    for (const auto& c : cases) {
        // The trace reads type × 10 + revision, so 141 means type 14 revision 1.
        SCOPED_TRACE(c.type * 10 + c.revision);
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        m.boards[0].type = c.type;
        m.boards[0].revision = c.revision;
        BootOpen(m);
        // The call with a trailing 3 writes the outputs, and the call with 0 reads them back. Both
        // report the kept value, which must also match the simulated board's output pins.
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 1, 3), c.readBack);
        EXPECT_EQ(dev_.Direct(0, kDirOutput, 1, 0), c.readBack);
        EXPECT_EQ(pc_.Machine().Board(0).GeneralOutputs(), static_cast<uint32_t>(c.readBack));
        EXPECT_EQ(dev_.Direct(0, kDirInputRead, 1, 0), 0);
        // Raising general input 0 on the simulated board turns the input read from 0 to 1.
        pc_.Machine().Board(0).SetGeneralInput(0, true);
        EXPECT_EQ(dev_.Direct(0, kDirInputRead, 1, 0), 1);
        Shutdown();
    }
}

TEST_F(Capture, SerialRoundTripToTheHead) {
    BootOpen();
    // 9600 baud: the program word is 16 x 9600.
    uint32_t cfg[2] = {0, 153600};
    // Tag packs the characters big-endian, so "UART" gives 0x55415254. The sub-command "CFGa"
    // takes its program word from the second dword.
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), cfg, 8, Tag("CFGa")), 0);
    const uint8_t readTimer1[] = {0x02, 0xA6, 0x83, 0x25, 0x03};
    // The transmit returns the number of bytes queued, 5 here.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), readTimer1, 5, Tag("XMT!")), 5);
    rt::Sleep(40);
    // "RCV1" counts the bytes waiting and "RCV0" the room left in the 1024-byte receive ring: 1024
    // − 9 = 1015.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV1")), 9);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV0")), 1024 - 9);
    uint8_t reply[64] = {};
    // Asking for more than is waiting returns what is waiting.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), reply, 64, Tag("RCV!")), 9);
    const uint8_t expect[] = {0x02, 0xA6, 0x83, 0x06, 0xE8, 0x03, 0x00};
    EXPECT_EQ(0, std::memcmp(reply, expect, sizeof expect));
    EXPECT_EQ(reply[8], 0x03);
    // The read before drained the ring, so nothing is left.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), reply, 64, Tag("RCV!")), 0);
    // An unknown sub-command and an unknown channel tag are both refused with -1.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("BAD!")), -1);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UARX"), nullptr, 0, Tag("RCV1")), -1);
}

TEST_F(Capture, TransmitRingFullReturnsMinus15) {
    BootOpen();
    std::vector<uint8_t> bytes(1100, 0x55);
    // 1100 bytes do not fit the 1024-byte transmit ring, so the write returns -15. The counts then
    // read 1024 and 0, the same pattern RCV1 and RCV0 give for a full ring.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), bytes.data(), 1100, Tag("XMT!")), -15);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("XMT1")), 1024);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("XMT0")), 0);
    rt::Sleep(100); // about 96 bytes leave at 9600 baud
    int32_t left = dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("XMT1"));
    EXPECT_LT(left, 1024);
    // About 96 bytes leave, so about 928 remain; the bounds 800 and 1024 leave room for timing.
    EXPECT_GT(left, 800);
}

TEST_F(Capture, TypeElevenHasNoRings) {
    hardware::MachineDescription m = hardware::MachineDescription::Default();
    m.boards[0].type = 11;
    BootOpen(m);
    uint32_t cfg[2] = {0, 153600};
    // Type 11 refuses the rate setting with -1 and a transmit with -15, the code a full ring
    // gives, and reports 0 for its counts.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), cfg, 8, Tag("CFGa")), -1);
    std::vector<uint8_t> bytes(10, 0x55);
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), bytes.data(), 10, Tag("XMT!")), -15);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("XMT1")), 0);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV0")), 0);
}

TEST_F(Capture, ReceiveOverflowTurnsReceptionOffUntilRead) {
    BootOpen();
    // 114 timer reads bring 1026 reply bytes: two more than the receive ring holds.
    std::vector<uint8_t> requests;
    // Each request is 5 bytes, 114 × 5 = 570, and each draws a 9-byte reply, 114 × 9 = 1026.
    for (int i = 0; i < 114; ++i)
        requests.insert(requests.end(), {0x02, 0xA6, 0x83, 0x25, 0x03});
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), requests.data(), 570, Tag("XMT!")), 570);
    // Roughly 1600 bytes cross the link at about a byte per millisecond, so 2.5 s of virtual time
    // covers them.
    rt::Sleep(2500);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV1")), 1024);
    ErrorRecord rec;
    ASSERT_EQ(dev_.Error(0, rec), 1);
    // The record stores the code without its top bit, and the top bit on its own.
    EXPECT_EQ(rec.code, 0x802Eu & 0x7FFF);
    EXPECT_EQ(rec.codeTopBit, 0x8000u);
    uint32_t img[46];
    ASSERT_EQ(dev_.Read(0, kIdxRegisterShadow, 1, 0, img, 184), 0);
    EXPECT_EQ(img[17] & (1u << 21), 0u); // receive interrupt off
    std::vector<uint8_t> got(2048);
    // Asking for 2048 bytes yields only the 1024 held in the ring.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), got.data(), 2048, Tag("RCV!")), 1024);
    ASSERT_EQ(dev_.Read(0, kIdxRegisterShadow, 1, 0, img, 184), 0);
    // Reading the ring empty turns the receive interrupt back on.
    EXPECT_NE(img[17] & (1u << 21), 0u); // back on
}

TEST_F(Capture, TwoWireWithoutAcknowledge) {
    hardware::MachineDescription m = hardware::MachineDescription::Default();
    m.boards[0].faults.twoWireNoAck = true;
    BootOpen(m);
    uint8_t bytes[2] = {1, 2};
    // With the fault set, the write and the read at the same arguments both fail with -22.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("I2C"), bytes, 2, 160, 16), -22);
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("I2C"), bytes, 2, 160, 72), -22);
}

TEST_F(Capture, TwoWireConfigurationMemory) {
    BootOpen();
    uint8_t bytes[2] = {0x12, 0x34};
    // A write followed by a read at the same arguments brings back the two bytes written.
    EXPECT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("I2C"), bytes, 2, 160, 16), 0);
    uint8_t back[2] = {};
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("I2C"), back, 2, 160, 16), 0);
    EXPECT_EQ(back[0], 0x12);
    EXPECT_EQ(back[1], 0x34);
    uint8_t wide[2] = {};
    // A read under the "I4C" tag is also answered with 0.
    EXPECT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("I4C"), wide, 2, 160, 16), 0);
}

} // namespace

namespace {

// Real-time runs share the machine with sanitizers and other tests: a 10 ms frame period (timer 2
// = 9000 us, written to the head over the serial link) keeps the simulated machine on time.
bool MachineFellBehind(testsupport::SimulatedPc& pc) {
    // A run counts as fallen behind once any line of the machine log contains "frames not
    // delivered".
    for (const auto& line : pc.Machine().Log().Lines())
        if (line.find("frames not delivered") != std::string::npos) return true;
    return false;
}

void SlowHead(Device& dev) {
    const uint8_t writeTimer2[] = {0x02, 0xA7, 0x03, 0x28, 0x23, 0x00, 0xAF, 0x03};
    ASSERT_EQ(dev.Write(0, kIdxChannel, 1, Tag("UART"), writeTimer2, 8, Tag("XMT!")), 8);
    // At 9600 baud the 8 bytes take about 8 ms, so a 30 ms wall-clock sleep lets them leave before
    // the caller goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// One board in real time, the driver loaded and its device open.
class CaptureRealTime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            pc_.BootWithDriver(hardware::MachineDescription::Default(hardware::ClockMode::RealTime)));
        dev_ = OpenDevice();
        ASSERT_TRUE(dev_.valid());
    }
    // Declared before pc_, folder_ is constructed first and destroyed last, so it outlives the
    // simulated machine.
    testsupport::TestFolder folder_{"vidordrv-rt"};
    testsupport::SimulatedPc pc_;
    Device dev_;
};

// Real time: interrupts, deferred calls, the poll thread and requests from two user threads
// really run at once (the run that ThreadSanitizer checks).
TEST_F(CaptureRealTime, LiveAndSnapWithPollThreadAndEvents) {
    // A second unit gives the reader thread below its own unit to send requests through.
    ASSERT_EQ(dev_.CreateUnit(1), 0);
    // Both units open with different nonzero poll periods, so the poll thread runs alongside
    // interrupts and deferred calls.
    ASSERT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 500 -XU 1"), 0);
    ASSERT_EQ(dev_.OpenBoards(1, "-DM 1 -PO 700 -XU 1"), 0);
    SlowHead(dev_);
    uint32_t number = 0x7E;
    ASSERT_EQ(dev_.Write(0, kIdxEventBinding, 1, kEvField, &number, 4), 0);
    nt::HANDLE field = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event7E");
    ASSERT_NE(field, nullptr);

    CaptureDescription d = Describe(1, 2);
    ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 108, &d, sizeof d, 0), 0);
    // A second user thread polls status through the other unit meanwhile.
    std::atomic<bool> stop{false};
    // The reader drives the status, input, output, serial count, register image and error paths
    // through unit 1. Results are ignored, because only running at once with the capture matters.
    std::thread reader([&] {
        while (!stop) {
            std::vector<uint32_t> st(131);
            dev_.Read(1, kIdxStatusBlock, 1, kSelSnapshot, st.data(), 524);
            dev_.Direct(1, kDirCaptureStatus, 1, 18);
            dev_.Direct(1, kDirInputRead, 1, 0);
            dev_.Direct(1, kDirOutput, 1, 0);
            dev_.Read(1, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV1"));
            uint32_t img[46];
            dev_.Read(1, kIdxRegisterShadow, 1, 0, img, 184);
            ErrorRecord rec;
            dev_.Error(1, rec);
        }
    });
    int fields = 0;
    for (int i = 0; i < 10; ++i)
        if (nt::WaitForSingleObject(field, 1000) == nt::WAIT_OBJECT_0) ++fields;
    // The reader is stopped and joined before any check, so it cannot outlive `stop`, `dev_` or
    // the test.
    stop = true;
    reader.join();
    EXPECT_EQ(fields, 10);
    ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
    // This waits up to 200 × 5 ms, one second, for the stop to finish.
    for (int i = 0; i < 200 && dev_.Direct(0, kDirCaptureStatus, 1, 8) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The test is skipped only when the stop did not finish and the log shows dropped frames.
    // Handles are closed first, since GTEST_SKIP returns from the test.
    if (dev_.Direct(0, kDirCaptureStatus, 1, 8) != 0 && MachineFellBehind(pc_)) {
        nt::CloseHandle(field);
        nt::CloseHandle(dev_.handle());
        GTEST_SKIP() << "the simulated machine fell behind real time";
    }
    // Register image words 16 and 17 and the status counts are read only for the failure message
    // below.
    uint32_t img[46] = {};
    dev_.Read(0, kIdxRegisterShadow, 1, 0, img, 184);
    std::vector<uint32_t> st(131);
    dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, st.data(), 524);
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 8), 0)
        << std::hex << "status " << img[16] << " control " << img[17] << std::dec << " current "
        << dev_.Direct(0, kDirCaptureStatus, 1, 2) << " next "
        << dev_.Direct(0, kDirCaptureStatus, 1, 258) << " last "
        << dev_.Direct(0, kDirCaptureStatus, 1, 18) << " fields " << st[kStFieldCount]
        << " done " << st[kStCaptureDoneCD];
    int32_t last = dev_.Direct(0, kDirCaptureStatus, 1, 18);
    EXPECT_TRUE(last == 1 || last == 2) << last;
    nt::CloseHandle(field);
    nt::CloseHandle(dev_.handle());
    pc_.Shutdown();
}

} // namespace

namespace {

TEST_F(CaptureRealTime, SerialAndTriggeredSequence) {
    // Only unit 0 is opened, and without -PO, so the driver's default poll period applies.
    ASSERT_EQ(dev_.OpenBoards(0, "-DM 1"), 0); // default poll period, interrupts on

    uint32_t cfg[2] = {0, 153600};
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), cfg, 8, Tag("CFGa")), 0);
    const uint8_t readTimer1[] = {0x02, 0xA6, 0x83, 0x25, 0x03};
    ASSERT_EQ(dev_.Write(0, kIdxChannel, 1, Tag("UART"), readTimer1, 5, Tag("XMT!")), 5);
    int waiting = 0;
    // Generous waits: the host may stall this process well beyond the 15 ms the bytes take
    // (seconds under the thread checker beside a build).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // This polls every 2 ms until the 9-byte reply is waiting or 30 seconds pass.
    while (waiting < 9 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        waiting = dev_.Read(0, kIdxChannel, 1, Tag("UART"), nullptr, 0, Tag("RCV1"));
    }
    uint8_t reply[16] = {};
    ASSERT_EQ(dev_.Read(0, kIdxChannel, 1, Tag("UART"), reply, 16, Tag("RCV!")), 9);
    EXPECT_EQ(reply[3], 0x06);
    SlowHead(dev_);

    CaptureDescription d = Describe(1);
    d.params[kCdSeqStart - 228] = 1;
    d.params[kCdSeqEnd - 228] = 6;
    d.params[kCdSeqStep - 228] = 1;
    d.params[kCdSeqPeriod - 228] = 1;
    // Index 255 − 228 keeps the 0 of Describe's zero-initialised description, the value the
    // virtual-time test sets explicitly.
    d.params[254 - 228] = 1;
    d.params[256 - 228] = 2;
    ASSERT_EQ(dev_.Write(0, kIdxSequence, 1, 0, &d, sizeof d), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After 100 ms the sequence is waiting in state 113 for its trigger.
    EXPECT_EQ(dev_.Direct(0, kDirCaptureStatus, 1, 8), 113);
    // A pulse longer than any stall of the machine thread, so a capture-done sees it.
    pc_.Machine().FireTrigger(400000);
    int32_t state = -1;
    // This allows up to 1000 × 2 ms, two seconds, for the sequence to finish its two post-trigger
    // captures.
    for (int i = 0; i < 1000 && state != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = dev_.Direct(0, kDirCaptureStatus, 1, 8);
    }
    uint32_t img[46] = {};
    dev_.Read(0, kIdxRegisterShadow, 1, 0, img, 184);
    if (state != 0 && MachineFellBehind(pc_)) {
        // The host stalled the machine so long that the head dropped frames, one of them
        // mid-transfer: nothing the driver can be judged on.
        nt::CloseHandle(dev_.handle());
        GTEST_SKIP() << "the simulated machine fell behind real time";
    }
    std::vector<uint32_t> st(131);
    dev_.Read(0, kIdxStatusBlock, 1, kSelFirst, st.data(), 524);
    // If the state is not 0 but the machine did not fall behind, the machine log is printed to
    // help diagnosis.
    if (state != 0) {
        for (const auto& l : pc_.Machine().Log().Lines())
            printf("MACHINE %s\n", l.c_str());
    }
    EXPECT_EQ(state, 0) << std::hex << "status " << img[16] << " control " << img[17]
                        << std::dec << " current " << dev_.Direct(0, kDirCaptureStatus, 1, 2)
                        << " next " << dev_.Direct(0, kDirCaptureStatus, 1, 258) << " last "
                        << dev_.Direct(0, kDirCaptureStatus, 1, 18) << " fields "
                        << st[kStFieldCount] << " done " << st[kStCaptureDoneCD];
    int32_t last = dev_.Direct(0, kDirCaptureStatus, 1, 18);
    EXPECT_GE(last, 1);
    EXPECT_LE(last, 6);
    nt::CloseHandle(dev_.handle());
    pc_.Shutdown();
}

} // namespace

namespace {

// This reuses the Capture fixture, with its OneBoard helper, under its own name.
class OtherFamilies : public Capture {};

TEST_F(OtherFamilies, SnapAndLiveOnEveryFamily) {
    struct Case {
        int type;
        uint16_t reportedType;
        uint32_t doneSelector;
    };
    // Each case gives a board type, the type BoardInformation must report, and the selector bound
    // for capture-done: 33 for types 5 and 7, 17 for the others. Type 19 reaches the driver only
    // through OneBoard's test scan row.
    const Case cases[] = {{1, 1, 17}, {2, 2, 17}, {4, 4, 17},  {10, 10, 17},
                          {5, 5, 33}, {7, 7, 33}, {19, 19, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BootOpen(OneBoard(c.type));
        BoardInformation info{};
        ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
        EXPECT_EQ(info.type, c.reportedType);
        Bind(c.doneSelector, 0x40);
        nt::HANDLE done = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event40");
        ASSERT_NE(done, nullptr);

        CaptureDescription d = Describe(2);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
        EXPECT_EQ(nt::WaitForSingleObject(done, 1000), nt::WAIT_OBJECT_0);
        EXPECT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 2);
        int64_t snapped = FrameIn(2);
        EXPECT_GE(snapped, 0);

        CaptureDescription l = Describe(3, 4);
        ASSERT_EQ(dev_.Write(0, kIdxLive, 1, 50, &l, sizeof l, 0), 0);
        rt::Sleep(20);
        ASSERT_EQ(dev_.Write(0, kIdxStopOrReinit, 1, 0, nullptr, 0), 0);
        EXPECT_TRUE(WaitIdle(20));
        int64_t a = FrameIn(3), b = FrameIn(4);
        // The live frames come after the snap and, landing in alternating buffers, differ by
        // exactly one.
        EXPECT_GT(a, snapped);
        EXPECT_GT(b, snapped);
        EXPECT_EQ(std::abs(a - b), 1);
        EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
        nt::CloseHandle(done);
        // Shutdown ends each case, so the next OneBoard and BootOpen start a new machine.
        Shutdown();
    }
}

TEST_F(OtherFamilies, FamilyAVersionValue) {
    hardware::MachineDescription m = hardware::MachineDescription::Default();
    m.boards[0].type = 1;
    m.boards[0].faults.wrongVersion = true;
    // Boot and Open are called directly because BootOpen asserts that opening succeeds.
    Boot(m);
    Open();
    EXPECT_EQ(dev_.OpenBoards(0, "-DM 1 -PO 0"), -1);
    ErrorRecord rec;
    ASSERT_EQ(dev_.Error(0, rec), 1);
    EXPECT_EQ(rec.code | rec.codeTopBit, 0x8008u);
    EXPECT_EQ(rec.subValue, 0x8817);
}

} // namespace

namespace {

TEST_F(Capture, BoardWithoutInterruptIsServedOnlyByThePollThread) {
    struct Case {
        const char* options;
        bool served;
    };
    // "-QU 0" leaves the board without a connected interrupt. Then only a nonzero -PO poll period
    // lets the driver see the capture end.
    const Case cases[] = {{"-DM 1 -QU 0 -PO 1000", true}, {"-DM 1 -QU 0 -PO 0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        BootOpen(hardware::MachineDescription::Default(), c.options);
        // The qualified name picks the driver's global State(), not the fixture's State() method
        // that hides it.
        EXPECT_EQ(::vidordrv::State().boards[0].interruptConnected, 0);
        CaptureDescription d = Describe(2);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
        // When nothing serves the board, the state does not reach 0 within 30 ms and LastBuffer
        // stays 0.
        EXPECT_EQ(WaitIdle(30), c.served);
        EXPECT_EQ(LastBuffer(), c.served ? 2 : 0);
        EXPECT_EQ(FrameIn(2) >= 0, true); // the board captures either way; only bookkeeping differs
        Shutdown();
    }
}

} // namespace

namespace {

TEST_F(Capture, OnBoardMemoryOfTypes13And16) {
    for (int type : {13, 16}) {
        SCOPED_TRACE(type);
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        m.boards[0].type = type;
        // 8u << 20 is 8 MiB, 8388608 bytes.
        m.boards[0].onBoardMemoryBytes = 8u << 20;
        BootOpen(m);
        BoardInformation info{};
        ASSERT_EQ(dev_.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), 0);
        ASSERT_GE(info.blockCount, 3u);
        // The first block is the board's memory at physical 0. Block 1 is empty, and block 2 makes
        // up the rest of the total.
        EXPECT_EQ(info.blockPhysical[0], 0u);
        EXPECT_EQ(info.blockLength[0], 8u << 20); // found by the probe
        EXPECT_EQ(info.blockLength[1], 0u);
        EXPECT_EQ(info.totalLength, (8u << 20) + info.blockLength[2]);
        // Offsets in the first block reach the board's memory through its window.
        const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
        // (1 << 20) − 3 = 1048573, so the 7 bytes lie 3 below the 1 MiB mark and 4 above it.
        const uint32_t at = (1u << 20) - 3; // across a window page
        ASSERT_EQ(dev_.Write(0, kIdxFrameMemoryReadWrite, 1, at, data, 7), 0);
        uint8_t back[7] = {};
        ASSERT_EQ(dev_.Read(0, kIdxFrameMemoryReadWrite, 1, at, back, 7), 0);
        EXPECT_EQ(0, std::memcmp(back, data, 7));
        // A snap lands in the board's memory.
        CaptureDescription d = Describe(2);
        ASSERT_EQ(dev_.Write(0, kIdxSnap, 1, 0, &d, sizeof d, 1), 0);
        EXPECT_TRUE(WaitIdle(20));
        EXPECT_EQ(LastBuffer(), 2);
        // These are the top 22 rows of a 1280-wide frame, 1280 × 22 = 28160 bytes, which is what
        // ReadFrameNumber is given.
        std::vector<uint8_t> top(1280 * 22);
        // Offset kFrameBytes is the start of buffer 2, where Describe(2) placed the snap, here in
        // the board's own memory.
        ASSERT_EQ(dev_.Read(0, kIdxFrameMemoryReadWrite, 1, kFrameBytes, top.data(),
                            static_cast<uint32_t>(top.size())),
                  0);
        EXPECT_GE(hardware::ReadFrameNumber(top.data(), 1280, 22), 0);
        EXPECT_TRUE(pc_.Machine().Log().Errors().empty());
        Shutdown();
    }
}

} // namespace
