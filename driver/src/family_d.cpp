// Family D (types 11 to 18): start-up, interrupt causes, capture requests, general-purpose
// lines, the register image, and the serial and two-wire channels.
//
// Capture format of family D (114 dwords; what the capture library fills in):
//   dw 0    frame memory offset of buffer 1 (sequence capture builds buffer n from it)
//   dw 1    distance between buffers in bytes (sequence capture)
//   dw 2    bytes the board writes per buffer (width x height, required); every buffer must
//           hold them within one block of the board's share
//   dw 3    bytes the board writes per field in field-pair mode (0: dw 2)
//   dw 4    transfer address of the frame, a multiple of 64 (the board reads the low 6 bits as
//           flags). Field-pair mode (control bit 10 two fields, bit 16 two channels; image
//           dword 17): field f of channel ch at dw 4 + 2 ch + f, written in the order of
//           parameter 229 with flags f + 1 (1 even rows, 2 odd rows) and 4 for channel 1; the
//           buffer is done after that many fields. A sequence keeps their distance from dw 4.
//   dw 52+k nonzero: dw 4+k is a frame memory offset to translate (with dw 106 = 0)
//   dw 106  0 = offsets; the check value with 112 = physical addresses (must lie in the
//           board's share); the check value with 117 (kernel addresses) is refused: a 64-bit
//           kernel address does not fit a dword
//   dw 111, 112, 113  buffer record words 2 (buffer number), 1 and 3
// Capture description parameters (dword index in the 263-dword description):
//   229 field order (4: odd field first), 231 = 2 start at once, 232 record word 0 (nonzero),
//   233/234 sequence start and end buffer, 235 frames per period (frame limit = max(237,1) x 235, 0
//   none), 236 step, 237 period, 242/243 outputs at sequence start (values/select), 243/244 outputs
//   of snap on input (values/select, when 245 = 0), 246/247 input condition mode and select, 253
//   nonzero: sequence waits for a start condition (state 81), 254 trigger source, 255 trigger mode,
//   256 captures after the trigger, 257/258 outputs at trigger end, 259/260 outputs when a sequence
//   buffer cannot be built.
#include "internal.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace vidordrv {
namespace {

// ---- registers
constexpr uint32_t kStatus = 0x00;
constexpr uint32_t kControl = 0x04;
constexpr uint32_t kTestRead = 0x08;
constexpr uint32_t kTimingA = 0x08;
constexpr uint32_t kTimingB = 0x0C;
constexpr uint32_t kRxData = 0x10;
constexpr uint32_t kMode = 0x10;
constexpr uint32_t kMode2 = 0x14;
constexpr uint32_t kTransfer = 0x1C;
constexpr uint32_t kTxData = 0x20;
constexpr uint32_t kAux36 = 0x24;
constexpr uint32_t kAux64 = 0x40;

constexpr uint32_t kCauseMask = 0xFC781000u;
constexpr uint32_t kSerialCauses = 0x00780000u; // bits 19..22

bool HasRings(const BoardRecord& b) {
    return b.type == 13 || b.type == 14 || b.type == 16 || b.type == 17;
}

void WriteControl(BoardRecord& b) {
    BoardIrql irql(b);
    SetReg(b, kControl, b.fam.controlShadow);
}

void SetControl(BoardRecord& b, uint32_t set, uint32_t clear) {
    BoardIrql irql(b);
    b.fam.controlShadow = (b.fam.controlShadow & ~clear) | set;
    SetReg(b, kControl, b.fam.controlShadow);
}

// ---- two-wire bus, bit by bit through control bits 0 (clock) and 1 (data), both inverted

struct TwoWire {
    BoardRecord& b;
    uint32_t halfBitReads;

    TwoWire(BoardRecord& board, uint32_t rateKHz)
        : b(board), halfBitReads((1000000 / (2 * rateKHz) + 120) / 121) {}

    void Delay() {
        for (uint32_t i = 0; i < halfBitReads; ++i)
            Reg(b, kStatus);
    }
    void Lines(bool clockHigh, bool dataHigh) {
        SetControl(b, (clockHigh ? 0 : 1u) | (dataHigh ? 0 : 2u), 3u);
        Delay();
    }
    void Clock(bool high) {
        SetControl(b, high ? 0 : 1u, 1u);
        Delay();
    }
    void Data(bool high) {
        SetControl(b, high ? 0 : 2u, 2u);
        Delay();
    }
    bool DataIn() { return (Reg(b, kStatus) >> 16) & 1; }

    void Start() {
        Data(true);
        Clock(true);
        Data(false);
        Clock(false);
    }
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
        Bit(!ack); // master acknowledge pulls data low; final not-acknowledge leaves it high
        return v;
    }

    // Items are bytes, or big-endian 16-bit values when wide.
    int32_t Write(uint32_t device, uint32_t reg, const uint8_t* items, uint32_t count, bool wide) {
        bool ok = true;
        Start();
        ok &= Byte(device & 0xFE);
        ok &= Byte(reg & 0xFF);
        for (uint32_t i = 0; i < count && ok; ++i) {
            if (wide) {
                ok &= Byte(items[2 * i]);
                ok &= Byte(items[2 * i + 1]);
            } else {
                ok &= Byte(items[i]);
            }
        }
        Stop();
        if (device == 160) {
            for (int i = 0; i < 25; ++i) {
                LARGE_INTEGER d;
                d.QuadPart = -5000; // 500 us
                KeDelayExecutionThread(KernelMode, FALSE, &d);
            }
        }
        return ok ? 0 : -1;
    }

    int32_t Read(uint32_t device, uint32_t reg, bool wide) {
        bool ok = true;
        Start();
        ok &= Byte(device & 0xFE);
        ok &= Byte(reg & 0xFF);
        if (!ok) {
            Stop();
            return -1;
        }
        // Repeated start.
        Data(true);
        Clock(true);
        Data(false);
        Clock(false);
        if (!Byte((device & 0xFE) | 1)) {
            Stop();
            return -1;
        }
        uint32_t v;
        if (wide) {
            uint32_t hi = ReadByte(true);
            uint32_t lo = ReadByte(false);
            v = hi << 8 | lo;
        } else {
            v = ReadByte(false);
        }
        Stop();
        return static_cast<int32_t>(v);
    }
};

// ---- clock generator: n bits, least significant first, on control bit 3 clocked by bit 2
void ClockGenerator(BoardRecord& b, uint32_t word, int bits, bool stuffing) {
    WriteControl(b);
    int ones = 0;
    auto pulse = [&](bool bit) {
        SetControl(b, bit ? 8u : 0u, 8u);
        SetControl(b, 4u, 0);
        SetControl(b, 0, 4u);
    };
    for (int i = 0; i < bits; ++i) {
        bool bit = (word >> i) & 1;
        pulse(bit);
        if (stuffing) {
            ones = bit ? ones + 1 : 0;
            if (ones == 3) {
                pulse(false);
                ones = 0;
            }
        }
    }
}

void ProgramSerialClock(BoardRecord& b, uint32_t word) {
    ClockGenerator(b, 0x1E0D, 14, false);
    ClockGenerator(b, word & 0x3FFFFF, 22, true);
    ClockGenerator(b, 0x1E0C, 14, false);
    ClockGenerator(b, 0x1E08, 14, false);
}

