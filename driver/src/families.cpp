// The family table: expected BARs, alignment, and the family operations. Families whose
// programming is not in this build start with the minimal start-up and serve no causes.
#include "internal.h"

#include <cstring>

namespace vidordrv {

uint32_t Reg(BoardRecord& b, uint32_t offset, int bar) {
    uintptr_t base = b.barBase[bar];
    if (!base) return 0xFFFFFFFF;
    if (b.barIsPort[bar]) return READ_PORT_ULONG(reinterpret_cast<PULONG>(base + offset));
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset));
}

void SetReg(BoardRecord& b, uint32_t offset, uint32_t value, int bar) {
    uintptr_t base = b.barBase[bar];
    if (!base) return;
    if (b.barIsPort[bar])
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(base + offset), value);
    else
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset), value);
}

bool ConfigRead(BoardRecord& b, uint32_t offset, uint32_t& value) {
    ULONG v = 0;
    if (HalGetBusDataByOffset(PCIConfiguration, static_cast<ULONG>(b.busNumber),
                              static_cast<ULONG>(b.slotNumber), &v, offset, 4) != 4)
        return false;
    value = v;
    return true;
}

bool ConfigWrite(BoardRecord& b, uint32_t offset, uint32_t value) {
    ULONG v = value;
    return HalSetBusDataByOffset(PCIConfiguration, static_cast<ULONG>(b.busNumber),
                                 static_cast<ULONG>(b.slotNumber), &v, offset, 4) == 4;
}

void ExpectedBars(uint16_t type, uint32_t out[6]) {
    std::memset(out, 0, 6 * sizeof(uint32_t));
    switch (type) {
    case 1:
    case 2:
    case 4:
    case 10:
        out[0] = 4096;
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        out[0] = 64 | 1;
        out[1] = 32 | 1;
        break;
    case 11:
    case 12:
    case 14:
    case 15:
    case 17:
    case 18:
        out[0] = 1024;
        break;
    case 13:
    case 16:
        out[0] = out[1] = out[2] = 1u << 20;
        break;
    case 19:
        out[0] = 16u << 20;
        break;
    default:
        break;
    }
}

uint32_t AlignmentOf(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
        return 8;
    case 4:
    case 10:
    case 19:
        return 4;
    case 5:
    case 6:
    case 7:
    case 8:
        return 64;
    case 11:
    case 12:
    case 14:
    case 15:
    case 17:
    case 18:
        return 64;
    case 13:
    case 16:
        return 1;
    default:
        return 1024;
    }
}

namespace {

// Minimal start-up: enables and callbacks only, no register programming.
bool MinimalStartUp(UnitContext& u, BoardRecord& b) {
    b.interruptsWanted = u.d.options.QU;
    b.pollService = ServeBoard;
    b.statusSnapshot = SnapshotStatus;
    return true;
}
void NoBoardOp(BoardRecord&) {}
uint32_t NoStatus(BoardRecord&) {
    return 0;
}
uint32_t NoCauses(BoardRecord&, uint32_t) {
    return 0;
}
void NoRaw(BoardRecord&, uint32_t) {}
uint32_t NoInputs(BoardRecord&) {
    return 0;
}

constexpr FamilyOps Minimal(char letter, uint32_t doneCause, int doneDword) {
    return FamilyOps{letter,    0,         {},        doneCause, doneDword, MinimalStartUp,
                     NoBoardOp, NoBoardOp, NoBoardOp, NoStatus,  NoCauses,  NoRaw,
                     NoRaw,     NoRaw,     NoBoardOp, nullptr,   NoInputs};
}

constexpr FamilyOps kFamilyA = Minimal('A', 17, kStCaptureDoneABE);
constexpr FamilyOps kFamilyB = Minimal('B', 17, kStCaptureDoneABE);
constexpr FamilyOps kFamilyC = Minimal('C', 33, kStCaptureDoneCD);
constexpr FamilyOps kFamilyDMinimal = Minimal('D', 33, kStCaptureDoneCD);
constexpr FamilyOps kFamilyE = Minimal('E', 17, kStCaptureDoneABE);

} // namespace

const FamilyOps* FamilyDOps(); // family_d.cpp, when built

const FamilyOps* FamilyOf(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
        return &kFamilyA;
    case 4:
    case 10:
        return &kFamilyB;
    case 5:
    case 6:
    case 7:
    case 8:
        return &kFamilyC;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
        const FamilyOps* d = FamilyDOps();
        return d ? d : &kFamilyDMinimal;
    }
    case 19:
        return &kFamilyE;
    default:
        return nullptr;
    }
}

} // namespace vidordrv
