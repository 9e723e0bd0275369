// The family D board seen from the processor: configuration space, registers, serial port,
// two-wire bus, clock generator and the capture engine.
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/pci.h"
#include "hardware/physical_memory.h"
#include "hardware/scene.h"
#include "hardware/vidor_board.h"
#include "scripted_ui.h"
#include "vidor/regs_d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace hardware {
namespace {

// Offsets into the family D board's BAR 0. A value written to kTransfer reads back at kTestRead,
// as the register test path case checks. Rd and Wr always reach these registers with 4-byte
// accesses.
constexpr uint32_t kStatus = 0x00, kControl = 0x04, kTestRead = 0x08, kRxData = 0x10,
                   kTransfer = 0x1C, kTxData = 0x20;

// The fixture builds a Machine from a MachineDescription, which is the default unless a derived
// fixture passes its own, powers it on and drives board 0 from the processor side. The two-wire
// helpers share ctl_, so every control write they make carries the control bits that ctl_ holds
// besides bits 0 and 1.
class BoardTest : public ::testing::Test {
protected:
    // env_ is declared before m_, so the virtual runtime is built before the machine is
    // constructed and powered on.
    explicit BoardTest(MachineDescription d = MachineDescription::Default()) : m_(d) {
        m_.PowerOn();
    }

    // The 16-bit command word goes to configuration offset 4, low byte first, under the machine
    // lock. These tests use 0 (no decoding), 2 (memory decoding) and 0x146 (bits 1, 2, 6 and 8).
    void Command(uint16_t value, size_t board = 0) {
        uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
        Machine::Lock lock(m_);
        m_.Board(board).ConfigWrite(4, b, 2);
    }
    // Bar0 takes a board index, but Rd and Wr always use the default, so they only reach board 0.
    uint32_t Bar0(size_t board = 0) { return m_.Board(board).BarBase(0); }
    uint32_t Rd(uint32_t off) { return m_.MemoryRead(Bar0() + off, 4); }
    void Wr(uint32_t off, uint32_t v) { m_.MemoryWrite(Bar0() + off, 4, v); }

    // Clock-generator word as the driver shifts it: LSB first on bit 3, clock on bit 2.
    void ShiftWord(uint32_t& ctl, uint32_t word, int bits, bool stuffing) {
        // ones counts consecutive 1 bits already sent. With stuffing, a 0 is inserted after every
        // third 1 in a row and the count restarts. Example: word 0b0111 with 4 bits sends 1, 1, 1,
        // a stuffed 0, then 0, which is five clock pulses.
        int ones = 0;
        // Each bit is placed on control bit 3, then bit 2 is pulsed high and low, which takes
        // three writes. ctl is updated through the reference, so the caller's next write keeps the
        // last data bit.
        auto bit = [&](int v) {
            ctl = (ctl & ~8u) | (v ? 8u : 0u);
            Wr(kControl, ctl);
            Wr(kControl, ctl | 4);
            Wr(kControl, ctl);
        };
        for (int i = 0; i < bits; ++i) {
            int v = (word >> i) & 1;
            bit(v);
            ones = v ? ones + 1 : 0;
            if (stuffing && ones == 3) {
                bit(0);
                ones = 0;
            }
        }
    }
    // Clears control bits 5-7, 11 and 12 (mask 0x18E0) and sets bit 5 while the four words are
    // shifted, then clears bits 5 and 6. Only the baud word, baud times 16 in 22 bits, is sent
    // with stuffing. Example: 9600 × 16 = 153600, which fits below 2^22.
    void ProgramBaud(uint32_t baud) {
        uint32_t ctl = (Rd(kControl) & ~0x18E0u) | 0x20;
        Wr(kControl, ctl);
        ShiftWord(ctl, 0x1E0D, 14, false);
        ShiftWord(ctl, baud * 16, 22, true);
        ShiftWord(ctl, 0x1E0C, 14, false);
        ShiftWord(ctl, 0x1E08, 14, false);
        Wr(kControl, ctl & ~0x60u);
    }

    // Before each byte it polls status bit 18, advancing the virtual clock 100 µs per try, then
    // writes the byte. Afterwards it drains kRxData while status bit 17 is set. The result is
    // empty when nothing was received.
    std::vector<uint8_t> SerialExchange(const std::vector<uint8_t>& out) {
        for (uint8_t b : out) {
            while (!(Rd(kStatus) & (1u << 18)))
                env_.clock().Advance(100);
            Wr(kTxData, b);
        }
        // This one fixed 100 ms wait must cover the request, the reply and its transmission. A
        // reply still arriving after it would come back cut short.
        env_.clock().Advance(100000);
        std::vector<uint8_t> in;
        while (Rd(kStatus) & (1u << 17))
            in.push_back(uint8_t(Rd(kRxData)));
        return in;
    }

