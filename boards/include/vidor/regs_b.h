// Family B (types 4 and 10): 4096 bytes of registers at BAR 0.
#pragma once

#include "vidor/regs_common.h"

#include <cstdint>

namespace vidor::b {

inline constexpr uint32_t kBarBytes = 4096;
inline constexpr uint32_t kCommand = pci::kMemorySpace | pci::kBusMaster;

// ---- registers (byte offsets in BAR 0)
inline constexpr uint32_t kAux7C = 0x7C; // cleared at start-up and stop
inline constexpr uint32_t kAuxDC = 0xDC;
inline constexpr uint32_t kSetUp2 = 0xF0; // type 10
inline constexpr uint32_t kSetUp3 = 0xF4;
inline constexpr uint32_t kSetUp4 = 0xF8;
inline constexpr uint32_t kStatus = 0x100; // write 1 to clear
inline constexpr uint32_t kMask = 0x104;   // interrupt mask, status bit positions
inline constexpr uint32_t kAcquisition = 0x10C;
inline constexpr uint32_t kTransferStart = 0x110;
inline constexpr uint32_t kSetUp0 = 0x118;
inline constexpr uint32_t kSetUp1 = 0x11C;
inline constexpr uint32_t kLines = 0x200; // general lines

inline constexpr uint32_t kAcquire = 1u << 0; // of kAcquisition

namespace status {
inline constexpr uint32_t kCaptureDone = 1u << 1;
inline constexpr uint32_t kField = 1u << 11;
inline constexpr uint32_t kCaptureErrors = (1u << 12) | (1u << 13);
inline constexpr uint32_t kFifoOverflow = 1u << 15;
inline constexpr uint32_t kFifoErrors = (1u << 14) | (1u << 18) | (1u << 19);
inline constexpr uint32_t kTransferErrors = (1u << 15) | (1u << 17);
inline constexpr uint32_t kErrors = kCaptureErrors | kFifoErrors | kTransferErrors;
inline constexpr uint32_t kParity = 1u << 24;                         // level
inline constexpr uint32_t kEnabled = kErrors | kField | kCaptureDone; // served causes
inline constexpr uint32_t kCauses = kEnabled | (1u << 2);             // acknowledged causes
} // namespace status

namespace lines {
inline constexpr uint32_t kInputs = 0x0F; // read
inline constexpr int kOutputShift = 4;
inline constexpr uint32_t kOutputs = 0xF0;
} // namespace lines

} // namespace vidor::b
