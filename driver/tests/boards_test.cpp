// Discovery, opening boards, frame memory and events, on the simulated machine.
#include "driver_fixture.h"
#include "hardware/physical_memory.h"
#include "internal.h"

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

class Boards : public DriverTest {
protected:
    // Builds a board of the given type on the given bus; only the device-order case of
    // DiscoveryOrder passes a device.
    static hardware::BoardConfig Board(int type, int bus, int device = -1) {
        hardware::BoardConfig b;
        b.type = type;
        b.bus = bus;
        b.device = device;
        return b;
    }
    // Keeps the default machine and replaces only its board list.
    static hardware::MachineDescription Machine(std::vector<hardware::BoardConfig> boards) {
        hardware::MachineDescription d = hardware::MachineDescription::Default();
        d.boards = std::move(boards);
        return d;
    }
    // Reads the board information for a unit and mask and expects the request to succeed. Mask
    // bits are positions in the unit's own board list, so mask 1 is its first board.
    BoardInformation Info(uint32_t unit, uint32_t mask) {
        BoardInformation info{};
        EXPECT_EQ(dev_.Read(unit, kIdxBoardInformation, mask, 0, &info, sizeof info), 0);
        return info;
    }
};

// Slots are numbered in discovery order: earlier ScanTable rows first, then by bus, then by device
// within a row, as the cases show.
TEST_F(Boards, DiscoveryOrder) {
    struct Case {
        const char* what;
        std::vector<hardware::BoardConfig> boards;
        std::vector<uint16_t> types; // by slot
        std::vector<uint16_t> buses;
    };
    // Expected types and buses are listed by slot. In the first case, the board on bus 0 takes
    // slot 0 even though it is listed second.
    const Case cases[] = {
        {"same kind in bus order", {Board(14, 1), Board(14, 0)}, {14, 14}, {0, 1}},
        {"same kind in device order", {Board(14, 0, 9), Board(14, 0, 3)}, {14, 14}, {0, 0}},
        {"earlier row takes the lower slot", {Board(14, 0), Board(11, 2)}, {11, 14}, {2, 0}},
        {"rows in table order",
         {Board(13, 0), Board(12, 0), Board(14, 1)},
         {12, 14, 13},
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(Machine(c.boards));
        Device& d = Open();
        // One unit per board: a unit's boards must all be of one type.
        for (size_t i = 0; i < c.types.size(); ++i) {
            SCOPED_TRACE(i);
            uint32_t unit = static_cast<uint32_t>(i);
            // Unit 0 exists after Open; each later slot gets a unit of its own.
            if (unit > 0) {
                ASSERT_EQ(d.CreateUnit(unit), 0);
            }
            // -DM with bit i set opens slot i, and -PO 0 keeps the unit without a poll thread.
            ASSERT_EQ(d.OpenBoards(unit, "-QU 0 -PO 0 -DM " + std::to_string(1 << i)), 0);
            BoardInformation info = Info(unit, 1);
            EXPECT_EQ(info.type, c.types[i]);
            EXPECT_EQ(info.busNumber, c.buses[i]);
            EXPECT_EQ(info.slotIndex, i);
            EXPECT_EQ(info.unitBoardCount, 1);
        }
        // Each case boots a fresh machine, so nothing carries over from the previous case.
        Shutdown();
    }
}

TEST_F(Boards, UnassignedBarFailsDiscovery) {
    hardware::BoardConfig b = Board(14, 0);
    // BAR 0 of the board is left without an assigned address.
    b.faults.unassignedBar = 0;
    Boot(Machine({b}));
    Device& d = Open();
    EXPECT_EQ(d.OpenBoards(0, "-DM 1"), -1);
    ErrorRecord rec;
    ASSERT_EQ(d.Error(0, rec), 1);
    // The code is split between code and codeTopBit, so their union is compared.
    EXPECT_EQ(rec.code | rec.codeTopBit, 0x8014u);
    EXPECT_LT(static_cast<uint32_t>(rec.subValue), 16u);
    EXPECT_EQ(rec.errorCount, 1u);
}

TEST_F(Boards, InterruptModes) {
    struct Case {
        const char* options;
        bool reportedLatched;
        bool connectedLatched;
    };
    const Case cases[] = {
        {"-WT 3", true, false},  // configuration mode, latched asked: level first
        {"-WT 1", false, true},  // configuration mode, level asked: latched first
        {"-WT 0", false, false}, // assignment mode: as the system assigned it (level)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Boot();
        Device& d = Open();
        ASSERT_EQ(d.OpenBoards(0, std::string(c.options) + " -DM 1 -PO 0"), 0);
        DriverState& g = State();
        const BoardRecord& b = g.boards[0];
        EXPECT_EQ(b.interruptConnected, 1);
        // The resource list is checked only for the two configuration-mode cases.
        if (std::string(c.options) != "-WT 0") {
            auto* list = reinterpret_cast<const CM_RESOURCE_LIST*>(g.resourceList);
            const auto& pl = list->List[0].PartialResourceList;
            // Walked through a plain pointer: the one-element array holds Count descriptors.
            const auto* desc = reinterpret_cast<const CM_PARTIAL_RESOURCE_DESCRIPTOR*>(
                reinterpret_cast<const char*>(&pl) +
                offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors));
            ASSERT_EQ(pl.Count, 2u); // BAR 0 and the interrupt
            EXPECT_EQ(desc[0].Type, CmResourceTypeMemory);
            EXPECT_EQ(desc[1].Type, CmResourceTypeInterrupt);
            EXPECT_EQ(desc[1].Flags == CM_RESOURCE_INTERRUPT_LATCHED, c.reportedLatched);
            EXPECT_EQ(desc[1].ShareDisposition, CmResourceShareShared);
        }
        // connectedLatched records the mode the interrupt ended up connected in. In both
        // configuration-mode cases it differs from the mode reported.
        EXPECT_EQ(b.connectedLatched != 0, c.connectedLatched);
        Shutdown();
    }
}

