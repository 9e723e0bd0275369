// VIDORDRV's published request interface: the request codes and the byte layouts of every
// buffer user mode sends or receives. It is the only driver header user mode may include, so
// it holds no kernel types. The driver runs on little-endian x86-64 only, so these structs are
// the bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vidordrv {

static_assert(std::endian::native == std::endian::little,
              "request buffers are little-endian and used in place");

// ---------------------------------------------------------------------------------------
// Request codes

// Device names (kernel side) and the name user mode opens.
inline constexpr const char* kDeviceName = "\\Device\\VIDORDRV.SYS";
inline constexpr const char* kLinkName = "\\DosDevices\\VIDORDRV.SYS";
inline constexpr const char* kUserDeviceName = "\\\\.\\VIDORDRV.SYS";
inline constexpr const char* kEventBaseName = "\\BaseNamedObjects\\VIDORDRV_Event";
// What user mode opens: the event base name without its directory, then the event number in
// upper-case hex.
inline constexpr const char* kUserEventPrefix = "VIDORDRV_Event";
static_assert(std::string_view(kEventBaseName).ends_with(kUserEventPrefix));
inline constexpr const char* kOptionValueName = "Vidor";

inline constexpr uint32_t kCodeTag = 0xF0000000u;
inline constexpr uint32_t kCodeTagMask = 0xFFF00000u;
inline constexpr int kMaxUnits = 4;
inline constexpr int kMaxBoards = 8;

enum Category : uint32_t {
    kCatDirectCall = 1, // category 1: up to 24 bytes of arguments, 4-byte result
    kCatReadCall = 2,   // category 2: entry fills the output buffer
    kCatLastResult = 3, // category 3: result of the previous call
    kCatSetParams = 4,  // category 4: P0..P3
    kCatWriteCall = 5,  // category 5: entry takes the input buffer, 4-byte result
};

// Builds a device-control code: buffered method, unit, category and index.
constexpr uint32_t MakeRequestCode(uint32_t unit, uint32_t category, uint32_t index) {
    return kCodeTag | ((unit & 0xF) << 16) | ((category & 0x7) << 10) | ((index & 0x7F) << 2);
}

// Builds a code from a whole function number (bits 2..12); the unit-create and unit-close
// numbers 0x486 and 0x587 carry bit 7 (code bit 9), so they must be sent this way.
constexpr uint32_t MakeFunctionCode(uint32_t unit, uint32_t function) {
    return kCodeTag | ((unit & 0xF) << 16) | ((function & 0x7FF) << 2);
}

struct RequestCode {
    uint32_t code;
    constexpr bool TagValid() const { return (code & kCodeTagMask) == kCodeTag; }
    constexpr uint32_t Unit() const { return (code >> 16) & 0xF; }
    constexpr uint32_t Function() const { return (code >> 2) & 0x7FF; }
    constexpr uint32_t Category() const { return Function() >> 8; }
    constexpr uint32_t Index() const { return Function() & 0x7F; }
};

inline constexpr uint32_t kFnCreateUnit = 0x486; // category 4, index 6
inline constexpr uint32_t kFnCloseUnit = 0x587;  // category 5, index 7

// Indexes of the family-independent entries for categories 2 and 5.
enum CallIndex : uint32_t {
    kIdxIdentification = 0,
    kIdxVersionText = 1,
    kIdxOptionString = 2,
    kIdxOptionBlock = 3,
    kIdxTimeBase = 4,
    kIdxErrorRecord = 5,
    kIdxOpenBoards = 6,
    kIdxCloseBoards = 7,
    kIdxUnitState = 8,
    kIdxBoardInformation = 9,
    kIdxCheckValue = 10,
    kIdxCaptureFormat = 11,
    kIdxStatusBlock = 12,
    kIdxFrameMemoryAddress = 13,
    kIdxNoOperation = 14,
    kIdxFrameMemoryReadWrite = 15,
    kIdxEventSources = 16,
    kIdxEventBinding = 17,
    kIdxRegisterShadowByTag = 19,
    kIdxRegisterShadow = 20,
    kIdxLive = 21,
    kIdxSequence = 22,
    kIdxStopOrReinit = 23,
    kIdxSnap = 24,
    kIdxLive2 = 25,
    kIdxSnapOnInput = 26,
    kIdxLivePerBoard = 27,
    kIdxChannel = 28,
    kIdxStridedReadWrite = 29,
    kIdxStampRecord = 30,
};

