// Family C (types 5 to 8): I/O ports, 64 at BAR 0 and 32 at BAR 1.
#pragma once

#include "vidor/regs_common.h"

#include <cstdint>

namespace vidor::c {

inline constexpr uint32_t kBar0Ports = 64;
inline constexpr uint32_t kBar1Ports = 32;
inline constexpr int kBar1 = 1;

// PCI command: I/O space; bus mastering after the register test.
inline constexpr uint32_t kCommandStartUp =
    pci::kSerrEnable | pci::kWaitCycles | pci::kPaletteSnoop | pci::kIoSpace;
inline constexpr uint32_t kCommandRunning = kCommandStartUp | pci::kBusMaster;

// ---- BAR 0
inline constexpr uint32_t kSetUp0 = 0, kSetUp1 = 4, kSetUp2 = 8, kSetUp3 = 12;
inline constexpr uint32_t kCauses = 28;    // read
inline constexpr uint32_t kTestWrite = 32; // read back at kControl (register test)
inline constexpr uint32_t kInterrupt = 56; // interrupt control
inline constexpr uint32_t kReset = 60;

namespace causes {
inline constexpr uint32_t kField = 1u << 28;
inline constexpr uint32_t kInput = 1u << 30;
inline constexpr uint32_t kCaptureDone = 1u << 31;
inline constexpr uint32_t kServed = kField | kInput | kCaptureDone;
inline constexpr uint32_t kAll = 0xF0000000u; // cleared by writing them to kLinesStatus
} // namespace causes

namespace interrupt {
inline constexpr uint32_t kEnable = 0x1F00;         // bits 8 to 12
inline constexpr uint32_t kAddOnPending = 1u << 17; // read
inline constexpr uint32_t kAsserted = 1u << 23;     // read
inline constexpr uint32_t kOn = 0x3F1F00;
inline constexpr uint32_t kOff = 0x3F0000;
inline constexpr uint32_t kAcknowledge = 0x21F00;
} // namespace interrupt

inline constexpr uint32_t kResetPulse = 0x0F000000; // written to kReset, then 0

// ---- BAR 1
inline constexpr uint32_t kLinesStatus = 0; // read: revision, input; write: clear causes
inline constexpr uint32_t kControl = 4;
inline constexpr uint32_t kTransferStart = 8;

namespace lines {
inline constexpr int kRevisionShift = 8;
inline constexpr uint32_t kRevision = 0xF00;
inline constexpr uint32_t kInput = 1u << 30;
inline constexpr int kInputShift = 30;
} // namespace lines

namespace control {
inline constexpr uint32_t kOutput = 1u << 0;
inline constexpr uint32_t kStartUp = 1u << 1; // held during the register test
inline constexpr uint32_t kAcquire = 1u << 3;
inline constexpr uint32_t kEnField = 1u << 4;
inline constexpr uint32_t kEnInput = 1u << 6;
inline constexpr uint32_t kEnCaptureDone = 1u << 7;
inline constexpr uint32_t kEnables = kEnField | kEnInput | kEnCaptureDone;
inline constexpr uint32_t kKeptOnDisable = 0x2F; // of the low byte
} // namespace control

} // namespace vidor::c