TEST_F(Boards, BusyBoardAndSharing) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.CreateUnit(1), 0);
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0"), 0);
    // Without -XU the board is taken, so unit 1 fails with code 32.
    EXPECT_EQ(d.OpenBoards(1, "-DM 1 -PO 0"), -1);
    ErrorRecord rec;
    ASSERT_EQ(d.Error(1, rec), 1);
    EXPECT_EQ(rec.code, 32u);
    ASSERT_EQ(d.CloseBoards(0), 0);
    // Both units asking for sharing may open one board together.
    ASSERT_EQ(d.OpenBoards(0, "-XU 1"), 0);
    ASSERT_EQ(d.OpenBoards(1, "-XU 1"), 0);
    // openCount counts the units holding the board, read here through unit 1.
    EXPECT_EQ(Info(1, 1).openCount, 2);
    ASSERT_EQ(d.CloseBoards(0), 0);
    // Closing unit 0 drops the count back to 1.
    EXPECT_EQ(Info(1, 1).openCount, 1);
    EXPECT_EQ(State().boards[0].interruptConnected, 1); // still open in unit 1
}

TEST_F(Boards, FrameMemoryReservation) {
    struct Case {
        const char* options;
        uint32_t largest; // 0: no limit
        int failNth;      // 0: none
        std::vector<uint32_t> blocks;
    };
    const uint32_t MiB = 1u << 20;
    // IM and MB are in KiB, so 16384 is 16 MiB in all and MB 4096 cuts it into 4 MiB blocks. When
    // the third allocation fails, only the first two blocks stay. With a 15 MiB largest block, the
    // request is retried smaller until it fits. An MB larger than IM still gives one 16 MiB block.
    const Case cases[] = {
        {"-IM 16384 -MB 4096", 0, 0, {4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB}},
        {"-IM 16384 -MB 4096", 0, 3, {4 * MiB, 4 * MiB}},
        {"-IM 16384", 15 * MiB, 0, {15 * MiB}},    // 16, 15.5, then 15 MiB
        {"-IM 16384 -MB 65536", 0, 0, {16 * MiB}}, // block size limited to IM
        {"-IM 0", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " largest " + std::to_string(c.largest) + " fail " +
                     std::to_string(c.failNth));
        // Service options are set before the driver loads because frame memory is reserved at load
        // time.
        SetServiceOptions(std::string(c.options) + " -DM 1 -PO 0");
        pc_.Boot();
        if (c.largest) pc_.Machine().Memory().SetLargestBlock(c.largest);
        if (c.failNth) pc_.Machine().Memory().FailAllocation(c.failNth);
        ASSERT_EQ(pc_.LoadDriver(), nt::STATUS_SUCCESS);
        const FrameMemoryTable& t = State().frameMemory;
        size_t n = 0;
        // The table is filled from entry 0, and a zero length marks its end.
        while (n < kMaxBlocks && t.length[n] != 0)
            ++n;
        ASSERT_EQ(n, c.blocks.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(t.length[i], c.blocks[i]);
            EXPECT_EQ(t.kind[i], kKindAllocated);
            EXPECT_NE(t.physical[i], 0u);
            // Each block starts on a 4096-byte page boundary.
            EXPECT_EQ(t.physical[i] % 4096, 0u);
        }
        Open();
        // With no frame memory the open fails with 0x8007 and sub-value 2.
        if (n == 0) {
            EXPECT_EQ(dev_.OpenBoards(0, ""), -1);
            ErrorRecord rec;
            ASSERT_EQ(dev_.Error(0, rec), 1);
            EXPECT_EQ(rec.code | rec.codeTopBit, 0x8007u);
            EXPECT_EQ(rec.subValue, 2);
        } else {
            ASSERT_EQ(dev_.OpenBoards(0, ""), 0);
            BoardInformation info = Info(0, 1);
            EXPECT_EQ(info.blockCount, n > 1 ? n : 1u);
        }
        Shutdown();
    }
}

