// Family D (types 11 to 18): start-up, interrupt causes, capture requests, general-purpose
// lines and the register image; the serial and two-wire channels are in family_d_serial.cpp.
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
//   dw 76, 77  capture window (family D): the columns of each line and the lines of the head's
//           window the board keeps, first | count << 16; both 0 for the head's whole window,
//           else both counts nonzero and their product within dw 2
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
#include "family_d.h"

#include <cstring>

namespace vidordrv {

using namespace vidor::d;

namespace familyd {

void WriteControl(BoardRecord& b) {
    BoardIrql irql(b);
    SetReg(b, kControl, b.fam.controlShadow);
}

void SetControl(BoardRecord& b, uint32_t set, uint32_t clear) {
    BoardIrql irql(b);
    b.fam.controlShadow = (b.fam.controlShadow & ~clear) | set;
    SetReg(b, kControl, b.fam.controlShadow);
}

} // namespace familyd

namespace {

using namespace familyd;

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
    uint32_t pending = raw & status::kCauses;
    if (!pending) return 0;
    constexpr uint32_t kServed = status::kField | status::kCaptureDone | status::kInputEvent;
    if ((pending & status::kField) && (enabled & control::kEnField)) c |= kCauseField;
    if ((pending & status::kCaptureDone) && (enabled & control::kEnCaptureDone)) c |= kCauseDone;
    if ((pending & status::kInputEvent) && (enabled & control::kEnInputEvent)) c |= kCauseInput;
    if (pending & ~kServed) c |= kCauseError;
    if (c == 0 && (pending & kServed)) c |= kCauseError;
    return c;
}

void Acknowledge(BoardRecord& b, uint32_t raw) {
    uint32_t ack = raw & status::kCauses & ~status::kReserved;
    if (raw & status::kReserved) ack |= status::kAckReserved;
    if (ack) SetReg(b, kStatus, ack);
}

// General inputs 0 and 1 as bits 0 and 1.
uint32_t InputsD(BoardRecord&, uint32_t raw) {
    return ((raw & status::kInput0) ? 1u : 0u) | ((raw & status::kInput1) ? 2u : 0u);
}

uint32_t InputBits(BoardRecord& b) {
    return InputsD(b, b.fam.lastStatus);
}

uint32_t Bit(uint32_t raw, uint32_t bit) {
    return (raw & bit) ? 1 : 0;
}

void StoreTriggerBits(BoardRecord& b, uint32_t raw) {
    b.status[0].dw[kStTriggerBits] = Bit(raw, status::kTrigger0);
    b.status[0].dw[kStTriggerBits + 1] = Bit(raw, status::kTrigger1);
}

void UpdateLive(BoardRecord& b, uint32_t raw) {
    StatusBlock& st = b.status[0];
    st.dw[kStFieldParity] = (st.dw[kStFieldParity] & ~0xFFFFu) | Bit(raw, status::kParity);
    st.dw[kStInputBits] = Bit(raw, status::kInput0);
    st.dw[kStInputBits + 1] = Bit(raw, status::kInput1);
    StoreTriggerBits(b, raw);
}

void ErrorCauses(BoardRecord& b, uint32_t raw) {
    if (raw & status::kCaptureReset) RecordInterruptError(b, 11, static_cast<int32_t>(raw), 0, 0);
    if (raw & (status::kBusError | status::kFifoOverflow))
        RecordInterruptError(b, 0x8017, static_cast<int32_t>(raw), 0, 0);
    if (b.type == 18 && (raw & status::kClockLost))
        RecordInterruptError(b, 0x803B, static_cast<int32_t>(raw), 0, 0);
    uint32_t serial =
        raw & (b.type == 18 ? status::kSerialCauses & ~status::kClockLost : status::kSerialCauses);
    if (serial) SerialService(b, raw);
}

void EnableInterrupts(BoardRecord& b) {
    const uint32_t* en = b.eventSourceEnables;
    BoardIrql irql(b);
    uint32_t c = b.fam.controlShadow & ~control::kEnables;
    if (en[kEnDone]) c |= control::kEnCaptureDone;
    if (en[kEnField]) c |= control::kEnField;
    if (en[kEnInput]) c |= control::kEnInputEvent;
    c |= control::kEnBusError | control::kEnFifoOverflow | control::kEnCaptureReset;
    c |= en[kEnSerial] & control::kSerialEnables; // type 18: its clock-lost cause too
    b.fam.controlShadow = c;
    SetReg(b, kControl, c);
}

void DisableInterrupts(BoardRecord& b) {
    BoardIrql irql(b);
    b.fam.controlShadow &= ~control::kEngineEnables;
    SetReg(b, kControl, b.fam.controlShadow);
}

void Stop(BoardRecord& b) {
    b.pollService = NoOpService;
    b.statusSnapshot = NoOpService;
    SetReg(b, kControl, control::kReset);
    b.fam.controlShadow = control::kReset;
    SetReg(b, kStatus, status::kFifoOverflow | status::kBusError);
    ConfigWrite(b, vidor::pci::kCommand, 0);
}

// Drops the transfer queue, the serial queues and pending causes.
void PulseReset(BoardRecord& b) {
    SetControl(b, control::kReset, 0);
    SetControl(b, 0, control::kReset);
}

// Types 13 and 16: the start-up clock, then a fresh transfer queue and on-board page 0.
void ProgramStartUpClock(BoardRecord& b, uint32_t word) {
    SetControl(b, control::kStartUpClockSelect, control::kSerialClockSelect);
    ProgramClockGenerator(b, word);
    SetControl(b, 0, control::kGenSelects);
    PulseReset(b);
    SetReg(b, kPage, 0);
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
        bool flagBits = b.family->letter == 'D' && (addr & transfer::kFlags) != 0;
        if (flagBits || !PhysicalInShare(b, addr, TransferBytes(f, k))) {
            RecordError(u, 0x8022, static_cast<int32_t>(addr), b.slotBit);
            return false;
        }
    }
    return true;
}