    // I2C master, bit by bit on control bits 0 (clock) and 1 (data), both inverted.
    void Lines(bool scl, bool sda) {
        // Both lines are driven inverted: a released, high line writes 0 to its bit and a
        // pulled-low line writes 1. Example: scl false, sda true gives low bits 01.
        ctl_ = (ctl_ & ~3u) | (scl ? 0 : 1u) | (sda ? 0 : 2u);
        Wr(kControl, ctl_);
    }
    // Status bit 16 reads the data line's level.
    bool SdaIn() { return Rd(kStatus) & (1u << 16); }
    // A start condition: data falls while the clock is high, then the clock falls.
    void Start() {
        Lines(true, true);
        Lines(true, false);
        Lines(false, false);
    }
    // A stop condition: data rises while the clock is high, which ends the transfer.
    void Stop() {
        Lines(false, false);
        Lines(true, false);
        Lines(true, true);
    }
    // Sends eight bits MSB first; each bit is set up with the clock low, clocked high, then
    // brought low again. On the ninth clock the data line is released and sampled, and low means
    // acknowledged.
    bool SendByte(uint8_t b) { // true when acknowledged
        for (int i = 7; i >= 0; --i) {
            bool v = (b >> i) & 1;
            Lines(false, v);
            Lines(true, v);
            Lines(false, v);
        }
        Lines(false, true);
        Lines(true, true);
        bool ack = !SdaIn();
        Lines(false, true);
        return ack;
    }
    // Shifts in eight bits MSB first, sampling data while the clock is high. The ninth clock then
    // pulls data low to acknowledge or leaves it released to decline. ReadRegister declines
    // because it reads only one byte.
    uint8_t ReadByte(bool ack) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) {
            Lines(false, true);
            Lines(true, true);
            v = uint8_t(v << 1 | (SdaIn() ? 1 : 0));
            Lines(false, true);
        }
        Lines(false, !ack);
        Lines(true, !ack);
        Lines(false, !ack);
        return v;
    }
    // Sends the device address and register index, a repeated start, then the address with bit 0
    // set, and reads one byte without acknowledging it. Any address byte that is not acknowledged
    // ends with a stop and returns -1. A value of 0-255 therefore never collides with a failure.
    int ReadRegister(uint8_t dev, uint8_t reg) {
        Start();
        if (!SendByte(dev) || !SendByte(reg)) {
            Stop();
            return -1;
        }
        // Data is released with the clock low, the clock is raised, and then data is pulled low
        // while the clock is high. That forms the repeated start with no stop in between.
        Lines(false, true);
        Lines(true, true);
        Lines(true, false); // repeated start
        Lines(false, false);
        if (!SendByte(uint8_t(dev | 1))) {
            Stop();
            return -1;
        }
        int v = ReadByte(false);
        Stop();
        return v;
    }

    rt::testing::VirtualRuntime env_;
    Machine m_;
    // A shadow of the control value last written by Lines. It starts at 0, so the first line
    // change leaves every other control bit clear.
    uint32_t ctl_ = 0;
};

// Expects the board at bus 0, device 1, function 0 with vendor kBoardMakerVendor and device
// 0xC100, and nothing at device 2. The interrupt pin byte at 0x3D must read 1. BAR 0 must be a
// memory BAR at or above 0xE0000000 with its low ten bits clear.
TEST_F(BoardTest, ConfigurationSpaceOfTheKavikBoard) {
    auto& pci = m_.Pci();
    PciDevice* d = pci.At(0, 1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ConfigRead32(0), uint32_t(0xC100) << 16 | kBoardMakerVendor);
    EXPECT_EQ(pci.At(0, 2, 0), nullptr);
    EXPECT_EQ(d->ConfigRead32(0x3C) >> 8 & 0xFF, 1u); // INTA
    uint32_t bar = d->ConfigRead32(0x10);
    EXPECT_GE(bar, 0xE0000000u);
    EXPECT_EQ(bar & 0x3FFu, 0u);
    // Command bits 1 and 2 are writable and read back as written.
    for (uint16_t v : {uint16_t(0), uint16_t(2), uint16_t(6), uint16_t(0x146)}) {
        // Each of these words, including bits 6 and 8 of 0x146, must read back whole in the low 16
        // bits.
        Command(v);
        EXPECT_EQ(d->ConfigRead32(4) & 0xFFFF, v);
    }
    // Sizing: all ones reads back the size mask; the old base is lost until rewritten.
    uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    d->ConfigWrite(0x10, ones, 4);
    // A 1024-byte memory BAR sizes to 0xFFFFFC00; bit 0 stays 0, which marks memory space.
    EXPECT_EQ(d->ConfigRead32(0x10), ~uint32_t(1024 - 1));
    uint8_t base[4] = {uint8_t(bar), uint8_t(bar >> 8), uint8_t(bar >> 16), uint8_t(bar >> 24)};
    d->ConfigWrite(0x10, base, 4);
    EXPECT_EQ(d->ConfigRead32(0x10), bar);
    // Read-only identifiers do not change.
    uint8_t junk[4] = {1, 2, 3, 4};
    d->ConfigWrite(0, junk, 4);
    EXPECT_EQ(d->ConfigRead32(0), uint32_t(0xC100) << 16 | kBoardMakerVendor);
}

