// Families A, B, C and E: the start-ups, interrupt enables, causes and stop of their boards,
// their general lines and register images.
//
// Capture runs through the same capture entries, states, buffer records and events as family
// D (family_d.cpp); each family has one transfer address register (a queue on the board), and
// acquisition is enabled at start-up:
//   A: BAR 0 + 0x40 bit 0 acquisition, + 0x50 transfer address
//   B: BAR 0 + 0x10C bit 0 acquisition, + 0x110 transfer address
//   C: BAR 1 + 4 bit 3 acquisition (in the control shadow), BAR 1 + 8 transfer address
//   E: BAR 0 + 0x200058 bit 0 acquisition, + 0x200060 transfer address
// Switching acquisition off drops the queued addresses, so stop and re-initialise do that and
// never write the address register (a 0 written there would be the next frame's target).
//
// Register image (entries 27 and 28, 46 dwords):
//   dw 16      status word as the interrupt service reads it (read only, live)
//   dw 17      acquisition control: A 0x40 as written, B 0x10C, C BAR 1 + 4, E 0x200058 (read
//              only, live)
//   dw 18..22  set-up registers, programmed by every write (filled with the start-up values):
//                A  0x44, 0x4C
//                B  0x118, 0x11C; type 10 also 0xF0, 0xF4, 0xF8
//                C  BAR 0 + 0, + 4, + 8, + 12
//                E  0x35C044, 0x350028, 0x31C020, 0x31C024, 0x31C028
//   dw 0..15, 23..29  kept as written
//   dw 30..39  zero
//   dw 40..45  the driver's shadows (read only): 40 interrupt enables (A 0x48, B 0x104,
//              C the mask, E 0x200050), 41 E's 0x200040, 42 general outputs; family A: 43 the
//              general inputs as last read, 44 outputs waiting for passive level, 45 nonzero
//              after a failed transfer on the indirect controller
// A write takes dwords 0..29. The full write (entry 27, P1 = 114) stops acquisition, clears the
// capture and re-enables the interrupt sources around the programming; it answers -42 while a
// capture runs. The partial write (entry 28) programs the set-up registers only. Re-initialising
// (entry 31, P1 nonzero) does a full write of the current image.
//
// Event-source enables (entry 24): a write reprograms the family's own interrupt enables while
// its interrupt is connected; a board served by the poll pass takes every cause.
//
// Family A's general lines are on the port device behind the indirect two-wire controller,
// which sleeps, so the interrupt service cannot reach them. It uses the inputs as last read at
// passive level: every input read and status snapshot reads them, and while a capture runs or
// outputs wait, every poll pass does (so a trigger on them is seen within the poll period; with
// no poll thread only input reads and snapshots refresh them). Outputs asked for at interrupt
// level (sequence and input-condition starts and ends) wait in dw 44 for the next passive pass.
//
// Status: each service stores field parity (A, B, E) in dword 14 and the general inputs in
// dwords 59..62; error causes are counted in dwords 21 (capture errors: A 12, B and E 11) and
// 22 (transfer errors: A 57, B 0x801A and 0x8017). Stamp records carry the general inputs.
#include "internal.h"

#include "vidor/regs_a.h"
#include "vidor/regs_b.h"
#include "vidor/regs_c.h"
#include "vidor/regs_e.h"

#include <cstring>

namespace vidordrv {
namespace {

namespace ra = vidor::a;
namespace rb = vidor::b;
namespace rc = vidor::c;
namespace re = vidor::e;
using vidor::pci::kCommand;

// Register image dwords.
constexpr int kImgStatus = 16;
constexpr int kImgControl = 17;
constexpr int kImgSetUp = 18;
constexpr int kImgEnables = 40;
constexpr int kImgEnables2 = 41;
constexpr int kImgOutputs = 42;
constexpr int kImgInputs = 43;
constexpr int kImgOutputsWaiting = 44;
constexpr int kImgLinesUnreachable = 45;
constexpr uint32_t kImageBytes = 46 * 4;
constexpr int kImageWritten = 30;

uint32_t& Img(BoardRecord& b, int dw) {
    return b.fam.registerImage[dw];
}

bool TakeArea(UnitContext& u, BoardRecord& b, uint32_t bytes, uint32_t align, int sub) {
    uint32_t need = bytes + (align > 1 ? align - 1 : 0);
    if (b.share.count == 0 || b.share.length[0] <= need) {
        RecordError(u, 0x8007, sub, b.slotBit);
        return false;
    }
    uint32_t len = b.share.length[0];
    uint32_t newLen = (len - bytes) / align * align;
    b.share.total -= len - newLen;
    b.share.length[0] = newLen;
    return true;
}

// The area is taken from the top of the first block, which must be visible to the driver: a
// reserved block left unmapped (only the first entry mapped) is mapped now and stays mapped
// with the other reserved blocks until the last board closes.
bool MapFirstBlock(UnitContext& u, BoardRecord& b) {
    if (b.share.count == 0 || b.share.system[0]) return true;
    FrameMemoryTable& t = State().frameMemory;
    int e = b.share.tableIndex[0];
    if (!t.systemAddress[e] && t.kind[e] == kKindReserved) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = t.physical[e];
        for (MEMORY_CACHING_TYPE c : {MmWriteCombined, MmCached, MmNonCached}) {
            t.systemAddress[e] = static_cast<uint8_t*>(MmMapIoSpace(pa, t.length[e], c));
            if (t.systemAddress[e]) break;
        }
    }
    if (!t.systemAddress[e]) {
        RecordError(u, 40, 0, b.slotBit);
        return false;
    }
    b.share.system[0] = t.systemAddress[e] + (b.share.physical[0] - t.physical[e]);
    return true;
}

void Sleep1ms() {
    LARGE_INTEGER d;
    d.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &d);
}

