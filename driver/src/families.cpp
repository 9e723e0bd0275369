// The family table: expected BARs, alignment, and the family operations. Families whose
// programming is not in this build start with the minimal start-up and serve no causes.
#include "internal.h"

#include "vidor/regs_a.h"
#include "vidor/regs_b.h"
#include "vidor/regs_c.h"
#include "vidor/regs_d.h"
#include "vidor/regs_e.h"

#include <cstring>

namespace vidordrv {

// An unmapped BAR (base 0) reads as all ones. The cause decoders treat that value as no cause, so
// an absent mapping raises nothing. barIsPort picks port I/O over memory-mapped access.
uint32_t Reg(BoardRecord& b, uint32_t offset, int bar) {
    uintptr_t base = b.barBase[bar];
    if (!base) return 0xFFFFFFFF;
    if (b.barIsPort[bar]) return READ_PORT_ULONG(reinterpret_cast<PULONG>(base + offset));
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset));
}

// A write to an unmapped BAR is silently dropped.
void SetReg(BoardRecord& b, uint32_t offset, uint32_t value, int bar) {
    uintptr_t base = b.barBase[bar];
    if (!base) return;
    if (b.barIsPort[bar])
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(base + offset), value);
    else
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset), value);
}

// Succeeds only when the HAL moves all 4 bytes. On failure the value is left untouched.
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

// All six entries start at 0, so any BAR a family does not set is expected to be absent, and an
// unknown family expects none.
void ExpectedBars(uint16_t type, uint32_t out[6]) {
    std::memset(out, 0, 6 * sizeof(uint32_t));
    switch (vidor::FamilyLetter(type)) {
    case 'A':
        out[0] = vidor::a::kBarBytes;
        break;
    case 'B':
        out[0] = vidor::b::kBarBytes;
        break;
    case 'C':
        // Bit 0 marks an I/O-space BAR, as in a PCI BAR's own encoding.
        out[0] = vidor::c::kBar0Ports | 1; // bit 0: I/O space
        out[1] = vidor::c::kBar1Ports | 1;
        break;
    case 'D':
        // Types 13 and 16 expect three on-board BARs of equal size. Other D types expect one
        // register BAR.
        if (type == 13 || type == 16)
            out[0] = out[1] = out[2] = vidor::d::kOnBoardBarBytes;
        else
            out[0] = vidor::d::kRegisterBarBytes;
        break;
    case 'E':
        out[0] = vidor::e::kBarBytes;
        break;
    default:
        break;
    }
}

// Known families get 8, 4, 64 or 1. Any other type gets the widest alignment, 1024.
uint32_t AlignmentOf(uint16_t type) {
    switch (vidor::FamilyLetter(type)) {
    case 'A':
        return 8;
    case 'B':
    case 'E':
        return 4;
    case 'C':
        return 64;
    case 'D':
        return type == 13 || type == 16 ? 1 : 64;
    default:
        return 1024;
    }
}

// Family operations live with their programming in family_d.cpp (D) and family_abce.cpp.
const FamilyOps* FamilyDOps();
const FamilyOps* FamilyAOps();
const FamilyOps* FamilyBOps();
const FamilyOps* FamilyCOps();
const FamilyOps* FamilyEOps();

// Returns nullptr for a type outside families A to E, so callers must check it before use.
const FamilyOps* FamilyOf(uint16_t type) {
    switch (vidor::FamilyLetter(type)) {
    case 'A':
        return FamilyAOps();
    case 'B':
        return FamilyBOps();
    case 'C':
        return FamilyCOps();
    case 'D':
        return FamilyDOps();
    case 'E':
        return FamilyEOps();
    default:
        return nullptr;
    }
}

} // namespace vidordrv