// With decoding off, a read returns all ones and logs one error. Once decoding is on, reads are
// real. An access past the 1024-byte window and a write to a RAM address each log one more error,
// for three in all.
TEST_F(BoardTest, RegistersNeedMemoryDecodingAndLogMisuse) {
    Command(0);
    EXPECT_EQ(Rd(kStatus), 0xFFFFFFFFu);
    EXPECT_EQ(m_.Log().Errors().size(), 1u);
    Command(2);
    EXPECT_NE(Rd(kStatus), 0xFFFFFFFFu);
    m_.MemoryRead(Bar0() + 1024, 4);  // past the window
    m_.MemoryWrite(0x10000000, 4, 1); // RAM is not memory-mapped I/O of any device
    EXPECT_EQ(m_.Log().Errors().size(), 3u);
}

// Walks a single 1 and a single 0 through all 32 positions. A bit stuck or tied to a neighbour
// makes some pattern read back differently.
TEST_F(BoardTest, RegisterTestPathReflectsTransferWrites) {
    Command(2);
    for (int bit = 0; bit < 32; ++bit) {
        for (uint32_t p : {1u << bit, ~(1u << bit)}) {
            Wr(kTransfer, p);
            ASSERT_EQ(Rd(kTestRead), p);
        }
    }
}

// Runs at the board's default baud with control 0 and no clock-generator programming. The reply's
// eighth byte is the XOR of the six bytes before it, excluding the first.
TEST_F(BoardTest, SerialPortTalksToTheHead) {
    Command(2);
    Wr(kControl, 0);
    auto reply = SerialExchange({0x02, 0xA6, 0x83, 0x25, 0x03});
    std::vector<uint8_t> expected{0x02, 0xA6, 0x83, 0x06, 0xE8, 0x03, 0x00, 0, 0x03};
    expected[7] = 0xA6 ^ 0x83 ^ 0x06 ^ 0xE8 ^ 0x03 ^ 0x00;
    EXPECT_EQ(reply, expected);
    // Causes: byte received (21) and transmitter ready (22); the line asserts only when enabled.
    uint32_t s = Rd(kStatus);
    EXPECT_TRUE(s & (1u << 21));
    EXPECT_TRUE(s & (1u << 22));
    EXPECT_FALSE(m_.LineAsserted(m_.Board(0).InterruptLine()));
    // Enabling cause bit 21 in control asserts the line because a byte-received cause is already
    // pending. Writing 0x780000, bits 19-22, to status clears the causes and drops the line.
    Wr(kControl, 1u << 21);
    EXPECT_TRUE(m_.LineAsserted(m_.Board(0).InterruptLine()));
    Wr(kStatus, 0x780000);
    EXPECT_FALSE(m_.LineAsserted(m_.Board(0).InterruptLine()));
}

// At 19200 no reply arrives; at 9600 all nine bytes do. No error is logged at either rate.
TEST_F(BoardTest, BaudClockComesFromTheClockGenerator) {
    Command(2);
    Wr(kControl, 0);
    ProgramBaud(19200);
    EXPECT_TRUE(SerialExchange({0x02, 0xA6, 0x83, 0x25, 0x03}).empty());
    ProgramBaud(9600);
    EXPECT_EQ(SerialExchange({0x02, 0xA6, 0x83, 0x25, 0x03}).size(), 9u);
    EXPECT_TRUE(m_.Log().Errors().empty());
}

// Two requests are sent 60 ms apart without reading kRxData, so the second reply finds the receive
// FIFO full and status bit 20 must be set.
TEST_F(BoardTest, ReceiveOverrunWhenNobodyReads) {
    Command(2);
    Wr(kControl, 0);
    // Ask for the model text twice without reading: 42 bytes into a 16-byte FIFO.
    for (int i = 0; i < 2; ++i) {
        for (uint8_t b : {0x02, 0x02, 0x8F, 0x8D, 0x03}) {
            while (!(Rd(kStatus) & (1u << 18)))
                env_.clock().Advance(100);
            Wr(kTxData, b);
        }
        env_.clock().Advance(60000);
    }
    EXPECT_TRUE(Rd(kStatus) & (1u << 20));
}

// The device at address 160 answers registers 72 and 73. No device acknowledges address 210, so
// ReadRegister returns -1.
TEST_F(BoardTest, TwoWireConfigurationMemory) {
    Command(2);
    EXPECT_EQ(ReadRegister(160, 72), 0x02);
    EXPECT_EQ(ReadRegister(160, 73), 0x03);
    EXPECT_EQ(ReadRegister(210, 0), -1); // no serial controller on a type 14
}