void StoreInputs(BoardRecord& b, uint32_t inputs) {
    for (int i = 0; i < 4; ++i)
        b.status[0].dw[kStInputBits + i] = (inputs >> i) & 1;
}

// The inputs the service stored last (stamp records).
uint32_t StoredInputs(BoardRecord& b) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (b.status[0].dw[kStInputBits + i] & 1) << i;
    return v;
}

void StoreParity(BoardRecord& b, uint32_t parity) {
    uint32_t& p = b.status[0].dw[kStFieldParity];
    p = (p & ~0xFFFFu) | (parity & 1);
}

void CountError(BoardRecord& b, bool transfer, uint32_t code, uint32_t raw) {
    ++b.status[0].dw[transfer ? kStErrorClass2 : kStErrorClass1];
    RecordInterruptError(b, code, static_cast<int32_t>(raw), 0, 0);
}

void FinishStartUp(BoardRecord& b) {
    b.eventSourceEnables[kEnField] = 1;
    b.eventSourceEnables[kEnDone] = 1;
    b.eventSourceEnables[kEnInput] = 1;
    b.pollService = ServeBoard;
    b.statusSnapshot = SnapshotStatus;
}

// A set-up register of the image (dw 18 + index), written at start-up and by image writes.
struct SetUpRegisters {
    int bar;
    int count;
    uint32_t offset[5];
};

SetUpRegisters SetUpOf(const BoardRecord& b) {
    switch (b.family->letter) {
    case 'A':
        return {0, 2, {ra::kSetUp0, ra::kSetUp1}};
    case 'B':
        return {0,
                b.type == 10 ? 5 : 2,
                {rb::kSetUp0, rb::kSetUp1, rb::kSetUp2, rb::kSetUp3, rb::kSetUp4}};
    case 'C':
        return {0, 4, {rc::kSetUp0, rc::kSetUp1, rc::kSetUp2, rc::kSetUp3}};
    default:
        return {0, 5, {re::kSetUp0, re::kSetUp1, re::kSetUp2, re::kSetUp3, re::kSetUp4}};
    }
}

void SetUpReg(BoardRecord& b, int index, uint32_t value) {
    SetUpRegisters r = SetUpOf(b);
    SetReg(b, r.offset[index], value, r.bar);
    Img(b, kImgSetUp + index) = value;
}

// ---- family A: on-board devices behind the indirect two-wire controller at BAR 0 + 96/100

// One transfer, tried 5 times, each waiting up to 100 ms for the busy bit; the failure bit
// reports failure. Passive level only.
bool IndirectTransfer(BoardRecord& b, uint32_t command) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SetReg(b, ra::kIndirectData, ra::indirect::kSetUp);
        SetReg(b, ra::kIndirectCommand, command);
        bool idle = false;
        for (int ms = 0; ms <= 100; ++ms) {
            if (!(Reg(b, ra::kIndirectCommand) & ra::indirect::kBusy)) {
                idle = true;
                break;
            }
            Sleep1ms();
        }
        if (idle && !(Reg(b, ra::kIndirectData) & ra::indirect::kFailed)) return true;
    }
    return false;
}

bool IndirectWrite(BoardRecord& b, uint32_t address, uint32_t data) {
    return IndirectTransfer(b, ((address | ra::indirect::kWrite) << ra::indirect::kAddressShift) |
                                   (data & 0xFF));
}

int32_t IndirectRead(BoardRecord& b, uint32_t address) {
    if (!IndirectTransfer(b, (address | ra::indirect::kRead) << ra::indirect::kAddressShift))
        return -1;
    return static_cast<int32_t>(Reg(b, ra::kIndirectData) >> ra::indirect::kDataShift);
}

// The port device's outputs as written: each value x 16 + 15 (the inputs' bits left high).
uint32_t PortWord(uint32_t outputs) {
    return outputs << ra::device::kPortOutputShift | ra::device::kPortInputs;
}

