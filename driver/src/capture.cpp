// Interrupt service skeleton, deferred calls, named events, the poll thread and status.
#include "internal.h"

#include <cstring>

namespace vidordrv {

// Raises to the board's IRQL only when an interrupt is connected and the current level is below
// it. Otherwise the guard does nothing, so using it where the level is already at or above the
// board's leaves that level alone.
BoardIrql::BoardIrql(BoardRecord& b) : raised_(false), old_(0) {
    if (b.interruptConnected && KeGetCurrentIrql() < b.irql) {
        KeRaiseIrql(b.irql, &old_);
        raised_ = true;
    }
}

// Restores the saved level only if the constructor raised it.
BoardIrql::~BoardIrql() {
    if (raised_) KeLowerIrql(old_);
}

// Steps from s toward e by d once every p calls and wraps within the inclusive range. Example:
// s=2, e=5, d=1, p=2, i=7 gives x=3 and 2+3%4=5; with s=5 and e=2 the result is 5-3%4=2.
uint32_t SequenceBuffer(uint32_t s, uint32_t e, uint32_t d, uint32_t p, uint32_t i) {
    // A period of zero counts as one, so the division below cannot fault.
    if (p == 0) p = 1;
    uint32_t x = d * (i / p);
    if (s == e) return s;
    // The comparison is signed, so it decides whether the sequence counts up or down.
    if (static_cast<int32_t>(s) < static_cast<int32_t>(e)) return s + x % (e - s + 1);
    return s - x % (s - e + 1);
}

namespace {

// Walks every unit pointing at this board and every one of its records that refers to the board,
// so one board cause can signal events in several units. A slot's DPC is queued only while the
// slot is enabled. A DPC that is already queued is not queued twice, so repeated causes before it
// runs set the event once.
void QueueSlot(BoardRecord& b, int slot) {
    for (UnitContext* u : b.unitBackPointer) {
        if (!u) continue;
        for (UnitBoardRecord* r : u->boardRecords) {
            if (!r || r->board != &b) continue;
            EventSlot& s = r->slots[slot];
            if (s.enabled.load(std::memory_order_acquire))
                KeInsertQueueDpc(&s.dpc, nullptr, nullptr);
        }
    }
}

// Deferred call: only sets the event.
void SlotDpc(PKDPC, PVOID context, PVOID, PVOID) {
    // The context is the slot, as given to KeInitializeDpc in BindEvent. The enabled flag and the
    // event are read again because BindEvent may clear them after the DPC was queued.
    auto* s = static_cast<EventSlot*>(context);
    if (!s->enabled.load(std::memory_order_acquire)) return;
    if (PKEVENT e = s->event.load(std::memory_order_acquire)) KeSetEvent(e, IO_NO_INCREMENT, FALSE);
}

// Only the low seven bits are compared, so states 115 and 116 match whether or not ServeDone has
// set bit 0x80.
bool IsSnapState(uint32_t state) {
    uint32_t s = state & 0x7F;
    return s == 115 || s == 116;
}

// Order matters: WriteStampRecord reads lastCaptured, so the time base and the done count must be
// stamped into dwords 5 to 7 first. Clearing current afterwards leaves dw[0]==0, which marks that
// no buffer is current.
void CompleteCurrent(BoardRecord& b) {
    StatusBlock& st = b.status[0];
    b.lastCaptured = b.current;
    TimeBase tb = TakeTimeBase();
    b.lastCaptured.dw[5] = tb.countLow;
    b.lastCaptured.dw[6] = tb.countHigh;
    b.lastCaptured.dw[7] = st.dw[b.family->doneStatusDword];
    WriteStampRecord(b);
    std::memset(&b.current, 0, sizeof b.current);
}

void ServeField(BoardRecord& b) {
    StatusBlock& st = b.status[0];
    ++st.dw[kStFieldCount];
    st.dw[kStLastCause] = 513;
    // In a snap state with a current buffer and more than one field still owed, only the field
    // count drops and no buffer completes.
    if (b.current.dw[0] != 0 && IsSnapState(b.captureState) && b.fam.snapFieldsLeft > 1) {
        --b.fam.snapFieldsLeft; // a field-pair buffer waits for its other fields
    } else if (b.current.dw[0] != 0) {
        // The per-buffer field count is refilled for the next snap buffer.
        b.fam.snapFieldsLeft = b.fam.fieldsPerFrame;
        uint32_t& countdown = b.fam.fieldCountdown;
        // Only the low byte of the countdown counts, and it stops at zero; the upper 24 bits are
        // kept. Example: 0x1203 becomes 0x1202, while 0x1200 stays 0x1200.
        uint32_t low = countdown & 0xFF;
        if (low > 0) --low;
        countdown = (countdown & ~0xFFu) | low;
        if (IsSnapState(b.captureState)) {
            // Snap: each field finishes one queued buffer; the countdown holds how many.
            CompleteCurrent(b);
            // The queued buffer becomes current only while the countdown has buffers left, one is
            // queued and bit 0x80 is clear. In every other case the snap ends with state 0 and a
            // countdown of 0.
            if (low > 0 && b.next.dw[0] != 0 && !(b.captureState & 0x80)) {
                b.current = b.next;
                std::memset(&b.next, 0, sizeof b.next);
            } else {
                std::memset(&b.next, 0, sizeof b.next);
                b.captureState = 0;
                countdown = 0;
            }
        } else if (low == 0) {
            // Live and sequence: the buffer is done after its last field.
            CompleteCurrent(b);
        }
    }
    // This runs on every field, whichever branch was taken: with bit 0x80 set and no buffer
    // current or queued, capture stops.
    if ((b.captureState & 0x80) && b.current.dw[0] == 0 && b.next.dw[0] == 0) b.captureState = 0;
    // The field event is queued on every field, even one with no current buffer.
    QueueSlot(b, kSlotField);
}

void ServeDone(BoardRecord& b) {
    const FamilyOps& f = *b.family;
    StatusBlock& st = b.status[0];
    // The done count sits at a dword chosen by the family. CompleteCurrent stamps the same dword
    // into dw[7], and its value is also kept at kStCaptureDoneAtLast.
    uint32_t count = ++st.dw[f.doneStatusDword];
    st.dw[kStLastCause] = f.doneCause;
    st.dw[kStLastCaptureCause] = f.doneCause;
    st.dw[kStCaptureDoneAtLast] = count;
    // A pending unlive request becomes bit 0x80 only while capture is running, and it is consumed
    // either way.
    if (b.unliveRequest) {
        if (b.captureState != 0) b.captureState |= 0x80;
        b.unliveRequest = 0;
    }
    // Outside snap states, each capture-done makes the queued buffer current. The countdown
    // restarts at fieldsPerFrame, or at 1 when that is zero, so ServeField completes the buffer
    // after that many fields.
    if (b.captureState != 0 && !IsSnapState(b.captureState)) {
        b.current = b.next;
        std::memset(&b.next, 0, sizeof b.next);
        b.fam.fieldCountdown = b.fam.fieldsPerFrame ? b.fam.fieldsPerFrame : 1;
        // With bit 0x80 set the family is not asked for a new buffer, and capture ends at once if
        // nothing was queued.
        if (b.captureState & 0x80) {
            std::memset(&b.next, 0, sizeof b.next);
            if (b.current.dw[0] == 0) b.captureState = 0;
        } else if (f.nextBuffer) {
            f.nextBuffer(b);
        }
    }
    // Dwords 2, 1 and 3 of the current buffer are copied in that order before the block is cloned.
    st.dw[kStCurrentCopy] = b.current.dw[2];
    st.dw[kStCurrentCopy + 1] = b.current.dw[1];
    st.dw[kStCurrentCopy + 2] = b.current.dw[3];
    // status[1] keeps the state as of this capture-done, with its own time base; the second
    // selector of the status entries reads it.
    b.status[1] = st;
    TakeTimeBaseInto(&b.status[1].dw[kStTimeBase]);
    QueueSlot(b, kSlotCaptureDone);
}

void ServeCauses(BoardRecord& b, uint32_t raw, uint32_t causes) {
    const FamilyOps& f = *b.family;
    StatusBlock& st = b.status[0];
    // The family refreshes its live state and acknowledges the raw status before any cause is
    // served.
    f.updateLive(b, raw);
    f.acknowledge(b, raw);

    // A field finishes the current buffer; a capture-done makes the queued one current. When a
    // late service finds both pending and nothing current, the capture-done came first.
    bool doneFirst = (causes & kCauseDone) && (causes & kCauseField) && b.current.dw[0] == 0;
    // Example: with both causes pending and no current buffer, done fills current first and the
    // field can then finish it. With a buffer already current, the field finishes that buffer
    // before done replaces it.
    if (doneFirst) ServeDone(b);
    if (causes & kCauseField) ServeField(b);
    if ((causes & kCauseDone) && !doneFirst) ServeDone(b);

    // Input and error causes do not depend on the buffer order and are served last; error handling
    // is left to the family hook.
    if (causes & kCauseInput) {
        ++st.dw[kStInputEvents];
        QueueSlot(b, kSlotInput);
    }
    if (causes & kCauseError) f.errorCauses(b, raw);
}

} // namespace

// Slot n comes from lastCaptured.dw[2] and is counted back in 32-byte steps from the end of the
// last share block, so slot 1 is the block's last 32 bytes. Nothing is written when n is 0, there
// are no blocks, the block has no system mapping, or the slot would start before the block.
void WriteStampRecord(BoardRecord& b) {
    uint32_t n = b.lastCaptured.dw[2];
    if (n < 1 || b.share.count == 0) return;
    uint32_t last = b.share.count - 1;
    uint32_t len = b.share.length[last];
    uint8_t* base = b.share.system[last];
    // Example: a 4096-byte block holds slots 1 to 128, and slot 128 starts at offset 0.
    if (!base || n > len / 32) return;
    uint32_t rec[7] = {b.lastCaptured.dw[1],
                       b.lastCaptured.dw[3],
                       b.lastCaptured.dw[7],
                       b.lastCaptured.dw[5],
                       b.lastCaptured.dw[6],
                       b.family->inputBits(b),
                       0};
    // The seventh word is the complement of the 32-bit wrapping sum of the first six.
    uint32_t sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += rec[i];
    rec[6] = ~sum;
    // Only 28 bytes are copied, so the last four bytes of the slot keep their old contents.
    std::memcpy(base + len - 32 * n, rec, sizeof rec);
}

// Returns FALSE without serving anything when no family is bound or the family reports no cause,
// which tells the kernel the interrupt was not this board's.
BOOLEAN InterruptService(PKINTERRUPT, PVOID context) {
    auto& b = *static_cast<BoardRecord*>(context);
    if (!b.family) return FALSE;
    uint32_t raw = b.family->readStatus(b);
    uint32_t causes = b.family->causes(b, raw);
    if (causes == 0) return FALSE;
    ServeCauses(b, raw, causes);
    return TRUE;
}

// Poll service: a board without a connected interrupt is served at the poll period.
void ServeBoard(BoardRecord& b) {
    // Boards with a connected interrupt are left to InterruptService, so the poll thread does not
    // serve them too.
    if (b.interruptConnected || !b.family) return;
    uint32_t raw = b.family->readStatus(b);
    uint32_t causes = b.family->causes(b, raw);
    if (causes) ServeCauses(b, raw, causes);
}

void SnapshotStatus(BoardRecord& b) {
    // The time base and live state are written at the board's IRQL, so interrupt service cannot
    // interleave with them.
    BoardIrql irql(b);
    TakeTimeBaseInto(&b.status[0].dw[kStTimeBase]);
    if (b.family) b.family->updateLive(b, b.family->readStatus(b));
}

int32_t BindEvent(BoardRecord& b, UnitBoardRecord& r, int slot, uint32_t number) {
    EventSlot& s = r.slots[slot];
    // Teardown comes first. At board IRQL the slot is disabled, its event cleared and its DPC
    // removed from the queue, so neither QueueSlot nor a queued SlotDpc touches the event after
    // its handle closes. ZwClose runs only after the level is lowered.
    if (s.handle) {
        {
            BoardIrql irql(b);
            s.enabled.store(0, std::memory_order_release);
            s.event.store(nullptr, std::memory_order_release);
            KeRemoveQueueDpc(&s.dpc);
        }
        ZwClose(s.handle);
        s.handle = nullptr;
    }
    if (number == 0) return kOk;
    // "\BaseNamedObjects\VIDORDRV_Event" + upper-case hexadecimal, no leading zeros.
    char16_t name[64];
    size_t n = 0;
    for (const char* p = kEventBaseName; *p; ++p)
        name[n++] = static_cast<char16_t>(*p);
    char16_t digits[8];
    int d = 0;
    uint32_t v = number;
    // Digits are produced lowest first and then written out in reverse. Example: 0x2A0 gives '0',
    // 'A', '2' and so appends "2A0".
    do {
        digits[d++] = static_cast<char16_t>("0123456789ABCDEF"[v & 15]);
        v >>= 4;
    } while (v);
    while (d)
        name[n++] = digits[--d];
    name[n] = 0;
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name);
    HANDLE h = nullptr;
    // Opens the named event, creating it if it does not exist, and returns its handle in h. A
    // failure is reported as kErrArgument.
    PKEVENT e = IoCreateSynchronizationEvent(&us, &h);
    if (!e) return kErrArgument;
    // The event starts non-signalled even if an existing named event was left signalled.
    KeClearEvent(e);
    KeInitializeDpc(&s.dpc, SlotDpc, &s);
    // The slot is published at board IRQL with enabled stored last, so a DPC that sees enabled
    // also finds the event.
    BoardIrql irql(b);
    s.handle = h;
    s.event.store(e, std::memory_order_release);
    s.enabled.store(1, std::memory_order_release);
    return kOk;
}