// Control 16 starts capture with causes 31 and 28 enabled, and two addresses are queued. Frames
// start at 2 and 4 ms; the second is in memory at 4 + 1.5 = 5.5 ms, which is exactly the advance.
// The frame numbers must be consecutive and the line asserted.
TEST_F(BoardTest, CaptureWritesConsecutiveFramesByPhysicalAddress) {
    Command(0x146);
    Wr(kStatus, 0xFFFFFFFF);
    Wr(kControl, 16 | (1u << 31) | (1u << 28));
    const uint32_t a = 0x02000000, b = 0x02200000;
    Wr(kTransfer, a);
    Wr(kTransfer, b);
    // Frames start every 2 ms; each is in memory 3/4 of a period after its start.
    env_.clock().Advance(2000 + 2000 + 1500);
    auto stats = m_.Board(0).GetStats();
    EXPECT_EQ(stats.framesCaptured, 2u);
    const uint8_t* fa = m_.Memory().KernelView(a);
    const uint8_t* fb = m_.Memory().KernelView(b);
    int64_t na = ReadFrameNumber(fa, 1280, 1024), nb = ReadFrameNumber(fb, 1280, 1024);
    ASSERT_GE(na, 0);
    EXPECT_EQ(nb, na + 1);
    uint32_t s = Rd(kStatus);
    EXPECT_TRUE(s & (1u << 31));
    EXPECT_TRUE(s & (1u << 28));
    EXPECT_TRUE(m_.LineAsserted(m_.Board(0).InterruptLine()));
}

// Frame starts while acquiring with nothing queued are missed; the latest are kept by number,
// oldest first, so a gap in a recording can be told apart from what the head did.
TEST_F(BoardTest, MissedFrameStartsAreKeptByNumber) {
    // One frame is captured by 3.5 ms. Each later advance of more × 2 ms adds exactly more misses.
    // Example: 3 more covers the starts at 4, 6 and 8 ms, so the list is captured+1 to captured+3.
    // The second round overflows the list, which must keep only the last kMissesKept numbers,
    // still consecutive.
    Command(0x146);
    Wr(kStatus, 0xFFFFFFFF);
    Wr(kControl, 16 | (1u << 31) | (1u << 28));
    const uint32_t a = 0x02000000;
    Wr(kTransfer, a);
    env_.clock().Advance(2000 + 1500);
    const int64_t captured = ReadFrameNumber(m_.Memory().KernelView(a), 1280, 1024);
    ASSERT_GE(captured, 0);
    for (uint64_t more : {uint64_t{3}, uint64_t{VidorBoard::kMissesKept} + 5}) {
        SCOPED_TRACE(more);
        const uint64_t before = m_.Board(0).GetStats().framesMissed;
        env_.clock().Advance(int64_t(more) * 2000);
        const uint64_t missed = m_.Board(0).GetStats().framesMissed;
        EXPECT_EQ(missed - before, more);
        const std::vector<uint32_t> numbers = m_.Board(0).MissedFrames();
        ASSERT_EQ(numbers.size(), std::min<uint64_t>(missed, VidorBoard::kMissesKept));
        EXPECT_EQ(numbers.back(), uint32_t(captured + int64_t(missed)));
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    }
}

// Control bit 10 selects field pairs. The addresses carry tags 1 and 2 in their low bits, even
// rows go to the first address and odd rows to the second, and each field is 512 rows.
TEST_F(BoardTest, FieldPairModeSplitsRowsBetweenTwoAddresses) {
    Command(0x146);
    Wr(kStatus, 0xFFFFFFFF);
    Wr(kControl, 16 | (1u << 10));
    const uint32_t even = 0x03000000, odd = 0x03100000;
    Wr(kTransfer, even | 1);
    Wr(kTransfer, odd | 2);
    // Frame start at 2 ms: capture done; the even field at +0.75 ms, the odd one at +1.5 ms.
    env_.clock().Advance(2000);
    EXPECT_TRUE(Rd(kStatus) & (1u << 31));
    EXPECT_FALSE(Rd(kStatus) & (1u << 28));
    env_.clock().Advance(750);
    EXPECT_TRUE(Rd(kStatus) & (1u << 28));
    // Clearing bit 28 between the fields shows that the odd field raises it again by itself.
    Wr(kStatus, 1u << 28);
    env_.clock().Advance(750);
    EXPECT_TRUE(Rd(kStatus) & (1u << 28));
    EXPECT_EQ(m_.Board(0).GetStats().fields, 2u);
    // Interleaving the two fields gives back the frame.
    std::vector<uint8_t> frame(1280 * 1024);
    // Row r comes from the odd field if r is odd, otherwise the even one, at offset (r / 2) ×
    // 1280. Example: row 5 is read at odd + 2560.
    for (int r = 0; r < 1024; ++r)
        std::memcpy(&frame[size_t(r) * 1280],
                    m_.Memory().KernelView((r % 2 ? odd : even) + uint32_t(r / 2) * 1280), 1280);
    EXPECT_GE(ReadFrameNumber(frame.data(), 1280, 1024), 0);
    // The even field read alone as a 512-row frame yields -1, so the number is readable only after
    // the fields are interleaved.
    EXPECT_EQ(ReadFrameNumber(m_.Memory().KernelView(even), 1280, 512), -1);
}

