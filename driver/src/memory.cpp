// Frame memory: reserved at load, mapped into system space at the first open, divided among
// boards, mapped into the calling process, released at unload.
//
// Frame memory is zero when the machine powers on, and the system hands freed contiguous memory
// back zeroed, so the driver does not write every page to clear it: that would make the whole
// frame memory resident at load, and on a machine whose RAM outlives the program it would wipe
// the recording a restart is meant to recover.
#include "internal.h"

#include <cstring>

namespace vidordrv {
namespace {

// ReserveFrameMemory shrinks a failed single allocation by this much before retrying.
constexpr uint32_t kStep = 0x80000; // 512 KiB fall-back step

PHYSICAL_ADDRESS NoLimit() {
    PHYSICAL_ADDRESS a;
    // This is the highest physical address a contiguous allocation may use.
    a.QuadPart = 0xFFFFFFFF; // the simulated PC has 32-bit physical addresses
    return a;
}

bool AddAllocated(FrameMemoryTable& t, int e, uint32_t size) {
    PVOID p = MmAllocateContiguousMemory(size, NoLimit());
    if (!p) return false;
    t.length[e] = size;
    // Only the low 32 bits of the physical address are stored, which is enough given the limit
    // above.
    t.physical[e] = MmGetPhysicalAddress(p).LowPart;
    t.systemAddress[e] = static_cast<uint8_t*>(p);
    t.kind[e] = kKindAllocated;
    return true;
}

PVOID MapAnyCache(uint32_t physical, uint32_t length) {
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = physical;
    // The caching types are tried in this order, and the first mapping that succeeds is kept.
    for (MEMORY_CACHING_TYPE t : {MmWriteCombined, MmCached, MmNonCached}) {
        if (PVOID p = MmMapIoSpace(pa, length, t)) return p;
    }
    return nullptr;
}

} // namespace

void ReserveFrameMemory() {
    DriverState& g = State();
    const DriverOptions& o = g.options;
    FrameMemoryTable& t = g.frameMemory;
    // A nonzero physical[0] means frame memory is already reserved. ReleaseFrameMemory zeroes it
    // so that a later call can start over.
    if (o.IM == 0 || t.physical[0] != 0) return;
    // MH bytes are allocated before the frame memory allocations and freed after them, so those
    // allocations must come from other contiguous memory.
    PVOID hold = o.MH ? MmAllocateContiguousMemory(o.MH, NoLimit()) : nullptr;
    if (o.IA != 0) {
        if (o.MB == 0) {
            // A reserved range is only recorded here. It gets a system address later, in
            // MapFrameMemorySystem.
            t.length[0] = o.IM;
            t.physical[0] = o.IA;
            t.kind[0] = kKindReserved;
        } else {
            uint32_t size = std::min(o.MB, o.IM);
            // Any remainder of IM / size is not used. For example, IM = 0x1000000 with MB =
            // 0x400000 gives 4 reserved blocks; with bracketing, entry 0 and entry 5 are allocated
            // blocks around them.
            uint32_t count = o.IM / size;
            int e = 0;
            // If the leading allocation fails, e stays 0 and the reserved blocks start at entry 0.
            if ((o.WT & kWtBracket) && AddAllocated(t, e, size)) ++e;
            for (uint32_t i = 0; i < count && e < kMaxBlocks; ++i, ++e) {
                t.length[e] = size;
                t.physical[e] = o.IA + i * size;
                t.kind[e] = kKindReserved;
            }
            if ((o.WT & kWtBracket) && e < kMaxBlocks) AddAllocated(t, e, size);
        }
    } else if (o.MB == 0) {
        uint32_t size = o.IM;
        // For example, IM = 0x1000000 tries 16 MiB, then 15.5 MiB, and so on, down to 0x80000 at
        // the smallest.
        for (;;) {
            if (AddAllocated(t, 0, size)) break;
            if (size <= kStep) break;
            size -= kStep;
        }
    } else {
        uint32_t size = std::min(o.MB, o.IM);
        uint32_t count = o.IM / size;
        // Allocation stops at the first failure, leaving the blocks allocated so far.
        for (uint32_t i = 0; i < count && i < kMaxBlocks; ++i)
            if (!AddAllocated(t, static_cast<int>(i), size)) break;
    }
    if (hold) MmFreeContiguousMemory(hold);
}

void ReleaseFrameMemory() {
    FrameMemoryTable& t = State().frameMemory;
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (t.systemAddress[i]) {
            // Allocated blocks are freed. Reserved blocks are only unmapped, and only if they were
            // mapped.
            if (t.kind[i] == kKindAllocated)
                MmFreeContiguousMemory(t.systemAddress[i]);
            else
                MmUnmapIoSpace(t.systemAddress[i], t.length[i]);
        }
        t.length[i] = t.physical[i] = 0;
        t.systemAddress[i] = nullptr;
        t.kind[i] = 0;
    }
}