// Type 18: step control bits 11 and 12 down (keeping bits 0xE7 of that byte), giving the
// clock time to settle after each step; it locks once they reach 0.
void ClockSteps(BoardRecord& b, std::initializer_list<uint32_t> steps) {
    for (uint32_t step : steps) {
        {
            BoardIrql irql(b);
            uint32_t byte = (b.fam.controlShadow >> 8) & 0xE7;
            b.fam.controlShadow = (b.fam.controlShadow & ~0xFF00u) | ((byte | step) << 8);
            SetReg(b, kControl, b.fam.controlShadow);
        }
        for (int i = 0; i < 620; ++i)
            Reg(b, kStatus);
    }
}

// Types 17 and 18: the serial controller at two-wire device 210 takes the baud word (four
// bytes) and the line format (the top three bytes of `format`).
void SerialControllerSetUp(BoardRecord& b, uint32_t word, uint32_t format) {
    TwoWire bus(b, 400);
    const uint32_t seq[][2] = {{9, 32},
                               {12, format >> 24},
                               {18, (format >> 16) & 0xFF},
                               {19, (format >> 8) & 0xFF},
                               {64, word & 0xFF},
                               {65, (word >> 8) & 0xFF},
                               {66, (word >> 16) & 0xFF},
                               {68, 0},
                               {69, 0},
                               {70, word >> 24},
                               {71, 8}};
    for (const auto& step : seq) {
        uint8_t v = static_cast<uint8_t>(step[1]);
        bus.Write(210, step[0], &v, 1, false);
    }
}

// ---- family operations

uint32_t ReadStatus(BoardRecord& b) {
    uint32_t s = Reg(b, kStatus);
    b.fam.lastStatus = s;
    return s;
}

uint32_t Causes(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0; // no board answering
    // Served by the poll thread, every cause counts; with an interrupt only the enabled ones.
    uint32_t enabled = b.interruptConnected ? b.fam.controlShadow : 0xFFFFFFFFu;
    uint32_t c = 0;
    uint32_t pending = raw & kCauseMask;
    if (!pending) return 0;
    if ((pending & (1u << 28)) && (enabled & (1u << 28))) c |= kCauseField;
    if ((pending & (1u << 31)) && (enabled & (1u << 31))) c |= kCauseDone;
    if ((pending & (1u << 30)) && (enabled & (1u << 30))) c |= kCauseInput;
    if (pending & ~((1u << 28) | (1u << 31) | (1u << 30))) c |= kCauseError;
    if (c == 0 && (pending & ((1u << 28) | (1u << 31) | (1u << 30)))) c |= kCauseError;
    return c;
}

void Acknowledge(BoardRecord& b, uint32_t raw) {
    uint32_t ack = raw & kCauseMask & ~(1u << 12);
    if (raw & (1u << 12)) ack |= 1u << 25;
    if (ack) SetReg(b, kStatus, ack);
}

uint32_t InputBits(BoardRecord& b) {
    uint32_t s = b.fam.lastStatus;
    return ((s >> 24) & 1) | (((s >> 23) & 1) << 1);
}

uint32_t InputsD(BoardRecord&, uint32_t raw) {
    return ((raw >> 24) & 1) | (((raw >> 23) & 1) << 1);
}

void UpdateLive(BoardRecord& b, uint32_t raw) {
    StatusBlock& st = b.status[0];
    st.dw[kStFieldParity] = (st.dw[kStFieldParity] & ~0xFFFFu) | ((raw >> 13) & 1);
    st.dw[kStInputBits] = (raw >> 24) & 1;
    st.dw[kStInputBits + 1] = (raw >> 23) & 1;
    st.dw[kStTriggerBits] = (raw >> 8) & 1;
    st.dw[kStTriggerBits + 1] = (raw >> 9) & 1;
}

void SerialService(BoardRecord& b, uint32_t raw) {
    FamilyState& f = b.fam;
    uint32_t s = raw;
    if (f.ringSize && f.txCount > 0 && (s & (1u << 18))) {
        SetReg(b, kTxData, f.txRing[f.txRead]);
        f.txRead = (f.txRead + 1) & (f.ringSize - 1);
        --f.txCount;
    }
    while (f.ringSize && (Reg(b, kStatus) & (1u << 17))) {
        uint32_t byte = Reg(b, kRxData);
        if (f.rxCount >= f.ringSize) {
            RecordInterruptError(b, 0x802E, 1, 0, 0);
            f.controlShadow &= ~(1u << 21);
            SetReg(b, kControl, f.controlShadow);
            break;
        }
        f.rxRing[f.rxWrite] = static_cast<uint8_t>(byte);
        f.rxWrite = (f.rxWrite + 1) & (f.ringSize - 1);
        ++f.rxCount;
    }
    if (s & (1u << 20)) RecordInterruptError(b, 0x802E, 1, 0, 0);
    if (s & (1u << 19)) RecordInterruptError(b, 0x802D, 1, 0, 0);
}

void ErrorCauses(BoardRecord& b, uint32_t raw) {
    if (raw & (1u << 29)) RecordInterruptError(b, 11, static_cast<int32_t>(raw), 0, 0);
    if (raw & ((1u << 26) | (1u << 27)))
        RecordInterruptError(b, 0x8017, static_cast<int32_t>(raw), 0, 0);
    if (b.type == 18 && (raw & (1u << 22)))
        RecordInterruptError(b, 0x803B, static_cast<int32_t>(raw), 0, 0);
    uint32_t serial = raw & (b.type == 18 ? 0x00380000u : kSerialCauses);
    if (serial) SerialService(b, raw);
}

void EnableInterrupts(BoardRecord& b) {
    const uint32_t* en = b.eventSourceEnables;
    BoardIrql irql(b);
    uint32_t c = b.fam.controlShadow & ~(0xFC000000u | kSerialCauses);
    if (en[kEnDone]) c |= 1u << 31;
    if (en[kEnField]) c |= 1u << 28;
    if (en[kEnInput]) c |= 1u << 30;
    c |= (1u << 26) | (1u << 27) | (1u << 29);
    c |= en[kEnSerial] & (b.type == 18 ? 0x00780000u : kSerialCauses);
    b.fam.controlShadow = c;
    SetReg(b, kControl, c);
}

void DisableInterrupts(BoardRecord& b) {
    BoardIrql irql(b);
    b.fam.controlShadow &= 0x03FFFFFFu;
    SetReg(b, kControl, b.fam.controlShadow);
}

void DisableSerial(BoardRecord& b) {
    SetControl(b, 0, kSerialCauses);
}
void EnableSerial(BoardRecord& b) {
    if (b.interruptConnected || !b.interruptsWanted)
        SetControl(b, b.eventSourceEnables[kEnSerial] & kSerialCauses, 0);
}

void Stop(BoardRecord& b) {
    b.pollService = NoOpService;
    b.statusSnapshot = NoOpService;
    SetReg(b, kControl, 0x8000);
    b.fam.controlShadow = 0x8000;
    SetReg(b, kStatus, 0x0C000000);
    ConfigWrite(b, 4, 0);
}