// The capture window is the head's whole window, or one whose frame fits the bytes promised.
bool WindowValid(const CaptureFormat& f) {
    uint64_t columns = window::Count(f.dw[kCfWindowColumns]);
    uint64_t lines = window::Count(f.dw[kCfWindowRows]);
    if (f.dw[kCfWindowColumns] == 0 && f.dw[kCfWindowRows] == 0) return true;
    return columns && lines && columns * lines <= f.dw[2];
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
    if (!WindowValid(f)) {
        RecordError(u, 0x8022, static_cast<int32_t>(f.dw[kCfWindowColumns]), b.slotBit);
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
    SetReg(b, kWindowColumns, f.dw[kCfWindowColumns]);
    SetReg(b, kWindowRows, f.dw[kCfWindowRows]);
    uint32_t c = b.fam.controlShadow;
    bool fields = c & control::kFieldPairs, channels = c & control::kTwoChannels;
    if (!fields && !channels) {
        SetReg(b, kTransferStart, f.dw[kCfAddresses]);
        b.fam.fieldsPerFrame = 1;
        return;
    }
    // Field-pair capture: one write per enabled field and channel, in the order the description
    // asks for. Field f of channel ch goes to dw 4 + 2 ch + f; the flags tell the board which
    // rows and which channel the address is for.
    bool oddFirst = Param(b.activeDescription, kCdFieldOrder) == 4;
    uint32_t writes = 0;
    for (int i = 0; i < (fields ? 2 : 1); ++i) {
        int field = fields ? (oddFirst ? 1 - i : i) : 0;
        for (int ch = 0; ch < (channels ? 2 : 1); ++ch) {
            uint32_t a = f.dw[kCfAddresses + 2 * ch + field];
            if (a == 0) continue;
            uint32_t flags = (fields ? (field ? transfer::kOddRows : transfer::kEvenRows) : 0) |
                             (ch ? transfer::kChannel1 : 0);
            SetReg(b, kTransferStart, a | flags);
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
        uint32_t bit = control::kOutput0 << i;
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

// Family D latches rising edges of the general inputs: the inputs (bits 0 and 1) that rose
// since the last call, acknowledged.
uint32_t TakeRisenInputs(BoardRecord& b, uint32_t raw) {
    if (b.family->letter != 'D' || !(raw & status::kInputsRose)) return 0;
    SetReg(b, kStatus, raw & status::kInputsRose);
    return ((raw & status::kInput0Rose) ? 1u : 0u) | ((raw & status::kInput1Rose) ? 2u : 0u);
}

// One look at the trigger source of a sequence: armed, a value away from the reference becomes
// the reference to leave; waiting, a value away from it is the trigger.
void TriggerStep(BoardRecord& b, uint32_t v, uint32_t raw) {
    FamilyState& fs = b.fam;
    if (fs.trigPhase == 1 && v != fs.trigRef) {
        fs.trigRef = v;
        fs.trigPhase = 2;
    } else if (fs.trigPhase == 2 && v != fs.trigRef) {
        fs.trigPhase = 3;
        fs.trigCountdown = Param(b.activeDescription, 256);
        StoreTriggerBits(b, raw);
    }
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
        if (at <= 0 || at > 0xFFFFFFFF || (at & transfer::kFlags) ||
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
        if (b.family->letter == 'D' && !(raw & status::kFifoRoom)) {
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
        // A selected input that rose since the last look was low and then high in between,
        // even when the pulse has already ended.
        uint32_t rose = TakeRisenInputs(b, raw) & fs.trigSource & 3;
        if (rose) {
            TriggerStep(b, v & ~rose, raw);
            TriggerStep(b, v | rose, raw);
        }
        TriggerStep(b, v, raw);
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
    bool returned =
        b.family->letter == 'D' && (raw & status::kInputEvent) && v == b.fam.inRef && !otherRose;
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
            SetReg(b, kTransferStart, pattern);
            uint32_t got = Reg(b, kTestLatch);
            if (got != pattern) {
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 97);
                return false;
            }
        }
    }
    SetReg(b, kControl, control::kReset);
    SetReg(b, kControl, 0);
    return true;
}

// Types 13 and 16 capture into their own memory, seen through a 1 MiB window (BAR 1) at the
// page in register 36. Check it, size it, and make it the first entry of the share.
bool OnBoardMemory(UnitContext& u, BoardRecord& b) {
    SetControl(b, control::kMemoryCheck, 0);
    for (int i = 0; i < 32; ++i) {
        for (uint32_t pattern : {1u << i, ~(1u << i)}) {
            SetReg(b, kTransferStart, pattern);
            uint32_t got = Reg(b, 0, kWindowBar);
            if (got != pattern) {
                SetControl(b, 0, control::kMemoryCheck);
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 98);
                return false;
            }
        }
    }
    SetControl(b, 0, control::kMemoryCheck);
    PulseReset(b); // drop the patterns left in the transfer queue
    KeInitializeEvent(&b.fam.notify, NotificationEvent, FALSE);
    uint32_t size = 0xFFC00000u;
    if (!(b.modeCopy & kWtBracket)) {
        // Probe: a marker written at the start of each 1 MiB page must read back.
        uint32_t pages = 0;
        for (; pages < 4095; ++pages) {
            SetReg(b, kPage, pages);
            uint32_t old = Reg(b, 0, kWindowBar);
            uint32_t marker = 0x5A5A0000u | pages;
            SetReg(b, 0, marker, kWindowBar);
            bool ok = Reg(b, 0, kWindowBar) == marker;
            SetReg(b, 0, old, kWindowBar);
            if (!ok) break;
        }
        SetReg(b, kPage, 0);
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
    ConfigWrite(b, vidor::pci::kCommand, kCommandStartUp);
    b.hardwareRevision = b.configHeader[vidor::pci::kRevisionId];

    SetReg(b, kControl, control::kReset);
    SetReg(b, kStatus, status::kInputEvent | status::kFifoOverflow | status::kBusError);
    SetReg(b, kControl, 0);
    SetReg(b, kStatus, status::kSerialCauses);
    SetReg(b, kControl, 0);
    b.fam.controlShadow = 0;
    if (!RegisterTest(u, b)) return false;

    if (b.type == 18 && !(Reg(b, kStatus) & status::kClockLocked)) {
        ClockSteps(b, {0x18u, 0x10u, 0x08u, 0x00u});
        if (!(Reg(b, kStatus) & status::kClockLocked)) {
            RecordError(u, 0x803B, 0, b.slotBit);
            return false;
        }
        SetReg(b, kStatus, status::kClockLost);
    }

    int32_t hi = TwoWireRead(b, twowire::kConfigMemory, twowire::kRevisionHigh, false);
    int32_t lo = TwoWireRead(b, twowire::kConfigMemory, twowire::kRevisionLow, false);
    if (hi >= 0 && lo >= 0) b.revision = static_cast<uint16_t>(hi << 8 | lo);

    if (!TakeSerialRings(u, b)) return false;
    if (b.type == 13 || b.type == 16) {
        ProgramStartUpClock(b, clockgen::kStartUpWord);
        if (!OnBoardMemory(u, b)) return false;
    }

    b.fam.controlShadow = control::kAcquire;
    SetReg(b, kControl, control::kAcquire);
    ConfigWrite(b, vidor::pci::kCommand, kCommandRunning);
    b.eventSourceEnables[kEnField] = 1;
    b.eventSourceEnables[kEnDone] = 1;
    b.eventSourceEnables[kEnInput] = 1;
    b.eventSourceEnables[kEnSerial] = HasRings(b) ? control::kSerialEnables : 0;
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
    uint32_t bits = SingleOutput(*b) ? control::kOutput0 : control::kOutputs;
    if (a.a[0] == 1) {
        ForEachBoard(u, a.mask, [&](BoardRecord& x) {
            uint32_t xb = SingleOutput(x) ? control::kOutput0 : control::kOutputs;
            SetControl(x, (a.a[1] << control::kOutputShift) & xb, xb);
            return 0;
        });
    } else if (a.a[0] != 0) {
        return kErrArgument;
    }
    BoardIrql irql(*b);
    return static_cast<int32_t>((b->fam.controlShadow & bits) >> control::kOutputShift);
}

int32_t EventSources(UnitContext& u, CallArgs& a) {
    // Family D keeps its control register's enables current on a polled board too: the serial
    // overflow rule works on them.
    return EventSourcesEntry(u, a, true);
}

// Register image dwords (46; a write supplies the first 30).
constexpr int kImgClockWord = 1;    // types 13 and 16: the start-up clock's program word
constexpr int kImgOptions = 2;      // types 13 and 16: its output 0 bit sets control output 0
constexpr int kImgAux = 3;          // kAux (types with it, from a nonzero hardware revision)
constexpr int kImgSerialBaud = 4;   // type 18: the serial controller's baud word
constexpr int kImgSerialFormat = 5; // type 18: its line format
constexpr int kImgPage = 6;         // type 17: kPage
constexpr int kImgStatus = 16;      // read only
constexpr int kImgControl = 17;     // a write takes the kImageControl bits
constexpr int kImgTimingA = 18;
constexpr int kImgTimingB = 19;
constexpr int kImgMode = 20;
constexpr int kImgMode2 = 21;
constexpr int kImgSerialClock = 24; // the serial clock's program word (types other than 18)
constexpr int kImageWritten = 30;
constexpr uint32_t kImageControl =
    control::kSpare9 | control::kFieldPairs | control::kSerialFormat11 | control::kTwoChannels;

void WriteImage(BoardRecord& b, const uint32_t* img, bool full) {
    FamilyState& f = b.fam;
    bool changedClock = img[kImgClockWord] != f.programmedClock;
    bool changedSerial = img[kImgSerialBaud] != f.programmedSerial[0] ||
                         img[kImgSerialFormat] != f.programmedSerial[1];
    if (full) {
        SetReg(b, kTimingA, img[kImgTimingA]);
        SetReg(b, kTimingB, img[kImgTimingB]);
        if ((b.type == 11 || b.type == 12 || b.type == 14 || b.type == 15 || b.type == 17) &&
            b.hardwareRevision != 0)
            SetReg(b, kAux, img[kImgAux]);
        if (b.type == 17) SetReg(b, kPage, img[kImgPage]);
    }
    {
        BoardIrql irql(b);
        SetReg(b, kMode, img[kImgMode]);
        if (img[kImgMode] & mode::kMode2On) SetReg(b, kMode2, img[kImgMode2] & ~kMode2Reserved);
        if (!(b.type == 13 || b.type == 14 || b.type == 16 || b.type == 17))
            f.controlShadow =
                (f.controlShadow & ~kImageControl) | (img[kImgControl] & kImageControl);
        SetReg(b, kControl, f.controlShadow);
    }
    if (full && (img[kImgMode] & mode::kClockProgram)) {
        if (b.type != 18) {
            SetControl(b, control::kSerialClockSelect, 0);
            ProgramClockGenerator(b, img[kImgSerialClock]);
            SetControl(b, 0, control::kSerialClockSelect);
        } else if (changedSerial) {
            DisableSerial(b);
            SerialControllerSetUp(b, img[kImgSerialBaud], img[kImgSerialFormat]);
            f.programmedSerial[0] = img[kImgSerialBaud];
            f.programmedSerial[1] = img[kImgSerialFormat];
            ClockSteps(b, {0x10u, 0x08u, 0x00u});
            SetReg(b, kStatus, status::kClockLost);
            EnableSerial(b);
        }
    }
    if (b.type == 13 || b.type == 16) {
        if (full && changedClock) {
            ProgramStartUpClock(b, img[kImgClockWord]);
            f.programmedClock = img[kImgClockWord];
        }
        SetControl(b, img[kImgOptions] & control::kOutput0, control::kOutput0);
    }
    std::memcpy(f.registerImage, img, kImageWritten * sizeof(uint32_t));
}

// The full write: interrupt sources off, transfer queue dropped, capture bookkeeping cleared
// around the programming.
void FullImageWrite(BoardRecord& x, const uint32_t* img) {
    DisableInterrupts(x);
    PulseReset(x);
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
        b->fam.registerImage[kImgStatus] = ReadStatus(*b);
        b->fam.registerImage[kImgControl] = b->fam.controlShadow;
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
        if (armedNow) CheckInputCondition(b, ReadStatus(b) & ~status::kInputEvent);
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
        f.frameLimit = std::max<uint32_t>(Param(d, kCdSeqPeriod), 1) * Param(d, kCdFrameCount);
        f.trigSource = Param(d, kCdTriggerSource) & 0x103;
        TakeRisenInputs(b, ReadStatus(b)); // edges before the request do not count
        uint32_t present = TriggerSourceValue(b, ReadStatus(b));
        switch (Param(d, kCdTriggerMode)) {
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
        SetReg(b, kControl, control::kReset);
        SetReg(b, kStatus, status::kFifoOverflow | status::kBusError);
        ConfigWrite(b, vidor::pci::kCommand, kCommandStartUp);
        b.fam.controlShadow = control::kAcquire;
        SetReg(b, kControl, 0);
        SetReg(b, kControl, control::kAcquire);
        uint32_t img[46];
        std::memcpy(img, b.fam.registerImage, sizeof img);
        if (b.fam.imagePending) std::memcpy(img, b.fam.pendingImage, sizeof b.fam.pendingImage);
        b.fam.imagePending = 0;
        WriteImage(b, img, true);
        ConfigWrite(b, vidor::pci::kCommand, kCommandRunning);
        {
            BoardIrql irql(b);
            ClearCapture(b);
        }
        if (b.interruptConnected || !b.interruptsWanted) EnableInterrupts(b);
        return 0;
    });
}

void InstallEntries(UnitContext& u) {
    u.functionTable[4 - 1] = InputRead;
    u.functionTable[5 - 1] = OutputEntry;
    u.functionTable[24 - 1] = EventSources;
    if (u.boards[0]->family->letter == 'D') {
        u.functionTable[27 - 1] = ImageByTag;
        u.functionTable[28 - 1] = ImagePartial;
        u.functionTable[36 - 1] = ChannelEntry;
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
void ClearCapture(BoardRecord& b) {
    std::memset(&b.activeDescription, 0, sizeof b.activeDescription);
    std::memset(&b.requestDescription, 0, sizeof b.requestDescription);
    std::memset(&b.current, 0, sizeof(BufferRecord) * 3);
    b.captureState = 0;
    b.unliveRequest = 0;
    b.fam.captureCounter = b.fam.frameLimit = b.fam.trigPhase = 0;
    b.fam.fieldCountdown = 0;
    b.fam.inPhase = 0;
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