// Category 1 indexes.
enum DirectIndex : uint32_t {
    kDirInputRead = 3,
    kDirOutput = 4,
    kDirCaptureStatus = 5,
    kDirStatusWord = 6,
    kDirIdentification = 7,
};

// Category 1 input: the board mask and five arguments (dwords not sent count as zero).
struct DirectCall {
    uint32_t mask;
    uint32_t args[5];
};
static_assert(sizeof(DirectCall) == 24);
static_assert(offsetof(DirectCall, args) == 4);

// Category 4 input, kept for the next category 2 or 5 call: P0 board mask, P1..P3.
struct CallParams {
    uint32_t p[4];
};
static_assert(sizeof(CallParams) == 16);

// Capture status codes (first argument of the capture status call).
enum CaptureStatusCode : uint32_t {
    kCsCaptureState = 8,
    kCsLastCapturedBuffer = 18, // buffer number of the last captured record
};

// Channel tags (P1) and channel operations (P2): up to four characters packed big-endian.
constexpr uint32_t ChannelTag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kChanUart = ChannelTag("UART");
inline constexpr uint32_t kChanReceive = ChannelTag("RCV!");
inline constexpr uint32_t kChanTransmit = ChannelTag("XMT!");
inline constexpr uint32_t kChanConfigure = ChannelTag("CFGa");
static_assert(kChanUart == 0x55415254 && kChanReceive == 0x52435621);
static_assert(kChanTransmit == 0x584D5421 && kChanConfigure == 0x43464761);

// Entry results.
enum EntryResult : int32_t {
    kOk = 0,
    kErrArgument = -1,
    kErrOutsideMemory = -5,
    kErrNotSupported = -11,
    kErrRingFull = -15,
    kErrOptionString = -18,
    kErrNoUserMapping = -20,
    kErrOptionsLocked = -23,
    kErrNoBoard = -32,
    kErrMappingFailed = -37,
    kErrBoardBusy = -42,
};

// ---------------------------------------------------------------------------------------
// DriverOptions (40 bytes): option block requests and the copy in each unit.

struct DriverOptions {
    uint32_t PO;
    uint8_t XM, XU, BI, WD, WT, X1, X2, X3;
    uint32_t IM, MB, MH, IA;
    uint16_t QP, DM, MO;
    uint8_t QU, QS, MU;
    uint8_t reserved[3];
};
static_assert(sizeof(DriverOptions) == 40);
static_assert(offsetof(DriverOptions, XM) == 4 && offsetof(DriverOptions, WT) == 8);
static_assert(offsetof(DriverOptions, X3) == 11 && offsetof(DriverOptions, IM) == 12);
static_assert(offsetof(DriverOptions, MB) == 16 && offsetof(DriverOptions, MH) == 20);
static_assert(offsetof(DriverOptions, IA) == 24 && offsetof(DriverOptions, QP) == 28);
static_assert(offsetof(DriverOptions, DM) == 30 && offsetof(DriverOptions, MO) == 32);
static_assert(offsetof(DriverOptions, QU) == 34 && offsetof(DriverOptions, QS) == 35);
static_assert(offsetof(DriverOptions, MU) == 36 && offsetof(DriverOptions, reserved) == 37);

constexpr DriverOptions DefaultOptions() {
    DriverOptions o{};
    o.PO = 5000;
    o.XM = 1;
    o.IM = 16u * 1024 * 1024;
    o.DM = 1;
    o.QU = 1;
    o.QS = 1;
    o.MU = 1;
    return o;
}

