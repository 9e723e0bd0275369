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

#include <cstring>

namespace vidordrv {
namespace {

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
        return {0, 2, {0x44, 0x4C}};
    case 'B':
        return {0, b.type == 10 ? 5 : 2, {0x118, 0x11C, 0xF0, 0xF4, 0xF8}};
    case 'C':
        return {0, 4, {0, 4, 8, 12}};
    default:
        return {0, 5, {0x35C044, 0x350028, 0x31C020, 0x31C024, 0x31C028}};
    }
}

void SetUpReg(BoardRecord& b, int index, uint32_t value) {
    SetUpRegisters r = SetUpOf(b);
    SetReg(b, r.offset[index], value, r.bar);
    Img(b, kImgSetUp + index) = value;
}

// ---- family A: on-board devices behind the indirect two-wire controller at BAR 0 + 96/100

// One transfer, tried 5 times, each waiting up to 100 ms for the busy bit (+103 bit 0);
// +97 bit 1 reports failure. Passive level only.
bool IndirectTransfer(BoardRecord& b, uint32_t command) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SetReg(b, 96, 0x300);
        SetReg(b, 100, command);
        bool idle = false;
        for (int ms = 0; ms <= 100; ++ms) {
            if (!((Reg(b, 100) >> 24) & 1)) {
                idle = true;
                break;
            }
            Sleep1ms();
        }
        if (idle && !((Reg(b, 96) >> 9) & 1)) return true;
    }
    return false;
}

bool IndirectWrite(BoardRecord& b, uint32_t address, uint32_t data) {
    return IndirectTransfer(b, ((address | 0x10000) << 8) | (data & 0xFF));
}

int32_t IndirectRead(BoardRecord& b, uint32_t address) {
    if (!IndirectTransfer(b, (address | 0x10100) << 8)) return -1;
    return static_cast<int32_t>(Reg(b, 96) >> 24);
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
    bool written = !waiting || IndirectWrite(b, 0x7000, outputs * 16 + 15);
    int32_t v = IndirectRead(b, 0x7000);
    BoardIrql irql(b);
    if (!written) Img(b, kImgOutputsWaiting) = 1;
    if (v >= 0) Img(b, kImgInputs) = static_cast<uint32_t>(v) & 0xF;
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
    ConfigWrite(b, 4, 6);
    if (!IndirectWrite(b, 0x881F, 0)) {
        RecordError(u, 0x8008, 0x881F, b.slotBit);
        return false;
    }
    if (!IndirectWrite(b, 0x8816, 0)) {
        RecordError(u, 0x800A, 0x8816, b.slotBit);
        return false;
    }
    int32_t v = IndirectRead(b, 0x8817);
    if (v < 0) {
        RecordError(u, 0x800A, 0x8817, b.slotBit);
        return false;
    }
    if ((v & 0xF0) == 0x70) {
        b.type = 1;
    } else if ((v & 0xF0) == 0xE0) {
        b.type = 2;
    } else {
        RecordError(u, 0x8008, 0x8817, b.slotBit, v);
        return false;
    }
    b.revision = static_cast<uint16_t>(v);
    // The port device with all outputs at 0 (each written as value x 16 + 15).
    if (!IndirectWrite(b, 0x7000, 0x0F)) {
        RecordError(u, 9, 0x7000, b.slotBit);
        return false;
    }
    if (!TakeArea(u, b, 1024, 1, 9)) return false;
    Img(b, kImgOutputs) = 0;
    int32_t in = IndirectRead(b, 0x7000);
    Img(b, kImgInputs) = in < 0 ? 0 : static_cast<uint32_t>(in) & 0xF;
    b.fam.controlShadow = 1;
    SetReg(b, 0x40, 1);
    FinishStartUp(b);
    b.pollService = PollA;
    b.statusSnapshot = SnapshotA;
    return true;
}

