// The driver's request interface as the library uses it: request codes, entry indexes and the
// byte layouts of the buffers it sends and receives. Declared here once, from the driver's
// published interface, so that the library never includes driver headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavpci::req {

inline constexpr const char* kDeviceName = "\\\\.\\VIDORDRV.SYS";
inline constexpr const char* kEventPrefix = "VIDORDRV_Event"; // + hex number, upper case

enum Category : uint32_t { kDirect = 1, kRead = 2, kLastResult = 3, kSetParams = 4, kWrite = 5 };

constexpr uint32_t Code(uint32_t unit, uint32_t category, uint32_t index) {
    return 0xF0000000u | ((unit & 0xF) << 16) | ((category & 0x7) << 10) | ((index & 0x7F) << 2);
}

// Category 2 / 5 indexes.
enum : uint32_t {
    kErrorRecord = 5,
    kOpenBoards = 6,
    kCloseBoards = 7,
    kBoardInformation = 9,
    kFrameMemoryAddress = 13,
    kEventBinding = 17,
    kSequence = 22,
    kStopOrReinit = 23,
    kSnap = 24,
    kChannel = 28,
};
// Category 1 indexes.
enum : uint32_t { kInputRead = 3, kCaptureStatus = 5 };
// Capture status codes.
enum : uint32_t { kLastCapturedBuffer = 18, kCaptureState = 8 };
// Event slots: capture done (any family) and field (the frame is in memory).
inline constexpr uint32_t kCaptureDoneSlot = 65537;
inline constexpr uint32_t kFieldSlot = 513;

// Entry results the library tells apart.
enum : int32_t { kErrArgument = -1, kErrNoBoard = -32, kErrBusy = -42, kErrRingFull = -15 };

// Channel tags and serial operations: up to four characters packed big-endian.
constexpr uint32_t Tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kUart = Tag("UART");
inline constexpr uint32_t kReceive = Tag("RCV!");
inline constexpr uint32_t kTransmit = Tag("XMT!");
inline constexpr uint32_t kConfigure = Tag("CFGa");
static_assert(kUart == 0x55415254 && kReceive == 0x52435621);
static_assert(kTransmit == 0x584D5421 && kConfigure == 0x43464761);

// Category 1 input: the board mask and five arguments.
struct DirectCall {
    uint32_t mask;
    uint32_t args[5];
};
static_assert(sizeof(DirectCall) == 24);

// Category 4: P0 board mask, P1..P3.
struct Params {
    uint32_t p[4];
};
static_assert(sizeof(Params) == 16);

struct ErrorRecord {
    uint32_t dw[18];
    uint32_t Code() const { return dw[12] | dw[13]; }
};
static_assert(sizeof(ErrorRecord) == 72);

struct BoardInformation {
    uint16_t type;
    uint16_t revision;
    uint16_t reserved0;
    uint16_t openCount;
    uint16_t unitBoardCount;
    uint16_t slotIndex;
    uint16_t hardwareRevision;
    uint16_t interruptLine;
    uint8_t configHeader[64];
    uint16_t boardWords[3];
    uint16_t reserved1;
    uint32_t blockLength[256];
    uint32_t blockPhysical[256];
    uint32_t totalLength;
    uint32_t blockCount;
    uint16_t busNumber;
    uint16_t reserved2;
};
static_assert(sizeof(BoardInformation) == 2148);
static_assert(offsetof(BoardInformation, blockLength) == 88);
static_assert(offsetof(BoardInformation, totalLength) == 2136);

// Frame memory address answer (user addresses are 64 bits wide here).
struct FrameMemoryAddress {
    uint32_t bytesLeft;
    uint32_t reserved;
    uint64_t userAddress;
};
static_assert(sizeof(FrameMemoryAddress) == 16);

struct CaptureFormat {
    uint32_t dw[114];
};
static_assert(sizeof(CaptureFormat) == 456);

struct CaptureDescription {
    CaptureFormat set[2];
    uint32_t params[35]; // description dwords 228 .. 262
    uint32_t& Param(int dword) { return params[dword - 228]; }
};
static_assert(sizeof(CaptureDescription) == 1052);
static_assert(offsetof(CaptureDescription, params) == 228 * 4);

// Capture format dwords.
enum : int {
    kCfRingBase = 0,       // frame memory offset of buffer 1 (sequences build buffer n from it)
    kCfRingStep = 1,       // distance between buffers
    kCfFrameBytes = 2,     // bytes the board writes per buffer
    kCfAddress = 4,        // transfer address: frame memory offset of the buffer
    kCfTranslate = 52,     // 1: dword 4 is a frame memory offset to translate
    kCfWindowColumns = 76, // capture window: first column | count << 16
    kCfWindowRows = 77,    // first line | count << 16
    kCfCheck = 106,        // 0: addresses are frame memory offsets
    kCfRecordWord2 = 111,
    kCfRecordWord1 = 112,
    kCfRecordWord3 = 113,
};
// Capture description parameter dwords.
enum : int {
    kCdStartAtOnce = 231,
    kCdRecordWord0 = 232,
    kCdSeqStart = 233,
    kCdSeqEnd = 234,
    kCdFrameCount = 235,
    kCdSeqStep = 236,
    kCdSeqPeriod = 237,
    kCdTriggerSource = 254,
    kCdTriggerMode = 255,
    kCdTriggerCountdown = 256,
};

} // namespace kavpci::req