void UnbindEvents(BoardRecord& b, UnitBoardRecord& r) {
    // A number of 0 makes BindEvent only tear down, so each of the three slots ends unbound.
    for (int slot = 0; slot < 3; ++slot)
        BindEvent(b, r, slot, 0);
}

// ---- poll thread

namespace {

// What the thread needs from the unit, copied by its creator under the driver lock so that
// the thread's first wait is its delay.
struct PollStart {
    UnitContext* unit;
    // The value of pollGeneration when this thread started; any later StartPollThread increments
    // it, so this thread ends at its next check.
    uint32_t generation;
    // Identity words 0, 2 and 3 of the unit, plus the period in microseconds, since the delay
    // below is -10 times the period in relative 100 ns units.
    uint32_t sequence, countLow, countHigh, period;
};

void PollThread(PVOID context) {
    // The start block becomes the thread's once creation succeeds, so it is copied and freed at
    // once.
    PollStart start = *static_cast<PollStart*>(context);
    ExFreePool(context);
    UnitContext& u = *start.unit;
    const uint32_t sequence = start.sequence;
    const uint32_t countLow = start.countLow;
    const uint32_t countHigh = start.countHigh;
    const uint32_t period = start.period;
    for (;;) {
        LARGE_INTEGER delay;
        // Example: a period of 1000 waits 1 ms before each pass.
        delay.QuadPart = -10 * static_cast<LONGLONG>(period);
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        AcquireLock();
        // On each wake the thread takes the driver lock and ends unless the unit is still in use,
        // still flagged as running, of the same generation and with the same identity. A close,
        // stop or restart changes one of these.
        bool mine = u.inUse && u.pollThreadRunning.load() && u.pollGeneration == start.generation &&
                    u.d.identity[0] == sequence && u.d.identity[2] == countLow &&
                    u.d.identity[3] == countHigh;
        if (!mine) {
            ReleaseLock();
            break;
        }
        for (int pos = 0; pos < u.d.boardCount && pos < kMaxBoards; ++pos) {
            BoardRecord* b = u.boards[pos];
            // pollService is NoOpService as set by PrepareTables, so only boards given another
            // service do any work here.
            if (b && b->pollService) b->pollService(*b);
        }
        ReleaseLock();
    }
}

} // namespace