// ---- capture: address translation and transfer programs

// Physical address of a share offset for `bytes` bytes, all within one block.
bool ShareToPhysical(const BoardRecord& b, uint32_t offset, uint32_t bytes, uint32_t& phys) {
    uint32_t within = 0;
    int block = ShareBlockOf(b, offset, &within);
    if (block < 0 || bytes > b.share.length[block] - within) return false;
    phys = b.share.physical[block] + within;
    return true;
}

bool PhysicalInShare(const BoardRecord& b, uint32_t phys, uint32_t bytes) {
    for (uint32_t i = 0; i < b.share.count; ++i) {
        uint64_t start = b.share.physical[i], end = start + b.share.length[i];
        if (phys >= start && uint64_t{phys} + bytes <= end) return true;
    }
    return false;
}

// Bytes the board may write at transfer address k (0..3): the whole frame at dw 4, a field
// (dw 3, else the whole frame) at the others.
uint32_t TransferBytes(const CaptureFormat& f, int k) {
    return k == 0 || f.dw[3] == 0 ? f.dw[2] : f.dw[3];
}

// The addresses the board is given (dw 4, and dw 5..7 in field-pair mode) must all lie in the
// board's own share once translated: anything else would let user mode aim the board's DMA at
// any physical memory, so a frame address of 0 or an unflagged raw value is refused too. The
// board reads the low 6 bits of a transfer address as field and channel flags, so an address
// that is not a multiple of 64 would land the frame below it.
bool TransferAddressesValid(UnitContext& u, BoardRecord& b, const CaptureFormat& f, uint32_t) {
    for (int k = 0; k < 4; ++k) {
        uint32_t addr = f.dw[kCfAddresses + k];
        if (k > 0 && addr == 0) continue;
        bool flagBits = b.family->letter == 'D' && (addr & 63) != 0;
        if (flagBits || !PhysicalInShare(b, addr, TransferBytes(f, k))) {
            RecordError(u, 0x8022, static_cast<int32_t>(addr), b.slotBit);
            return false;
        }
    }
    return true;
}

bool TranslateFormat(UnitContext& u, BoardRecord& b, CaptureFormat& f) {
    // The frame size is the caller's promise of how much the board writes; the driver cannot
    // see the head's window, so it must be given and every buffer must hold it.
    uint32_t bytes = f.dw[2];
    uint32_t form = f.dw[kCfCheck];
    if (bytes == 0) {
        RecordError(u, 0x8022, 0, b.slotBit);
        return false;
    }
    if (form == 0) {
        for (int k = 0; k < 48; ++k) {
            bool first = k < 24;
            uint32_t& addr = f.dw[kCfAddresses + k];
            if (first ? f.dw[kCfTranslateFlags + k] == 0 : addr == 0) continue;
            uint32_t phys;
            if (!ShareToPhysical(b, addr, k < 4 ? TransferBytes(f, k) : bytes, phys)) {
                RecordError(u, 0x8022, static_cast<int32_t>(addr), b.slotBit);
                return false;
            }
            addr = phys;
        }
        return TransferAddressesValid(u, b, f, bytes);
    }
    if (form == ComputeCheck(u, f.dw, 112)) return TransferAddressesValid(u, b, f, bytes);
    RecordError(u, 0x8022, static_cast<int32_t>(form), b.slotBit);
    return false;
}

uint32_t Param(const CaptureDescription& d, int dword) {
    return d.params[dword - 228];
}

void TransferStart(BoardRecord& b, const CaptureFormat& f) {
    if (b.family->transfer) {
        b.family->transfer(b, f.dw[kCfAddresses]);
        b.fam.fieldsPerFrame = 1;
        return;
    }
    uint32_t c = b.fam.controlShadow;
    bool fields = c & (1u << 10), channels = c & (1u << 16);
    if (!fields && !channels) {
        SetReg(b, kTransfer, f.dw[kCfAddresses]);
        b.fam.fieldsPerFrame = 1;
        return;
    }
    // Field-pair capture: one write per enabled field and channel, in the order the description
    // asks for. Field f of channel ch goes to dw 4 + 2 ch + f; the flags tell the board which
    // rows (1 even, 2 odd) and which channel (bit 2) the address is for.
    bool oddFirst = Param(b.activeDescription, kCdFieldOrder) == 4;
    uint32_t writes = 0;
    for (int i = 0; i < (fields ? 2 : 1); ++i) {
        int field = fields ? (oddFirst ? 1 - i : i) : 0;
        for (int ch = 0; ch < (channels ? 2 : 1); ++ch) {
            uint32_t a = f.dw[kCfAddresses + 2 * ch + field];
            if (a == 0) continue;
            uint32_t flags = (fields ? static_cast<uint32_t>(field + 1) : 0) | (ch ? 4u : 0);
            SetReg(b, kTransfer, a | flags);
            ++writes;
        }
    }
    b.fam.fieldsPerFrame = writes ? writes : 1;
}

BufferRecord RecordOf(const CaptureDescription& d, const CaptureFormat& f) {
    BufferRecord r{};
    r.dw[0] = d.params[kCdRecordWord0 - 228] ? d.params[kCdRecordWord0 - 228] : 1;
    r.dw[1] = f.dw[kCfRecordWord1];
    r.dw[2] = f.dw[kCfRecordWord2];
    r.dw[3] = f.dw[kCfRecordWord3];
    return r;
}

void SetOutputs(BoardRecord& b, uint32_t select, uint32_t values) {
    if (b.family->letter != 'D') {
        b.family->outputs(b, select, values);
        return;
    }
    uint32_t set = 0, clear = 0;
    for (int i = 0; i < 2; ++i) {
        if (!(select & (1u << i))) continue;
        uint32_t bit = 1u << (17 + i);
        if (values & (1u << i))
            set |= bit;
        else
            clear |= bit;
    }
    if (set | clear) SetControl(b, set, clear);
}

uint32_t TriggerSourceValue(BoardRecord& b, uint32_t raw) {
    uint32_t v = 0;
    v |= b.family->inputs(b, raw) & b.fam.trigSource & 3;
    if (b.fam.trigSource & 0x100) v |= b.status[0].dw[kStInputEvents] << 8;
    return v;
}

// Builds the second set from the first for buffer n (sequence capture).
bool BuildSequenceSet(BoardRecord& b, uint32_t n) {
    CaptureDescription& d = b.activeDescription;
    CaptureFormat& second = d.set[1];
    const CaptureFormat& first = d.set[0];
    second = first;
    uint64_t offset = uint64_t{first.dw[0]} + uint64_t{first.dw[1]} * (n - 1);
    uint32_t bytes = first.dw[2];
    uint32_t phys;
    if (n < 1 || bytes == 0 || offset > 0xFFFFFFFFu) return false;
    if (first.dw[kCfCheck] == 0) {
        if (!ShareToPhysical(b, static_cast<uint32_t>(offset), bytes, phys)) return false;
    } else {
        phys = static_cast<uint32_t>(offset);
        if (!PhysicalInShare(b, phys, bytes)) return false;
    }
    second.dw[kCfAddresses] = phys;
    // Field-pair addresses keep their distance from the frame address.
    for (int k = 1; k < 4; ++k) {
        if (first.dw[kCfAddresses + k] == 0) continue;
        int64_t at =
            int64_t{phys} + int64_t{first.dw[kCfAddresses + k]} - int64_t{first.dw[kCfAddresses]};
        if (at <= 0 || at > 0xFFFFFFFF || (at & 63) ||
            !PhysicalInShare(b, static_cast<uint32_t>(at), TransferBytes(first, k)))
            return false;
        second.dw[kCfAddresses + k] = static_cast<uint32_t>(at);
    }
    second.dw[kCfRecordWord2] = n;
    return true;
}