TEST_F(Boards, SharingOneBlockWithAlignment) {
    // Three boards divide one 16 MiB block; every share starts on a 64-byte boundary and all
    // get the length of the smallest aligned part.
    const uint32_t MiB = 1u << 20;
    Boot(Machine({Board(14, 0), Board(14, 0), Board(14, 0)}));
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 7 -PO 0 -QU 0"), 0);
    const uint32_t base = State().frameMemory.physical[0];
    // Worked numbers: part = 16777216 / 3 = 5592405. With base on a page boundary, the second
    // share starts 21 bytes past a 64-byte boundary and moves up 43; the third starts 42 past and
    // moves up 22. So expectedLen is 5592405 - 43 = 5592362, and each board reports 5590314.
    const uint32_t part = 16 * MiB / 3;
    uint32_t expectedLen = part;
    for (int k = 0; k < 3; ++k) {
        uint32_t from = base + part * k;
        uint32_t up = (from + 63) / 64 * 64;
        expectedLen = std::min(expectedLen, part - (up - from));
    }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        BoardInformation info = Info(0, 1u << k);
        ASSERT_EQ(info.blockCount, 1u);
        uint32_t from = base + part * k;
        EXPECT_EQ(info.blockPhysical[0], (from + 63) / 64 * 64);
        EXPECT_EQ(info.blockPhysical[0] % 64, 0u);
        // The type-14 start-up keeps the top 2048 bytes of the first block for its serial rings.
        EXPECT_EQ(info.blockLength[0], expectedLen - 2048);
        EXPECT_EQ(info.totalLength, expectedLen - 2048);
    }
}

TEST_F(Boards, TwoBoardsShareSixteenMiB) {
    const uint32_t MiB = 1u << 20;
    Boot(Machine({Board(14, 0), Board(14, 0)}));
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 3 -PO 0 -QU 0"), 0);
    const uint32_t base = State().frameMemory.physical[0];
    BoardInformation b0 = Info(0, 1), b1 = Info(0, 2);
    EXPECT_EQ(b0.blockPhysical[0], base);
    // 8 MiB is already a multiple of 64, so the second share needs no rounding.
    EXPECT_EQ(b1.blockPhysical[0], base + 8 * MiB);
    EXPECT_EQ(b0.totalLength, 8 * MiB - 2048); // less the serial ring area
    EXPECT_EQ(b1.totalLength, 8 * MiB - 2048);
    // Requests that need exactly one board refuse a mask naming two.
    FrameMemoryAddress fa{};
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryAddress, 3, 0, &fa, sizeof fa), -32);
    uint8_t bytes[16] = {};
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryReadWrite, 3, 0, bytes, 16), -32);
    EXPECT_EQ(d.Write(0, kIdxFrameMemoryReadWrite, 3, 0, bytes, 16), 0); // writes the first
}

