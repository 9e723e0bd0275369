// Family A (types 1 and 2): 4096 bytes of registers at BAR 0; the on-board devices (model,
// general-purpose port) sit behind an indirect two-wire controller.
#pragma once

#include <cstdint>

namespace vidor::a {

inline constexpr uint32_t kBarBytes = 4096;

// ---- registers (byte offsets in BAR 0)
inline constexpr uint32_t kControl = 0x40;
inline constexpr uint32_t kSetUp0 = 0x44;
inline constexpr uint32_t kCauses = 0x48; // causes and their enables
inline constexpr uint32_t kSetUp1 = 0x4C;
inline constexpr uint32_t kTransferStart = 0x50;
inline constexpr uint32_t kIndirectData = 96;     // +96 set-up; reads the byte in its top byte
inline constexpr uint32_t kIndirectCommand = 100; // +100 command

namespace control {
inline constexpr uint32_t kAcquire = 1u << 0;
inline constexpr uint32_t kParityOdd = 1u << 4; // read only
inline constexpr uint32_t kParityEven = 1u << 5;
inline constexpr uint32_t kParity = kParityOdd | kParityEven;
inline constexpr uint32_t kFifoOverflow = 1u << 8; // error causes 8 to 11, write 1 to clear
inline constexpr uint32_t kTransferErrors = (1u << 8) | (1u << 9);
inline constexpr uint32_t kCaptureErrors = (1u << 10) | (1u << 11);
inline constexpr uint32_t kErrors = kTransferErrors | kCaptureErrors;
} // namespace control

namespace causes {
inline constexpr uint32_t kField0 = 1u << 0; // write 1 to clear
inline constexpr uint32_t kField1 = 1u << 1;
inline constexpr uint32_t kFields = kField0 | kField1;
inline constexpr uint32_t kCaptureDone = 1u << 2;
inline constexpr uint32_t kAll = kFields | kCaptureDone;
inline constexpr uint32_t kEnFields = (1u << 8) | (1u << 9);
inline constexpr uint32_t kEnCaptureDone = 1u << 10;
inline constexpr uint32_t kEnables = kEnFields | kEnCaptureDone;
} // namespace causes

// Indirect controller: write kIndirectData <- kSetUp, kIndirectCommand <- a command.
namespace indirect {
inline constexpr uint32_t kSetUp = 0x300;
inline constexpr int kAddressShift = 8; // command = (address | kWrite or kRead) << 8 | data
inline constexpr uint32_t kWrite = 0x10000;
inline constexpr uint32_t kReadFlag = 0x100;
inline constexpr uint32_t kRead = kWrite | kReadFlag;
inline constexpr uint32_t kBusy = 1u << 24;  // of kIndirectCommand (+103 bit 0)
inline constexpr uint32_t kFailed = 1u << 9; // of kIndirectData (+97 bit 1)
inline constexpr int kDataShift = 24;        // of kIndirectData: the byte read
} // namespace indirect

// On-board device registers behind the indirect controller.
namespace device {
inline constexpr uint32_t kSetUp0 = 0x881F;
inline constexpr uint32_t kSetUp1 = 0x8816;
inline constexpr uint32_t kModel = 0x8817; // bits 4 to 7 give the type
inline constexpr uint32_t kModelMask = 0xF0;
inline constexpr uint32_t kModelType1 = 0x70;
inline constexpr uint32_t kModelType2 = 0xE0;
inline constexpr uint32_t kPort = 0x7000;       // general lines: inputs low 4 bits (read)
inline constexpr uint32_t kPortSelect = 0xFF00; // the device part of an address
inline constexpr uint32_t kPortInputs = 0x0F;
inline constexpr int kPortOutputShift = 4; // outputs written as value x 16 + 15
} // namespace device

} // namespace vidor::a