void NextBuffer(BoardRecord& b) {
    uint32_t state = b.captureState & 0x7F;
    CaptureDescription& d = b.activeDescription;
    uint32_t raw = b.fam.lastStatus;
    if (state == 50 || state == 108) {
        if (b.family->letter == 'D' && !(raw & (1u << 15))) {
            RecordInterruptError(b, 24, 0, 0, 0);
            ++b.status[0].dw[23];
            std::memset(&b.next, 0, sizeof b.next);
            return;
        }
        b.fam.liveSet ^= 1;
        const CaptureFormat& f = d.set[b.fam.liveSet];
        b.next = RecordOf(d, f);
        TransferStart(b, f);
        return;
    }
    if (state != 113 && state != 81) return;
    FamilyState& fs = b.fam;
    ++fs.captureCounter;
    bool stop = false;
    if (fs.frameLimit && fs.captureCounter >= fs.frameLimit) stop = true;
    if (!stop && fs.trigSource && fs.trigPhase != 4) {
        uint32_t v = TriggerSourceValue(b, raw);
        if (fs.trigPhase == 1 && v != fs.trigRef) {
            fs.trigRef = v;
            fs.trigPhase = 2;
        } else if (fs.trigPhase == 2 && v != fs.trigRef) {
            fs.trigPhase = 3;
            fs.trigCountdown = Param(d, 256);
            b.status[0].dw[kStTriggerBits] = (raw >> 8) & 1;
            b.status[0].dw[kStTriggerBits + 1] = (raw >> 9) & 1;
        }
        if (fs.trigPhase == 3) {
            if (fs.trigCountdown == 0) {
                stop = true;
                fs.trigPhase = 4;
                SetOutputs(b, Param(d, 258), Param(d, 257));
            } else {
                --fs.trigCountdown;
            }
        }
    }
    if (stop) {
        std::memset(&b.next, 0, sizeof b.next);
        b.captureState |= 0x80;
        return;
    }
    uint32_t n = SequenceBuffer(Param(d, kCdSeqStart), Param(d, kCdSeqEnd), Param(d, kCdSeqStep),
                                Param(d, kCdSeqPeriod), fs.captureCounter);
    if (!BuildSequenceSet(b, n)) {
        RecordInterruptError(b, 0x8022, static_cast<int32_t>(fs.captureCounter),
                             static_cast<int32_t>(n), 0);
        b.captureState = 0;
        std::memset(&b.next, 0, sizeof b.next);
        SetOutputs(b, Param(d, 260), Param(d, 259));
        return;
    }
    b.next = RecordOf(d, d.set[1]);
    TransferStart(b, d.set[1]);
}

// Snap on input: when the armed condition is met, the snap starts.
void CheckInputCondition(BoardRecord& b, uint32_t raw) {
    if ((b.captureState & 0x7F) != 116 || b.fam.inPhase == 0) return;
    uint32_t all = b.family->inputs(b, raw);
    uint32_t v = all & b.fam.inSelect;
    // Family D interrupts on rising edges only: an input event with the selected inputs back
    // at the reference means they left it and returned (a fall the board did not report),
    // unless an input that is not watched rose since the last look.
    bool otherRose = (all & ~b.fam.inLast & ~b.fam.inSelect & 3) != 0;
    bool returned = b.family->letter == 'D' && (raw & (1u << 30)) && v == b.fam.inRef && !otherRose;
    b.fam.inLast = all;
    if (b.fam.inPhase == 1 && v != b.fam.inRef) {
        b.fam.inRef = v;
        b.fam.inPhase = 2;
        return;
    }
    if (v != b.fam.inRef || returned) {
        b.fam.inPhase = 0;
        const CaptureFormat& f = b.activeDescription.set[0];
        b.current = RecordOf(b.activeDescription, f);
        TransferStart(b, f);
        b.fam.fieldCountdown = 1;
        b.fam.snapFieldsLeft = b.fam.fieldsPerFrame;
        b.captureState = 115 | (b.captureState & 0x80);
    }
}

void UpdateLiveAndInput(BoardRecord& b, uint32_t raw) {
    UpdateLive(b, raw);
    CheckInputCondition(b, raw);
}

bool StartUp(UnitContext& u, BoardRecord& b);
void InstallEntries(UnitContext& u);

constexpr FamilyOps kFamilyD = {'D',
                                64,
                                {},
                                33,
                                kStCaptureDoneCD,
                                StartUp,
                                EnableInterrupts,
                                DisableInterrupts,
                                Stop,
                                ReadStatus,
                                Causes,
                                Acknowledge,
                                UpdateLiveAndInput,
                                ErrorCauses,
                                NextBuffer,
                                InstallEntries,
                                InputBits,
                                InputsD,
                                nullptr,
                                nullptr,
                                nullptr};

// ---- start-up

bool RegisterTest(UnitContext& u, BoardRecord& b) {
    for (int i = 0; i < 32; ++i) {
        for (uint32_t pattern : {1u << i, ~(1u << i)}) {
            SetReg(b, kTransfer, pattern);
            uint32_t got = Reg(b, kTestRead);
            if (got != pattern) {
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 97);
                return false;
            }
        }
    }
    SetReg(b, kControl, 0x8000);
    SetReg(b, kControl, 0);
    return true;
}

// Types 13 and 16 capture into their own memory, seen through a 1 MiB window (BAR 1) at the
// page in register 36. Check it, size it, and make it the first entry of the share.
bool OnBoardMemory(UnitContext& u, BoardRecord& b) {
    SetControl(b, 1u << 16, 0);
    for (int i = 0; i < 32; ++i) {
        for (uint32_t pattern : {1u << i, ~(1u << i)}) {
            SetReg(b, kTransfer, pattern);
            uint32_t got = Reg(b, 0, 1);
            if (got != pattern) {
                SetControl(b, 0, 1u << 16);
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 98);
                return false;
            }
        }
    }
    SetControl(b, 0, 1u << 16);
    SetControl(b, 1u << 15, 0); // drop the patterns left in the transfer queue
    SetControl(b, 0, 1u << 15);
    KeInitializeEvent(&b.fam.notify, NotificationEvent, FALSE);
    uint32_t size = 0xFFC00000u;
    if (!(b.modeCopy & kWtBracket)) {
        // Probe: a marker written at the start of each 1 MiB page must read back.
        uint32_t pages = 0;
        for (; pages < 4095; ++pages) {
            SetReg(b, kAux36, pages);
            uint32_t old = Reg(b, 0, 1);
            uint32_t marker = 0x5A5A0000u | pages;
            SetReg(b, 0, marker, 1);
            bool ok = Reg(b, 0, 1) == marker;
            SetReg(b, 0, old, 1);
            if (!ok) break;
        }
        SetReg(b, kAux36, 0);
        size = pages << 20;
    }
    FrameShare& sh = b.share;
    uint32_t keep = std::min<uint32_t>(sh.count, kMaxBlocks - 2);
    for (int i = static_cast<int>(keep) - 1; i >= 0; --i) {
        sh.length[i + 2] = sh.length[i];
        sh.physical[i + 2] = sh.physical[i];
        sh.system[i + 2] = sh.system[i];
        sh.kind[i + 2] = sh.kind[i];
        sh.tableIndex[i + 2] = sh.tableIndex[i];
    }
    uint32_t host = 0;
    for (uint32_t i = 2; i < keep + 2; ++i)
        host += sh.length[i];
    size = std::min(size, 0xFFFFFFFFu - host);
    sh.length[0] = size;
    sh.physical[0] = 0;
    sh.system[0] = nullptr;
    sh.kind[0] = kKindOnBoard;
    sh.tableIndex[0] = -1;
    sh.length[1] = sh.physical[1] = 0;
    sh.system[1] = nullptr;
    sh.kind[1] = 0;
    sh.tableIndex[1] = -1;
    sh.count = keep + 2;
    sh.total = host + size;
    return true;
}

