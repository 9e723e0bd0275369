// VIDORDRV: the one global state block and its fixed tables.
//
// 64-bit note: the unit context keeps its 147-dword numbering for every value that requests
// read or compute with (call parameters, identity, time base, options, error record). Pointers
// and handles that the 32-bit layout kept in dword slots live in native-width fields beside the
// numbered block; their dword slots stay zero.
#pragma once

#include "kernel.h"
#include "vidordrv/layouts.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vidordrv {

struct UnitContext;
struct BoardRecord;
struct UnitBoardRecord;

inline constexpr int kMaxBlocks = 256;
inline constexpr int kUnitBoardRecords = 32;
inline constexpr int kFunctionEntries = 38;

// Entry signature: unit, mask, then for categories 2/5 buffer, length, direction, P1..P3;
// category 1 entries get their five dword arguments in a1..a5 (buffer null, length 0).
struct CallArgs {
    uint32_t mask;
    uint8_t* buffer;
    uint32_t length;
    uint32_t direction; // 0 read (fill buffer), 1 write (take buffer)
    uint32_t p1, p2, p3;
    uint32_t a[5]; // category 1 arguments 1..5
};
using EntryFn = int32_t (*)(UnitContext&, CallArgs&);

// ---------------------------------------------------------------------------------------
// Frame memory.

inline constexpr uint8_t kKindAllocated = 'a';
inline constexpr uint8_t kKindReserved = 'e';
inline constexpr uint8_t kKindOnBoard =
    'o'; // a board's own memory (types 13 and 16), in shares only

struct FrameMemoryTable {
    uint32_t length[kMaxBlocks];
    uint32_t physical[kMaxBlocks];
    uint8_t* systemAddress[kMaxBlocks]; // native width
    uint8_t kind[kMaxBlocks];
    uint8_t clearedOnce;
};

// A board's share of frame memory. Offsets of requests run over these blocks in order.
struct FrameShare {
    uint32_t length[kMaxBlocks];
    uint32_t physical[kMaxBlocks];
    uint8_t* system[kMaxBlocks];
    uint8_t kind[kMaxBlocks];
    int tableIndex[kMaxBlocks]; // entry of FrameMemoryTable, to find its mapping when it changes
    uint32_t total;
    uint32_t count;
};

// ---------------------------------------------------------------------------------------
// Events.

struct EventSlot {
    std::atomic<uint32_t> enabled;
    std::atomic<PKEVENT> event;
    HANDLE handle;
    KDPC dpc;
};

enum EventSlotIndex { kSlotCaptureDone = 0, kSlotField = 1, kSlotInput = 2 };

// One per unit and open board: user mappings, event slots, interrupt-time error record.
struct UnitBoardRecord {
    BoardRecord* board;
    uint8_t* userAddress[kMaxBlocks]; // user-space address of each share block
    PMDL mdl[kMaxBlocks];             // MDL of each allocated block mapped to user space
    uint8_t* viewBase[kMaxBlocks];    // base of the section view of each reserved block
    EventSlot slots[3];
    ErrorRecord interruptError;
    UnitContext* unit;
};

// ---------------------------------------------------------------------------------------
// Boards.

struct AssignedRange {
    uint32_t type;
    uint32_t startLow;
    uint32_t startHigh;
    uint32_t length;
};

struct FamilyOps;