void EnableA(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t c = Img(b, kImgEnables) & ~0x700u;
    if (b.eventSourceEnables[kEnField]) c |= 0x300;
    if (b.eventSourceEnables[kEnDone]) c |= 0x400;
    Img(b, kImgEnables) = c;
    SetReg(b, 0x48, c | 7);
}
void DisableA(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~0x700u;
    SetReg(b, 0x48, Img(b, kImgEnables) | 7);
}
void StopA(BoardRecord& b) {
    Img(b, kImgEnables) = 7;
    SetReg(b, 0x48, 7);
    b.fam.controlShadow = 0;
    SetReg(b, 0x40, 0);
}
void AcquireA(BoardRecord& b, bool on) {
    b.fam.controlShadow = on ? 1 : 0;
    SetReg(b, 0x40, b.fam.controlShadow);
}
// Status word: 0x48 causes in bits 0..2, 0x40 parity (bits 4, 5) and errors (8..11) above 8.
uint32_t StatusA(BoardRecord& b) {
    uint32_t s = (Reg(b, 0x48) & 0x7) | (Reg(b, 0x40) & 0xF30) << 8;
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesA(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? Img(b, kImgEnables) : 0x700;
    uint32_t c = 0;
    if ((raw & 3) && (en & 0x300)) c |= kCauseField;
    if ((raw & 4) && (en & 0x400)) c |= kCauseDone;
    if ((raw & 0xF0000) || (c == 0 && (raw & 7))) c |= kCauseError;
    return c;
}
void AckA(BoardRecord& b, uint32_t raw) {
    SetReg(b, 0x48, Img(b, kImgEnables) | (raw & 7));
    if (raw & 0xF0000) SetReg(b, 0x40, b.fam.controlShadow | ((raw >> 8) & 0xF00));
}
void LiveA(BoardRecord& b, uint32_t raw) {
    StoreParity(b, raw >> 12);
    StoreInputs(b, Img(b, kImgInputs));
    CaptureCheckInput(b, raw);
}
void ErrorsA(BoardRecord& b, uint32_t raw) {
    if (raw & 0xC0000) CountError(b, false, 12, raw);
    if (raw & 0x30000) CountError(b, true, 57, raw);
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
    SetReg(b, 0x50, address);
}

// ---- family B

bool StartUpB(UnitContext& u, BoardRecord& b) {
    ConfigWrite(b, 4, 6);
    if (b.type == 10) ConfigWrite(b, 0x40, u.d.options.X3 & 6u);
    Img(b, kImgEnables) = 0;
    SetReg(b, 0x104, 0);
    SetReg(b, 0x100, 0xFFFFFFFF);
    SetReg(b, 0x10C, 0);
    SetReg(b, 0xDC, 0);
    SetReg(b, 0x7C, 0);
    if (b.type == 10) {
        SetUpReg(b, 2, 249);
        SetUpReg(b, 3, 220);
        SetUpReg(b, 4, 142);
    }
    SetReg(b, 0x10C, 0);
    SetUpReg(b, 0, 0xF0);
    SetUpReg(b, 1, 0);
    SetReg(b, 0x200, 0);
    if (!MapFirstBlock(u, b)) return false;
    if (!TakeArea(u, b, 81920, 4, 10)) return false;
    SetReg(b, 0x10C, 1);
    FinishStartUp(b);
    return true;
}
void EnableB(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t m = Img(b, kImgEnables) & ~0x802u;
    if (b.eventSourceEnables[kEnField]) m |= 1u << 11;
    if (b.eventSourceEnables[kEnDone]) m |= 1u << 1;
    m |= 0xEF000;
    Img(b, kImgEnables) = m;
    SetReg(b, 0x104, m);
    SetReg(b, 0x100, 0xEF802);
}
void DisableB(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~0xEF802u;
    SetReg(b, 0x104, Img(b, kImgEnables));
    SetReg(b, 0x100, 0xEF802);
}
void StopB(BoardRecord& b) {
    SetReg(b, 0x10C, 0);
    SetReg(b, 0xDC, 0);
    Img(b, kImgEnables) = 0;
    SetReg(b, 0x104, 0);
    SetReg(b, 0x100, 0xFFFFFFFF);
    SetReg(b, 0x7C, 0);
}
void AcquireB(BoardRecord& b, bool on) {
    SetReg(b, 0x10C, on ? 1 : 0);
}
uint32_t StatusB(BoardRecord& b) {
    uint32_t s = Reg(b, 0x100);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesB(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? Img(b, kImgEnables) : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & (1u << 11)) && (en & (1u << 11))) c |= kCauseField;
    if ((raw & 2) && (en & 2)) c |= kCauseDone;
    if ((raw & 0xEF000) || (c == 0 && (raw & 0x802))) c |= kCauseError;
    return c;
}
void AckB(BoardRecord& b, uint32_t raw) {
    if (raw & 0xEF806) SetReg(b, 0x100, raw & 0xEF806);
}
uint32_t InputsB(BoardRecord& b, uint32_t) {
    return Reg(b, 0x200) & 0xF;
}
void LiveB(BoardRecord& b, uint32_t raw) {
    StoreParity(b, raw >> 24);
    StoreInputs(b, InputsB(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsB(BoardRecord& b, uint32_t raw) {
    if (raw & 0x3000) CountError(b, false, 11, raw);
    if (raw & 0xC4000) CountError(b, true, 0x801A, raw);
    if (raw & 0x28000) CountError(b, true, 0x8017, raw);
}
void OutputsB(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t r = Reg(b, 0x200) & 0xF0;
    uint32_t sel = (select & 0xF) << 4;
    uint32_t v = (r & ~sel) | ((values << 4) & sel);
    Img(b, kImgOutputs) = v >> 4;
    SetReg(b, 0x200, v);
}
uint32_t ReadOutputsB(BoardRecord& b) {
    return (Reg(b, 0x200) >> 4) & 0xF;
}
void TransferB(BoardRecord& b, uint32_t address) {
    SetReg(b, 0x110, address);
}

// ---- family C: I/O ports on BAR 0 and BAR 1; controlShadow is BAR 1 + 4

void ControlC(BoardRecord& b) {
    BoardIrql irql(b);
    SetReg(b, 4, b.fam.controlShadow, 1);
}

bool StartUpC(UnitContext& u, BoardRecord& b) {
    b.interruptsWanted = u.d.options.QU;
    ConfigWrite(b, 4, 0x1A1);
    b.revision = static_cast<uint16_t>(b.configHeader[8] << 8 | b.configHeader[9]);
    SetReg(b, 60, 0x0F000000);
    SetReg(b, 60, 0);
    SetReg(b, 56, 0x3F1F00);
    KeStallExecutionProcessor(10);
    Img(b, kImgEnables) = 0xFFFFFFFF; // interrupt mask shadow
    SetReg(b, 0, 0xFFFFFFFF, 1);
    b.hardwareRevision = static_cast<uint16_t>((Reg(b, 0, 1) >> 8) & 0xF);
    SetReg(b, 4, 2, 1);
    for (int i = 0; i < 32; ++i) {
        for (uint32_t pattern : {1u << i, ~(1u << i)}) {
            SetReg(b, 32, pattern);
            uint32_t got = Reg(b, 4, 1);
            if (got != pattern) {
                RecordError(u, 0x801D, static_cast<int32_t>(pattern), b.slotBit,
                            static_cast<int32_t>(got), 97);
                return false;
            }
        }
    }
    SetReg(b, 4, 0, 1);
    SetReg(b, 0, 0xFFFFFFFF, 1);
    b.fam.controlShadow = 16 | 8; // 16, and acquisition
    SetReg(b, 4, b.fam.controlShadow, 1);
    ConfigWrite(b, 4, 0x1A5);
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
    SetReg(b, 56, 0x3F1F00);
    uint32_t c = b.fam.controlShadow & ~((1u << 7) | (1u << 4) | (1u << 6));
    if (b.eventSourceEnables[kEnDone]) c |= 1u << 7;
    if (b.eventSourceEnables[kEnField]) c |= 1u << 4;
    if (b.eventSourceEnables[kEnInput]) c |= 1u << 6;
    b.fam.controlShadow = c;
    ControlC(b);
}
void DisableC(BoardRecord& b) {
    b.fam.controlShadow &= ~0xFFu | 0x2Fu;
    ControlC(b);
}
void StopC(BoardRecord& b) {
    SetReg(b, 60, 0x0F000000);
    SetReg(b, 60, 0);
    SetReg(b, 56, 0x3F0000);
    ConfigWrite(b, 4, 0);
}
void AcquireC(BoardRecord& b, bool on) {
    b.fam.controlShadow = (b.fam.controlShadow & ~8u) | (on ? 8u : 0u);
    ControlC(b);
}
// Causes of BAR 0 + 28; with the interrupt connected only when BAR 0 + 56 reports the add-on
// interrupt (bit 17), so a shared line is left to its other devices.
uint32_t StatusC(BoardRecord& b) {
    uint32_t s = 0;
    if (!b.interruptConnected || (Reg(b, 56) & (1u << 17))) s = Reg(b, 28);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesC(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? b.fam.controlShadow : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & (1u << 28)) && (en & (1u << 4))) c |= kCauseField;
    if ((raw & (1u << 31)) && (en & (1u << 7))) c |= kCauseDone;
    if ((raw & (1u << 30)) && (en & (1u << 6))) c |= kCauseInput;
    if (c == 0 && (raw & 0xD0000000u)) c |= kCauseError; // pending but not enabled: acknowledge
    return c;
}
void AckC(BoardRecord& b, uint32_t raw) {
    SetReg(b, 56, 0x21F00);
    if (raw & 0xF0000000u) SetReg(b, 0, raw & 0xF0000000u, 1);
}
uint32_t InputsC(BoardRecord& b, uint32_t) {
    return (Reg(b, 0, 1) >> 30) & 1;
}
void LiveC(BoardRecord& b, uint32_t raw) {
    StoreInputs(b, InputsC(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsC(BoardRecord&, uint32_t) {}
void OutputsC(BoardRecord& b, uint32_t select, uint32_t values) {
    if (!(select & 1)) return;
    BoardIrql irql(b);
    b.fam.controlShadow = (b.fam.controlShadow & ~1u) | (values & 1);
    Img(b, kImgOutputs) = values & 1;
    SetReg(b, 4, b.fam.controlShadow, 1);
}
uint32_t ReadOutputsC(BoardRecord& b) {
    BoardIrql irql(b);
    return b.fam.controlShadow & 1;
}
void TransferC(BoardRecord& b, uint32_t address) {
    SetReg(b, 8, address, 1);
}

// ---- family E

bool StartUpE(UnitContext& u, BoardRecord& b) {
    ConfigWrite(b, 4, 0x106);
    ConfigWrite(b, 0x40, (u.d.options.X3 & 0x78u) | 0x011F1F00u);
    SetReg(b, 0x310304, 1);
    for (int i = 0; i < 100; ++i)
        Sleep1ms();
    for (uint32_t r : {0x200034u, 0x31C040u, 0x310180u, 0x200050u, 0x200040u, 0x200040u})
        SetReg(b, r, 0);
    for (uint32_t r : {0x200054u, 0x200044u, 0x35C064u})
        SetReg(b, r, 0xFFFFFFFF);
    SetUpReg(b, 2, 0);
    SetUpReg(b, 3, 0);
    SetUpReg(b, 4, 0);
    SetReg(b, 0x350014, 0xFFFFF000);
    SetUpReg(b, 0, 16);
    SetUpReg(b, 1, 12);
    if (!MapFirstBlock(u, b)) return false;
    if (!TakeArea(u, b, 28160, 4, 10)) return false;
    Img(b, kImgOutputs) = 0;
    SetReg(b, 0x200058, 1);
    FinishStartUp(b);
    return true;
}
void WriteEnablesE(BoardRecord& b) {
    SetReg(b, 0x200050, Img(b, kImgEnables));
    SetReg(b, 0x200040, Img(b, kImgEnables2));
    SetReg(b, 0x200054, 0xFFFFFFFF);
    SetReg(b, 0x200044, 0xFFFFFFFF);
}
void EnableE(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t s1 = (Img(b, kImgEnables) & ~0xF0u) | 0xFFF00;
    if (b.eventSourceEnables[kEnField]) s1 |= 0xF0;
    uint32_t s2 = Img(b, kImgEnables2) & ~((1u << 0) | (1u << 20));
    if (b.eventSourceEnables[kEnDone]) s2 |= (1u << 0) | (1u << 20);
    Img(b, kImgEnables) = s1;
    Img(b, kImgEnables2) = s2;
    WriteEnablesE(b);
}
void DisableE(BoardRecord& b) {
    BoardIrql irql(b);
    Img(b, kImgEnables) &= ~0xFFF0u;
    Img(b, kImgEnables2) &= ~((1u << 0) | (1u << 20));
    WriteEnablesE(b);
}
void StopE(BoardRecord& b) {
    SetReg(b, 0x200058, 0);
    Img(b, kImgEnables) = Img(b, kImgEnables2) = 0;
    SetReg(b, 0x200050, 0);
    SetReg(b, 0x200040, 0);
    SetReg(b, 0x200054, 0xFFFFFFFF);
    SetReg(b, 0x200044, 0xFFFFFFFF);
    ConfigWrite(b, 4, 0);
}
void AcquireE(BoardRecord& b, bool on) {
    SetReg(b, 0x200058, on ? 1 : 0);
}
// Status word: 0x200054's causes, with 0x200044 bit 20 (capture done) folded into bit 0.
uint32_t StatusE(BoardRecord& b) {
    uint32_t s = (Reg(b, 0x200054) & 0xFFFF0u) | ((Reg(b, 0x200044) >> 20) & 1);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesE(BoardRecord& b, uint32_t raw) {
    uint32_t f = b.interruptConnected ? Img(b, kImgEnables) : 0xFFFFFFFF;
    uint32_t d = b.interruptConnected ? Img(b, kImgEnables2) : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & 0xF0) && (f & 0xF0)) c |= kCauseField;
    if ((raw & 1) && (d & (1u << 20))) c |= kCauseDone;
    if ((raw & 0xFFF00) || (c == 0 && (raw & 0xF1))) c |= kCauseError;
    return c;
}
void AckE(BoardRecord& b, uint32_t raw) {
    if (raw & 0xFFFF0) SetReg(b, 0x200054, raw & 0xFFFF0);
    if (raw & 1) SetReg(b, 0x200044, 1u << 20);
}
uint32_t InputsE(BoardRecord& b, uint32_t) {
    return Reg(b, 0x350014) & 0xF;
}
void LiveE(BoardRecord& b, uint32_t raw) {
    StoreParity(b, Reg(b, 0x310100) >> 4);
    StoreInputs(b, InputsE(b, raw));
    CaptureCheckInput(b, raw);
}
void ErrorsE(BoardRecord& b, uint32_t raw) {
    if (raw & 0xF00) CountError(b, false, 11, raw);
}
void OutputsE(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t cur = ((Img(b, kImgOutputs) & ~select) | (values & select)) & 0xF;
    Img(b, kImgOutputs) = cur;
    SetReg(b, 0x350014, 0xFFFFF000u + cur * 16);
}
uint32_t ReadOutputsE(BoardRecord& b) {
    BoardIrql irql(b);
    return Img(b, kImgOutputs) & 0xF;
}
void TransferE(BoardRecord& b, uint32_t address) {
    SetReg(b, 0x200060, address);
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
        return b.fam.controlShadow; // 0x40 reads parity and error causes beside it
    case 'B':
        return Reg(b, 0x10C);
    case 'C':
        return b.fam.controlShadow;
    default:
        return Reg(b, 0x200058);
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
        std::memset(&b.activeDescription, 0, sizeof b.activeDescription);
        std::memset(&b.requestDescription, 0, sizeof b.requestDescription);
        std::memset(&b.current, 0, sizeof(BufferRecord) * 3);
        b.captureState = 0;
        b.unliveRequest = 0;
        b.fam.captureCounter = b.fam.frameLimit = b.fam.trigPhase = 0;
        b.fam.fieldCountdown = 0;
        b.fam.inPhase = 0;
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