// Passive level: writes outputs that wait, reads the inputs into the image; returns them.
// A failed transfer marks the lines unreachable: poll passes then leave them alone (each try
// sleeps up to half a second under the driver lock) until a request reaches them again.
uint32_t RefreshLinesA(BoardRecord& b) {
    uint32_t waiting, outputs;
    {
        BoardIrql irql(b);
        waiting = Img(b, kImgOutputsWaiting);
        outputs = Img(b, kImgOutputs);
        Img(b, kImgOutputsWaiting) = 0;
    }
    bool written = !waiting || IndirectWrite(b, ra::device::kPort, PortWord(outputs));
    int32_t v = IndirectRead(b, ra::device::kPort);
    BoardIrql irql(b);
    if (!written) Img(b, kImgOutputsWaiting) = 1;
    if (v >= 0) Img(b, kImgInputs) = static_cast<uint32_t>(v) & ra::device::kPortInputs;
    Img(b, kImgLinesUnreachable) = (!written || v < 0) ? 1 : 0;
    return Img(b, kImgInputs);
}

void PollA(BoardRecord& b) {
    bool wanted;
    {
        BoardIrql irql(b);
        wanted = (b.captureState != 0 || Img(b, kImgOutputsWaiting) != 0) &&
                 !Img(b, kImgLinesUnreachable);
    }
    if (wanted) RefreshLinesA(b);
    ServeBoard(b);
}

void SnapshotA(BoardRecord& b) {
    RefreshLinesA(b);
    SnapshotStatus(b);
}

bool StartUpA(UnitContext& u, BoardRecord& b) {
    b.interruptsWanted = u.d.options.QU;
    // The board writes frames by bus-master transfers: memory space and bus master on.
    ConfigWrite(b, kCommand, vidor::pci::kMemorySpace | vidor::pci::kBusMaster);
    if (!IndirectWrite(b, ra::device::kSetUp0, 0)) {
        RecordError(u, 0x8008, ra::device::kSetUp0, b.slotBit);
        return false;
    }
    if (!IndirectWrite(b, ra::device::kSetUp1, 0)) {
        RecordError(u, 0x800A, ra::device::kSetUp1, b.slotBit);
        return false;
    }
    int32_t v = IndirectRead(b, ra::device::kModel);
    if (v < 0) {
        RecordError(u, 0x800A, ra::device::kModel, b.slotBit);
        return false;
    }
    if ((v & ra::device::kModelMask) == ra::device::kModelType1) {
        b.type = 1;
    } else if ((v & ra::device::kModelMask) == ra::device::kModelType2) {
        b.type = 2;
    } else {
        RecordError(u, 0x8008, ra::device::kModel, b.slotBit, v);
        return false;
    }
    b.revision = static_cast<uint16_t>(v);
    // The port device with all outputs at 0.
    if (!IndirectWrite(b, ra::device::kPort, PortWord(0))) {
        RecordError(u, 9, ra::device::kPort, b.slotBit);
        return false;
    }
    if (!TakeArea(u, b, 1024, 1, 9)) return false;
    Img(b, kImgOutputs) = 0;
    int32_t in = IndirectRead(b, ra::device::kPort);
    Img(b, kImgInputs) = in < 0 ? 0 : static_cast<uint32_t>(in) & ra::device::kPortInputs;
    b.fam.controlShadow = ra::control::kAcquire;
    SetReg(b, ra::kControl, ra::control::kAcquire);
    FinishStartUp(b);
    b.pollService = PollA;
    b.statusSnapshot = SnapshotA;
    return true;
}

