// The request interface: create, close, device control, the five categories and the units.
#include "internal.h"

#include <bit>
#include <cstring>

namespace vidordrv {

// Fills the function table of a closed unit, so calls to it answer kErrNotSupported.
int32_t NotSupported(UnitContext&, CallArgs&) {
    return kErrNotSupported;
}

// Entering a critical region before taking the exclusive ERESOURCE keeps normal kernel APCs from
// suspending the thread while it holds the lock. ReleaseLock undoes both steps in reverse order.
void AcquireLock() {
    KeEnterCriticalRegion();
    ExAcquireResourceExclusiveLite(&State().lock, TRUE);
}

void ReleaseLock() {
    ExReleaseResourceLite(&State().lock);
    KeLeaveCriticalRegion();
}

// Board positions in a mask are positions in the unit's packed board list.
BoardRecord* FirstBoard(UnitContext& u, uint32_t mask, int* position) {
    if (mask == 0) return nullptr;
    // The lowest set bit picks the board: mask 0b0110 gives position 1. Positions past the unit's
    // board count, past kMaxBoards, or without a record give null.
    int pos = std::countr_zero(mask);
    if (pos >= u.d.boardCount || pos >= kMaxBoards || !u.boards[pos]) return nullptr;
    if (position) *position = pos;
    return u.boards[pos];
}

bool ExactlyOneBoard(uint32_t mask) {
    return std::popcount(mask) == 1;
}

// Returns false for a number outside 0..kMaxUnits-1 or for a unit already in use. Otherwise it
// zeroes the numbered dwords and every native board table, then copies the driver-wide options
// into the unit before InstallBaseEntries fills its function table.
bool CreateUnit(int n) {
    DriverState& g = State();
    if (n < 0 || n >= kMaxUnits) return false;
    UnitContext& u = g.units[n];
    if (u.inUse) return false;
    ++g.unitsOpen;
    std::memset(&u.d, 0, sizeof u.d);
    u.inUse = true;
    u.optionsPointer = &u.d.options;
    std::memset(u.boards, 0, sizeof u.boards);
    std::memset(u.boardRecords, 0, sizeof u.boardRecords);
    std::memset(u.boardsBySlot, 0, sizeof u.boardsBySlot);
    std::memset(u.recordBySlot, 0, sizeof u.recordBySlot);
    u.deviceObject = nullptr;
    u.pollThreadHandle = nullptr;
    u.pollThreadObject = nullptr;
    u.pollThreadRunning = 0;
    u.currentRequest = nullptr;
    u.ownerProcess = nullptr;

    u.d.options = g.options;
    InstallBaseEntries(u);
    u.d.unitNumber = static_cast<uint32_t>(n);
    // The time base mode is chosen once, by the first unit created while it is zero, from that
    // unit's WT option: 2 with the performance counter bit, 1 without. Later units keep that mode
    // whatever their own options say.
    if (g.timeBaseMode == 0) g.timeBaseMode = (u.d.options.WT & kWtPerfCounter) ? 2 : 1;
    TakeTimeBaseInto(&u.d.identity[2]);
    // Each creation takes the next sequence number, so identity[0] differs between successive
    // units even when they use the same slot.
    u.d.identity[0] = static_cast<uint32_t>(g.unitSequence++);
    std::memset(&u.d.errorRecord, 0, sizeof u.d.errorRecord);
    u.d.errorCount = 0;
    std::memset(u.d.reserved77, 0, sizeof u.d.reserved77);
    return true;
}

void CloseUnit(UnitContext& u) {
    if (!u.inUse) return;
    CallArgs none{};
    // Boards are closed through the unit's own entry before its table is reset. Afterwards every
    // entry answers kErrNotSupported until the unit is created again.
    CloseBoardsEntry(u, none);
    for (auto& e : u.functionTable)
        e = NotSupported;
    --State().unitsOpen;
    std::memset(&u.d, 0, sizeof u.d);
    u.inUse = false;
    u.optionsPointer = nullptr;
    u.deviceObject = nullptr;
    u.currentRequest = nullptr;
    u.ownerProcess = nullptr;
}

namespace {

// Declared ahead because ServeCategory uses it and its definition comes later.
void Copy(void* dst, const void* src, size_t n);

uint32_t MaskOf(UnitContext& u, uint32_t p0) {
    // The mask is limited to the unit's boards: with two boards, 0b0111 becomes 0b0011. With no
    // boards the mask passes through unchanged.
    if (u.d.boardCount == 0) return p0;
    return p0 & ((1u << u.d.boardCount) - 1);
}

int32_t CallEntry(UnitContext& u, uint32_t entry, CallArgs& a) {
    // Entries are numbered from 1; entry n is functionTable[n-1].
    if (entry < 1 || entry > kFunctionEntries) return kErrNotSupported;
    EntryFn fn = u.functionTable[entry - 1];
    return fn ? fn(u, a) : kErrNotSupported;
}

// Serves one category; returns the byte count of the answer.
ULONG ServeCategory(UnitContext& u, uint32_t category, uint32_t index, uint8_t* buf, ULONG inLen,
                    ULONG outLen) {
    switch (category) {
    case kCatDirectCall: {
        // Direct calls use entries 1..8 for indexes 0..7.
        if (index > 7) return 0;
        // Dwords the caller did not send are zero, never whatever lay beyond the input.
        DirectCall call{};
        Copy(&call, buf, std::min<ULONG>(inLen, sizeof call));
        CallArgs a{};
        a.mask = MaskOf(u, call.mask);
        for (int i = 0; i < 5; ++i)
            a.a[i] = call.args[i];
        int32_t r = CallEntry(u, index + 1, a);
        ULONG n = std::min<ULONG>(outLen, 4);
        Copy(buf, &r, n);
        return n;
    }
    case kCatReadCall: {
        // Read and write calls use entries 8..38 for indexes 0..30.
        if (index > 30) return 0;
        Copy(u.d.callParameters, buf, std::min<ULONG>(inLen, sizeof(CallParams)));
        // The answer is outLen bytes whatever the entry fills; never hand back stale input.
        if (outLen > inLen) std::memset(buf + inLen, 0, outLen - inLen);
        CallArgs a{};
        a.mask = MaskOf(u, u.d.callParameters[0]);
        a.buffer = outLen ? buf : nullptr;
        a.length = outLen;
        a.direction = 0;
        a.p1 = u.d.callParameters[1];
        a.p2 = u.d.callParameters[2];
        a.p3 = u.d.callParameters[3];
        int32_t r = CallEntry(u, index + 8, a);
        // The entry's result replaces the first call parameter, where the last-result category
        // reads it back.
        u.d.callParameters[0] = static_cast<uint32_t>(r);
        return outLen;
    }
    case kCatLastResult: {
        ULONG n = std::min<ULONG>(outLen, 4);
        Copy(buf, &u.d.callParameters[0], n);
        return n;
    }
    case kCatSetParams:
        // Only stores parameters for the next read or write call; no bytes are answered.
        Copy(u.d.callParameters, buf, std::min<ULONG>(inLen, sizeof(CallParams)));
        return 0;
    case kCatWriteCall: {
        if (index > 30) return 0;
        CallArgs a{};
        a.mask = MaskOf(u, u.d.callParameters[0]);
        a.buffer = inLen ? buf : nullptr;
        a.length = inLen;
        a.direction = 1;
        a.p1 = u.d.callParameters[1];
        a.p2 = u.d.callParameters[2];
        a.p3 = u.d.callParameters[3];
        int32_t r = CallEntry(u, index + 8, a);
        u.d.callParameters[0] = static_cast<uint32_t>(r);
        ULONG n = std::min<ULONG>(outLen, 4);
        Copy(buf, &r, n);
        return n;
    }
    default:
        return 0;
    }
}

// memcpy with a null pointer is undefined even for zero bytes; an empty request has no buffer.
void Copy(void* dst, const void* src, size_t n) {
    if (n) std::memcpy(dst, src, n);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    DriverState& g = State();
    AcquireLock();
    int n = 0;
    // Takes the lowest free unit number.
    while (n < kMaxUnits && g.units[n].inUse)
        ++n;
    bool ok = n < kMaxUnits && CreateUnit(n);
    if (ok) {
        g.units[n].deviceObject = device;
        g.units[n].ownerProcess = IoGetCurrentProcess();
    }
    ReleaseLock();
    return Complete(irp, ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    DriverState& g = State();
    AcquireLock();
    // Every unit in use is closed, whichever process created it. Each unit sees this close request
    // as its current request while it closes.
    for (UnitContext& u : g.units) {
        if (!u.inUse) continue;
        u.currentRequest = irp;
        CloseUnit(u);
    }
    ReleaseLock();
    // Poll threads are reaped only after the lock is released.
    ReapPollThreads();
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    DriverState& g = State();
    // Information is cleared first, so the early return below reports no bytes.
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    RequestCode rc{stack->Parameters.DeviceIoControl.IoControlCode};
    ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buf = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (!buf) inLen = outLen = 0; // no system buffer: nothing may be read or written

    // This check runs before the lock is taken, so a unit number out of range never indexes the
    // table.
    if (!rc.TagValid() || rc.Unit() >= kMaxUnits) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // Every category runs under the driver lock. The last-result and set-parameter categories
    // could go without it, but two threads of one process then race on the call parameters.
    UnitContext& u = g.units[rc.Unit()];
    AcquireLock();
    // A unit not in use accepts only the create-unit function, which creates it in the slot named
    // by the request; any other function fails.
    if (!u.inUse) {
        bool created = false;
        if (rc.Function() == kFnCreateUnit) {
            created = CreateUnit(static_cast<int>(rc.Unit()));
            if (created) {
                u.deviceObject = device;
                u.ownerProcess = IoGetCurrentProcess();
            }
        }
        if (!created) {
            ReleaseLock();
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        }
    }
    u.currentRequest = irp;
    ULONG count = ServeCategory(u, rc.Category(), rc.Index(), buf, inLen, outLen);
    // The close-unit function is first served like any other request; then the unit is closed
    // within the same hold of the lock.
    if (rc.Function() == kFnCloseUnit) CloseUnit(u);
    u.currentRequest = nullptr;
    ReleaseLock();
    ReapPollThreads();
    return Complete(irp, STATUS_SUCCESS, count);
}

} // namespace vidordrv