// WT bits.
inline constexpr uint8_t kWtConfigMode = 0x01;
inline constexpr uint8_t kWtLatched = 0x02;
inline constexpr uint8_t kWtNoTranslate = 0x04;
inline constexpr uint8_t kWtNoMemoryClaim = 0x08;
inline constexpr uint8_t kWtPerfCounter = 0x20;
inline constexpr uint8_t kWtBracket = 0x40;

// ---------------------------------------------------------------------------------------
// ErrorRecord (72 bytes): the error request's buffer.

struct ErrorRecord {
    uint32_t counters[2]; // board counters at interrupt time
    uint32_t stampLow, stampHigh;
    uint32_t multiplier, divisor;
    uint32_t thirdValue;
    uint32_t severity; // 4 error, 2 warning; nonzero = holds an error
    uint32_t boardType, boardRevision;
    uint32_t boardMask;
    uint32_t errorCount;
    uint32_t code;       // low 15 bits
    uint32_t codeTopBit; // 0x8000 or 0
    int32_t subValue;
    int32_t value2, value3;
    uint32_t reserved;
};
static_assert(sizeof(ErrorRecord) == 72);
static_assert(offsetof(ErrorRecord, severity) == 7 * 4);
static_assert(offsetof(ErrorRecord, boardMask) == 10 * 4);
static_assert(offsetof(ErrorRecord, code) == 12 * 4);
static_assert(offsetof(ErrorRecord, subValue) == 14 * 4);

// The error code as user mode reports it: the low 15 bits with the top bit.
constexpr uint32_t ErrorCode(const ErrorRecord& r) {
    return r.code | r.codeTopBit;
}

// ---------------------------------------------------------------------------------------
// TimeBase (16 bytes): microseconds = count * multiplier / divisor.

struct TimeBase {
    uint32_t countLow, countHigh;
    uint32_t multiplier, divisor;
};
static_assert(sizeof(TimeBase) == 16);

inline constexpr uint32_t kTimeBaseRequestSize = 28; // dwords 2..5 receive the TimeBase
inline constexpr uint32_t kUnitStateSize = 40;
inline constexpr uint32_t kIdentificationSize = 20;
inline constexpr uint32_t kEventBindingSize = 4;
inline constexpr uint32_t kStampRecordSize = 32;
inline constexpr uint32_t kCheckBlockSize = 456;

// ---------------------------------------------------------------------------------------
// Status blocks: 524 bytes (length 524, code 80); the 252-byte view starts 16 bytes in
// (length 252, code 68).

inline constexpr uint32_t kStatusBlockSize = 524;
inline constexpr uint32_t kStatusViewSize = 252;
inline constexpr uint32_t kStatusViewOffset = 16;

struct StatusBlock {
    uint32_t dw[131];
};
static_assert(sizeof(StatusBlock) == kStatusBlockSize);

enum StatusDword : int {
    kStCaptureDoneAtLast = 8,
    kStTimeBase = 10, // 10..13
    kStFieldParity = 14,
    kStCurrentCopy = 15, // 15..17: current record dwords 2, 1, 3
    kStErrorClass1 = 21,
    kStErrorClass2 = 22,
    kStFieldCount = 33,
    kStCaptureDoneABE = 37,
    kStCaptureDoneCD = 38,
    kStLastCause = 39,
    kStLastCaptureCause = 49,
    kStInputEvents = 51,
    kStInputBits = 59,   // 59..62
    kStTriggerBits = 67, // 67..68
};

// Status selectors.
inline constexpr uint32_t kSelSecond = 0x2000;
inline constexpr uint32_t kSelFirst = 0x4000;
inline constexpr uint32_t kSelSnapshot = 0x8000;

// ---------------------------------------------------------------------------------------
// Buffer records (8 dwords each): current, next, last captured.

struct BufferRecord {
    uint32_t dw[8];
};
static_assert(sizeof(BufferRecord) == 32);