TEST_F(Boards, EventBindingNames) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0"), 0);
    uint32_t number = 0x1A;
    // The event is named VIDORDRV_Event followed by the number in uppercase hex, so 0x1A opens as
    // VIDORDRV_Event1A.
    EXPECT_EQ(d.Write(0, kIdxEventBinding, 1, kEvCaptureDoneAny, &number, 4), 0);
    nt::HANDLE e = nt::OpenEventA(nt::SYNCHRONIZE | nt::EVENT_MODIFY_STATE, 0, "VIDORDRV_Event1A");
    ASSERT_NE(e, nullptr);
    nt::CloseHandle(e);
    // Rebinding the slot to 0 only unbinds: the driver's event is gone.
    number = 0;
    EXPECT_EQ(d.Write(0, kIdxEventBinding, 1, kEvCaptureDoneAny, &number, 4), 0);
    EXPECT_EQ(nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_Event1A"), nullptr);
    // Slot selectors of family D; others are refused; a read does nothing.
    number = 0xABCDEF;
    EXPECT_EQ(d.Write(0, kIdxEventBinding, 1, 33, &number, 4), 0);
    e = nt::OpenEventA(nt::SYNCHRONIZE, 0, "VIDORDRV_EventABCDEF");
    EXPECT_NE(e, nullptr);
    if (e) nt::CloseHandle(e);
    // Selector 17 is refused, and so is a number given in 3 bytes.
    EXPECT_EQ(d.Write(0, kIdxEventBinding, 1, 17, &number, 4), -1);
    EXPECT_EQ(d.Write(0, kIdxEventBinding, 1, 33, &number, 3), -1);
    EXPECT_EQ(d.Read(0, kIdxEventBinding, 1, 33, &number, 4), 0);
}

TEST_F(Boards, PollThreadOnlyWithPeriod) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.CreateUnit(1), 0);
    // Unit 0 opens with -PO 0 and gets no poll thread; unit 1 shares the board through -XU 1 and
    // asks for a period.
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0 -XU 1"), 0);
    EXPECT_EQ(State().units[0].pollThreadHandle, nullptr);
    ASSERT_EQ(d.OpenBoards(1, "-DM 1 -PO 2000 -XU 1"), 0);
    EXPECT_NE(State().units[1].pollThreadHandle, nullptr);
    // The simulated clock moves on so the poll thread runs before the boards close.
    env_.clock().Advance(10000);
    ASSERT_EQ(d.CloseBoards(1), 0);
    // Closing the boards of unit 1 reaps its thread and clears the handle.
    EXPECT_EQ(State().units[1].pollThreadHandle, nullptr);
}