bool MapFrameMemorySystem(UnitContext& u, uint32_t systemKiB) {
    DriverState& g = State();
    FrameMemoryTable& t = g.frameMemory;
    // The 64-bit product keeps systemKiB * 1024 from overflowing for memory sizes of 4 GiB and up.
    // A reserved address below the system's memory size is error 31.
    if (g.options.IA != 0 && uint64_t{g.options.IA} < uint64_t{systemKiB} * 1024) {
        RecordError(u, 31, static_cast<int32_t>(g.options.IA), 0);
        return false;
    }
    for (int i = 0; i < kMaxBlocks; ++i) {
        // Allocated blocks already have system addresses, so only reserved blocks are mapped here.
        if (t.length[i] == 0 || t.kind[i] != kKindReserved) continue;
        if (!t.systemAddress[i])
            t.systemAddress[i] = static_cast<uint8_t*>(MapAnyCache(t.physical[i], t.length[i]));
        // Only entry 0 failing to map is an error; later entries that fail stay without a system
        // address.
        if (i == 0 && !t.systemAddress[0]) {
            RecordError(u, 40, 0, 0);
            return false;
        }
        // With MU bit 2 set, only the first reserved block is mapped.
        if (u.d.options.MU & 2) break;
    }
    t.clearedOnce = 1;
    return true;
}

void UnmapFrameMemorySystem() {
    FrameMemoryTable& t = State().frameMemory;
    for (int i = 0; i < kMaxBlocks; ++i) {
        // Allocated blocks keep their system addresses, which last until ReleaseFrameMemory.
        if (t.kind[i] == kKindReserved && t.systemAddress[i]) {
            MmUnmapIoSpace(t.systemAddress[i], t.length[i]);
            t.systemAddress[i] = nullptr;
        }
    }
}

// n is the number of boards sharing the memory, k is this board's index and a is the alignment.
// The function returns 0, or 3, 4 or 5 on failure.
int DivideFrameMemory(BoardRecord& b, int n, int k, uint32_t a) {
    DriverState& g = State();
    FrameMemoryTable& t = g.frameMemory;
    FrameShare& s = b.share;
    std::memset(&s, 0, sizeof s);
    if (n < 1) n = 1;
    if (a == 0) a = 1;
    // Entries in use, the bracketing allocated blocks first when the reserved range is bracketed.
    int used[kMaxBlocks];
    int count = 0;
    if (g.options.WT & kWtBracket) {
        for (int i = 0; i < kMaxBlocks; ++i)
            if (t.length[i] && t.kind[i] == kKindAllocated) used[count++] = i;
        for (int i = 0; i < kMaxBlocks; ++i)
            if (t.length[i] && t.kind[i] != kKindAllocated) used[count++] = i;
    } else {
        for (int i = 0; i < kMaxBlocks; ++i)
            if (t.length[i]) used[count++] = i;
    }
    if (count == 0) return 0; // no frame memory: the caller decides whether that is an error
    auto alignUp = [a](uint64_t v) { return (v + a - 1) / a * a; };
    auto add = [&](int e, uint64_t start, uint32_t len) {
        uint32_t i = s.count++;
        s.tableIndex[i] = e;
        s.length[i] = len;
        s.physical[i] = static_cast<uint32_t>(t.physical[e] + start);
        s.system[i] = t.systemAddress[e] ? t.systemAddress[e] + start : nullptr;
        s.kind[i] = t.kind[e];
        s.total += len;
    };
    // With several blocks, board k gets used[k], used[k + n], and so on. For example, with 5
    // blocks and n = 2, each board gets 2 blocks and used[4] goes unused.
    if (count > 1 && count >= n) {
        int per = count / n;
        for (int m = 0; m < per; ++m) {
            int e = used[k + m * n];
            uint64_t delta = alignUp(t.physical[e]) - t.physical[e];
            // Error 3 means the alignment would consume the whole block; the share is cleared
            // first.
            if (delta >= t.length[e]) {
                std::memset(&s, 0, sizeof s);
                return 3;
            }
            add(e, delta, static_cast<uint32_t>(t.length[e] - delta));
        }
        return 0;
    }
    int e = used[0];
    // With a single block, or fewer blocks than boards, used[0] is split into n equal parts.
    uint32_t part = t.length[e] / static_cast<uint32_t>(n);
    auto aligned = [&](int idx, uint64_t& start, uint32_t& len) {
        uint64_t from = uint64_t{t.physical[e]} + uint64_t{part} * idx;
        uint64_t up = alignUp(from);
        if (up - from >= part) return false;
        start = up - t.physical[e];
        len = static_cast<uint32_t>(part - (up - from));
        return true;
    };
    uint64_t start = 0;
    uint32_t len = 0;
    if (part == 0 || !aligned(k, start, len)) return 4;
    // Every part's aligned length is checked and the shortest is used, so all boards get the same
    // length. For a block of 0x1000000 at 0x10000000 with n = 3 and a = 0x1000, the parts give
    // 0x555555, 0x554AAA and 0x554FFF, so every board gets 0x554AAA.
    if (n > 1) {
        for (int j = 0; j < n; ++j) {
            uint64_t st;
            uint32_t l;
            if (!aligned(j, st, l)) return 5;
            len = std::min(len, l);
        }
    }
    add(e, start, len);
    return 0;
}

