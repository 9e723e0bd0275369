// What every Vidor board shares: its family by board type and the PCI configuration registers
// the driver programs.
#pragma once

#include <cstdint>

namespace vidor {

// Family letter of a board type ('A' to 'E'), or 0 for a type no family has.
constexpr char FamilyLetter(int type) {
    switch (type) {
    case 1:
    case 2:
        return 'A';
    case 4:
    case 10:
        return 'B';
    case 5:
    case 6:
    case 7:
    case 8:
        return 'C';
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        return 'D';
    case 19:
        return 'E';
    default:
        return 0;
    }
}

namespace pci {

// Configuration space offsets.
inline constexpr uint32_t kCommand = 0x04; // dword: command (low half), status (high half)
inline constexpr uint32_t kRevisionId = 0x08;
inline constexpr uint32_t kFamilySetUp = 0x40; // families B (type 10) and E: board set-up dword

// Command register bits.
inline constexpr uint32_t kIoSpace = 1u << 0;
inline constexpr uint32_t kMemorySpace = 1u << 1;
inline constexpr uint32_t kBusMaster = 1u << 2;
inline constexpr uint32_t kMemoryWriteInvalidate = 1u << 4;
inline constexpr uint32_t kPaletteSnoop = 1u << 5;
inline constexpr uint32_t kParityResponse = 1u << 6;
inline constexpr uint32_t kWaitCycles = 1u << 7;
inline constexpr uint32_t kSerrEnable = 1u << 8;

} // namespace pci
} // namespace vidor