// The capture window keeps its columns of each line and its lines of the head's frame; a window
// running past the end is moved back to end there, and what the head does not deliver is 0.
TEST_F(BoardTest, CaptureWindowKeepsItsPartOfEachFrame) {
    using vidor::d::window::Word;
    // Columns and rows hold the window register words, built by Word from a start and a size; 0
    // selects the head's whole window. Example: start 1000, width 640 would end past 1280, so it
    // moves back to 640. Rows 900 + 480 pass 1024, so they start at 544.
    struct Case {
        uint32_t columns, rows;          // window registers
        size_t left, width, top, height; // expected window of the 1280 x 1024 head
    } cases[] = {
        {0, 0, 0, 1280, 0, 1024}, // the head's whole window
        {Word(100, 640), Word(50, 480), 100, 640, 50, 480},
        {Word(1000, 640), Word(900, 480), 640, 640, 544, 480}, // moved back inside
        {Word(0, 1400), Word(0, 1030), 0, 1400, 0, 1030},      // wider and taller than the head
    };
    Command(0x146);
    Wr(kStatus, 0xFFFFFFFF);
    Wr(kControl, 16);
    const uint32_t a = 0x02000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Wr(vidor::d::kWindowColumns, c.columns);
        Wr(vidor::d::kWindowRows, c.rows);
        const uint64_t before = m_.Board(0).GetStats().framesCaptured;
        Wr(kTransfer, a);
        // Only one address is queued, so 4 ms covers one frame start and its readout and captures
        // exactly one frame.
        env_.clock().Advance(4000);
        ASSERT_EQ(m_.Board(0).GetStats().framesCaptured, before + 1);
        const KavikHead::FrameInfo info = m_.Board(0).LastStoredFrame();
        ASSERT_EQ(info.width, 1280);
        ASSERT_EQ(info.height, 1024);
        std::vector<uint8_t> sensor(1280 * 1024);
        m_.Head(0)->Render(info, sensor.data());
        std::vector<uint8_t> expected(c.width * c.height, 0);
        // Rows and columns beyond the head's 1280 × 1024 are not copied and stay 0. In the 1400 ×
        // 1030 case that leaves columns 1280-1399 and rows 1024-1029 empty.
        for (size_t r = 0; r < c.height && c.top + r < 1024; ++r)
            std::memcpy(&expected[r * c.width], &sensor[(c.top + r) * 1280 + c.left],
                        std::min(c.width, 1280 - c.left));
        const uint8_t* stored = m_.Memory().KernelView(a);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored));
    }
}

// Bus mastering is on, but the address 0xFFFF0000 is refused. Nothing is captured, status bit 26
// is set, and the first logged error names "outside memory".
TEST_F(BoardTest, DmaOutsideMemoryIsRefusedAndLogged) {
    Command(0x146);
    Wr(kControl, 16);
    Wr(kTransfer, 0xFFFF0000u);
    env_.clock().Advance(4000);
    EXPECT_EQ(m_.Board(0).GetStats().framesCaptured, 0u);
    EXPECT_TRUE(Rd(kStatus) & (1u << 26));
    ASSERT_FALSE(m_.Log().Errors().empty());
    EXPECT_NE(m_.Log().Errors()[0].find("outside memory"), std::string::npos);
}

// The trigger drives general input 0: status bit 24 follows the level and bit 30 is set with it.
// Once the clock has advanced 600 µs the 500 pulse has ended and bit 24 is low again.
TEST_F(BoardTest, TriggerInputIsAGeneralInput) {
    Command(2);
    Wr(kStatus, 0xFFFFFFFF);
    EXPECT_FALSE(Rd(kStatus) & (1u << 24));
    m_.FireTrigger(500);
    uint32_t s = Rd(kStatus);
    EXPECT_TRUE(s & (1u << 24));
    EXPECT_TRUE(s & (1u << 30));
    env_.clock().Advance(600);
    EXPECT_FALSE(Rd(kStatus) & (1u << 24));
}

// However short a pulse, its rising edge stays latched until the driver acknowledges it.
TEST_F(BoardTest, RisingEdgesOfTheInputsAreLatched) {
    using namespace vidor::d;
    Command(2);
    Wr(kStatus, 0xFFFFFFFF);
    EXPECT_FALSE(Rd(kStatus) & status::kInputsRose);
    m_.FireTrigger(1);
    env_.clock().Advance(10);
    uint32_t s = Rd(kStatus);
    EXPECT_FALSE(s & status::kInput0) << "the pulse is over";
    EXPECT_TRUE(s & status::kInput0Rose);
    EXPECT_FALSE(s & status::kInput1Rose);
    // Setting and clearing input 1 with no time between still latches its rise.
    m_.Board(0).SetGeneralInput(1, true);
    m_.Board(0).SetGeneralInput(1, false);
    EXPECT_TRUE(Rd(kStatus) & status::kInput1Rose);
    // Writing only kInput0Rose clears that latch and leaves the input 1 latch set.
    Wr(kStatus, status::kInput0Rose);
    s = Rd(kStatus);
    EXPECT_FALSE(s & status::kInput0Rose);
    EXPECT_TRUE(s & status::kInput1Rose) << "acknowledged one at a time";
    m_.Board(0).SetGeneralInput(0, false);
    EXPECT_FALSE(Rd(kStatus) & status::kInput0Rose) << "a fall is not latched";
}