// Family state kept per board: register image, capture bookkeeping, serial rings.
struct FamilyState {
    uint32_t registerImage[46];
    // A full image write that arrived while the board was capturing; the next capture request
    // (or stop) that finds the board idle applies it.
    uint32_t pendingImage[30];
    uint32_t imagePending;
    // What the clock generator (image dword 1) and the type 18 serial controller (dwords 4 and
    // 5) were last programmed with: a partial write stores those dwords without programming them.
    uint32_t programmedClock;
    uint32_t programmedSerial[2];
    uint32_t controlShadow;
    uint32_t fieldCountdown;
    uint32_t fieldsPerFrame;
    uint32_t snapFieldsLeft; // fields still to come for the snapped buffer
    uint32_t liveSet;        // descriptor set queued last in live capture
    uint32_t captureCounter; // capture-done count of the running sequence
    uint32_t frameLimit;     // 0 = none
    uint32_t trigSource;     // bit 0 input 0, bit 1 input 1, bit 8 input event count
    uint32_t trigPhase;      // 0 none, 1 armed, 2 waiting, 3 triggered, 4 done
    uint32_t trigRef;
    uint32_t trigCountdown;
    uint32_t inSelect; // snap on input: selected inputs, mode, reference
    uint32_t inPhase;  // 0 idle, 1 armed, 2 waiting
    uint32_t inRef;
    uint32_t inLast; // all general inputs at the last look
    uint32_t lastStatus;
    // serial rings: transmit then receive, equal power-of-two size (0 = none)
    uint32_t ringSize;
    uint32_t txCount, txRead;
    uint32_t rxCount, rxWrite;
    uint8_t* txRing;
    uint8_t* rxRing;
    uint8_t smallTx[32]; // types 13 and 16 keep 32-byte rings in the record
    uint8_t smallRx[32];
    KEVENT notify; // types 13 and 16
};

struct BoardRecord {
    uint16_t type;
    uint16_t revision;
    int32_t openCount;
    UnitContext* unitBackPointer[kMaxUnits];
    StatusBlock* statusBlockPointers[2];
    uint32_t eventSourceEnables[63];
    int32_t slotIndex;
    uint32_t slotBit;
    void (*pollService)(BoardRecord&);
    void (*statusSnapshot)(BoardRecord&);
    KIRQL irql;
    uint8_t interruptConnected;
    uint8_t sharesWithOthers;
    uint16_t hardwareRevision;
    int32_t interruptLine;
    uint8_t configHeader[64];
    uint16_t busNumberCopy;
    uint8_t interruptsWanted;
    uint8_t modeCopy;
    uintptr_t barBase[6]; // mapped system address or port base; native width
    uint8_t barIsPort[6];
    uint8_t started;          // family start-up has run: stop and disable apply at close
    uint8_t connectedLatched; // mode the interrupt was finally connected in
    uint32_t expectedBarLength[6];
    FrameShare share;
    CaptureDescription activeDescription;
    CaptureDescription requestDescription;
    BufferRecord current, next, lastCaptured;
    uint32_t captureState;
    uint32_t unliveRequest;
    StatusBlock status[2];
    int32_t slotNumber; // PCI device in bits 0..4, function in bits 5..7
    int32_t busNumber;
    PKINTERRUPT interruptObject;
    int32_t resourcesReported;
    KSPIN_LOCK interruptSpinLock;
    KAFFINITY interruptAffinity;
    ULONG interruptVector;
    uint32_t assignedLevel;
    uint32_t assignedVector;
    KAFFINITY assignedAffinity;
    uint16_t assignedFlags;
    int assignedInterrupts;
    AssignedRange assignedRanges[6];
    int assignedRangeCount;
    const FamilyOps* family;
    FamilyState fam;
};

// ---------------------------------------------------------------------------------------
// Unit context: the 147 numbered dwords, and the native fields beside them.