bool StartUp(UnitContext& u, BoardRecord& b) {
    b.interruptsWanted = u.d.options.QU;
    b.modeCopy = u.d.options.WT;
    ConfigWrite(b, 4, 0x142);
    b.hardwareRevision = b.configHeader[8];

    SetReg(b, kControl, 0x8000);
    SetReg(b, kStatus, 0x4C000000);
    SetReg(b, kControl, 0);
    SetReg(b, kStatus, 0x780000);
    SetReg(b, kControl, 0);
    b.fam.controlShadow = 0;
    if (!RegisterTest(u, b)) return false;

    if (b.type == 18 && !(Reg(b, kStatus) & (1u << 17))) {
        ClockSteps(b, {0x18u, 0x10u, 0x08u, 0x00u});
        if (!(Reg(b, kStatus) & (1u << 17))) {
            RecordError(u, 0x803B, 0, b.slotBit);
            return false;
        }
        SetReg(b, kStatus, 0x400000);
    }

    TwoWire bus(b, 100);
    int32_t hi = bus.Read(160, 72, false);
    int32_t lo = bus.Read(160, 73, false);
    if (hi >= 0 && lo >= 0) b.revision = static_cast<uint16_t>(hi << 8 | lo);

    if (b.type == 14 || b.type == 17) {
        if (b.share.count == 0 || b.share.length[0] <= 2048) {
            RecordError(u, 0x8007, 10, b.slotBit);
            return false;
        }
        if (!b.share.system[0]) {
            RecordError(u, 40, 0, b.slotBit);
            return false;
        }
        b.share.length[0] -= 2048;
        b.share.total -= 2048;
        b.fam.ringSize = 1024;
        b.fam.txRing = b.share.system[0] + b.share.length[0];
        b.fam.rxRing = b.fam.txRing + 1024;
    } else if (b.type == 13 || b.type == 16) {
        b.fam.ringSize = 32;
        b.fam.txRing = b.fam.smallTx;
        b.fam.rxRing = b.fam.smallRx;
        SetControl(b, 1u << 6, 1u << 5);
        ClockGenerator(b, 0x1E0D, 14, false);
        ClockGenerator(b, 0x9C070, 22, true);
        ClockGenerator(b, 0x1E0C, 14, false);
        ClockGenerator(b, 0x1E08, 14, false);
        SetControl(b, 0, (1u << 5) | (1u << 6));
        SetControl(b, 1u << 15, 0);
        SetControl(b, 0, 1u << 15);
        SetReg(b, kAux36, 0);
        if (!OnBoardMemory(u, b)) return false;
    }

    b.fam.controlShadow = 16;
    SetReg(b, kControl, 16);
    ConfigWrite(b, 4, 0x146);
    b.eventSourceEnables[kEnField] = 1;
    b.eventSourceEnables[kEnDone] = 1;
    b.eventSourceEnables[kEnInput] = 1;
    b.eventSourceEnables[kEnSerial] = HasRings(b) ? kSerialCauses : 0;
    b.pollService = ServeBoard;
    b.statusSnapshot = SnapshotStatus;
    return true;
}

// ---- entries

// entry 4 (category 1): argument 1 = 0 reads the general inputs
int32_t InputRead(UnitContext& u, CallArgs& a) {
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    if (a.a[0] != 0) return kErrArgument;
    uint32_t raw = b->family->letter == 'D' ? Reg(*b, kStatus) : 0;
    return static_cast<int32_t>(b->family->inputs(*b, raw));
}

bool SingleOutput(const BoardRecord& b) {
    return b.type == 12 || (b.type == 14 && b.hardwareRevision == 0);
}

// entry 5 (category 1): argument 1 = 1 sets the outputs to argument 2, 0 reads them
int32_t OutputEntry(UnitContext& u, CallArgs& a) {
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    if (b->family->letter != 'D') {
        if (a.a[0] == 1) {
            ForEachBoard(u, a.mask, [&](BoardRecord& x) {
                x.family->outputs(x, 0xF, a.a[1]);
                return 0;
            });
        } else if (a.a[0] != 0) {
            return kErrArgument;
        }
        return static_cast<int32_t>(b->family->readOutputs(*b));
    }
    uint32_t bits = SingleOutput(*b) ? (1u << 17) : (3u << 17);
    if (a.a[0] == 1) {
        ForEachBoard(u, a.mask, [&](BoardRecord& x) {
            uint32_t xb = SingleOutput(x) ? (1u << 17) : (3u << 17);
            SetControl(x, (a.a[1] << 17) & xb, xb);
            return 0;
        });
    } else if (a.a[0] != 0) {
        return kErrArgument;
    }
    BoardIrql irql(*b);
    return static_cast<int32_t>((b->fam.controlShadow & bits) >> 17);
}

int32_t EventSources(UnitContext& u, CallArgs& a) {
    // Family D keeps its control register's enables current on a polled board too: the serial
    // overflow rule works on them.
    return EventSourcesEntry(u, a, true);
}