// Board 0 gets stuck register bits 0x10, a two-wire bus that never acknowledges, and BAR 0 left
// unassigned at 0.
class FaultyBoardTest : public BoardTest {
protected:
    static MachineDescription Faulty() {
        MachineDescription d;
        d.boards[0].faults.stuckRegisterBits = 0x10;
        d.boards[0].faults.twoWireNoAck = true;
        d.boards[0].faults.unassignedBar = 0;
        return d;
    }
    FaultyBoardTest() : BoardTest(Faulty()) {}
};

TEST_F(FaultyBoardTest, FaultsShowWhereTheDriverLooks) {
    // The unassigned BAR reads 0. Writing 0xE0000000 by hand, low byte first, makes the registers
    // reachable.
    EXPECT_EQ(m_.Pci().At(0, 1, 0)->ConfigRead32(0x10), 0u);
    // Place the BAR by hand to reach the registers.
    uint8_t base[4] = {0, 0, 0, 0xE0};
    m_.Board(0).ConfigWrite(0x10, base, 4);
    Command(2);
    // Writing 0 still reads back 0x10 because the stuck bits are ORed in. ReadRegister fails
    // because no byte is acknowledged.
    Wr(kTransfer, 0);
    EXPECT_EQ(Rd(kTestRead), 0x10u);
    EXPECT_EQ(ReadRegister(160, 72), -1);
}

} // namespace
} // namespace hardware

namespace hardware {
namespace {

// Every family captures a frame by DMA and raises its capture-done and field causes on its
// interrupt line; acknowledging clears the line.
TEST(OtherFamiliesTest, CaptureAndInterruptPerFamily) {
    // io selects port rather than memory accesses. start enables the causes, turns acquisition on
    // and queues 0x02000000; ack clears both causes. Example from the port case: 0x98 at BAR 1 + 4
    // sets bits 7, 4 and 3, and 0xF0000000 at BAR 1 + 0 clears cause bits 28-31.
    struct Case {
        int type;
        uint16_t command;
        bool io;
        std::vector<std::tuple<int, uint32_t, uint32_t>> start; // bar, offset, value
        std::vector<std::tuple<int, uint32_t, uint32_t>> ack;
    } cases[] = {
        {1,
         0x6,
         false,
         {{0, 0x48, 0x707}, {0, 0x40, 1}, {0, 0x50, 0x02000000}},
         {{0, 0x48, 0x707}}},
        {4,
         0x6,
         false,
         {{0, 0x104, 0x802}, {0, 0x10C, 1}, {0, 0x110, 0x02000000}},
         {{0, 0x100, 0x802}}},
        {5, 0x5, true, {{0, 56, 0x3F1F00}, {1, 4, 0x98}, {1, 8, 0x02000000}}, {{1, 0, 0xF0000000}}},
        {19,
         0x6,
         false,
         {{0, 0x200050, 0xF0},
          {0, 0x200040, 1u << 20},
          {0, 0x200058, 1},
          {0, 0x200060, 0x02000000}},
         {{0, 0x200054, 0xFFFFFFFF}, {0, 0x200044, 0xFFFFFFFF}}},
    };
    for (const auto& c : cases) {
        rt::testing::VirtualRuntime env;
        MachineDescription d;
        d.boards[0].type = c.type;
        Machine m(d);
        m.PowerOn();
        VidorBoard& b = m.Board(0);
        uint8_t cmd[2] = {uint8_t(c.command), 0};
        b.ConfigWrite(4, cmd, 2);
        // Every access is a 4-byte access at the BAR base plus the offset, in the space the case's
        // io flag picks.
        auto write = [&](const std::tuple<int, uint32_t, uint32_t>& w) {
            auto [bar, off, v] = w;
            if (c.io)
                m.PortWrite(b.BarBase(bar) + off, 4, v);
            else
                m.MemoryWrite(b.BarBase(bar) + off, 4, v);
        };
        for (auto& w : c.start)
            write(w);
        // No frame has started yet, so the line must be low right after the start writes.
        EXPECT_FALSE(m.LineAsserted(b.InterruptLine())) << c.type;
        // 4 ms covers one frame start and its readout at 3/4 of the period, so both capture done
        // and field are pending.
        env.clock().Advance(4000);
        EXPECT_EQ(b.GetStats().framesCaptured, 1u) << c.type;
        EXPECT_TRUE(m.LineAsserted(b.InterruptLine())) << c.type;
        EXPECT_GE(ReadFrameNumber(m.Memory().KernelView(0x02000000), 1280, 1024), 0) << c.type;
        for (auto& w : c.ack)
            write(w);
        EXPECT_FALSE(m.LineAsserted(b.InterruptLine())) << c.type;
        // An empty error log shows that no access hit an unmapped offset or a disabled space.
        EXPECT_TRUE(m.Log().Errors().empty()) << c.type;
    }
}

// Uses type, the wrongVersion fault and the expected model byte. The single write to +100 issues
// the read of device register 0x8817, and the byte arrives in the top byte of +96. Bit 0 of the
// byte at +103 is the busy flag, which reads 0.
TEST(OtherFamiliesTest, FamilyAModelByTheIndirectController) {
    for (auto [type, wrong, expected] :
         {std::tuple{1, false, 0x70u}, {2, false, 0xE0u}, {1, true, 0x50u}}) {
        rt::testing::VirtualRuntime env;
        MachineDescription d;
        d.boards[0].type = type;
        d.boards[0].faults.wrongVersion = wrong;
        Machine m(d);
        VidorBoard& b = m.Board(0);
        uint8_t cmd[2] = {2, 0};
        b.ConfigWrite(4, cmd, 2);
        uint32_t bar = b.BarBase(0);
        m.MemoryWrite(bar + 100, 4, (0x8817u | 0x10100u) << 8);
        EXPECT_EQ(m.MemoryRead(bar + 96, 4) >> 24, expected);
        EXPECT_EQ(m.MemoryRead(bar + 100, 4) >> 24 & 1, 0u); // not busy
    }
}

// Command 0x1A1 includes bit 0, so port decoding is on. A value written at BAR 0 + 32 reads back
// at BAR 1 + 4 with the stuck bits ORed in: 0x1 | 0x100 = 0x101.
TEST(OtherFamiliesTest, FamilyCRegisterTestPath) {
    rt::testing::VirtualRuntime env;
    MachineDescription d;
    d.boards[0].type = 7;
    d.boards[0].faults.stuckRegisterBits = 0x100;
    Machine m(d);
    VidorBoard& b = m.Board(0);
    uint8_t cmd[2] = {0xA1, 0x01};
    b.ConfigWrite(4, cmd, 2);
    m.PortWrite(b.BarBase(0) + 32, 4, 0x1);
    EXPECT_EQ(m.PortRead(b.BarBase(1) + 4, 4), 0x101u);
}

} // namespace
} // namespace hardware

