// Family D's serial port and two-wire bus: the channel entry, the serial rings and their
// interrupt service, the two-wire bus and the clock generator driven bit by bit through the
// control register.
#include "family_d.h"

#include <algorithm>
#include <cstring>

namespace vidordrv::familyd {

using namespace vidor::d;

namespace {

// ---- two-wire bus, bit by bit through the control register's clock and data lines (inverted)

struct TwoWire {
    // Every control write goes through SetControl on this board, so the two-wire lines share the
    // control shadow with the rest of the driver.
    BoardRecord& b;
    // Busy-wait length of half a bit, counted in status-register reads: the half period in
    // nanoseconds, divided by 121 and rounded up. At 100 kHz that is (5000 + 120) / 121 = 42
    // reads; at 400 kHz it is (1250 + 120) / 121 = 11.
    uint32_t halfBitReads;

    TwoWire(BoardRecord& board, uint32_t rateKHz)
        : b(board), halfBitReads((1000000 / (2 * rateKHz) + 120) / 121) {}

    // Each status read is a bus access, so the delay follows the bus's read time rather than the
    // CPU's speed.
    void Delay() {
        for (uint32_t i = 0; i < halfBitReads; ++i)
            Reg(b, kStatus);
    }
    void Clock(bool high) {
        // The lines are inverted. Driving a line high clears its control bit; driving it low asks
        // for the bit to be set.
        SetControl(b, high ? 0 : control::kTwoWireClock, control::kTwoWireClock);
        Delay();
    }
    void Data(bool high) {
        SetControl(b, high ? 0 : control::kTwoWireData, control::kTwoWireData);
        Delay();
    }
    bool DataIn() { return (Reg(b, kStatus) & status::kTwoWireData) != 0; }

    // The start condition is data falling while the clock is high. The clock ends low, so the
    // first data bit can be placed safely.
    void Start() {
        Data(true);
        Clock(true);
        Data(false);
        Clock(false);
    }
    // The stop condition is data rising while the clock is high. The clock is lowered first so the
    // data change before it is not taken as another condition.
    void Stop() {
        Clock(false);
        Data(false);
        Clock(true);
        Data(true);
    }
    void Bit(bool v) {
        Data(v);
        Clock(true);
        Clock(false);
    }
    // Releases data for one clock; true when the device acknowledged (pulled data low).
    bool AckSlot() {
        Data(true);
        Clock(true);
        // A device acknowledges by holding data low, so reading high here means no device
        // answered.
        bool nack = DataIn();
        Clock(false);
        return !nack;
    }
    bool Byte(uint32_t v) {
        for (int i = 7; i >= 0; --i)
            Bit((v >> i) & 1);
        return AckSlot();
    }
    uint32_t ReadByte(bool ack) {
        uint32_t v = 0;
        Data(true);
        for (int i = 0; i < 8; ++i) {
            Clock(true);
            v = (v << 1) | (DataIn() ? 1 : 0);
            Clock(false);
        }
        // Every byte except the last is acknowledged by the master; the last one is left
        // unacknowledged so the device lets go of the data line before the stop.
        Bit(!ack); // master acknowledge pulls data low; final not-acknowledge leaves it high
        return v;
    }
    bool Address(uint32_t device, uint32_t reg) {
        // Both bytes are clocked out even when the device ignores the first one. The read bit is
        // cleared because this phase always writes the register address.
        bool ok = Byte(device & ~twowire::kReadBit);
        return Byte(reg & 0xFF) && ok;
    }