int ShareBlockOf(const BoardRecord& b, uint32_t offset, uint32_t* within) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < b.share.count && i < kMaxBlocks; ++i) {
        // Offsets run across the share's blocks in order. With lengths 0x100000 and 0x80000,
        // offset 0x120000 gives block 1 with 0x20000 within it.
        if (offset < at + b.share.length[i]) {
            *within = offset - at;
            return static_cast<int>(i);
        }
        at += b.share.length[i];
    }
    return -1;
}

bool MapShareToUser(UnitContext& u, UnitBoardRecord& r) {
    BoardRecord& b = *r.board;
    for (uint32_t i = 0; i < b.share.count && i < kMaxBlocks; ++i) {
        if (b.share.kind[i] == kKindReserved) {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\Device\\PhysicalMemory");
            OBJECT_ATTRIBUTES oa;
            InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            HANDLE h = nullptr;
            // Reserved blocks are mapped as a view of physical memory in the current process, so
            // this must run in the context of the calling process.
            NTSTATUS st = ZwOpenSection(&h, 0xF0007, &oa);
            if (!NT_SUCCESS(st)) {
                RecordError(u, 43, st, b.slotBit);
                return false;
            }
            PVOID section = nullptr;
            st = ObReferenceObjectByHandle(h, 0xF0007, nullptr, KernelMode, &section, nullptr);
            if (!NT_SUCCESS(st)) {
                ZwClose(h);
                RecordError(u, 43, st, b.slotBit);
                return false;
            }
            LARGE_INTEGER off;
            off.QuadPart = b.share.physical[i];
            SIZE_T size = b.share.length[i];
            PVOID base = nullptr;
            st = ZwMapViewOfSection(h, NtCurrentProcess(), &base, 0, b.share.length[i], &off, &size,
                                    ViewShare, 0, PAGE_READWRITE | PAGE_NOCACHE);
            // The handle and the object reference are released once the view exists; the view
            // remains mapped without them.
            ZwClose(h);
            ObDereferenceObject(section);
            if (!NT_SUCCESS(st)) {
                RecordError(u, 43, st, b.slotBit);
                return false;
            }
            r.viewBase[i] = static_cast<uint8_t*>(base);
            // The view can begin before the requested physical address when the section offset is
            // rounded down, so the difference is added to reach the block's first byte.
            r.userAddress[i] = static_cast<uint8_t*>(base) +
                               (b.share.physical[i] - static_cast<uint64_t>(off.QuadPart));
        } else {
            // Allocated blocks are mapped through an MDL built over their system address.
            PMDL mdl = IoAllocateMdl(b.share.system[i], b.share.length[i], FALSE, FALSE, nullptr);
            if (!mdl) {
                RecordError(u, 0x802C, 1, b.slotBit);
                // Blocks mapped before a failure stay recorded in r, where UnmapShareFromUser
                // finds them.
                return false;
            }
            MmBuildMdlForNonPagedPool(mdl);
            PVOID user = MmMapLockedPages(mdl, UserMode);
            if (!user) {
                IoFreeMdl(mdl);
                RecordError(u, 0x802C, 2, b.slotBit);
                return false;
            }
            r.mdl[i] = mdl;
            r.userAddress[i] = static_cast<uint8_t*>(user);
        }
    }
    return true;
}

void UnmapShareFromUser(UnitBoardRecord& r) {
    for (int i = 0; i < kMaxBlocks; ++i) {
        // A view and an MDL are never both recorded for the same block. All three fields are
        // cleared so a repeated call does nothing.
        if (r.viewBase[i]) {
            ZwUnmapViewOfSection(NtCurrentProcess(), r.viewBase[i]);
        } else if (r.mdl[i]) {
            MmUnmapLockedPages(r.userAddress[i], r.mdl[i]);
            IoFreeMdl(r.mdl[i]);
        }
        r.viewBase[i] = nullptr;
        r.mdl[i] = nullptr;
        r.userAddress[i] = nullptr;
    }
}

} // namespace vidordrv