bool StartPollThread(UnitContext& u) {
    DriverState& g = State();
    auto* start = static_cast<PollStart*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PollStart), 0x6C6C6F50 /* 'Poll' */));
    if (!start) {
        RecordError(u, 0x8021, STATUS_INSUFFICIENT_RESOURCES, u.d.boardMask);
        return false;
    }
    start->unit = &u;
    // The generation is increased before the thread exists, so any older thread of this unit ends
    // at its next wake.
    start->generation = ++u.pollGeneration;
    start->sequence = u.d.identity[0];
    start->countLow = u.d.identity[2];
    start->countHigh = u.d.identity[3];
    start->period = u.d.options.PO;
    // The flag is set before creation so that the thread's first check, after its delay, can pass.
    u.pollThreadRunning = 1;
    HANDLE h = nullptr;
    NTSTATUS st =
        PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, PollThread, start);
    if (!NT_SUCCESS(st)) {
        // On failure the start block still belongs to this function and is freed here.
        ExFreePool(start);
        u.pollThreadRunning = 0;
        RecordError(u, 0x8021, st, u.d.boardMask);
        return false;
    }
    PVOID thread = nullptr;
    // A referenced thread object lets ReapPollThreads wait for the thread to end. Without it the
    // thread still stops when it sees the cleared flag.
    if (NT_SUCCESS(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, PsThreadType, KernelMode,
                                             &thread, nullptr)))
        u.pollThreadObject = thread;
    u.pollThreadHandle = h;
    (void)g;
    return true;
}