void EnableA(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t c = Img(b, kImgEnables) & ~ra::causes::kEnables;
    if (b.eventSourceEnables[kEnField]) c |= ra::causes::kEnFields;
    if (b.eventSourceEnables[kEnDone]) c |= ra::causes::kEnCaptureDone;
    Img(b, kImgEnables) = c;
    SetReg(b, ra::kCauses, c | ra::causes::kAll);
}
void DisableA(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~ra::causes::kEnables;
    SetReg(b, ra::kCauses, Img(b, kImgEnables) | ra::causes::kAll);
}
void StopA(BoardRecord& b) {
    Img(b, kImgEnables) = ra::causes::kAll;
    SetReg(b, ra::kCauses, ra::causes::kAll);
    b.fam.controlShadow = 0;
    SetReg(b, ra::kControl, 0);
}
void AcquireA(BoardRecord& b, bool on) {
    b.fam.controlShadow = on ? ra::control::kAcquire : 0;
    SetReg(b, ra::kControl, b.fam.controlShadow);
}
// Status word: the causes in bits 0..2, the control register's parity (bits 4, 5) and error
// causes (8..11) moved up by kAControlShift.
constexpr int kAControlShift = 8;
constexpr uint32_t kAStatusErrors = ra::control::kErrors << kAControlShift;
uint32_t StatusA(BoardRecord& b) {
    uint32_t s = (Reg(b, ra::kCauses) & ra::causes::kAll) |
                 (Reg(b, ra::kControl) & (ra::control::kErrors | ra::control::kParity))
                     << kAControlShift;
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesA(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? Img(b, kImgEnables) : ra::causes::kEnables;
    uint32_t c = 0;
    if ((raw & ra::causes::kFields) && (en & ra::causes::kEnFields)) c |= kCauseField;
    if ((raw & ra::causes::kCaptureDone) && (en & ra::causes::kEnCaptureDone)) c |= kCauseDone;
    if ((raw & kAStatusErrors) || (c == 0 && (raw & ra::causes::kAll))) c |= kCauseError;
    return c;
}
void AckA(BoardRecord& b, uint32_t raw) {
    SetReg(b, ra::kCauses, Img(b, kImgEnables) | (raw & ra::causes::kAll));
    if (raw & kAStatusErrors)
        SetReg(b, ra::kControl,
               b.fam.controlShadow | ((raw >> kAControlShift) & ra::control::kErrors));
}
void LiveA(BoardRecord& b, uint32_t raw) {
    StoreParity(b, raw >> (kAControlShift + 4)); // the odd-field bit
    StoreInputs(b, Img(b, kImgInputs));
    CaptureCheckInput(b, raw);
}
void ErrorsA(BoardRecord& b, uint32_t raw) {
    if (raw & (ra::control::kCaptureErrors << kAControlShift)) CountError(b, false, 12, raw);
    if (raw & (ra::control::kTransferErrors << kAControlShift)) CountError(b, true, 57, raw);
}
uint32_t InputsA(BoardRecord& b, uint32_t) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return Img(b, kImgInputs);
    return RefreshLinesA(b);
}
void OutputsA(BoardRecord& b, uint32_t select, uint32_t values) {
    {
        BoardIrql irql(b);
        Img(b, kImgOutputs) = ((Img(b, kImgOutputs) & ~select) | (values & select)) & 0xF;
        Img(b, kImgOutputsWaiting) = 1;
    }
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) RefreshLinesA(b);
}
uint32_t ReadOutputsA(BoardRecord& b) {
    BoardIrql irql(b);
    return Img(b, kImgOutputs) & 0xF;
}
void TransferA(BoardRecord& b, uint32_t address) {
    SetReg(b, ra::kTransferStart, address);
}

// ---- family B