void WriteImage(BoardRecord& b, const uint32_t* img, bool full) {
    FamilyState& f = b.fam;
    bool changed1 = img[1] != f.programmedClock;
    bool changedSerial = img[4] != f.programmedSerial[0] || img[5] != f.programmedSerial[1];
    if (full) {
        SetReg(b, kTimingA, img[18]);
        SetReg(b, kTimingB, img[19]);
        if ((b.type == 11 || b.type == 12 || b.type == 14 || b.type == 15 || b.type == 17) &&
            b.hardwareRevision != 0)
            SetReg(b, kAux64, img[3]);
        if (b.type == 17) SetReg(b, kAux36, img[6]);
    }
    {
        BoardIrql irql(b);
        SetReg(b, kMode, img[20]);
        if (img[20] & 2) SetReg(b, kMode2, img[21] & ~0x40u);
        if (!(b.type == 13 || b.type == 14 || b.type == 16 || b.type == 17)) {
            const uint32_t take = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 16);
            f.controlShadow = (f.controlShadow & ~take) | (img[17] & take);
        }
        SetReg(b, kControl, f.controlShadow);
    }
    if (full && (img[20] & (1u << 11))) {
        if (b.type != 18) {
            SetControl(b, 1u << 5, 0);
            ProgramSerialClock(b, img[24]);
            SetControl(b, 0, 1u << 5);
        } else if (changedSerial) {
            DisableSerial(b);
            SerialControllerSetUp(b, img[4], img[5]);
            f.programmedSerial[0] = img[4];
            f.programmedSerial[1] = img[5];
            ClockSteps(b, {0x10u, 0x08u, 0x00u});
            SetReg(b, kStatus, 0x400000);
            EnableSerial(b);
        }
    }
    if (b.type == 13 || b.type == 16) {
        if (full && changed1) {
            SetControl(b, 1u << 6, 1u << 5);
            ProgramSerialClock(b, img[1]);
            f.programmedClock = img[1];
            SetControl(b, 0, (1u << 5) | (1u << 6));
            SetControl(b, 1u << 15, 0);
            SetControl(b, 0, 1u << 15);
            SetReg(b, kAux36, 0);
        }
        SetControl(b, (img[2] & (1u << 17)), 1u << 17);
    }
    std::memcpy(f.registerImage, img, 30 * sizeof(uint32_t));
}

// The full write: interrupt sources off, transfer queue dropped, capture bookkeeping cleared
// around the programming.
void FullImageWrite(BoardRecord& x, const uint32_t* img) {
    DisableInterrupts(x);
    SetControl(x, 1u << 15, 0);
    SetControl(x, 0, 1u << 15);
    {
        BoardIrql irql(x);
        std::memset(&x.activeDescription, 0, sizeof x.activeDescription);
        std::memset(&x.current, 0, sizeof(BufferRecord) * 3);
    }
    WriteImage(x, img, true);
    x.fam.imagePending = 0;
    if (x.interruptConnected || !x.interruptsWanted) EnableInterrupts(x);
}

// Applies a full write held back while the board was capturing, once it is idle.
void ApplyPendingImage(BoardRecord& b) {
    if (!b.fam.imagePending || b.captureState != 0) return;
    uint32_t img[46];
    std::memcpy(img, b.fam.registerImage, sizeof img);
    std::memcpy(img, b.fam.pendingImage, sizeof b.fam.pendingImage);
    FullImageWrite(b, img);
}

// Capture requests apply held-back image writes first, so the capture runs with them.
void ApplyPendingImages(UnitContext& u, uint32_t mask) {
    ForEachBoard(u, mask, [](BoardRecord& b) {
        ApplyPendingImage(b);
        return 0;
    });
}

int32_t RegisterImage(UnitContext& u, CallArgs& a, bool full) {
    if (a.length != 184) return kErrArgument;
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    if (a.direction == 0) {
        ApplyPendingImage(*b);
        BoardIrql irql(*b);
        b->fam.registerImage[16] = ReadStatus(*b);
        b->fam.registerImage[17] = b->fam.controlShadow;
        std::memcpy(a.buffer, b->fam.registerImage, 184);
        return kOk;
    }
    if (a.direction != 1 || (full && a.p1 != 114)) return kErrArgument;
    uint32_t img[46];
    std::memcpy(img, a.buffer, sizeof img);
    return ForEachBoard(u, a.mask, [&](BoardRecord& x) {
        if (x.fam.imagePending) {
            // The newest dwords win when the held-back write is applied later.
            std::memcpy(x.fam.pendingImage, img, sizeof x.fam.pendingImage);
        }
        if (!full) {
            WriteImage(x, img, false);
            return 0;
        }
        // A full write clears the buffer records and drops queued transfers: never under a
        // running capture.
        if (x.captureState != 0) {
            std::memcpy(x.fam.pendingImage, img, sizeof x.fam.pendingImage);
            x.fam.imagePending = 1;
            return 0;
        }
        FullImageWrite(x, img);
        return 0;
    });
}

int32_t ImageByTag(UnitContext& u, CallArgs& a) {
    return RegisterImage(u, a, true);
}
int32_t ImagePartial(UnitContext& u, CallArgs& a) {
    return RegisterImage(u, a, false);
}

// Copies the request's description into each board of the mask and translates its sets.
bool PrepareDescription(UnitContext& u, CallArgs& a, int sets, bool reuseFirst) {
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
               std::memcpy(&b.requestDescription, a.buffer, sizeof(CaptureDescription));
               if (reuseFirst) b.requestDescription.set[1] = b.requestDescription.set[0];
               for (int s = 0; s < sets; ++s)
                   if (!TranslateFormat(u, b, b.requestDescription.set[s])) return -1;
               return 0;
           }) == 0;
}

bool CaptureArgsValid(UnitContext& u, CallArgs& a) {
    return a.direction == 1 && a.length == sizeof(CaptureDescription) && FirstBoard(u, a.mask);
}

int32_t Snap(UnitContext& u, CallArgs& a) {
    if (!CaptureArgsValid(u, a)) return FirstBoard(u, a.mask) ? kErrArgument : kErrNoBoard;
    int32_t busy = ForEachBoard(u, a.mask, [](BoardRecord& b) {
        BoardIrql irql(b);
        return (b.current.dw[0] || b.next.dw[0] || b.captureState) ? kErrBoardBusy : 0;
    });
    if (busy) return busy;
    ApplyPendingImages(u, a.mask);
    bool two = a.p2 == 2;
    if (!PrepareDescription(u, a, a.p2 > 1 ? 2 : 1, false)) return kErrArgument;
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        BoardIrql irql(b);
        b.activeDescription = b.requestDescription;
        const CaptureDescription& d = b.activeDescription;
        TransferStart(b, d.set[0]);
        if (two) TransferStart(b, d.set[1]);
        b.current = RecordOf(d, d.set[0]);
        if (two) b.next = RecordOf(d, d.set[1]);
        b.fam.fieldCountdown = two ? 514 : 1;
        b.fam.snapFieldsLeft = b.fam.fieldsPerFrame;
        b.unliveRequest = 0;
        b.captureState = 115;
        return 0;
    });
}

int32_t SnapOnInput(UnitContext& u, CallArgs& a) {
    if (!CaptureArgsValid(u, a)) return FirstBoard(u, a.mask) ? kErrArgument : kErrNoBoard;
    int32_t busy = ForEachBoard(u, a.mask, [](BoardRecord& b) {
        return (b.captureState != 0 && b.captureState != 116) ? kErrBoardBusy : 0;
    });
    if (busy) return busy;
    ApplyPendingImages(u, a.mask);
    if (!PrepareDescription(u, a, 1, false)) return kErrArgument;
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        BoardIrql irql(b);
        b.activeDescription = b.requestDescription;
        const CaptureDescription& d = b.activeDescription;
        if (b.captureState != 116) {
            uint32_t s = ReadStatus(b);
            b.fam.inSelect = Param(d, 247) & 3;
            b.fam.inLast = b.family->inputs(b, s);
            uint32_t present = b.fam.inLast & b.fam.inSelect;
            switch (Param(d, 246)) {
            case 3:
                b.fam.inRef = b.fam.inSelect;
                b.fam.inPhase = 1;
                break;
            case 5:
                b.fam.inRef = 0;
                b.fam.inPhase = 1;
                break;
            default:
                b.fam.inRef = present;
                b.fam.inPhase = 2;
                break;
            }
        }
        if (Param(d, 245) == 0) SetOutputs(b, Param(d, 244), Param(d, 243));
        bool armedNow = b.captureState != 116;
        b.captureState = 116;
        // The board interrupts on rising input edges only: an input already away from an armed
        // reference counts now, so that the edge back to it is the one that starts the snap.
        if (armedNow) CheckInputCondition(b, ReadStatus(b) & ~(1u << 30));
        return 0;
    });
}