void StopPollThread(UnitContext& u) {
    if (!u.pollThreadHandle) return;
    // The thread sees the cleared flag after its current delay and ends; ReapPollThreads waits
    // for it once the driver lock is free, so nothing of the unit is freed under it.
    u.pollThreadRunning = 0;
    ZwClose(u.pollThreadHandle);
    u.pollThreadHandle = nullptr;
    DriverState& g = State();
    if (u.pollThreadObject) {
        // The thread object is moved to the first free entry of retiredThreads, where
        // ReapPollThreads will find it.
        for (PVOID& slot : g.retiredThreads) {
            if (!slot) {
                slot = u.pollThreadObject;
                break;
            }
        }
        u.pollThreadObject = nullptr;
    }
}

// Waits for stopped poll threads to end; called with the driver lock released.
void ReapPollThreads() {
    DriverState& g = State();
    for (;;) {
        PVOID thread = nullptr;
        AcquireLock();
        // One entry is taken under the lock and waited on outside it, because the thread needs the
        // lock to see that it must end.
        for (PVOID& slot : g.retiredThreads) {
            if (slot) {
                thread = slot;
                slot = nullptr;
                break;
            }
        }
        ReleaseLock();
        if (!thread) return;
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        // Drops the reference taken in StartPollThread.
        ObDereferenceObject(thread);
    }
}

} // namespace vidordrv