bool StartUpB(UnitContext& u, BoardRecord& b) {
    ConfigWrite(b, kCommand, rb::kCommand);
    if (b.type == 10) ConfigWrite(b, vidor::pci::kFamilySetUp, u.d.options.X3 & 6u);
    Img(b, kImgEnables) = 0;
    SetReg(b, rb::kMask, 0);
    SetReg(b, rb::kStatus, 0xFFFFFFFF);
    SetReg(b, rb::kAcquisition, 0);
    SetReg(b, rb::kAuxDC, 0);
    SetReg(b, rb::kAux7C, 0);
    if (b.type == 10) {
        SetUpReg(b, 2, 249);
        SetUpReg(b, 3, 220);
        SetUpReg(b, 4, 142);
    }
    SetReg(b, rb::kAcquisition, 0);
    SetUpReg(b, 0, 0xF0);
    SetUpReg(b, 1, 0);
    SetReg(b, rb::kLines, 0);
    if (!MapFirstBlock(u, b)) return false;
    if (!TakeArea(u, b, 81920, 4, 10)) return false;
    SetReg(b, rb::kAcquisition, rb::kAcquire);
    FinishStartUp(b);
    return true;
}
void EnableB(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t m = Img(b, kImgEnables) & ~(rb::status::kField | rb::status::kCaptureDone);
    if (b.eventSourceEnables[kEnField]) m |= rb::status::kField;
    if (b.eventSourceEnables[kEnDone]) m |= rb::status::kCaptureDone;
    m |= rb::status::kErrors;
    Img(b, kImgEnables) = m;
    SetReg(b, rb::kMask, m);
    SetReg(b, rb::kStatus, rb::status::kEnabled);
}
void DisableB(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~rb::status::kEnabled;
    SetReg(b, rb::kMask, Img(b, kImgEnables));
    SetReg(b, rb::kStatus, rb::status::kEnabled);
}
void StopB(BoardRecord& b) {
    SetReg(b, rb::kAcquisition, 0);
    SetReg(b, rb::kAuxDC, 0);
    Img(b, kImgEnables) = 0;
    SetReg(b, rb::kMask, 0);
    SetReg(b, rb::kStatus, 0xFFFFFFFF);
    SetReg(b, rb::kAux7C, 0);
}
void AcquireB(BoardRecord& b, bool on) {
    SetReg(b, rb::kAcquisition, on ? rb::kAcquire : 0);
}
uint32_t StatusB(BoardRecord& b) {
    uint32_t s = Reg(b, rb::kStatus);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesB(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? Img(b, kImgEnables) : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & rb::status::kField) && (en & rb::status::kField)) c |= kCauseField;
    if ((raw & rb::status::kCaptureDone) && (en & rb::status::kCaptureDone)) c |= kCauseDone;
    if ((raw & rb::status::kErrors) ||
        (c == 0 && (raw & (rb::status::kField | rb::status::kCaptureDone))))
        c |= kCauseError;
    return c;
}
void AckB(BoardRecord& b, uint32_t raw) {
    if (raw & rb::status::kCauses) SetReg(b, rb::kStatus, raw & rb::status::kCauses);
}
uint32_t InputsB(BoardRecord& b, uint32_t) {
    return Reg(b, rb::kLines) & rb::lines::kInputs;
}
void LiveB(BoardRecord& b, uint32_t raw) {
    StoreParity(b, (raw & rb::status::kParity) ? 1 : 0);
    StoreInputs(b, InputsB(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsB(BoardRecord& b, uint32_t raw) {
    if (raw & rb::status::kCaptureErrors) CountError(b, false, 11, raw);
    if (raw & rb::status::kFifoErrors) CountError(b, true, 0x801A, raw);
    if (raw & rb::status::kTransferErrors) CountError(b, true, 0x8017, raw);
}
void OutputsB(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t r = Reg(b, rb::kLines) & rb::lines::kOutputs;
    uint32_t sel = (select & 0xF) << rb::lines::kOutputShift;
    uint32_t v = (r & ~sel) | ((values << rb::lines::kOutputShift) & sel);
    Img(b, kImgOutputs) = v >> rb::lines::kOutputShift;
    SetReg(b, rb::kLines, v);
}
uint32_t ReadOutputsB(BoardRecord& b) {
    return (Reg(b, rb::kLines) & rb::lines::kOutputs) >> rb::lines::kOutputShift;
}
void TransferB(BoardRecord& b, uint32_t address) {
    SetReg(b, rb::kTransferStart, address);
}

// ---- family C: I/O ports on BAR 0 and BAR 1; controlShadow is BAR 1 + 4

void ControlC(BoardRecord& b) {
    BoardIrql irql(b);
    SetReg(b, rc::kControl, b.fam.controlShadow, rc::kBar1);
}

bool StartUpC(UnitContext& u, BoardRecord& b) {
    b.interruptsWanted = u.d.options.QU;
    ConfigWrite(b, kCommand, rc::kCommandStartUp);
    b.revision = static_cast<uint16_t>(b.configHeader[vidor::pci::kRevisionId] << 8 |
                                       b.configHeader[vidor::pci::kRevisionId + 1]);
    SetReg(b, rc::kReset, rc::kResetPulse);
    SetReg(b, rc::kReset, 0);
    SetReg(b, rc::kInterrupt, rc::interrupt::kOn);
    KeStallExecutionProcessor(10);
    Img(b, kImgEnables) = 0xFFFFFFFF; // interrupt mask shadow
    SetReg(b, rc::kLinesStatus, 0xFFFFFFFF, rc::kBar1);
    b.hardwareRevision = static_cast<uint16_t>(
        (Reg(b, rc::kLinesStatus, rc::kBar1) & rc::lines::kRevision) >> rc::lines::kRevisionShift);
    SetReg(b, rc::kControl, rc::control::kStartUp, rc::kBar1);
    for (int i = 0; i < 32; ++i) {
        for (uint32_t pattern : {1u << i, ~(1u << i)}) {
            SetReg(b, rc::kTestWrite, pattern);
            uint32_t got = Reg(b, rc::kControl, rc::kBar1);
            if (got != pattern) {
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 97);
                return false;
            }
        }
    }
    SetReg(b, rc::kControl, 0, rc::kBar1);
    SetReg(b, rc::kLinesStatus, 0xFFFFFFFF, rc::kBar1);
    b.fam.controlShadow = rc::control::kEnField | rc::control::kAcquire;
    SetReg(b, rc::kControl, b.fam.controlShadow, rc::kBar1);
    ConfigWrite(b, kCommand, rc::kCommandRunning);
    b.eventSourceEnables[kEnDone] = 1;
    // Field enable on whatever the hardware revision: captured buffers are finished at the
    // field cause, so without it a snap on an early board would never end.
    b.eventSourceEnables[kEnField] = 1;
    b.eventSourceEnables[kEnInput] = 1;
    b.pollService = ServeBoard;
    b.statusSnapshot = SnapshotStatus;
    return true;
}
void EnableC(BoardRecord& b) {
    SetReg(b, rc::kInterrupt, rc::interrupt::kOn);
    uint32_t c = b.fam.controlShadow & ~rc::control::kEnables;
    if (b.eventSourceEnables[kEnDone]) c |= rc::control::kEnCaptureDone;
    if (b.eventSourceEnables[kEnField]) c |= rc::control::kEnField;
    if (b.eventSourceEnables[kEnInput]) c |= rc::control::kEnInput;
    b.fam.controlShadow = c;
    ControlC(b);
}
void DisableC(BoardRecord& b) {
    b.fam.controlShadow &= ~0xFFu | rc::control::kKeptOnDisable;
    ControlC(b);
}
void StopC(BoardRecord& b) {
    SetReg(b, rc::kReset, rc::kResetPulse);
    SetReg(b, rc::kReset, 0);
    SetReg(b, rc::kInterrupt, rc::interrupt::kOff);
    ConfigWrite(b, kCommand, 0);
}
void AcquireC(BoardRecord& b, bool on) {
    b.fam.controlShadow =
        (b.fam.controlShadow & ~rc::control::kAcquire) | (on ? rc::control::kAcquire : 0u);
    ControlC(b);
}
// The causes; with the interrupt connected only when the interrupt control register reports
// the add-on interrupt, so a shared line is left to its other devices.
uint32_t StatusC(BoardRecord& b) {
    uint32_t s = 0;
    if (!b.interruptConnected || (Reg(b, rc::kInterrupt) & rc::interrupt::kAddOnPending))
        s = Reg(b, rc::kCauses);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesC(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? b.fam.controlShadow : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & rc::causes::kField) && (en & rc::control::kEnField)) c |= kCauseField;
    if ((raw & rc::causes::kCaptureDone) && (en & rc::control::kEnCaptureDone)) c |= kCauseDone;
    if ((raw & rc::causes::kInput) && (en & rc::control::kEnInput)) c |= kCauseInput;
    if (c == 0 && (raw & rc::causes::kServed))
        c |= kCauseError; // pending, not enabled: acknowledge
    return c;
}
void AckC(BoardRecord& b, uint32_t raw) {
    SetReg(b, rc::kInterrupt, rc::interrupt::kAcknowledge);
    if (raw & rc::causes::kAll) SetReg(b, rc::kLinesStatus, raw & rc::causes::kAll, rc::kBar1);
}
uint32_t InputsC(BoardRecord& b, uint32_t) {
    return (Reg(b, rc::kLinesStatus, rc::kBar1) & rc::lines::kInput) ? 1 : 0;
}
void LiveC(BoardRecord& b, uint32_t raw) {
    StoreInputs(b, InputsC(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsC(BoardRecord&, uint32_t) {}
void OutputsC(BoardRecord& b, uint32_t select, uint32_t values) {
    if (!(select & 1)) return;
    BoardIrql irql(b);
    b.fam.controlShadow = (b.fam.controlShadow & ~rc::control::kOutput) | (values & 1);
    Img(b, kImgOutputs) = values & 1;
    SetReg(b, rc::kControl, b.fam.controlShadow, rc::kBar1);
}
uint32_t ReadOutputsC(BoardRecord& b) {
    BoardIrql irql(b);
    return b.fam.controlShadow & rc::control::kOutput;
}
void TransferC(BoardRecord& b, uint32_t address) {
    SetReg(b, rc::kTransferStart, address, rc::kBar1);
}

// ---- family E

bool StartUpE(UnitContext& u, BoardRecord& b) {
    ConfigWrite(b, kCommand, re::kCommand);
    ConfigWrite(b, vidor::pci::kFamilySetUp,
                (u.d.options.X3 & re::kFamilySetUpOptions) | re::kFamilySetUpBase);
    SetReg(b, re::kReset, re::kResetOn);
    for (uint32_t i = 0; i < re::kResetMs; ++i)
        Sleep1ms();
    for (uint32_t r : {re::kStartUpClear0, re::kStartUpClear2, re::kStartUpClear1, re::kEnables,
                       re::kDoneEnables, re::kDoneEnables})
        SetReg(b, r, 0);
    for (uint32_t r : {re::kStatus, re::kDoneStatus, re::kStartUpOnes})
        SetReg(b, r, 0xFFFFFFFF);
    SetUpReg(b, 2, 0);
    SetUpReg(b, 3, 0);
    SetUpReg(b, 4, 0);
    SetReg(b, re::kLines, re::lines::kBase);
    SetUpReg(b, 0, 16);
    SetUpReg(b, 1, 12);
    if (!MapFirstBlock(u, b)) return false;
    if (!TakeArea(u, b, 28160, 4, 10)) return false;
    Img(b, kImgOutputs) = 0;
    SetReg(b, re::kAcquisition, re::kAcquire);
    FinishStartUp(b);
    return true;
}
void WriteEnablesE(BoardRecord& b) {
    SetReg(b, re::kEnables, Img(b, kImgEnables));
    SetReg(b, re::kDoneEnables, Img(b, kImgEnables2));
    SetReg(b, re::kStatus, 0xFFFFFFFF);
    SetReg(b, re::kDoneStatus, 0xFFFFFFFF);
}
constexpr uint32_t kEDoneEnables = re::done::kEnable0 | re::done::kCaptureDone;
void EnableE(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t s1 = (Img(b, kImgEnables) & ~re::status::kFields) | re::status::kAlwaysEnabled;
    if (b.eventSourceEnables[kEnField]) s1 |= re::status::kFields;
    uint32_t s2 = Img(b, kImgEnables2) & ~kEDoneEnables;
    if (b.eventSourceEnables[kEnDone]) s2 |= kEDoneEnables;
    Img(b, kImgEnables) = s1;
    Img(b, kImgEnables2) = s2;
    WriteEnablesE(b);
}
void DisableE(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~re::status::kDisabled;
    Img(b, kImgEnables2) &= ~kEDoneEnables;
    WriteEnablesE(b);
}
void StopE(BoardRecord& b) {
    SetReg(b, re::kAcquisition, 0);
    Img(b, kImgEnables) = Img(b, kImgEnables2) = 0;
    SetReg(b, re::kEnables, 0);
    SetReg(b, re::kDoneEnables, 0);
    SetReg(b, re::kStatus, 0xFFFFFFFF);
    SetReg(b, re::kDoneStatus, 0xFFFFFFFF);
    ConfigWrite(b, kCommand, 0);
}
void AcquireE(BoardRecord& b, bool on) {
    SetReg(b, re::kAcquisition, on ? re::kAcquire : 0);
}
// Status word: the status register's causes, with capture done folded into bit 0.
constexpr uint32_t kEStatusDone = 1;
uint32_t StatusE(BoardRecord& b) {
    uint32_t s = (Reg(b, re::kStatus) & re::status::kCauses) |
                 ((Reg(b, re::kDoneStatus) & re::done::kCaptureDone) ? kEStatusDone : 0);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesE(BoardRecord& b, uint32_t raw) {
    uint32_t f = b.interruptConnected ? Img(b, kImgEnables) : 0xFFFFFFFF;
    uint32_t d = b.interruptConnected ? Img(b, kImgEnables2) : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & re::status::kFields) && (f & re::status::kFields)) c |= kCauseField;
    if ((raw & kEStatusDone) && (d & re::done::kCaptureDone)) c |= kCauseDone;
    if ((raw & re::status::kAlwaysEnabled) ||
        (c == 0 && (raw & (re::status::kFields | kEStatusDone))))
        c |= kCauseError;
    return c;
}
void AckE(BoardRecord& b, uint32_t raw) {
    if (raw & re::status::kCauses) SetReg(b, re::kStatus, raw & re::status::kCauses);
    if (raw & kEStatusDone) SetReg(b, re::kDoneStatus, re::done::kCaptureDone);
}
uint32_t InputsE(BoardRecord& b, uint32_t) {
    return Reg(b, re::kLines) & re::lines::kInputs;
}
void LiveE(BoardRecord& b, uint32_t raw) {
    StoreParity(b, (Reg(b, re::kParity) & re::kParityBit) ? 1 : 0);
    StoreInputs(b, InputsE(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsE(BoardRecord& b, uint32_t raw) {
    if (raw & re::status::kErrors) CountError(b, false, 11, raw);
}
void OutputsE(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t cur = ((Img(b, kImgOutputs) & ~select) | (values & select)) & 0xF;
    Img(b, kImgOutputs) = cur;
    SetReg(b, re::kLines, re::lines::kBase + (cur << re::lines::kOutputShift));
}
uint32_t ReadOutputsE(BoardRecord& b) {
    BoardIrql irql(b);
    return Img(b, kImgOutputs) & 0xF;
}
void TransferE(BoardRecord& b, uint32_t address) {
    SetReg(b, re::kTransferStart, address);
}

// ---- entries of families A, B, C and E beside the shared capture entries

void Acquire(BoardRecord& b, bool on) {
    switch (b.family->letter) {
    case 'A':
        AcquireA(b, on);
        break;
    case 'B':
        AcquireB(b, on);
        break;
    case 'C':
        AcquireC(b, on);
        break;
    default:
        AcquireE(b, on);
        break;
    }
}

uint32_t AcquisitionControl(BoardRecord& b) {
    switch (b.family->letter) {
    case 'A':
        return b.fam.controlShadow; // the register reads parity and error causes beside it
    case 'B':
        return Reg(b, rb::kAcquisition);
    case 'C':
        return b.fam.controlShadow;
    default:
        return Reg(b, re::kAcquisition);
    }
}

void ProgramSetUp(BoardRecord& b, const uint32_t* img) {
    SetUpRegisters r = SetUpOf(b);
    for (int i = 0; i < r.count; ++i)
        SetUpReg(b, i, img[kImgSetUp + i]);
}

// Stops acquisition (dropping the queued addresses), ends any capture, programs the image and
// starts acquisition again, with the interrupt sources off around it.
void FullWrite(BoardRecord& b, const uint32_t* img) {
    b.family->disableInterrupts(b);
    {
        BoardIrql irql(b);
        Acquire(b, false);
        ClearCapture(b);
    }
    ProgramSetUp(b, img);
    std::memcpy(b.fam.registerImage, img, kImageWritten * sizeof(uint32_t));
    {
        BoardIrql irql(b);
        Acquire(b, true);
    }
    if (b.interruptConnected) b.family->enableInterrupts(b);
}

int32_t RegisterImage(UnitContext& u, CallArgs& a, bool full) {
    if (a.length != kImageBytes) return kErrArgument;
    BoardRecord* first = FirstBoard(u, a.mask);
    if (!first) return kErrNoBoard;
    if (a.direction == 0) {
        BoardIrql irql(*first);
        Img(*first, kImgStatus) = first->family->readStatus(*first);
        Img(*first, kImgControl) = AcquisitionControl(*first);
        std::memcpy(a.buffer, first->fam.registerImage, kImageBytes);
        return kOk;
    }
    if (a.direction != 1 || (full && a.p1 != 114)) return kErrArgument;
    uint32_t img[46];
    std::memcpy(img, a.buffer, sizeof img);
    if (full) {
        int32_t busy = ForEachBoard(u, a.mask, [](BoardRecord& b) {
            BoardIrql irql(b);
            return b.captureState != 0 ? kErrBoardBusy : 0;
        });
        if (busy) return busy;
    }
    return ForEachBoard(u, a.mask, [&](BoardRecord& b) {
        if (full) {
            FullWrite(b, img);
        } else {
            ProgramSetUp(b, img);
            std::memcpy(b.fam.registerImage, img, kImageWritten * sizeof(uint32_t));
        }
        return 0;
    });
}

int32_t ImageByTag(UnitContext& u, CallArgs& a) {
    return RegisterImage(u, a, true);
}
int32_t ImagePartial(UnitContext& u, CallArgs& a) {
    return RegisterImage(u, a, false);
}

// Entry 24: the event-source enables block; a write re-applies the family's interrupt enables.
int32_t EventSources(UnitContext& u, CallArgs& a) {
    return EventSourcesEntry(u, a, false);
}

// Entry 31: the stop (P1 = 0) is the shared one; re-initialising rewrites the family's image.
EntryFn gSharedStop = nullptr;

int32_t StopOrReinit(UnitContext& u, CallArgs& a) {
    if (a.p1 == 0 || !FirstBoard(u, a.mask)) return gSharedStop(u, a);
    return ForEachBoard(u, a.mask, [](BoardRecord& b) {
        uint32_t img[46];
        std::memcpy(img, b.fam.registerImage, sizeof img);
        FullWrite(b, img);
        return 0;
    });
}

void InstallEntries(UnitContext& u) {
    InstallCaptureEntries(u);
    gSharedStop = u.functionTable[31 - 1];
    u.functionTable[24 - 1] = EventSources;
    u.functionTable[27 - 1] = ImageByTag;
    u.functionTable[28 - 1] = ImagePartial;
    u.functionTable[31 - 1] = StopOrReinit;
}

constexpr FamilyOps kFamilyA = {'A',
                                8,
                                {},
                                17,
                                kStCaptureDoneABE,
                                StartUpA,
                                EnableA,
                                DisableA,
                                StopA,
                                StatusA,
                                CausesA,
                                AckA,
                                LiveA,
                                ErrorsA,
                                CaptureNextBuffer,
                                InstallEntries,
                                StoredInputs,
                                InputsA,
                                OutputsA,
                                ReadOutputsA,
                                TransferA};
constexpr FamilyOps kFamilyB = {'B',
                                4,
                                {},
                                17,
                                kStCaptureDoneABE,
                                StartUpB,
                                EnableB,
                                DisableB,
                                StopB,
                                StatusB,
                                CausesB,
                                AckB,
                                LiveB,
                                ErrorsB,
                                CaptureNextBuffer,
                                InstallEntries,
                                StoredInputs,
                                InputsB,
                                OutputsB,
                                ReadOutputsB,
                                TransferB};
constexpr FamilyOps kFamilyC = {'C',
                                64,
                                {},
                                33,
                                kStCaptureDoneCD,
                                StartUpC,
                                EnableC,
                                DisableC,
                                StopC,
                                StatusC,
                                CausesC,
                                AckC,
                                LiveC,
                                ErrorsC,
                                CaptureNextBuffer,
                                InstallEntries,
                                StoredInputs,
                                InputsC,
                                OutputsC,
                                ReadOutputsC,
                                TransferC};
constexpr FamilyOps kFamilyE = {'E',
                                4,
                                {},
                                17,
                                kStCaptureDoneABE,
                                StartUpE,
                                EnableE,
                                DisableE,
                                StopE,
                                StatusE,
                                CausesE,
                                AckE,
                                LiveE,
                                ErrorsE,
                                CaptureNextBuffer,
                                InstallEntries,
                                StoredInputs,
                                InputsE,
                                OutputsE,
                                ReadOutputsE,
                                TransferE};

} // namespace

const FamilyOps* FamilyAOps() {
    return &kFamilyA;
}
const FamilyOps* FamilyBOps() {
    return &kFamilyB;
}
const FamilyOps* FamilyCOps() {
    return &kFamilyC;
}
const FamilyOps* FamilyEOps() {
    return &kFamilyE;
}

} // namespace vidordrv
