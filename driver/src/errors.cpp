// The error recorder: the first error of a unit is kept until read; later ones are counted.
#include "internal.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace vidordrv {
namespace {

// Fills every field except severity, the counters and thirdValue, which the callers set. The code
// is split into its low 15 bits and its top bit: 0x8007 gives code 7 and codeTopBit 0x8000. Board
// type and revision are filled only when the mask names exactly one board: mask 0x4 gives slot 2,
// while mask 0x6 leaves both at 0.
void FillRecord(ErrorRecord& rec, uint32_t code, int32_t sub, uint32_t mask, int32_t v2, int32_t v3,
                uint32_t errorCount) {
    rec.boardType = 0;
    rec.boardRevision = 0;
    rec.code = code & 0x7FFF;
    rec.codeTopBit = (code & 0x8000) ? 0x8000 : 0;
    rec.subValue = sub;
    rec.value2 = v2;
    rec.value3 = v3;
    rec.boardMask = mask;
    if (std::popcount(mask) == 1) {
        int slot = std::countr_zero(mask);
        if (slot < kMaxBoards && State().boards[slot].type != 0) {
            rec.boardType = State().boards[slot].type;
            rec.boardRevision = State().boards[slot].revision;
        }
    }
    TimeBase tb = TakeTimeBase();
    rec.stampLow = tb.countLow;
    rec.stampHigh = tb.countHigh;
    rec.multiplier = tb.multiplier;
    rec.divisor = tb.divisor;
    rec.errorCount = errorCount;
}

} // namespace

void RecordError(UnitContext& u, uint32_t code, int32_t sub, uint32_t mask, int32_t v2,
                 int32_t v3) {
    // Every call counts, even when the record is already taken, so errorCount stays a running
    // total while the kept record holds the count as it stood at its own error.
    uint32_t count = std::atomic_ref<uint32_t>(u.d.errorCount).fetch_add(1) + 1;
    ErrorRecord& rec = u.d.errorRecord;
    // A nonzero severity means an earlier error is still waiting to be read, so this one only adds
    // to the count.
    if (rec.severity != 0) return;
    rec.counters[0] = rec.counters[1] = 0;
    rec.thirdValue = 0;
    FillRecord(rec, code, sub, mask, v2, v3, count);
    rec.severity = 4;
}

// Runs inside the interrupt service (board spin lock held): passive paths that read these
// records raise to the board's IRQL first.
void RecordInterruptError(BoardRecord& b, uint32_t code, int32_t sub, int32_t v2, int32_t v3) {
    // Each unit that has a record for this board gets its own copy of the error, with its own
    // count.
    for (UnitContext* u : b.unitBackPointer) {
        if (!u) continue;
        UnitBoardRecord* r = RecordFor(*u, b);
        if (!r) continue;
        uint32_t count = std::atomic_ref<uint32_t>(u->d.errorCount).fetch_add(1) + 1;
        ErrorRecord& rec = r->interruptError;
        if (rec.severity != 0) continue;
        rec.counters[0] = b.status[0].dw[kStFieldCount];
        // Uses the family's capture-done dword, or the C/D dword when the board has no family.
        rec.counters[1] = b.status[0].dw[b.family ? b.family->doneStatusDword : kStCaptureDoneCD];
        rec.thirdValue = b.captureState;
        FillRecord(rec, code, sub, b.slotBit, v2, v3, count);
        rec.severity = 4;
    }
}

TimeBase TakeTimeBase() {
    TimeBase tb{};
    // Mode 2 uses the performance counter: count × 1000000 / frequency gives microseconds, so
    // 30000 ticks at 10 MHz is 3000 µs. Otherwise system time, in 100 ns units, is divided by 10.
    if (State().timeBaseMode == 2) {
        LARGE_INTEGER freq;
        LARGE_INTEGER count = KeQueryPerformanceCounter(&freq);
        tb.countLow = count.LowPart;
        tb.countHigh = static_cast<uint32_t>(count.HighPart);
        tb.multiplier = 1000000;
        tb.divisor = freq.LowPart;
    } else {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        tb.countLow = now.LowPart;
        tb.countHigh = static_cast<uint32_t>(now.HighPart);
        tb.multiplier = 1;
        tb.divisor = 10;
    }
    return tb;
}

// Copies the raw TimeBase bytes, so the buffer must hold sizeof(TimeBase) bytes.
void TakeTimeBaseInto(uint32_t* dwords) {
    TimeBase tb = TakeTimeBase();
    std::memcpy(dwords, &tb, sizeof tb);
}

} // namespace vidordrv