struct UnitDwords {
    uint32_t optionsSlot;                     // 0 (pointer kept natively)
    uint32_t functionSlots[kFunctionEntries]; // 1..38 (native table beside)
    uint32_t boardSlots[8];                   // 39..46
    uint32_t recordSlots[8];                  // 47..54
    int32_t boardCount;                       // 55
    uint32_t boardMask;                       // 56
    uint32_t unitNumber;                      // 57
    ErrorRecord errorRecord;                  // 58..75
    uint32_t errorCount;                      // 76
    uint32_t reserved77[7];                   // 77..83
    uint32_t dw84;
    uint32_t deviceSlot; // 85
    uint32_t dw86;
    uint32_t callParameters[4];    // 87..90
    uint32_t dw91[18];             // 91..108
    uint32_t pollThreadSlot;       // 109
    uint32_t pollRunningSlot;      // 110 (flag kept natively, atomic)
    uint32_t requestSlot;          // 111
    uint32_t processSlot;          // 112
    uint32_t identity[8];          // 113..120: 113 sequence, 115..118 TimeBase
    DriverOptions options;         // 121..130
    uint32_t boardsBySlotSlots[8]; // 131..138
    uint32_t recordBySlotSlots[8]; // 139..146
};
static_assert(sizeof(UnitDwords) == 147 * 4);
static_assert(offsetof(UnitDwords, boardCount) == 55 * 4);
static_assert(offsetof(UnitDwords, boardMask) == 56 * 4);
static_assert(offsetof(UnitDwords, unitNumber) == 57 * 4);
static_assert(offsetof(UnitDwords, errorRecord) == 58 * 4);
static_assert(offsetof(UnitDwords, errorCount) == 76 * 4);
static_assert(offsetof(UnitDwords, reserved77) == 77 * 4);
static_assert(offsetof(UnitDwords, deviceSlot) == 85 * 4);
static_assert(offsetof(UnitDwords, callParameters) == 87 * 4);
static_assert(offsetof(UnitDwords, pollThreadSlot) == 109 * 4);
static_assert(offsetof(UnitDwords, requestSlot) == 111 * 4);
static_assert(offsetof(UnitDwords, identity) == 113 * 4);
static_assert(offsetof(UnitDwords, options) == 121 * 4);
static_assert(offsetof(UnitDwords, boardsBySlotSlots) == 131 * 4);
static_assert(offsetof(UnitDwords, recordBySlotSlots) == 139 * 4);

struct UnitContext {
    UnitDwords d;
    // native-width fields beside the numbering
    bool inUse;
    DriverOptions* optionsPointer;
    EntryFn functionTable[kFunctionEntries];
    BoardRecord* boards[8];
    UnitBoardRecord* boardRecords[8];
    BoardRecord* boardsBySlot[8];
    UnitBoardRecord* recordBySlot[8];
    uint8_t boardOpened[8];
    uint32_t pollGeneration;
    PDEVICE_OBJECT deviceObject;
    HANDLE pollThreadHandle;
    PVOID pollThreadObject;
    std::atomic<uint8_t> pollThreadRunning;
    PIRP currentRequest;
    PEPROCESS ownerProcess;

    uint32_t Dword(int i) const {
        uint32_t v;
        __builtin_memcpy(&v, reinterpret_cast<const uint8_t*>(&d) + i * 4, 4);
        return v;
    }
};

// ---------------------------------------------------------------------------------------
// The global block.

struct DriverState {
    DriverOptions options;
    uint32_t identification[5];
    uint8_t resourceList[132];
    BoardRecord boards[kMaxBoards];
    UnitContext units[kMaxUnits];
    UnitBoardRecord unitBoardRecords[kUnitBoardRecords];
    FrameMemoryTable frameMemory;
    int32_t boardsFound;
    int32_t boardsOpen;
    int32_t unitsOpen;
    int32_t unitSequence;
    BoardRecord* openBoardByIndex[kMaxBoards];
    PDRIVER_OBJECT driverObject;
    PDEVICE_OBJECT deviceObject;
    UNICODE_STRING registryPath;
    ERESOURCE lock;
    int32_t lockReady;
    int32_t tablesReady;
    uint8_t timeBaseMode;
    uint32_t sharedBoardMask;
    // discovery: each ScanTable row keeps its own instance counter
    int32_t scanInstance[12];
    // stopped poll threads not yet waited for (one per unit and start at most)
    PVOID retiredThreads[16];
};

extern DriverState* g_state;
DriverState& State();

} // namespace vidordrv