TEST_F(Boards, FrameMemoryRequests) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0"), 0);
    BoardInformation info = Info(0, 1);
    const uint32_t total = info.totalLength;
    ASSERT_GT(total, 4096u);

    // Write across the end: wraps to offset 0.
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    // 64 bytes at total - 32: the first 32 land at the end and the rest wrap to offset 0, which
    // the later read at offset 0 confirms.
    EXPECT_EQ(d.Write(0, kIdxFrameMemoryReadWrite, 1, total - 32, data.data(), 64), 0);
    std::vector<uint8_t> back(64);
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryReadWrite, 1, total - 32, back.data(), 64), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryReadWrite, 1, 0, back.data(), 32), 0);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 32, 32));

    // The user mapping sees the same bytes in place.
    FrameMemoryAddress fa{};
    // Offset total + 8 wraps to 8, so bytesLeft is total - 8. The first user byte is data[40], the
    // byte the wrapped half wrote at offset 8.
    ASSERT_EQ(d.Read(0, kIdxFrameMemoryAddress, 1, total + 8, &fa, sizeof fa), 0);
    EXPECT_EQ(fa.bytesLeft, total - 8);
    ASSERT_NE(fa.userAddress, 0u);
    const uint8_t* user = reinterpret_cast<const uint8_t*>(fa.userAddress);
    EXPECT_EQ(user[0], data[40]);
    // Only the native-width answer is served; an 8-byte output buffer fails.
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryAddress, 1, 0, &fa, 8), -1); // 32-bit form refused
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryAddress, 0, 0, &fa, sizeof fa), -32);

    // Strided: records of 4 every 16 bytes.
    uint8_t rec[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The 12 bytes go out as three 4-byte records at 1024, 1040 and 1056. So plain[35], at offset
    // 1059, holds 12, and the gaps stay zero.
    EXPECT_EQ(d.Write(0, kIdxStridedReadWrite, 1, 1024, rec, 12, 4, 16), 0);
    uint8_t plain[40] = {};
    EXPECT_EQ(d.Read(0, kIdxFrameMemoryReadWrite, 1, 1024, plain, 40), 0);
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[16], 5);
    EXPECT_EQ(plain[35], 12);
    EXPECT_EQ(plain[4], 0);
    // A record that would cross the block end stops with -5 and writes nothing past it.
    EXPECT_EQ(d.Write(0, kIdxStridedReadWrite, 1, total - 2, rec, 8, 4, 16), -5);

    // Stamp records: 1 .. last block length / 32.
    uint8_t stamp[32];
    // With one block, valid stamp record numbers run from 1 to total / 32, and each needs a
    // 32-byte buffer.
    EXPECT_EQ(d.Read(0, kIdxStampRecord, 1, 1, stamp, 32), 0);
    EXPECT_EQ(d.Read(0, kIdxStampRecord, 1, 0, stamp, 32), -1);
    EXPECT_EQ(d.Read(0, kIdxStampRecord, 1, total / 32 + 1, stamp, 32), -1);
    EXPECT_EQ(d.Read(0, kIdxStampRecord, 1, total / 32, stamp, 32), 0);
    EXPECT_EQ(d.Read(0, kIdxStampRecord, 1, 1, stamp, 31), -1);
}

TEST_F(Boards, StatusBlocks) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0"), 0);
    struct Case {
        uint32_t selector, size;
        int32_t result;
        uint32_t head;
    };
    // Selectors 0x2000, 0x4000 and 0x8000 are accepted in sizes 524 and 252. The first dword
    // carries the size in its low 16 bits and another number in its high 16. Selector 0x1000 and
    // size 300 fail with -1.
    const Case cases[] = {
        {0x4000, 524, 0, 524u | 80u << 16},
        {0x2000, 524, 0, 524u | 80u << 16},
        {0x8000, 524, 0, 524u | 80u << 16},
        {0x4000, 252, 0, 252u | 68u << 16},
        {0x1000, 524, -1, 0},
        {0x4000, 300, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        // 131 dwords is 524 bytes, the largest size asked.
        std::vector<uint32_t> buf(131, 0);
        EXPECT_EQ(d.Read(0, kIdxStatusBlock, 1, c.selector, buf.data(), c.size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(buf[0], c.head);
        }
    }
    // The last index the status word accepts is 248.
    EXPECT_EQ(d.Direct(0, kDirStatusWord, 1, 0x4000, 248), 0);
    EXPECT_EQ(d.Direct(0, kDirStatusWord, 1, 0x4000, 249), -1);
    // Mask 2 names a second board the unit lacks; MaskOf clears it to 0 and the call fails.
    EXPECT_EQ(d.Direct(0, kDirStatusWord, 2, 0x4000, 0), -32); // masked to the unit's boards
    EXPECT_EQ(d.Direct(0, kDirCaptureStatus, 1, 8), 0);
    EXPECT_EQ(d.Direct(0, kDirCaptureStatus, 1, 9), -1);
}

} // namespace