namespace hardware {
namespace {

// Adding a second board gives a second head. Command 0xA0 with 5 slaves it to the master, whose 2
// ms frames yield ten starts in 20 ms, with the slave's starts identical.
TEST(SyncTest, SlaveHeadsFollowTheMaster) {
    rt::testing::VirtualRuntime env;
    MachineDescription d;
    d.boards.push_back(BoardConfig{});
    Machine m(d);
    m.PowerOn();
    KavikHead* master = m.Head(0);
    KavikHead* slave = m.Head(1);
    uint8_t five = 5;
    slave->Execute(0xA0, 1, &five);
    uint8_t t[3] = {0x10, 0x27, 0}; // slave's own timer 1: 10 ms, ignored while slaved
    slave->Execute(0xA6, 3, t);
    std::vector<int64_t> masterStarts, slaveStarts;
    master->SetFrameListener(
        [&](const KavikHead::FrameInfo& i) { masterStarts.push_back(i.startUs); });
    slave->SetFrameListener(
        [&](const KavikHead::FrameInfo& i) { slaveStarts.push_back(i.startUs); });
    env.clock().Advance(20000);
    EXPECT_EQ(masterStarts.size(), 10u);
    EXPECT_EQ(slaveStarts, masterStarts);
    // Back to master mode: it runs on its own timers again (10 ms + 1 ms).
    uint8_t zero = 0;
    // After 0xA0 with 0 the slave runs on its own timers, so 33 ms covers three 11 ms periods.
    slave->Execute(0xA0, 1, &zero);
    slaveStarts.clear();
    env.clock().Advance(33000);
    EXPECT_EQ(slaveStarts.size(), 3u);
}

// Board 2's general input is unwired (-1). One trigger period of 10 ms later, status bit 24 is
// high on boards 0 and 1 only.
TEST(SyncTest, OneTriggerReachesEveryWiredBoard) {
    rt::testing::VirtualRuntime env;
    MachineDescription d;
    d.boards.resize(3);
    d.boards[2].generalInputWiring = -1;
    d.triggerPeriodMs = 10;
    Machine m(d);
    m.PowerOn();
    for (size_t i = 0; i < 3; ++i) {
        uint8_t cmd[2] = {2, 0};
        m.Board(i).ConfigWrite(4, cmd, 2);
    }
    env.clock().Advance(10000);
    for (size_t i = 0; i < 3; ++i) {
        bool high = m.MemoryRead(m.Board(i).BarBase(0), 4) & (1u << 24);
        EXPECT_EQ(high, i < 2) << i;
    }
}

class Type18Test : public ::testing::TestWithParam<bool> {};

// Status bit 17 starts clear. The four writes put 0x18, 0x10, 0x08 and then 0 into control bits 8
// and up; afterwards bit 17 is set unless the clockNoLock fault is on.
TEST_P(Type18Test, ClockLocksAfterTheStepsUnlessFaulty) {
    rt::testing::VirtualRuntime env;
    MachineDescription d;
    d.boards[0].type = 18;
    d.boards[0].faults.clockNoLock = GetParam();
    Machine m(d);
    uint8_t cmd[2] = {2, 0};
    m.Board(0).ConfigWrite(4, cmd, 2);
    uint32_t bar = m.Board(0).BarBase(0);
    EXPECT_FALSE(m.MemoryRead(bar, 4) & (1u << 17));
    for (uint32_t step : {0x18u, 0x10u, 0x08u, 0x00u})
        m.MemoryWrite(bar + 4, 4, step << 8);
    EXPECT_EQ(bool(m.MemoryRead(bar, 4) & (1u << 17)), !GetParam());
}
INSTANTIATE_TEST_SUITE_P(Lock, Type18Test, ::testing::Bool());

// 0x146 written low byte first gives 0x146. The frame is queued at 2u << 20 with 8 MiB of on-board
// memory configured.
TEST(OnBoardMemoryTest, Type13CapturesIntoItsOwnMemory) {
    rt::testing::VirtualRuntime env;
    MachineDescription d;
    d.boards[0].type = 13;
    d.boards[0].onBoardMemoryBytes = 8u << 20;
    Machine m(d);
    m.PowerOn();
    VidorBoard& b = m.Board(0);
    uint8_t cmd[2] = {0x46, 0x01};
    b.ConfigWrite(4, cmd, 2);
    uint32_t bar0 = b.BarBase(0), bar1 = b.BarBase(1);
    // Memory check path: with control bit 16 the first dword of BAR 1 reflects 0x1C.
    m.MemoryWrite(bar0 + 4, 4, 1u << 16);
    m.MemoryWrite(bar0 + 0x1C, 4, 0xA5A5A5A5);
    EXPECT_EQ(m.MemoryRead(bar1, 4), 0xA5A5A5A5u);
    // 0x8000 is written before 16 starts capture.
    m.MemoryWrite(bar0 + 4, 4, 0x8000);
    m.MemoryWrite(bar0 + 4, 4, 16);
    m.MemoryWrite(bar0 + 0x1C, 4, 2u << 20);
    env.clock().Advance(4000);
    EXPECT_EQ(b.GetStats().framesCaptured, 1u);
    // Read the frame back through the window, page 2.
    m.MemoryWrite(bar0 + 0x24, 4, 2);
    std::vector<uint8_t> frame(Scene::kNumberBoxWidth * Scene::kNumberBoxHeight);
    std::vector<uint8_t> rows(1280 * Scene::kNumberBoxHeight);
    for (uint32_t i = 0; i < rows.size(); i += 4) {
        uint32_t v = m.MemoryRead(bar1 + i, 4);
        std::memcpy(&rows[i], &v, 4);
    }
    EXPECT_GE(ReadFrameNumber(rows.data(), 1280, Scene::kNumberBoxHeight), 0);
    EXPECT_TRUE(m.Log().Errors().empty());
}

} // namespace
} // namespace hardware