// Makes the prepared descriptions active and starts (or keeps) live capture in state `code`.
int32_t StartLive(UnitContext& u, CallArgs& a, uint32_t code) {
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        BoardIrql irql(b);
        b.activeDescription = b.requestDescription;
        const CaptureDescription& d = b.activeDescription;
        if (b.captureState != code) {
            b.captureState = code;
            b.unliveRequest = 0;
            b.fam.liveSet = 0;
            if (Param(d, kCdStartAtOnce) == 2) {
                b.next = RecordOf(d, d.set[0]);
                TransferStart(b, d.set[0]);
            }
        }
        return 0;
    });
}

int32_t LiveBusy(UnitContext& u, CallArgs& a, uint32_t code) {
    int32_t busy = ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        return (b.captureState != 0 && b.captureState != code) ? kErrBoardBusy : 0;
    });
    if (busy) return busy;
    ApplyPendingImages(u, a.mask);
    return 0;
}

int32_t Live(UnitContext& u, CallArgs& a) {
    if (!CaptureArgsValid(u, a)) return FirstBoard(u, a.mask) ? kErrArgument : kErrNoBoard;
    uint32_t code = a.p1;
    if (code != 50 && code != 108) return kErrArgument;
    if (int32_t busy = LiveBusy(u, a, code)) return busy;
    if (!PrepareDescription(u, a, 2, a.p2 == 1)) return kErrArgument;
    return StartLive(u, a, code);
}

bool AllZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i]) return false;
    return true;
}

// entry 35: live capture, each board with its own pair of formats
int32_t LivePerBoard(UnitContext& u, CallArgs& a) {
    if (!FirstBoard(u, a.mask)) return kErrNoBoard;
    if (a.direction != 1 || a.length != sizeof(LivePerBoardRequest)) return kErrArgument;
    constexpr size_t kFormats = offsetof(LivePerBoardRequest, format);
    auto format = [&](int k) { return a.buffer + kFormats + k * sizeof(CaptureFormat); };
    uint32_t head[4];
    std::memcpy(head, a.buffer, sizeof head);
    if (head[3] != 0) return kErrArgument;
    for (int p = 0; p < kMaxBoards; ++p)
        if (!AllZero(format(4 * p + 2), 2 * sizeof(CaptureFormat))) return kErrArgument;
    if (int32_t busy = LiveBusy(u, a, 108)) return busy;
    for (int pos = 0; pos < u.d.boardCount && pos < kMaxBoards; ++pos) {
        if (!(a.mask & (1u << pos)) || !u.boards[pos]) continue;
        BoardRecord& b = *u.boards[pos];
        CaptureDescription& d = b.requestDescription;
        std::memset(&d, 0, sizeof d);
        std::memcpy(&d.set[0], format(4 * pos), sizeof(CaptureFormat));
        if (AllZero(format(4 * pos + 1), sizeof(CaptureFormat)))
            d.set[1] = d.set[0];
        else
            std::memcpy(&d.set[1], format(4 * pos + 1), sizeof(CaptureFormat));
        d.params[kCdRecordWord0 - 228] = head[0];
        d.params[kCdStartAtOnce - 228] = head[1];
        d.params[kCdFieldOrder - 228] = head[2];
        for (CaptureFormat& f : d.set)
            if (!TranslateFormat(u, b, f)) return kErrArgument;
    }
    return StartLive(u, a, 108);
}

int32_t Sequence(UnitContext& u, CallArgs& a) {
    if (!CaptureArgsValid(u, a)) return FirstBoard(u, a.mask) ? kErrArgument : kErrNoBoard;
    int32_t busy = ForEachBoard(u, a.mask, [](BoardRecord& b) {
        uint32_t s = b.captureState;
        return (s != 0 && s != 81 && s != 113) ? kErrBoardBusy : 0;
    });
    if (busy) return busy;
    ApplyPendingImages(u, a.mask);
    if (!PrepareDescription(u, a, 1, false)) return kErrArgument;
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        if (a.p1 == 113)
            std::memset(&b.requestDescription.params[238 - 228], 0, (262 - 238 + 1) * 4);
        BoardIrql irql(b);
        b.activeDescription = b.requestDescription;
        const CaptureDescription& d = b.activeDescription;
        if (b.captureState != 0) return 0;
        FamilyState& f = b.fam;
        f.captureCounter = 0;
        f.frameLimit = std::max<uint32_t>(Param(d, kCdSeqPeriod), 1) * Param(d, 235);
        f.trigSource = Param(d, 254) & 0x103;
        uint32_t present = TriggerSourceValue(b, ReadStatus(b));
        switch (Param(d, 255)) {
        case 3:
            f.trigRef = f.trigSource & 3;
            f.trigPhase = f.trigSource ? 1 : 0;
            break;
        case 5:
            f.trigRef = 0;
            f.trigPhase = f.trigSource ? 1 : 0;
            break;
        default:
            f.trigRef = present;
            f.trigPhase = f.trigSource ? 2 : 0;
            break;
        }
        SetOutputs(b, Param(d, 243), Param(d, 242));
        b.unliveRequest = 0;
        b.captureState = Param(d, 253) ? 81 : 113;
        // Queued at once whenever asked: without a first address the board never starts.
        if (Param(d, kCdStartAtOnce) == 2) {
            uint32_t first = SequenceBuffer(Param(d, kCdSeqStart), Param(d, kCdSeqEnd),
                                            Param(d, kCdSeqStep), Param(d, kCdSeqPeriod), 0);
            if (first >= 1 && BuildSequenceSet(b, first)) {
                b.next = RecordOf(d, d.set[1]);
                TransferStart(b, d.set[1]);
            } else {
                b.next = RecordOf(d, d.set[0]);
                TransferStart(b, d.set[0]);
            }
        }
        return 0;
    });
}