// ---------------------------------------------------------------------------------------
// Capture format (114 dwords, 456 bytes) and capture description (263 dwords, 1052 bytes).

struct CaptureFormat {
    uint32_t dw[114];
};
static_assert(sizeof(CaptureFormat) == 456);

enum CaptureFormatDword : int {
    kCfRingBase = 0,        // frame memory offset of buffer 1 (sequences build buffer n from it)
    kCfRingStep = 1,        // distance between buffers
    kCfFrameBytes = 2,      // bytes the board writes per buffer
    kCfAddresses = 4,       // 4..27: six groups of four transfer addresses
    kCfFurther = 28,        // 28..51: six further groups
    kCfTranslateFlags = 52, // 52..75: flags for the first groups
    kCfWindowColumns = 76,  // capture window: first column | count << 16 (0: whole line)
    kCfWindowRows = 77,     // first line | count << 16 (0: the head's whole frame)
    kCfCheck = 106,
    kCfRecordWord2 = 111,
    kCfRecordWord1 = 112,
    kCfRecordWord3 = 113,
};

struct CaptureDescription {
    CaptureFormat set[2];
    uint32_t params[35]; // dwords 228..262
    uint32_t& Param(int dword) { return params[dword - 228]; }
};
static_assert(sizeof(CaptureDescription) == 1052);
static_assert(offsetof(CaptureDescription, params) == 228 * 4);

// Live capture with its own formats for each board (14608 bytes): board position p captures
// alternately into formats 4p and 4p + 1 (an all-zero second format repeats the first);
// formats 4p + 2 and 4p + 3 are reserved and must be zero.
struct LivePerBoardRequest {
    uint32_t recordWord0; // buffer record word 0 (0 counts as 1)
    uint32_t startAtOnce; // 2: queue the first format at once
    uint32_t fieldOrder;  // 4: the other field first
    uint32_t reserved;    // must be 0
    CaptureFormat format[kMaxBoards * 4];
};
static_assert(sizeof(LivePerBoardRequest) == 14608);
static_assert(offsetof(LivePerBoardRequest, format) == 16);

enum CaptureParam : int { // index into the whole description, in dwords
    kCdFieldOrder = 229,
    kCdStartAtOnce = 231,
    kCdRecordWord0 = 232,
    kCdSeqStart = 233,
    kCdSeqEnd = 234,
    kCdFrameCount = 235, // frames per period (0: no limit)
    kCdSeqStep = 236,
    kCdSeqPeriod = 237,
    kCdTriggerSource = 254,
    kCdTriggerMode = 255,
    kCdTriggerCountdown = 256, // captures after the trigger
};

// ---------------------------------------------------------------------------------------
// Board information (2148 bytes).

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
static_assert(offsetof(BoardInformation, configHeader) == 16);
static_assert(offsetof(BoardInformation, boardWords) == 80);
static_assert(offsetof(BoardInformation, blockLength) == 88);
static_assert(offsetof(BoardInformation, blockPhysical) == 88 + 1024);
static_assert(offsetof(BoardInformation, totalLength) == 2136);
static_assert(offsetof(BoardInformation, busNumber) == 2144);

// ---------------------------------------------------------------------------------------
// Frame memory address answer. On a 32-bit system this was 8 bytes (bytes left, address);
// a 64-bit user address does not fit a dword, so the answer is widened to 16 bytes and the
// 8-byte form is refused with -1 rather than handing out a truncated pointer.

struct FrameMemoryAddress {
    uint32_t bytesLeft;
    uint32_t reserved;
    uint64_t userAddress;
};
static_assert(sizeof(FrameMemoryAddress) == 16);
static_assert(offsetof(FrameMemoryAddress, userAddress) == 8);

// Event slot selectors (P1 of the event binding).
inline constexpr uint32_t kEvCaptureDoneAny = 65537;
inline constexpr uint32_t kEvField = 513;

} // namespace vidordrv