    // Items are bytes, or big-endian 16-bit values when wide.
    int32_t Write(uint32_t device, uint32_t reg, const uint8_t* items, uint32_t count, bool wide) {
        Start();
        bool ok = Address(device, reg);
        // Clocking stops at the first byte that is not acknowledged, but the stop condition is
        // still sent. When wide, `items` holds 2 * count bytes.
        for (uint32_t i = 0; i < count && ok; ++i) {
            if (wide) {
                ok &= Byte(items[2 * i]);
                ok &= Byte(items[2 * i + 1]);
            } else {
                ok &= Byte(items[i]);
            }
        }
        Stop();
        // KeDelayExecutionThread waits for 25 × 500 µs = 12.5 ms. This path therefore has to run
        // where the calling thread is allowed to wait.
        if (device == twowire::kConfigMemory) {
            // The configuration memory writes its page after the stop.
            for (int i = 0; i < 25; ++i) {
                LARGE_INTEGER d;
                d.QuadPart = -5000; // 500 us
                KeDelayExecutionThread(KernelMode, FALSE, &d);
            }
        }
        return ok ? 0 : -1;
    }

    int32_t Read(uint32_t device, uint32_t reg, bool wide) {
        Start();
        if (!Address(device, reg)) {
            Stop();
            return -1;
        }
        // After the register address, the repeated start turns the bus round for reading without
        // releasing it.
        Start(); // repeated start
        if (!Byte(device | twowire::kReadBit)) {
            Stop();
            return -1;
        }
        uint32_t v;
        if (wide) {
            uint32_t hi = ReadByte(true);
            uint32_t lo = ReadByte(false);
            // Only the address phases are checked for acknowledges. The result is at most 0xFFFF,
            // so it is never negative; -1 always means a missing acknowledge.
            v = hi << 8 | lo;
        } else {
            v = ReadByte(false);
        }
        Stop();
        return static_cast<int32_t>(v);
    }
};

constexpr uint32_t kChannelRateKHz = 100;
constexpr uint32_t kSerialControllerRateKHz = 400;

// ---- clock generator: n bits, least significant first, on the data line clocked by the clock
void ClockGenerator(BoardRecord& b, uint32_t word, int bits, bool stuffing) {
    // The shadow is written out first so the register matches it before any bits are clocked.
    WriteControl(b);
    int ones = 0;
    auto pulse = [&](bool bit) {
        // The data bit is set before the clock rises and held until it falls, so the generator
        // samples it while it is stable.
        SetControl(b, bit ? control::kGenData : 0u, control::kGenData);
        SetControl(b, control::kGenClock, 0);
        SetControl(b, 0, control::kGenClock);
    };
    for (int i = 0; i < bits; ++i) {
        bool bit = (word >> i) & 1;
        pulse(bit);
        // With stuffing, an extra 0 is clocked after each run of kStuffAfterOnes ones and the run
        // count restarts. The generator can therefore receive more than `bits` clocks.
        if (stuffing) {
            ones = bit ? ones + 1 : 0;
            if (ones == clockgen::kStuffAfterOnes) {
                pulse(false);
                ones = 0;
            }
        }
    }
}

} // namespace

int32_t TwoWireRead(BoardRecord& b, uint32_t device, uint32_t reg, bool wide) {
    TwoWire bus(b, kChannelRateKHz);
    return bus.Read(device, reg, wide);
}

void ProgramClockGenerator(BoardRecord& b, uint32_t word) {
    // The order is select, then program, then latch, then run. Only the program word is masked to
    // the program width and bit-stuffed; the three control words are sent as they are.
    ClockGenerator(b, clockgen::kSelectWord, clockgen::kControlWordBits, false);
    ClockGenerator(b, word & clockgen::kProgramMask, clockgen::kProgramBits, true);
    ClockGenerator(b, clockgen::kLatchWord, clockgen::kControlWordBits, false);
    ClockGenerator(b, clockgen::kRunWord, clockgen::kControlWordBits, false);
}

// Type 18: step the control register's clock step bits down (keeping the rest of that byte),
// giving the clock time to settle after each step; it locks once they reach 0.
void ClockSteps(BoardRecord& b, std::initializer_list<uint32_t> steps) {
    for (uint32_t step : steps) {
        {
            // The shadow update and the register write happen together at the board's IRQL, so the
            // interrupt service cannot write the control register from a stale shadow in between.
            BoardIrql irql(b);
            uint32_t byte = (b.fam.controlShadow >> control::kStepShift) & control::kStepKeep;
            b.fam.controlShadow = (b.fam.controlShadow & ~control::kStepByte) |
                                  ((byte | step) << control::kStepShift);
            SetReg(b, kControl, b.fam.controlShadow);
        }
        // The settling wait happens after the IRQL is lowered again, so the interrupt service is
        // not held off during it.
        for (int i = 0; i < 620; ++i)
            Reg(b, kStatus);
    }
}

// Types 17 and 18: the serial controller takes the baud word (four bytes) and the line format
// (the top three bytes of `format`).
void SerialControllerSetUp(BoardRecord& b, uint32_t word, uint32_t format) {
    // Each register is written in its own transaction at 400 kHz. The return value of Write is not
    // checked.
    TwoWire bus(b, kSerialControllerRateKHz);
    // The low byte of `format` is never sent. For example, format 0x03000000 writes 3 to kFormat3
    // and 0 to kFormat2 and kFormat1. The top baud byte is written after the two clears, just
    // before the apply.
    const uint32_t seq[][2] = {{uart::kSetUp, uart::kSetUpValue},
                               {uart::kFormat3, format >> 24},
                               {uart::kFormat2, (format >> 16) & 0xFF},
                               {uart::kFormat1, (format >> 8) & 0xFF},
                               {uart::kBaud0, word & 0xFF},
                               {uart::kBaud1, (word >> 8) & 0xFF},
                               {uart::kBaud2, (word >> 16) & 0xFF},
                               {uart::kClear0, 0},
                               {uart::kClear1, 0},
                               {uart::kBaud3, word >> 24},
                               {uart::kApply, uart::kApplyValue}};
    for (const auto& step : seq) {
        uint8_t v = static_cast<uint8_t>(step[1]);
        bus.Write(twowire::kSerialController, step[0], &v, 1, false);
    }
}

bool HasRings(const BoardRecord& b) {
    // Type 18 has a serial controller but no rings, so SerialService and the receive and transmit
    // calls have nothing to work with for it.
    return b.type == 13 || b.type == 14 || b.type == 16 || b.type == 17;
}

bool TakeSerialRings(UnitContext& u, BoardRecord& b) {
    if (b.type == 14 || b.type == 17) {
        // Transmit then receive ring, 1024 bytes each, from the top of the first block.
        if (b.share.count == 0 || b.share.length[0] <= 2048) {
            RecordError(u, 0x8007, 10, b.slotBit);
            return false;
        }
        if (!b.share.system[0]) {
            RecordError(u, 40, 0, b.slotBit);
            return false;
        }
        // Shrinking length[0] and total hides the rings from everything that uses the share
        // afterwards. For example, a block of 0x100000 bytes becomes 0xFF800 long, with transmit
        // at +0xFF800 and receive at +0xFFC00.
        b.share.length[0] -= 2048;
        b.share.total -= 2048;
        b.fam.ringSize = 1024;
        b.fam.txRing = b.share.system[0] + b.share.length[0];
        b.fam.rxRing = b.fam.txRing + 1024;
    } else if (b.type == 13 || b.type == 16) {
        // Both ring sizes are powers of two because every index is wrapped with `& (ringSize -
        // 1)`.
        b.fam.ringSize = 32;
        b.fam.txRing = b.fam.smallTx;
        b.fam.rxRing = b.fam.smallRx;
    }
    return true;
}

void DisableSerial(BoardRecord& b) {
    SetControl(b, 0, control::kSerialEnables);
}

void EnableSerial(BoardRecord& b) {
    // Serial interrupts are enabled only when the interrupt is connected, or when the board was
    // not asked for interrupts (it is served by polling). The bits enabled are the serial ones
    // from the event-source enables.
    if (b.interruptConnected || !b.interruptsWanted)
        SetControl(b, b.eventSourceEnables[kEnSerial] & control::kSerialEnables, 0);
}

void SerialService(BoardRecord& b, uint32_t raw) {
    FamilyState& f = b.fam;
    uint32_t s = raw;
    // At most one byte is sent per service call, and the decision uses the raw status passed in.
    if (f.ringSize && f.txCount > 0 && (s & status::kTxReady)) {
        SetReg(b, kTxData, f.txRing[f.txRead]);
        f.txRead = (f.txRead + 1) & (f.ringSize - 1);
        --f.txCount;
    }
    // Receive re-reads the status for every byte, so it drains the FIFO completely. A ringSize of
    // 0 (board types without rings) skips both directions.
    while (f.ringSize && (Reg(b, kStatus) & status::kRxAvailable)) {
        uint32_t byte = Reg(b, kRxData);
        // The byte already read is dropped when the ring is full.
        if (f.rxCount >= f.ringSize) {
            // Reception stays off until the next receive request makes room.
            RecordInterruptError(b, 0x802E, 1, 0, 0);
            f.controlShadow &= ~control::kRxEnable;
            SetReg(b, kControl, f.controlShadow);
            break;
        }
        f.rxRing[f.rxWrite] = static_cast<uint8_t>(byte);
        f.rxWrite = (f.rxWrite + 1) & (f.ringSize - 1);
        ++f.rxCount;
    }
    if (s & status::kRxOverrun) RecordInterruptError(b, 0x802E, 1, 0, 0);
    if (s & status::kFraming) RecordInterruptError(b, 0x802D, 1, 0, 0);
}

namespace {

// ---- channel entry

constexpr uint32_t Tag(const char* s) {
    uint32_t v = 0;
    for (; *s; ++s)
        v = v << 8 | static_cast<uint8_t>(*s);
    return v;
}

int32_t Uart(CallArgs& a, BoardRecord& b) {
    FamilyState& f = b.fam;
    switch (a.p2) {
    case kChanReceive: {
        if (a.direction != 0) return kErrArgument;
        uint32_t n = 0;
        while (n < a.length) {
            // The IRQL is raised for one byte at a time, so the service can add bytes between
            // iterations of this loop.
            BoardIrql irql(b);
            if (f.rxCount == 0) break;
            // The oldest byte sits rxCount places behind the write index. With ringSize 32,
            // rxWrite 3 and rxCount 5: (3 − 5) & 31 = 30.
            a.buffer[n++] = f.rxRing[(f.rxWrite - f.rxCount) & (f.ringSize - 1)];
            --f.rxCount;
        }
        BoardIrql irql(b);
        // Receive is switched back on after a full ring turned it off. This happens only while the
        // overrun-enable bit is set in the shadow.
        if ((f.controlShadow & control::kRxOverrunEnable) &&
            !(f.controlShadow & control::kRxEnable)) {
            f.controlShadow |= control::kRxEnable;
            SetReg(b, kControl, f.controlShadow);
        }
        return static_cast<int32_t>(n);
    }
    // RCV0 and XMT0 return the free space in their ring; RCV1 and XMT1 return the bytes currently
    // held.
    case Tag("RCV0"): {
        BoardIrql irql(b);
        return static_cast<int32_t>(f.ringSize - f.rxCount);
    }
    case Tag("RCV1"): {
        BoardIrql irql(b);
        return static_cast<int32_t>(f.rxCount);
    }
    case Tag("XMT0"): {
        BoardIrql irql(b);
        return static_cast<int32_t>(f.ringSize - f.txCount);
    }
    case Tag("XMT1"): {
        BoardIrql irql(b);
        return static_cast<int32_t>(f.txCount);
    }
    case kChanTransmit: {
        if (a.direction != 1) return kErrArgument;
        uint32_t n = 0;
        for (; n < a.length; ++n) {
            BoardIrql irql(b);
            // While the ring is empty and the transmitter is ready, the byte goes straight to the
            // data register, which keeps bytes in order.
            if (f.txCount == 0 && (Reg(b, kStatus) & status::kTxReady)) {
                SetReg(b, kTxData, a.buffer[n]);
            } else if (f.txCount >= f.ringSize) {
                // A full ring returns kErrRingFull instead of the number of bytes already
                // accepted.
                return kErrRingFull;
            } else {
                f.txRing[(f.txRead + f.txCount) & (f.ringSize - 1)] = a.buffer[n];
                ++f.txCount;
            }
        }
        return static_cast<int32_t>(n);
    }
    case kChanConfigure: {
        if (a.direction != 1) return kErrArgument;
        bool type17 = b.type == 17;
        if (!(b.type == 13 || b.type == 14 || b.type == 16 || type17)) return kErrArgument;
        // The buffer holds cfg[0] (the line format bits) and cfg[1] (the generator or baud word);
        // type 17 also needs cfg[2] (the controller's format). Anything past 12 bytes is ignored.
        if (a.length < (type17 ? 12u : 8u)) return kErrArgument;
        uint32_t cfg[3] = {};
        std::memcpy(cfg, a.buffer, std::min<uint32_t>(a.length, 12));
        DisableSerial(b);
        {
            BoardIrql irql(b);
            f.rxCount = f.txCount = 0;
        }
        // A zero word only empties the rings and re-enables the serial interrupts, without
        // programming the clock.
        if (cfg[1] == 0 || (type17 && cfg[2] == 0)) {
            EnableSerial(b);
            return kOk;
        }
        {
            BoardIrql irql(b);
            // The generator selects are set only while the clock is being programmed and are
            // cleared again afterwards.
            f.controlShadow = (f.controlShadow & ~(control::kSerialFormat | control::kGenSelects)) |
                              (cfg[0] & control::kSerialFormat) | control::kSerialClockSelect;
            SetReg(b, kControl, f.controlShadow);
        }
        if (type17) {
            SerialControllerSetUp(b, cfg[1], cfg[2]);
        } else {
            ProgramClockGenerator(b, cfg[1]);
        }
        SetControl(b, 0, control::kGenSelects);
        EnableSerial(b);
        return kOk;
    }
    default:
        return kErrArgument;
    }
}

int32_t TwoWireChannel(UnitContext& u, CallArgs& a, bool wide) {
    uint32_t itemSize = wide ? 2 : 1;
    // In wide mode a trailing odd byte of `length` is ignored.
    uint32_t items = a.length / itemSize;
    if (a.direction == 0) {
        // Reads use only the first board in the mask. Each item is a separate transaction at
        // register p3 + i.
        BoardRecord* b = FirstBoard(u, a.mask);
        if (!b) return kErrNoBoard;
        TwoWire bus(*b, kChannelRateKHz);
        for (uint32_t i = 0; i < items; ++i) {
            int32_t v = bus.Read(a.p2, a.p3 + i, wide);
            if (v < 0) return -22;
            if (wide) {
                a.buffer[2 * i] = static_cast<uint8_t>(v >> 8);
                a.buffer[2 * i + 1] = static_cast<uint8_t>(v);
            } else {
                a.buffer[i] = static_cast<uint8_t>(v);
            }
        }
        return kOk;
    }
    // Writes go to every board in the mask as one transaction per board, starting at register p3,
    // and stop at the first board that does not acknowledge.
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        TwoWire bus(b, kChannelRateKHz);
        return bus.Write(a.p2, a.p3, a.buffer, items, wide) == 0 ? 0 : -22;
    });
}

} // namespace

int32_t ChannelEntry(UnitContext& u, CallArgs& a) {
    // There must be at least one board, even for a two-wire write that then goes through each
    // board in the mask.
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    switch (a.p1) {
    case kChanUart:
        return Uart(a, *b);
    // Tag packs the characters big-endian, so Tag("I2C") is 0x49 << 16 | 0x32 << 8 | 0x43 =
    // 0x493243. Because Tag is constexpr, it can be used as a case label.
    case Tag("I2C"):
        return TwoWireChannel(u, a, false);
    case Tag("I4C"):
        return TwoWireChannel(u, a, true);
    default:
        return kErrArgument;
    }
}

} // namespace vidordrv::familyd