namespace {

// Cases for SequenceBuffer with start s, end e, step d, period p and index i. Every p indexes move
// d places around the ring from s to e inclusive, counting up or down. For example, period 3 turns
// index 5 into one step.
TEST(SequenceRule, Table) {
    struct Case {
        uint32_t s, e, d, p, i, expect;
    };
    const Case cases[] = {
        {5, 5, 1, 1, 99, 5}, // start = end
        {1, 8, 1, 1, 0, 1},
        {1, 8, 1, 1, 7, 8},
        {1, 8, 1, 1, 8, 1}, // ring of 8
        {1, 8, 2, 1, 5, 3}, // step 2: 1 + 10 mod 8
        {1, 8, 1, 3, 5, 2}, // period 3: index 5 -> 1 step
        {1, 8, 1, 0, 2, 3}, // period 0 counts as 1
        {8, 1, 1, 1, 1, 7},
        {8, 1, 1, 1, 8, 8},                               // counting down
        {0x7FFFFFF0u, 0x80000010u, 1, 1, 0, 0x7FFFFFF0u}, // signed compare: e < s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.s << " " << c.e << " " << c.d << " " << c.p << " " << c.i);
        EXPECT_EQ(SequenceBuffer(c.s, c.e, c.d, c.p, c.i), c.expect);
    }
}

} // namespace

namespace {

// The reserved-range tests reuse the Boards helpers.
class ReservedRange : public Boards {};

TEST_F(ReservedRange, BlocksMappedIntoSystemAndUser) {
    struct Case {
        const char* what;
        std::string extra;
        std::vector<uint8_t> kinds;
    };
    // With -WT 0x40 the reserved blocks are bracketed by one allocated block at each end.
    const Case cases[] = {
        {"one block", "", {'e'}},
        {"4 MiB blocks", " -MB 4096", {'e', 'e', 'e', 'e'}},
        {"bracketed", " -MB 4096 -WT 0x40", {'a', 'e', 'e', 'e', 'e', 'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hardware::MachineDescription m = hardware::MachineDescription::Default();
        // 32 MiB is reserved past system memory. -IA gives the system memory size in KiB, and the
        // 'e' blocks come from the reserved range.
        m.reservedBytes = 32u << 20;
        const uint32_t iaKiB = m.systemMemoryBytes / 1024;
        SetServiceOptions("-IA " + std::to_string(iaKiB) + " -IM 16384" + c.extra);
        Boot(m);
        const FrameMemoryTable& t = State().frameMemory;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(t.kind[i], c.kinds[i]) << i;
            EXPECT_EQ(t.systemAddress[i] != nullptr, c.kinds[i] == 'a') << i; // 'e' not yet mapped
        }
        EXPECT_EQ(t.length[c.kinds.size()], 0u);
        Device& d = Open();
        // The system memory size given at open must not cover the reserved range.
        EXPECT_EQ(d.OpenBoards(0, "-DM 1 -PO 0", iaKiB + 1), -1);
        ErrorRecord rec;
        ASSERT_EQ(d.Error(0, rec), 1);
        EXPECT_EQ(rec.code, 31u);
        // Opening maps every reserved block into system space.
        ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0", iaKiB), 0);
        for (size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_NE(t.systemAddress[i], nullptr) << i;

        // Every block reads and writes through the request and in place through the user view.
        BoardInformation info = Info(0, 1);
        ASSERT_EQ(info.blockCount, c.kinds.size());
        uint32_t offset = 0;
        for (uint32_t i = 0; i < info.blockCount; ++i) {
            // The mark carries the block index in its low bits, so a write landing in the wrong
            // block shows up.
            uint32_t mark = 0xC0DE0000 | i;
            ASSERT_EQ(d.Write(0, kIdxFrameMemoryReadWrite, 1, offset + 4, &mark, 4), 0);
            FrameMemoryAddress fa{};
            ASSERT_EQ(d.Read(0, kIdxFrameMemoryAddress, 1, offset + 4, &fa, sizeof fa), 0);
            EXPECT_EQ(fa.bytesLeft, info.blockLength[i] - 4);
            uint32_t seen;
            std::memcpy(&seen, reinterpret_cast<const void*>(fa.userAddress), 4);
            EXPECT_EQ(seen, mark) << i;
            offset += info.blockLength[i];
        }
        // The block lengths add up to the share's total length.
        EXPECT_EQ(offset, info.totalLength);
        ASSERT_EQ(d.CloseBoards(0), 0);
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(t.systemAddress[i] != nullptr, c.kinds[i] == 'a') << i; // unmapped again
        }
        Shutdown();
    }
}

} // namespace