namespace hardware {
namespace {

// A type 17 board whose baud is set through registers of device 210 on the two-wire bus, using
// BoardTest's bit-level helpers.
class Type17Test : public BoardTest {
protected:
    static MachineDescription Type17() {
        MachineDescription d;
        d.boards[0].type = 17;
        return d;
    }
    Type17Test() : BoardTest(Type17()) {}
    // Stops at the first byte that is not acknowledged, but always sends the stop.
    bool WriteRegister(uint8_t dev, uint8_t reg, uint8_t value) {
        Start();
        bool ok = SendByte(dev) && SendByte(reg) && SendByte(value);
        Stop();
        return ok;
    }
    // baud × 16 is written low byte first into registers 64-66, then 8 into register 71. Example:
    // 9600 × 16 = 153600 = 0x025800, written as 0x00, 0x58, 0x02.
    void SetBaud(uint32_t baud) {
        uint32_t w = baud * 16;
        ASSERT_TRUE(WriteRegister(210, 64, uint8_t(w)));
        ASSERT_TRUE(WriteRegister(210, 65, uint8_t(w >> 8)));
        ASSERT_TRUE(WriteRegister(210, 66, uint8_t(w >> 16)));
        ASSERT_TRUE(WriteRegister(210, 71, 8));
    }
};

TEST_F(Type17Test, BaudClockFromTheSerialControllerOnTheTwoWireBus) {
    Command(2);
    // ctl_ and control are both cleared, so the two-wire lines start released and no other control
    // bit is set.
    ctl_ = 0;
    Wr(kControl, 0);
    // Register 64 reads 0 before any baud has been written.
    EXPECT_EQ(ReadRegister(210, 64), 0);
    SetBaud(19200);
    EXPECT_EQ(ReadRegister(210, 71), 8);
    // The same request gets no reply at 19200 and nine bytes at 9600, as with the clock-generator
    // boards.
    EXPECT_TRUE(SerialExchange({0x02, 0xA6, 0x83, 0x25, 0x03}).empty());
    SetBaud(9600);
    EXPECT_EQ(SerialExchange({0x02, 0xA6, 0x83, 0x25, 0x03}).size(), 9u);
}

} // namespace
} // namespace hardware
