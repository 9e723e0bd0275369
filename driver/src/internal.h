// VIDORDRV internals shared between the driver's source files.
#pragma once

#include "options.h"
#include "state.h"

namespace vidordrv {

// ---- errors.cpp
void RecordError(UnitContext& u, uint32_t code, int32_t sub, uint32_t mask, int32_t v2 = 0,
                 int32_t v3 = 0);
// Interrupt-time error: goes to every unit's board record of this board.
void RecordInterruptError(BoardRecord& b, uint32_t code, int32_t sub, int32_t v2, int32_t v3);
TimeBase TakeTimeBase();
void TakeTimeBaseInto(uint32_t* dwords); // four dwords

// ---- requests.cpp
bool CreateUnit(int n);
void CloseUnit(UnitContext& u);
int32_t NotSupported(UnitContext&, CallArgs&);
void InstallBaseEntries(UnitContext& u);
BoardRecord* FirstBoard(UnitContext& u, uint32_t mask, int* position = nullptr);
bool ExactlyOneBoard(uint32_t mask);
void AcquireLock();
void ReleaseLock();

// ---- entries.cpp: the family-independent entries installed at open boards
void InstallOpenEntries(UnitContext& u);
// Check value of a 114-dword block for this unit (the check-value entry's rule).
uint32_t ComputeCheck(UnitContext& u, const uint32_t* block, uint32_t p1);

// ---- boards.cpp
int32_t OpenBoardsEntry(UnitContext& u, CallArgs& a);
int32_t CloseBoardsEntry(UnitContext& u, CallArgs& a);
void NoOpService(BoardRecord&);
UnitBoardRecord* RecordFor(UnitContext& u, BoardRecord& b);

// ---- memory.cpp
void ReserveFrameMemory();
void ReleaseFrameMemory();
bool MapFrameMemorySystem(UnitContext& u, uint32_t systemKiB);
void UnmapFrameMemorySystem();
int DivideFrameMemory(BoardRecord& b, int sharing, int index, uint32_t alignment);
bool MapShareToUser(UnitContext& u, UnitBoardRecord& r);
void UnmapShareFromUser(UnitBoardRecord& r);
// Kernel address of a share offset (mapping the block temporarily when needed is the caller's
// business); returns the block index or -1.
int ShareBlockOf(const BoardRecord& b, uint32_t offset, uint32_t* within);

// ---- capture.cpp
BOOLEAN InterruptService(PKINTERRUPT, PVOID context);
void ServeBoard(BoardRecord& b); // interrupt service body (also the poll service)
void SnapshotStatus(BoardRecord& b);
int32_t BindEvent(BoardRecord& b, UnitBoardRecord& r, int slot, uint32_t number);
void UnbindEvents(BoardRecord& b, UnitBoardRecord& r);
bool StartPollThread(UnitContext& u);
void StopPollThread(UnitContext& u);
void ReapPollThreads();
void WriteStampRecord(BoardRecord& b);
uint32_t SequenceBuffer(uint32_t s, uint32_t e, uint32_t d, uint32_t p, uint32_t i);

// Raises to the board's IRQL while its interrupt is connected, so the service stays out.
class BoardIrql {
public:
    explicit BoardIrql(BoardRecord& b);
    ~BoardIrql();
    BoardIrql(const BoardIrql&) = delete;
    BoardIrql& operator=(const BoardIrql&) = delete;

private:
    bool raised_;
    KIRQL old_;
};

// ---- families.cpp
struct FamilyOps {
    char letter;
    uint32_t alignment;
    uint32_t bars[6];
    uint32_t doneCause;  // 17 or 33
    int doneStatusDword; // 37 or 38
    // start-up: records its own error and returns false on failure
    bool (*startUp)(UnitContext& u, BoardRecord& b);
    void (*enableInterrupts)(BoardRecord& b);
    void (*disableInterrupts)(BoardRecord& b);
    void (*stop)(BoardRecord& b);
    // interrupt service pieces: raw status and its normalised causes
    uint32_t (*readStatus)(BoardRecord& b);
    uint32_t (*causes)(BoardRecord& b, uint32_t raw);
    void (*acknowledge)(BoardRecord& b, uint32_t raw);
    void (*updateLive)(BoardRecord& b, uint32_t raw);
    void (*errorCauses)(BoardRecord& b, uint32_t raw);
    // capture-done follow-up of live and sequence states (program the next buffer)
    void (*nextBuffer)(BoardRecord& b);
    void (*installEntries)(UnitContext& u);
    uint32_t (*inputBits)(BoardRecord& b);
    // general lines: inputs from the status word just read (or the input register), outputs
    uint32_t (*inputs)(BoardRecord& b, uint32_t raw);
    void (*outputs)(BoardRecord& b, uint32_t select, uint32_t values);
    uint32_t (*readOutputs)(BoardRecord& b);
    // queues one transfer address (families other than D; D builds its own transfer program)
    void (*transfer)(BoardRecord& b, uint32_t address);
};

enum Cause : uint32_t {
    kCauseField = 1,
    kCauseDone = 2,
    kCauseInput = 4,
    kCauseError = 8,
};

const FamilyOps* FamilyOf(uint16_t type);
// The capture bookkeeping and entries every family shares (family_d.cpp).
void CaptureNextBuffer(BoardRecord& b);
void CaptureCheckInput(BoardRecord& b, uint32_t raw);
void InstallCaptureEntries(UnitContext& u);
// Ends any capture of the board: descriptions, buffer records and bookkeeping cleared (at the
// board's IRQL).
void ClearCapture(BoardRecord& b);
// Calls fn for each open board of the unit named in mask, in position order; stops at the
// first nonzero result and returns it.
template <typename Fn> int32_t ForEachBoard(UnitContext& u, uint32_t mask, Fn fn) {
    for (int pos = 0; pos < u.d.boardCount && pos < kMaxBoards; ++pos) {
        if (!(mask & (1u << pos)) || !u.boards[pos]) continue;
        if (int32_t r = fn(*u.boards[pos])) return r;
    }
    return 0;
}
int32_t EventSourcesEntry(UnitContext& u, CallArgs& a, bool polledToo);
// Event-source enables block: field, capture done, general input, serial sources.
enum EventSourceIndex { kEnField = 0, kEnDone = 1, kEnInput = 2, kEnSerial = 3 };
void ExpectedBars(uint16_t type, uint32_t out[6]);
uint32_t AlignmentOf(uint16_t type);

// Register access on BAR 0 (memory) and port BARs.
uint32_t Reg(BoardRecord& b, uint32_t offset, int bar = 0);
void SetReg(BoardRecord& b, uint32_t offset, uint32_t value, int bar = 0);
bool ConfigRead(BoardRecord& b, uint32_t offset, uint32_t& value);
bool ConfigWrite(BoardRecord& b, uint32_t offset, uint32_t value);

// Test seam: scan rows for the boards the table never produces (types 6, 8, 17, 18, 19), tried
// after the table's own rows. Never called by the driver itself.
void AddScanRowForTesting(uint16_t vendor, uint16_t device, uint16_t type);
void ClearScanRowsForTesting();

// The board maker's PCI vendor id (ScanTable rows 7 to 12).
inline constexpr uint16_t kBoardMakerVendor = VIDORDRV_BOARD_MAKER_VENDOR;

} // namespace vidordrv
