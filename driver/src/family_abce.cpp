// Families A, B, C and E: the start-ups, interrupt enables, causes and stop of their boards.
// Capture runs through the same capture entries, states, buffer records and events as family
// D (family_d.cpp); each family has one transfer address register, and acquisition is enabled
// at start-up:
//   A: BAR 0 + 0x40 bit 0 acquisition, + 0x50 transfer address
//   B: BAR 0 + 0x10C bit 0 acquisition, + 0x110 transfer address
//   C: BAR 1 + 4 bit 3 acquisition (in the control shadow), BAR 1 + 8 transfer address
//   E: BAR 0 + 0x200058 bit 0 acquisition, + 0x200060 transfer address
// Register-image entries and channels are family D's only; the other families answer -11.
#include "internal.h"

namespace vidordrv {
namespace {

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

void FinishStartUp(BoardRecord& b) {
    b.eventSourceEnables[kEnField] = 1;
    b.eventSourceEnables[kEnDone] = 1;
    b.eventSourceEnables[kEnInput] = 1;
    b.pollService = ServeBoard;
    b.statusSnapshot = SnapshotStatus;
}

void Sleep1ms() {
    LARGE_INTEGER d;
    d.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &d);
}

uint32_t NoInputBits(BoardRecord&) {
    return 0;
}

// ---- family A: on-board devices behind the indirect two-wire controller at BAR 0 + 96/100

// One transfer, tried 5 times, each waiting up to 100 ms for the busy bit (+103 bit 0);
// +97 bit 1 reports failure.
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
    if (!IndirectWrite(b, 0x7000, 0x0F)) {
        RecordError(u, 9, 0x7000, b.slotBit);
        return false;
    }
    if (!TakeArea(u, b, 1024, 1, 9)) return false;
    b.fam.registerImage[1] = 0; // general outputs
    b.fam.controlShadow = 1;
    SetReg(b, 0x40, 1);
    FinishStartUp(b);
    return true;
}

// registerImage[0] is the shadow of 0x48 (causes and enables).
void EnableA(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t c = b.fam.registerImage[0] & ~0x700u;
    if (b.eventSourceEnables[kEnField]) c |= 0x300;
    if (b.eventSourceEnables[kEnDone]) c |= 0x400;
    b.fam.registerImage[0] = c;
    SetReg(b, 0x48, c | 7);
}
void DisableA(BoardRecord& b) {
    BoardIrql irql(b);
    b.fam.registerImage[0] &= ~0x700u;
    SetReg(b, 0x48, b.fam.registerImage[0] | 7);
}
void StopA(BoardRecord& b) {
    b.fam.registerImage[0] = 7;
    SetReg(b, 0x48, 7);
    SetReg(b, 0x40, 0);
}
// Status word: 0x48 causes in bits 0..2, 0x40 parity (bits 4, 5) and errors (8..11) above 8.
uint32_t StatusA(BoardRecord& b) {
    uint32_t s = (Reg(b, 0x48) & 0x7) | (Reg(b, 0x40) & 0xF30) << 8;
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesA(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? b.fam.registerImage[0] : 0x700;
    uint32_t c = 0;
    if ((raw & 3) && (en & 0x300)) c |= kCauseField;
    if ((raw & 4) && (en & 0x400)) c |= kCauseDone;
    if ((raw & 0xF0000) || (c == 0 && (raw & 7))) c |= kCauseError;
    return c;
}
void AckA(BoardRecord& b, uint32_t raw) {
    SetReg(b, 0x48, b.fam.registerImage[0] | (raw & 7));
    if (raw & 0xF0000) SetReg(b, 0x40, b.fam.controlShadow | ((raw >> 8) & 0xF00));
}
void LiveA(BoardRecord& b, uint32_t raw) {
    b.status[0].dw[kStFieldParity] = (raw >> 12) & 3;
    CaptureCheckInput(b, raw);
}
void ErrorsA(BoardRecord& b, uint32_t raw) {
    if (raw & 0xC0000) RecordInterruptError(b, 12, static_cast<int32_t>(raw), 0, 0);
    if (raw & 0x30000) RecordInterruptError(b, 57, static_cast<int32_t>(raw), 0, 0);
}
// The general lines sit behind the indirect controller, which sleeps: read at passive level
// only; the interrupt service sees the last value read.
uint32_t InputsA(BoardRecord& b, uint32_t) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return b.fam.registerImage[2];
    int32_t v = IndirectRead(b, 0x7000);
    b.fam.registerImage[2] = v < 0 ? 0 : static_cast<uint32_t>(v) & 0xF;
    return b.fam.registerImage[2];
}
void OutputsA(BoardRecord& b, uint32_t select, uint32_t values) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return;
    uint32_t cur = ((b.fam.registerImage[1] & ~select) | (values & select)) & 0xF;
    b.fam.registerImage[1] = cur;
    IndirectWrite(b, 0x7000, cur * 16 + 15);
}
uint32_t ReadOutputsA(BoardRecord& b) {
    return b.fam.registerImage[1] & 0xF;
}
void TransferA(BoardRecord& b, uint32_t address) {
    SetReg(b, 0x50, address);
}

