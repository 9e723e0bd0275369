// Family E (type 19): 16 MiB of registers at BAR 0.
#pragma once

#include "vidor/regs_common.h"

#include <cstdint>

namespace vidor::e {

inline constexpr uint32_t kBarBytes = 16u << 20;
inline constexpr uint32_t kCommand = pci::kSerrEnable | pci::kBusMaster | pci::kMemorySpace;
inline constexpr uint32_t kFamilySetUpBase = 0x011F1F00; // configuration dword 0x40
inline constexpr uint32_t kFamilySetUpOptions = 0x78;    // of the driver option X3

// ---- registers (byte offsets in BAR 0)
inline constexpr uint32_t kStartUpClear0 = 0x200034; // cleared at start-up
inline constexpr uint32_t kDoneEnables = 0x200040;
inline constexpr uint32_t kDoneStatus = 0x200044; // write 1 to clear
inline constexpr uint32_t kEnables = 0x200050;
inline constexpr uint32_t kStatus = 0x200054; // write 1 to clear
inline constexpr uint32_t kAcquisition = 0x200058;
inline constexpr uint32_t kTransferStart = 0x200060;
inline constexpr uint32_t kParity = 0x310100;
inline constexpr uint32_t kStartUpClear1 = 0x310180;
inline constexpr uint32_t kReset = 0x310304;
inline constexpr uint32_t kSetUp2 = 0x31C020;
inline constexpr uint32_t kSetUp3 = 0x31C024;
inline constexpr uint32_t kSetUp4 = 0x31C028;
inline constexpr uint32_t kStartUpClear2 = 0x31C040;
inline constexpr uint32_t kLines = 0x350014;
inline constexpr uint32_t kSetUp1 = 0x350028;
inline constexpr uint32_t kSetUp0 = 0x35C044;
inline constexpr uint32_t kStartUpOnes = 0x35C064; // set to all ones at start-up

inline constexpr uint32_t kAcquire = 1u << 0; // of kAcquisition
inline constexpr uint32_t kResetOn = 1u << 0; // of kReset: 100 ms without answering
inline constexpr uint32_t kResetMs = 100;
inline constexpr uint32_t kParityBit = 1u << 4; // of kParity

namespace status {
inline constexpr uint32_t kField0 = 1u << 4; // fields 4 to 7
inline constexpr uint32_t kFields = 0xF0;
inline constexpr uint32_t kFifoOverflow = 1u << 8; // errors 8 to 11
inline constexpr uint32_t kErrors = 0xF00;
inline constexpr uint32_t kCauses = 0xFFFF0;        // bits 4 to 19
inline constexpr uint32_t kAlwaysEnabled = 0xFFF00; // bits 8 to 19
inline constexpr uint32_t kDisabled = 0xFFF0;       // bits 4 to 15, cleared by a disable
} // namespace status

namespace done {
inline constexpr uint32_t kCaptureDone = 1u << 20; // of kDoneStatus and kDoneEnables
inline constexpr uint32_t kEnable0 = 1u << 0;      // of kDoneEnables, set with it
} // namespace done

namespace lines {
inline constexpr uint32_t kInputs = 0x0F;
inline constexpr int kOutputShift = 4;
inline constexpr uint32_t kBase = 0xFFFFF000; // written with the outputs added
} // namespace lines

} // namespace vidor::e
