// Family D (types 11 to 18): BAR 0 holds 1024 bytes of 32-bit registers; types 13 and 16 have
// three 1 MiB BARs instead, BAR 1 being a window on the board's own frame memory.
#pragma once

#include "vidor/regs_common.h"

#include <cstdint>

namespace vidor::d {

inline constexpr uint32_t kRegisterBarBytes = 1024;
inline constexpr int kPageShift = 20;                          // on-board memory pages of 1 MiB
inline constexpr uint32_t kOnBoardBarBytes = 1u << kPageShift; // types 13, 16: BARs 0 to 2
inline constexpr int kWindowBar = 1; // 1 MiB of on-board memory, page kPage
inline constexpr int kStorageBar = 2;

// PCI command: memory space with parity and SERR reporting; bus mastering once started.
inline constexpr uint32_t kCommandStartUp =
    pci::kSerrEnable | pci::kParityResponse | pci::kMemorySpace;
inline constexpr uint32_t kCommandRunning = kCommandStartUp | pci::kBusMaster;

// ---- registers (byte offsets in BAR 0)
inline constexpr uint32_t kStatus = 0x00;    // read: status; write: acknowledge causes
inline constexpr uint32_t kControl = 0x04;   // written from the driver's shadow
inline constexpr uint32_t kTimingA = 0x08;   // write
inline constexpr uint32_t kTestLatch = 0x08; // read: the last value written to kTransferStart
inline constexpr uint32_t kTimingB = 0x0C;
inline constexpr uint32_t kRxData = 0x10; // read: pops one received byte
inline constexpr uint32_t kMode = 0x10;   // write
inline constexpr uint32_t kMode2 = 0x14;
inline constexpr uint32_t kTransferStart = 0x1C; // queues a frame buffer's address
inline constexpr uint32_t kTxData = 0x20;
inline constexpr uint32_t kPage = 0x24;          // types 13 and 16: the 1 MiB page BAR 1 shows
inline constexpr uint32_t kWindowColumns = 0x28; // capture window: columns kept of each line
inline constexpr uint32_t kWindowRows = 0x2C;    // lines kept of each frame
inline constexpr uint32_t kAux = 0x40;

// ---- status (read) and acknowledge (write 1 to clear a cause)
namespace status {
inline constexpr uint32_t kTrigger0 = 1u << 8;    // mirror general input 0
inline constexpr uint32_t kTrigger1 = 1u << 9;    // mirror general input 1
inline constexpr uint32_t kInput0Rose = 1u << 10; // latched rising edges, write 1 to clear
inline constexpr uint32_t kInput1Rose = 1u << 11;
inline constexpr uint32_t kInputsRose = kInput0Rose | kInput1Rose;
inline constexpr uint32_t kReserved = 1u << 12; // cause, acknowledged through kAckReserved
inline constexpr uint32_t kParity = 1u << 13;   // toggles with every captured frame
inline constexpr uint32_t kFifoRoom = 1u << 15; // the transfer queue takes another address
inline constexpr uint32_t kTwoWireData = 1u << 16;
inline constexpr uint32_t kRxAvailable = 1u << 17;
inline constexpr uint32_t kClockLocked = 1u << 17; // type 18 in place of kRxAvailable
inline constexpr uint32_t kTxReady = 1u << 18;     // transmit holding register empty
inline constexpr uint32_t kFraming = 1u << 19;     // serial causes 19 to 22
inline constexpr uint32_t kRxOverrun = 1u << 20;
inline constexpr uint32_t kRxCause = 1u << 21;
inline constexpr uint32_t kTxCause = 1u << 22;
inline constexpr uint32_t kClockLost = 1u << 22; // type 18 in place of kTxCause
inline constexpr uint32_t kInput1 = 1u << 23;    // general input levels
inline constexpr uint32_t kInput0 = 1u << 24;
inline constexpr uint32_t kAckReserved = 1u << 25; // written to acknowledge kReserved
inline constexpr uint32_t kBusError = 1u << 26;
inline constexpr uint32_t kFifoOverflow = 1u << 27;
inline constexpr uint32_t kField = 1u << 28;        // a frame (or field) is in memory
inline constexpr uint32_t kCaptureReset = 1u << 29; // engine error
inline constexpr uint32_t kInputEvent = 1u << 30;   // rising edge on general input 0 or 1
inline constexpr uint32_t kCaptureDone = 1u << 31;  // the engine took an address

inline constexpr uint32_t kSerialCauses = kFraming | kRxOverrun | kRxCause | kTxCause;
inline constexpr uint32_t kEngineCauses =
    kBusError | kFifoOverflow | kField | kCaptureReset | kInputEvent | kCaptureDone;
inline constexpr uint32_t kCauses = kEngineCauses | kSerialCauses | kReserved;
} // namespace status

// ---- control
namespace control {
inline constexpr uint32_t kTwoWireClock = 1u << 0; // inverted: set pulls the line low
inline constexpr uint32_t kTwoWireData = 1u << 1;  // inverted
inline constexpr uint32_t kGenClock = 1u << 2;     // clock generator: clock, data
inline constexpr uint32_t kGenData = 1u << 3;
inline constexpr uint32_t kAcquire = 1u << 4;
inline constexpr uint32_t kSerialClockSelect = 1u << 5; // clock generator being programmed
inline constexpr uint32_t kStartUpClockSelect = 1u << 6;
inline constexpr uint32_t kGenSelects = kSerialClockSelect | kStartUpClockSelect;
inline constexpr uint32_t kSerialFormat7 = 1u << 7; // serial line format bits
inline constexpr uint32_t kSerialFormat11 = 1u << 11;
inline constexpr uint32_t kSerialFormat12 = 1u << 12;
inline constexpr uint32_t kSerialFormat = kSerialFormat7 | kSerialFormat11 | kSerialFormat12;
inline constexpr uint32_t kSpare9 = 1u << 9; // stored, no function on the board
// Type 18: the clock steps in bits 11 and 12 of the byte at bits 8 to 15.
inline constexpr int kStepShift = 8;
inline constexpr uint32_t kStepByte = 0xFFu << kStepShift;
inline constexpr uint32_t kStepKeep = 0xE7;        // bits of the step byte a step leaves alone
inline constexpr uint32_t kStepBits = 0x18;        // in the step byte
inline constexpr uint32_t kFieldPairs = 1u << 10;  // one address per field
inline constexpr uint32_t kTwoChannels = 1u << 16; // one address per channel
inline constexpr uint32_t kMemoryCheck = 1u
                                         << 16; // types 13, 16 at start-up: BAR 1 reads kTestLatch
inline constexpr uint32_t kReset = 1u << 15; // while set: queues and causes cleared, engine stopped
inline constexpr int kOutputShift = 17;
inline constexpr uint32_t kOutput0 = 1u << 17;
inline constexpr uint32_t kOutput1 = 1u << 18;
inline constexpr uint32_t kOutputs = kOutput0 | kOutput1;
// Interrupt enables, each at its status cause's bit.
inline constexpr uint32_t kSerialEnables = status::kSerialCauses;
inline constexpr uint32_t kRxOverrunEnable = status::kRxOverrun;
inline constexpr uint32_t kRxEnable = status::kRxCause;
inline constexpr uint32_t kEnBusError = status::kBusError;
inline constexpr uint32_t kEnFifoOverflow = status::kFifoOverflow;
inline constexpr uint32_t kEnField = status::kField;
inline constexpr uint32_t kEnCaptureReset = status::kCaptureReset;
inline constexpr uint32_t kEnInputEvent = status::kInputEvent;
inline constexpr uint32_t kEnCaptureDone = status::kCaptureDone;
inline constexpr uint32_t kEngineEnables = status::kEngineCauses;
inline constexpr uint32_t kEnables = kEngineEnables | kSerialEnables;
} // namespace control

// ---- capture window (kWindowColumns, kWindowRows): the first column (line) in the low half,
// the count in the high half; a count of 0 keeps the head's whole line (frame).
namespace window {
inline constexpr uint32_t kFirstMask = 0xFFFF;
inline constexpr int kCountShift = 16;
constexpr uint32_t Word(uint32_t first, uint32_t count) {
    return (first & kFirstMask) | count << kCountShift;
}
constexpr uint32_t First(uint32_t word) {
    return word & kFirstMask;
}
constexpr uint32_t Count(uint32_t word) {
    return word >> kCountShift;
}
} // namespace window

// ---- mode register (kMode)
namespace mode {
inline constexpr uint32_t kMode2On = 1u << 1;       // kMode2 is written
inline constexpr uint32_t kClockProgram = 1u << 11; // the image's clock program applies
} // namespace mode
inline constexpr uint32_t kMode2Reserved = 1u << 6; // written as 0

// ---- transfer start entries: a 64-byte aligned address, flags in the low 6 bits
namespace transfer {
inline constexpr uint32_t kAlign = 64;
inline constexpr uint32_t kFlags = kAlign - 1;
inline constexpr uint32_t kEvenRows = 1; // field-pair mode: the entry takes the even rows
inline constexpr uint32_t kOddRows = 2;  // the odd rows
inline constexpr uint32_t kFieldMask = kEvenRows | kOddRows;
inline constexpr uint32_t kChannel1 = 4;
inline constexpr uint32_t kQueueDepth = 4;
} // namespace transfer

// ---- clock generator, programmed bit by bit on kGenData clocked by kGenClock, least
// significant bit first: kGenSelectWord, the program word (stuffed: a 0 after every three
// consecutive 1 bits), kGenLatchWord, kGenRunWord.
namespace clockgen {
inline constexpr int kControlWordBits = 14;
inline constexpr int kProgramBits = 22;
inline constexpr uint32_t kProgramMask = (1u << kProgramBits) - 1;
inline constexpr int kStuffAfterOnes = 3;
inline constexpr uint32_t kSelectWord = 0x1E0D;
inline constexpr uint32_t kLatchWord = 0x1E0C;
inline constexpr uint32_t kRunWord = 0x1E08;
inline constexpr uint32_t kStartUpWord = 0x9C070;  // types 13 and 16
inline constexpr uint32_t kResetBaudWord = 153600; // 16 x 9600 baud
} // namespace clockgen

// ---- two-wire bus devices (8-bit address form)
namespace twowire {
inline constexpr uint32_t kReadBit = 1;
inline constexpr uint32_t kConfigMemory = 160;
inline constexpr uint32_t kRevisionHigh = 72; // configuration memory: revision word
inline constexpr uint32_t kRevisionLow = 73;
inline constexpr uint32_t kSerialController = 210; // types 17 and 18
} // namespace twowire

// Registers of the serial controller (types 17 and 18); the baud word (16 x baud) is in force
// once kApply has been written with kApplyValue, the last step of the set-up.
namespace uart {
inline constexpr uint32_t kSetUp = 9;
inline constexpr uint32_t kSetUpValue = 32;
inline constexpr uint32_t kFormat3 = 12; // the line format's bytes 3, 2 and 1
inline constexpr uint32_t kFormat2 = 18;
inline constexpr uint32_t kFormat1 = 19;
inline constexpr uint32_t kBaud0 = 64; // baud word bytes 0, 1, 2 and 3
inline constexpr uint32_t kBaud1 = 65;
inline constexpr uint32_t kBaud2 = 66;
inline constexpr uint32_t kClear0 = 68; // written 0
inline constexpr uint32_t kClear1 = 69;
inline constexpr uint32_t kBaud3 = 70;
inline constexpr uint32_t kApply = 71;
inline constexpr uint32_t kApplyValue = 8;
} // namespace uart

} // namespace vidor::d