// ---- family B (registerImage[0] is the interrupt mask shadow)

bool StartUpB(UnitContext& u, BoardRecord& b) {
    ConfigWrite(b, 4, 6);
    if (b.type == 10) ConfigWrite(b, 0x40, u.d.options.X3 & 6u);
    b.fam.registerImage[0] = 0;
    SetReg(b, 0x104, 0);
    SetReg(b, 0x100, 0xFFFFFFFF);
    SetReg(b, 0x10C, 0);
    SetReg(b, 0xDC, 0);
    SetReg(b, 0x7C, 0);
    if (b.type == 10) {
        SetReg(b, 0xF0, 249);
        SetReg(b, 0xF4, 220);
        SetReg(b, 0xF8, 142);
    }
    SetReg(b, 0x10C, 0);
    SetReg(b, 0x118, 0xF0);
    SetReg(b, 0x11C, 0);
    SetReg(b, 0x200, 0);
    if (!b.share.count || !b.share.system[0]) {
        RecordError(u, 40, 0, b.slotBit);
        return false;
    }
    if (!TakeArea(u, b, 81920, 4, 10)) return false;
    SetReg(b, 0x10C, 1);
    FinishStartUp(b);
    return true;
}
void EnableB(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t m = b.fam.registerImage[0] & ~0x802u;
    if (b.eventSourceEnables[kEnField]) m |= 1u << 11;
    if (b.eventSourceEnables[kEnDone]) m |= 1u << 1;
    m |= 0xEF000;
    b.fam.registerImage[0] = m;
    SetReg(b, 0x104, m);
    SetReg(b, 0x100, 0xEF802);
}
void DisableB(BoardRecord& b) {
    BoardIrql irql(b);
    b.fam.registerImage[0] &= ~0xEF802u;
    SetReg(b, 0x104, b.fam.registerImage[0]);
    SetReg(b, 0x100, 0xEF802);
}
void StopB(BoardRecord& b) {
    SetReg(b, 0x10C, 0);
    SetReg(b, 0xDC, 0);
    SetReg(b, 0x104, 0);
    SetReg(b, 0x100, 0xFFFFFFFF);
    SetReg(b, 0x7C, 0);
}
uint32_t StatusB(BoardRecord& b) {
    uint32_t s = Reg(b, 0x100);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesB(BoardRecord& b, uint32_t raw) {
    if (raw == 0xFFFFFFFF) return 0;
    uint32_t en = b.interruptConnected ? b.fam.registerImage[0] : 0xFFFFFFFF;
    uint32_t c = 0;
    if ((raw & (1u << 11)) && (en & (1u << 11))) c |= kCauseField;
    if ((raw & 2) && (en & 2)) c |= kCauseDone;
    if ((raw & 0xEF000) || (c == 0 && (raw & 0x802))) c |= kCauseError;
    return c;
}
void AckB(BoardRecord& b, uint32_t raw) {
    if (raw & 0xEF806) SetReg(b, 0x100, raw & 0xEF806);
}
void LiveB(BoardRecord& b, uint32_t raw) {
    b.status[0].dw[kStFieldParity] = (raw >> 24) & 1;
    CaptureCheckInput(b, raw);
}
void ErrorsB(BoardRecord& b, uint32_t raw) {
    if (raw & 0x3000) RecordInterruptError(b, 11, static_cast<int32_t>(raw), 0, 0);
    if (raw & 0xC4000) RecordInterruptError(b, 0x801A, static_cast<int32_t>(raw), 0, 0);
    if (raw & 0x28000) RecordInterruptError(b, 0x8017, static_cast<int32_t>(raw), 0, 0);
}
uint32_t InputsB(BoardRecord& b, uint32_t) {
    return Reg(b, 0x200) & 0xF;
}
void OutputsB(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t r = Reg(b, 0x200) & 0xF0;
    uint32_t sel = (select & 0xF) << 4;
    SetReg(b, 0x200, (r & ~sel) | ((values << 4) & sel));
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
    b.fam.registerImage[0] = 0xFFFFFFFF; // interrupt mask shadow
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
    b.fam.controlShadow = 16 | 8; // the Part's 16, and acquisition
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
uint32_t StatusC(BoardRecord& b) {
    uint32_t s = Reg(b, 28);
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
void LiveC(BoardRecord& b, uint32_t raw) {
    CaptureCheckInput(b, raw);
}
void ErrorsC(BoardRecord&, uint32_t) {}
uint32_t InputsC(BoardRecord& b, uint32_t) {
    return (Reg(b, 0, 1) >> 30) & 1;
}
void OutputsC(BoardRecord& b, uint32_t select, uint32_t values) {
    if (!(select & 1)) return;
    BoardIrql irql(b);
    b.fam.controlShadow = (b.fam.controlShadow & ~1u) | (values & 1);
    SetReg(b, 4, b.fam.controlShadow, 1);
}
uint32_t ReadOutputsC(BoardRecord& b) {
    return b.fam.controlShadow & 1;
}
void TransferC(BoardRecord& b, uint32_t address) {
    SetReg(b, 8, address, 1);
}

// ---- family E (registerImage[2] and [3] shadow 0x200050 and 0x200040, [1] the outputs)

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
    for (uint32_t r : {0x31C020u, 0x31C024u, 0x31C028u})
        SetReg(b, r, 0);
    SetReg(b, 0x350014, 0xFFFFF000);
    SetReg(b, 0x35C044, 16);
    SetReg(b, 0x350028, 12);
    if (!b.share.count || !b.share.system[0]) {
        RecordError(u, 40, 0, b.slotBit);
        return false;
    }
    if (!TakeArea(u, b, 28160, 4, 10)) return false;
    b.fam.registerImage[1] = 0;
    SetReg(b, 0x200058, 1);
    FinishStartUp(b);
    return true;
}
void WriteEnablesE(BoardRecord& b) {
    SetReg(b, 0x200050, b.fam.registerImage[2]);
    SetReg(b, 0x200040, b.fam.registerImage[3]);
    SetReg(b, 0x200054, 0xFFFFFFFF);
    SetReg(b, 0x200044, 0xFFFFFFFF);
}
void EnableE(BoardRecord& b) {
    BoardIrql irql(b);
    uint32_t s1 = (b.fam.registerImage[2] & ~0xF0u) | 0xFFF00;
    if (b.eventSourceEnables[kEnField]) s1 |= 0xF0;
    uint32_t s2 = b.fam.registerImage[3] & ~((1u << 0) | (1u << 20));
    if (b.eventSourceEnables[kEnDone]) s2 |= (1u << 0) | (1u << 20);
    b.fam.registerImage[2] = s1;
    b.fam.registerImage[3] = s2;
    WriteEnablesE(b);
}
void DisableE(BoardRecord& b) {
    BoardIrql irql(b);
    b.fam.registerImage[2] &= ~0xFFF0u;
    b.fam.registerImage[3] &= ~((1u << 0) | (1u << 20));
    WriteEnablesE(b);
}
void StopE(BoardRecord& b) {
    SetReg(b, 0x200058, 0);
    SetReg(b, 0x200060, 0);
    SetReg(b, 0x200050, 0);
    SetReg(b, 0x200040, 0);
    SetReg(b, 0x200054, 0xFFFFFFFF);
    SetReg(b, 0x200044, 0xFFFFFFFF);
    ConfigWrite(b, 4, 0);
}
// Status word: 0x200054's causes, with 0x200044 bit 20 (capture done) folded into bit 0.
uint32_t StatusE(BoardRecord& b) {
    uint32_t s = (Reg(b, 0x200054) & 0xFFFF0u) | ((Reg(b, 0x200044) >> 20) & 1);
    b.fam.lastStatus = s;
    return s;
}
uint32_t CausesE(BoardRecord& b, uint32_t raw) {
    uint32_t f = b.interruptConnected ? b.fam.registerImage[2] : 0xFFFFFFFF;
    uint32_t d = b.interruptConnected ? b.fam.registerImage[3] : 0xFFFFFFFF;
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
void LiveE(BoardRecord& b, uint32_t raw) {
    b.status[0].dw[kStFieldParity] = (Reg(b, 0x310100) >> 4) & 1;
    CaptureCheckInput(b, raw);
}
void ErrorsE(BoardRecord& b, uint32_t raw) {
    if (raw & 0xF00) RecordInterruptError(b, 11, static_cast<int32_t>(raw), 0, 0);
}
uint32_t InputsE(BoardRecord& b, uint32_t) {
    return Reg(b, 0x350014) & 0xF;
}
void OutputsE(BoardRecord& b, uint32_t select, uint32_t values) {
    BoardIrql irql(b);
    uint32_t cur = ((b.fam.registerImage[1] & ~select) | (values & select)) & 0xF;
    b.fam.registerImage[1] = cur;
    SetReg(b, 0x350014, 0xFFFFF000u + cur * 16);
}
uint32_t ReadOutputsE(BoardRecord& b) {
    return b.fam.registerImage[1] & 0xF;
}
void TransferE(BoardRecord& b, uint32_t address) {
    SetReg(b, 0x200060, address);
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
                                InstallCaptureEntries,
                                NoInputBits,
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
                                InstallCaptureEntries,
                                NoInputBits,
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
                                InstallCaptureEntries,
                                NoInputBits,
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
                                InstallCaptureEntries,
                                NoInputBits,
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