int32_t StopOrReinit(UnitContext& u, CallArgs& a) {
    if (!FirstBoard(u, a.mask)) return kErrNoBoard;
    if (a.p1 == 0) {
        return ForEachBoard(u, a.mask, [](BoardRecord& b) {
            {
                BoardIrql irql(b);
                b.unliveRequest = 117;
                if (!b.current.dw[0] && !b.next.dw[0]) b.captureState = 0;
            }
            ApplyPendingImage(b);
            return 0;
        });
    }
    // Families A, B, C and E re-initialise through their own entry (family_abce.cpp).
    return ForEachBoard(u, a.mask, [](BoardRecord& b) {
        DisableInterrupts(b);
        SetReg(b, kControl, 0x8000);
        SetReg(b, kStatus, 0x0C000000);
        ConfigWrite(b, 4, 0x142);
        b.fam.controlShadow = 16;
        SetReg(b, kControl, 0);
        SetReg(b, kControl, 16);
        uint32_t img[46];
        std::memcpy(img, b.fam.registerImage, sizeof img);
        if (b.fam.imagePending) std::memcpy(img, b.fam.pendingImage, sizeof b.fam.pendingImage);
        b.fam.imagePending = 0;
        WriteImage(b, img, true);
        ConfigWrite(b, 4, 0x146);
        {
            BoardIrql irql(b);
            std::memset(&b.activeDescription, 0, sizeof b.activeDescription);
            std::memset(&b.requestDescription, 0, sizeof b.requestDescription);
            std::memset(&b.current, 0, sizeof(BufferRecord) * 3);
            b.captureState = 0;
            b.unliveRequest = 0;
            b.fam.captureCounter = b.fam.frameLimit = b.fam.trigPhase = 0;
            b.fam.fieldCountdown = 0;
        }
        if (b.interruptConnected || !b.interruptsWanted) EnableInterrupts(b);
        return 0;
    });
}

// ---- channels

constexpr uint32_t Tag(const char* s) {
    uint32_t v = 0;
    for (; *s; ++s)
        v = v << 8 | static_cast<uint8_t>(*s);
    return v;
}

int32_t Uart(UnitContext& u, CallArgs& a, BoardRecord& b) {
    FamilyState& f = b.fam;
    switch (a.p2) {
    case Tag("RCV!"): {
        if (a.direction != 0) return kErrArgument;
        uint32_t n = 0;
        while (n < a.length) {
            BoardIrql irql(b);
            if (f.rxCount == 0) break;
            a.buffer[n++] = f.rxRing[(f.rxWrite - f.rxCount) & (f.ringSize - 1)];
            --f.rxCount;
        }
        BoardIrql irql(b);
        if ((f.controlShadow & (1u << 20)) && !(f.controlShadow & (1u << 21))) {
            f.controlShadow |= 1u << 21;
            SetReg(b, kControl, f.controlShadow);
        }
        return static_cast<int32_t>(n);
    }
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
    case Tag("XMT!"): {
        if (a.direction != 1) return kErrArgument;
        uint32_t n = 0;
        for (; n < a.length; ++n) {
            BoardIrql irql(b);
            if (f.txCount == 0 && (Reg(b, kStatus) & (1u << 18))) {
                SetReg(b, kTxData, a.buffer[n]);
            } else if (f.txCount >= f.ringSize) {
                return -15;
            } else {
                f.txRing[(f.txRead + f.txCount) & (f.ringSize - 1)] = a.buffer[n];
                ++f.txCount;
            }
        }
        return static_cast<int32_t>(n);
    }
    case Tag("CFGa"): {
        if (a.direction != 1) return kErrArgument;
        bool type17 = b.type == 17;
        if (!(b.type == 13 || b.type == 14 || b.type == 16 || type17)) return kErrArgument;
        if (a.length < (type17 ? 12u : 8u)) return kErrArgument;
        uint32_t cfg[3] = {};
        std::memcpy(cfg, a.buffer, std::min<uint32_t>(a.length, 12));
        DisableSerial(b);
        {
            BoardIrql irql(b);
            f.rxCount = f.txCount = 0;
        }
        if (cfg[1] == 0 || (type17 && cfg[2] == 0)) {
            EnableSerial(b);
            return kOk;
        }
        {
            BoardIrql irql(b);
            f.controlShadow = (f.controlShadow & ~0x18E0u) | (cfg[0] & 0x1880u) | (1u << 5);
            SetReg(b, kControl, f.controlShadow);
        }
        if (type17) {
            SerialControllerSetUp(b, cfg[1], cfg[2]);
        } else {
            ProgramSerialClock(b, cfg[1]);
        }
        SetControl(b, 0, (1u << 5) | (1u << 6));
        EnableSerial(b);
        return kOk;
    }
    default:
        return kErrArgument;
    }
    (void)u;
}

int32_t TwoWireChannel(UnitContext& u, CallArgs& a, bool wide) {
    uint32_t itemSize = wide ? 2 : 1;
    uint32_t items = a.length / itemSize;
    if (a.direction == 0) {
        BoardRecord* b = FirstBoard(u, a.mask);
        if (!b) return kErrNoBoard;
        TwoWire bus(*b, 100);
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
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        TwoWire bus(b, 100);
        return bus.Write(a.p2, a.p3, a.buffer, items, wide) == 0 ? 0 : -22;
    });
}

int32_t Channel(UnitContext& u, CallArgs& a) {
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    switch (a.p1) {
    case Tag("UART"):
        return Uart(u, a, *b);
    case Tag("I2C"):
        return TwoWireChannel(u, a, false);
    case Tag("I4C"):
        return TwoWireChannel(u, a, true);
    default:
        return kErrArgument;
    }
}

void InstallEntries(UnitContext& u) {
    u.functionTable[4 - 1] = InputRead;
    u.functionTable[5 - 1] = OutputEntry;
    u.functionTable[24 - 1] = EventSources;
    if (u.boards[0]->family->letter == 'D') {
        u.functionTable[27 - 1] = ImageByTag;
        u.functionTable[28 - 1] = ImagePartial;
        u.functionTable[36 - 1] = Channel;
    }
    u.functionTable[29 - 1] = Live;
    u.functionTable[30 - 1] = Sequence;
    u.functionTable[31 - 1] = StopOrReinit;
    u.functionTable[32 - 1] = Snap;
    u.functionTable[33 - 1] = Live;
    u.functionTable[34 - 1] = SnapOnInput;
    u.functionTable[35 - 1] = LivePerBoard;
}

} // namespace

const FamilyOps* FamilyDOps() {
    return &kFamilyD;
}

// Shared with families A, B, C and E (family_abce.cpp).
void CaptureNextBuffer(BoardRecord& b) {
    NextBuffer(b);
}
void CaptureCheckInput(BoardRecord& b, uint32_t raw) {
    CheckInputCondition(b, raw);
}
void InstallCaptureEntries(UnitContext& u) {
    InstallEntries(u);
}

// entry 24: the 252-byte event-source enables block; a write re-applies the interrupt enables
// of each board whose interrupt is connected (and of polled boards with `polledToo`).
int32_t EventSourcesEntry(UnitContext& u, CallArgs& a, bool polledToo) {
    if (a.length != sizeof(uint32_t) * 63) return kErrArgument;
    BoardRecord* b = FirstBoard(u, a.mask);
    if (!b) return kErrNoBoard;
    if (a.direction == 0) {
        std::memcpy(a.buffer, b->eventSourceEnables, a.length);
        return kOk;
    }
    return ForEachBoard(u, a.mask, [&](BoardRecord& x) {
        std::memcpy(x.eventSourceEnables, a.buffer, a.length);
        if (x.interruptConnected || (polledToo && !x.interruptsWanted))
            x.family->enableInterrupts(x);
        return 0;
    });
}

} // namespace vidordrv
