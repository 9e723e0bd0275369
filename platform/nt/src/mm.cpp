// Memory manager: pool, contiguous memory, I/O-space mappings (RAM views and register
// windows), MDLs, the physical-memory section, and register/port access.
#include "kernel_impl.h"

#include "hardware/pci.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace nt {

// ---------------------------------------------------------------------------------------------
// Pool

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T n, ULONG) {
    // Sizes are tracked in k.pool so frees can be checked against live blocks; a request for zero
    // bytes becomes one byte, so each call still returns a distinct non-null block that can be
    // tracked and freed.
    Kernel::Impl& k = K();
    if (n == 0) n = 1;
    void* p = std::malloc(n);
    if (!p) return nullptr;
    std::memset(p, 0xCD, n); // pool is not zeroed: make use of uninitialised pool visible
    std::lock_guard lock(k.memMutex);
    k.pool[p] = n;
    return p;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T n) {
    return ExAllocatePoolWithTag(type, n, 0);
}

// Checks the block against k.pool before freeing. A pointer not found there is reported and never
// reaches std::free, so a double free or a foreign pointer only logs an error.
void ExFreePool(PVOID p) {
    Kernel::Impl& k = K();
    if (!p) {
        k.Error("ExFreePool of a null pointer");
        return;
    }
    {
        std::lock_guard lock(k.memMutex);
        // The entry is erased under memMutex, before the memory is released, so a second free of
        // the same pointer finds nothing and takes the error path.
        if (!k.pool.erase(p)) {
            k.Error("ExFreePool of " + Hex(reinterpret_cast<uintptr_t>(p)) +
                    ", which is not an allocated pool block");
            return;
        }
    }
    std::free(p);
}

void ExFreePoolWithTag(PVOID p, ULONG) {
    ExFreePool(p);
}

// ---------------------------------------------------------------------------------------------
// Contiguous memory

PVOID MmAllocateContiguousMemory(SIZE_T n, PHYSICAL_ADDRESS highest) {
    Kernel::Impl& k = K();
    // Allocate takes a 32-bit size, so larger requests (and zero) are refused rather than
    // truncated; `highest` is passed on as the ceiling for the physical placement.
    if (n == 0 || n > 0xFFFFFFFFu) return nullptr;
    auto phys = k.machine->Memory().Allocate(uint32_t(n), uint64_t(highest.QuadPart));
    if (!phys) return nullptr;
    // The returned pointer is the kernel view of the physical block, which is what lets
    // MmGetPhysicalAddress and MmBuildMdlForNonPagedPool resolve it later through PhysicalOf.
    void* p = k.machine->Memory().KernelView(*phys);
    std::lock_guard lock(k.memMutex);
    k.contiguous[p] = n;
    return p;
}

void MmFreeContiguousMemory(PVOID p) {
    Kernel::Impl& k = K();
    {
        std::lock_guard lock(k.memMutex);
        if (!k.contiguous.erase(p)) {
            k.Error("MmFreeContiguousMemory of " + Hex(reinterpret_cast<uintptr_t>(p)) +
                    ", which is not a contiguous allocation");
            return;
        }
    }
    // The physical address is recovered from the kernel view, because only the virtual pointer was
    // recorded in k.contiguous.
    if (auto phys = k.machine->Memory().PhysicalOf(p)) k.machine->Memory().Free(*phys);
}

// Finds the I/O mapping that contains `va` and stores that mapping's start in `base`. upper_bound
// returns the first mapping starting above the address, and the one before it is the only
// candidate. For a mapping at 0x1000 of 0x100 bytes, 0x10FF falls inside and 0x1100 does not. The
// caller must hold mapMutex.
static const IoMapping* FindMapping(Kernel::Impl& k, const void* va, uintptr_t& base) {
    auto a = reinterpret_cast<uintptr_t>(va);
    auto it = k.ioMappings.upper_bound(a);
    if (it == k.ioMappings.begin()) return nullptr;
    --it;
    if (a >= it->first + it->second.length) return nullptr;
    base = it->first;
    return &it->second;
}

// Machine RAM is resolved first, then I/O mappings, where the offset into the mapping is added to
// its physical base. Anything else yields 0, which callers such as MmBuildMdlForNonPagedPool treat
// as "not in RAM".
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID va) {
    Kernel::Impl& k = K();
    PHYSICAL_ADDRESS r;
    r.QuadPart = 0;
    if (auto phys = k.machine->Memory().PhysicalOf(va)) {
        r.QuadPart = *phys;
        return r;
    }
    std::shared_lock lock(k.mapMutex);
    uintptr_t base;
    if (const IoMapping* m = FindMapping(k, va, base))
        r.QuadPart = LONGLONG(m->phys + (reinterpret_cast<uintptr_t>(va) - base));
    return r;
}

BOOLEAN MmIsAddressValid(PVOID va) {
    Kernel::Impl& k = K();
    if (k.machine->Memory().PhysicalOf(va)) return TRUE;
    std::shared_lock lock(k.mapMutex);
    uintptr_t base;
    const IoMapping* m = FindMapping(k, va, base);
    // Register windows are PROT_NONE reservations, so only RAM-backed mappings count as valid
    // addresses.
    return m && m->ram ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// I/O space

static bool DecodedByDevice(Kernel::Impl& k, uint64_t phys, uint64_t n) {
    // The machine lock is held while the PCI device list and BAR bases are read, so they do not
    // change underneath the loop.
    hardware::Machine::Lock lock(*k.machine);
    for (auto* d : k.machine->Pci().Devices())
        for (int b = 0; b < 6; ++b) {
            const auto& bar = d->Bar(b);
            uint32_t base = d->BarBase(b);
            // Only memory BARs that have a size and a nonzero base count, and the whole range
            // phys..phys+n must fit inside a single BAR. A range that straddles two BARs is not
            // decoded.
            if (bar.size && !bar.io && base && phys >= base &&
                phys + n <= uint64_t(base) + bar.size)
                return true;
        }
    return false;
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS pa, SIZE_T n, MEMORY_CACHING_TYPE) {
    Kernel::Impl& k = K();
    if (n == 0 || pa.QuadPart < 0) return nullptr;
    uint64_t phys = uint64_t(pa.QuadPart);
    // RAM is checked first: a range inside machine memory becomes a real view marked ram=true,
    // which register accesses then read and write directly.
    if (k.machine->Memory().Contains(phys, n)) {
        void* v = k.machine->Memory().MapView(phys, n);
        if (!v) return nullptr;
        std::unique_lock lock(k.mapMutex);
        k.ioMappings[reinterpret_cast<uintptr_t>(v)] = {phys, n, true};
        return v;
    }
    // A range that is neither RAM nor covered by a device's memory BAR is only logged as Info and
    // yields null.
    if (!DecodedByDevice(k, phys, n)) {
        k.Info("MmMapIoSpace of " + Hex(phys) + " (" + std::to_string(n) +
               " bytes): nothing there");
        return nullptr;
    }
    // A register window: an inaccessible reservation, so that touching it directly faults and
    // READ/WRITE_REGISTER_* find the device by address.
    void* v = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (v == MAP_FAILED) return nullptr;
    std::unique_lock lock(k.mapMutex);
    k.ioMappings[reinterpret_cast<uintptr_t>(v)] = {phys, n, false};
    return v;
}

// The mapping is copied and erased under the lock, and the actual unmap happens after the lock is
// released. A length that differs from the mapped one is reported, but the recorded length is
// still the one unmapped.
void MmUnmapIoSpace(PVOID va, SIZE_T n) {
    Kernel::Impl& k = K();
    IoMapping m;
    {
        std::unique_lock lock(k.mapMutex);
        auto it = k.ioMappings.find(reinterpret_cast<uintptr_t>(va));
        if (it == k.ioMappings.end()) {
            k.Error("MmUnmapIoSpace of " + Hex(reinterpret_cast<uintptr_t>(va)) +
                    ", which is not a mapping");
            return;
        }
        m = it->second;
        if (m.length != n)
            k.Error("MmUnmapIoSpace with length " + std::to_string(n) + " of a mapping of " +
                    std::to_string(m.length) + " bytes");
        k.ioMappings.erase(it);
    }
    // A RAM view goes back through the memory model, while a register window is a plain mmap
    // reservation and is released with munmap.
    if (m.ram)
        k.machine->Memory().UnmapView(va, m.length);
    else
        munmap(va, m.length);
}

// ---------------------------------------------------------------------------------------------
// Register and port access

template <typename T> static T ReadRegister(volatile T* reg) {
    // Resolves the register pointer to a physical address under the shared lock, then performs the
    // device access after the lock is released. A RAM mapping, or a pointer into RAM that has no
    // mapping, is read directly. Errors return all ones, for example 0xFF for a UCHAR.
    Kernel::Impl& k = K();
    uint64_t phys;
    {
        std::shared_lock lock(k.mapMutex);
        uintptr_t base;
        const IoMapping* m = FindMapping(k, const_cast<T*>(reg), base);
        if (!m) {
            if (k.machine->Memory().PhysicalOf(const_cast<T*>(reg))) return *reg;
            k.Error("register read through " + Hex(reinterpret_cast<uintptr_t>(reg)) +
                    ", which is no mapped register window");
            return T(~T(0));
        }
        if (m->ram) return *reg;
        phys = m->phys + (reinterpret_cast<uintptr_t>(reg) - base);
        // The access must lie wholly inside the window. For a window at base 0x1000 of 8 bytes, a
        // 4-byte read at 0x1006 ends at 0x100A, which is past 0x1008, and is rejected.
        if (reinterpret_cast<uintptr_t>(reg) + sizeof(T) > base + m->length) {
            k.Error("register read at " + Hex(phys) + " runs past the end of its window");
            return T(~T(0));
        }
    }
    // mapMutex has already been released here, so the machine's memory read runs without the
    // mapping lock held.
    return T(k.machine->MemoryRead(phys, int(sizeof(T))));
}

// Mirrors ReadRegister: direct stores for RAM, range-checked device writes for register windows. A
// failed write is only logged and is otherwise dropped.
template <typename T> static void WriteRegister(volatile T* reg, T value) {
    Kernel::Impl& k = K();
    uint64_t phys;
    {
        std::shared_lock lock(k.mapMutex);
        uintptr_t base;
        const IoMapping* m = FindMapping(k, const_cast<T*>(reg), base);
        if (!m) {
            if (k.machine->Memory().PhysicalOf(const_cast<T*>(reg))) {
                *reg = value;
                return;
            }
            k.Error("register write through " + Hex(reinterpret_cast<uintptr_t>(reg)) +
                    ", which is no mapped register window");
            return;
        }
        if (m->ram) {
            *reg = value;
            return;
        }
        phys = m->phys + (reinterpret_cast<uintptr_t>(reg) - base);
        if (reinterpret_cast<uintptr_t>(reg) + sizeof(T) > base + m->length) {
            k.Error("register write at " + Hex(phys) + " runs past the end of its window");
            return;
        }
    }
    k.machine->MemoryWrite(phys, int(sizeof(T)), value);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* r) {
    return ReadRegister(r);
}
USHORT READ_REGISTER_USHORT(volatile USHORT* r) {
    return ReadRegister(r);
}
ULONG READ_REGISTER_ULONG(volatile ULONG* r) {
    return ReadRegister(r);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* r, UCHAR v) {
    WriteRegister(r, v);
}
void WRITE_REGISTER_USHORT(volatile USHORT* r, USHORT v) {
    WriteRegister(r, v);
}
void WRITE_REGISTER_ULONG(volatile ULONG* r, ULONG v) {
    WriteRegister(r, v);
}

// The port number is the low 32 bits of the pointer value; the pointer is never dereferenced.
static uint32_t PortOf(const void* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
UCHAR READ_PORT_UCHAR(PUCHAR p) {
    return UCHAR(K().machine->PortRead(PortOf(p), 1));
}
USHORT READ_PORT_USHORT(PUSHORT p) {
    return USHORT(K().machine->PortRead(PortOf(p), 2));
}
ULONG READ_PORT_ULONG(PULONG p) {
    return K().machine->PortRead(PortOf(p), 4);
}
void WRITE_PORT_UCHAR(PUCHAR p, UCHAR v) {
    K().machine->PortWrite(PortOf(p), 1, v);
}
void WRITE_PORT_USHORT(PUSHORT p, USHORT v) {
    K().machine->PortWrite(PortOf(p), 2, v);
}
void WRITE_PORT_ULONG(PULONG p, ULONG v) {
    K().machine->PortWrite(PortOf(p), 4, v);
}

// ---------------------------------------------------------------------------------------------
// MDLs

struct MdlImpl {
    // Set only by MmBuildMdlForNonPagedPool. Mapping to user mode requires it to be non-negative.
    int64_t phys = -1; // physical address of the first byte, -1 until built
    // The single user-mode view of this MDL, if any. A second user mapping is refused while this
    // is set.
    void* userVa = nullptr;
};

// Splits `va` into a page-aligned start and an offset within the page. With 4096-byte pages,
// 0x12345678 gives StartVa 0x12345000 and ByteOffset 0x678. The MDL is registered in k.mdls so
// IoFreeMdl can recognise it.
PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    Kernel::Impl& k = K();
    if (!va || !length) return nullptr;
    auto* m = new MDL{};
    auto a = reinterpret_cast<uintptr_t>(va);
    m->StartVa = reinterpret_cast<PVOID>(a & ~uintptr_t(PAGE_SIZE - 1));
    m->ByteOffset = ULONG(a & (PAGE_SIZE - 1));
    m->ByteCount = length;
    m->Size = SHORT(sizeof(MDL));
    m->Impl = new MdlImpl;
    std::lock_guard lock(k.memMutex);
    k.mdls.insert(m);
    return m;
}

void MmBuildMdlForNonPagedPool(PMDL m) {
    Kernel::Impl& k = K();
    auto* impl = static_cast<MdlImpl*>(m->Impl);
    PVOID va = MmGetMdlVirtualAddress(m);
    PHYSICAL_ADDRESS pa = MmGetPhysicalAddress(va);
    // Memory counts as RAM when it has a kernel view or a nonzero physical address through an I/O
    // mapping. Plain pool from malloc has neither.
    bool inRam = k.machine->Memory().PhysicalOf(va).has_value() || pa.QuadPart != 0;
    if (!inRam) {
        k.Error("MmBuildMdlForNonPagedPool for memory outside the machine's RAM (pool "
                "blocks cannot be mapped to user mode here; use contiguous memory)");
        return;
    }
    impl->phys = pa.QuadPart;
    m->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    m->MappedSystemVa = va;
}

// For KernelMode, no new view is made: the system VA (or the MDL's own VA) is returned. For user
// mode, a fresh view of the described physical range is made and recorded in userViews.
PVOID MmMapLockedPagesSpecifyCache(PMDL m, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID, ULONG,
                                   ULONG) {
    Kernel::Impl& k = K();
    if (!m) return nullptr;
    auto* impl = static_cast<MdlImpl*>(m->Impl);
    if (mode == KernelMode)
        return m->MappedSystemVa ? m->MappedSystemVa : MmGetMdlVirtualAddress(m);
    if (impl->phys < 0) {
        k.Error("MmMapLockedPages of an MDL whose pages were never described");
        return nullptr;
    }
    if (impl->userVa) {
        k.Error("MmMapLockedPages of an MDL already mapped to user mode");
        return nullptr;
    }
    void* v = k.machine->Memory().MapView(uint64_t(impl->phys), m->ByteCount);
    if (!v) return nullptr;
    impl->userVa = v;
    std::lock_guard lock(k.memMutex);
    k.userViews[v] = {uint64_t(impl->phys), m->ByteCount};
    return v;
}

PVOID MmMapLockedPages(PMDL m, KPROCESSOR_MODE mode) {
    return MmMapLockedPagesSpecifyCache(m, mode, MmCached, nullptr, 0, 0);
}

void MmUnmapLockedPages(PVOID va, PMDL m) {
    Kernel::Impl& k = K();
    if (!m) return;
    auto* impl = static_cast<MdlImpl*>(m->Impl);
    // A kernel-mode "unmap" of the system VA does nothing, because no view was created for it.
    if (va == m->MappedSystemVa && !impl->userVa) return;
    // Only the exact address returned by the user-mode mapping is accepted.
    if (!impl->userVa || impl->userVa != va) {
        k.Error("MmUnmapLockedPages of an address the MDL is not mapped at");
        return;
    }
    {
        std::lock_guard lock(k.memMutex);
        k.userViews.erase(va);
    }
    k.machine->Memory().UnmapView(va, m->ByteCount);
    impl->userVa = nullptr;
}

void IoFreeMdl(PMDL m) {
    Kernel::Impl& k = K();
    {
        std::lock_guard lock(k.memMutex);
        // Membership in k.mdls is checked before m->Impl is touched, so a pointer that is not an
        // MDL is never dereferenced.
        if (!k.mdls.erase(m)) {
            k.Error("IoFreeMdl of something that is not an MDL");
            return;
        }
    }
    auto* impl = static_cast<MdlImpl*>(m->Impl);
    // A user view that is still mapped is reported, but the MDL is deleted anyway and the view
    // stays in userViews.
    if (impl->userVa) k.Error("IoFreeMdl of an MDL still mapped to user mode");
    delete impl;
    delete m;
}

// ---------------------------------------------------------------------------------------------
// The physical-memory section

NTSTATUS ZwOpenSection(PHANDLE handle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    // Only the physical-memory section exists. Its name is matched upper-cased when
    // OBJ_CASE_INSENSITIVE is set and exactly otherwise; any other name is not found.
    Kernel::Impl& k = K();
    if (!handle || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    std::string name = Narrow(attributes->ObjectName);
    bool ci = attributes->Attributes & OBJ_CASE_INSENSITIVE;
    if (ci ? Upper(name) != "\\DEVICE\\PHYSICALMEMORY" : name != "\\Device\\PhysicalMemory")
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* s = new SectionObject;
    s->name = "";
    std::lock_guard lock(k.objMutex);
    *handle = k.NewHandle(s, false);
    // The object is recorded under its body pointer, so code holding the body can find the object
    // again.
    k.bodies[s->Body()] = s;
    return STATUS_SUCCESS;
}

NTSTATUS ZwMapViewOfSection(HANDLE section, HANDLE process, PVOID* base, ULONG_PTR, SIZE_T,
                            PLARGE_INTEGER offset, PSIZE_T viewSize, SECTION_INHERIT, ULONG,
                            ULONG) {
    Kernel::Impl& k = K();
    if (!base || !offset || !viewSize || !*viewSize) return STATUS_INVALID_PARAMETER;
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    {
        // The objMutex is held only for the type check and is released before any mapping work.
        std::lock_guard lock(k.objMutex);
        Object* obj = k.Lookup(section, false);
        if (!obj || obj->type != ObjType::Section) {
            k.Error("ZwMapViewOfSection on a handle that is not an open section");
            return STATUS_INVALID_HANDLE;
        }
    }
    if (offset->QuadPart < 0) return STATUS_INVALID_PARAMETER;
    uint64_t want = uint64_t(offset->QuadPart);
    // The offset is rounded down to the allocation granularity and the size is rounded up to whole
    // pages, counting the bytes skipped at the front. With granularity 0x10000 and 0x1000-byte
    // pages, offset 0x12345 and size 0x100 give aligned 0x10000 and size (0x100+0x2345) rounded
    // up, which is 0x3000.
    uint64_t aligned = want & ~uint64_t(MM_ALLOCATION_GRANULARITY - 1);
    uint64_t size = (*viewSize + (want - aligned) + PAGE_SIZE - 1) & ~uint64_t(PAGE_SIZE - 1);
    if (!k.machine->Memory().Contains(aligned, size)) {
        k.Info("view of physical memory " + Hex(aligned) + " (" + std::to_string(size) +
               " bytes) lies outside RAM");
        return STATUS_CONFLICTING_ADDRESSES;
    }
    void* v = k.machine->Memory().MapView(aligned, size);
    if (!v) return STATUS_NO_MEMORY;
    {
        std::lock_guard lock(k.memMutex);
        k.userViews[v] = {aligned, size};
    }
    *base = v;
    // The rounded base and size are written back, so the caller learns where its requested offset
    // lies within the view.
    offset->QuadPart = LONGLONG(aligned);
    *viewSize = size;
    return STATUS_SUCCESS;
}

// The length comes from userViews, which also holds the user views made by MmMapLockedPages, since
// the caller supplies only the base.
NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID base) {
    Kernel::Impl& k = K();
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    uint64_t length;
    {
        std::lock_guard lock(k.memMutex);
        auto it = k.userViews.find(base);
        if (it == k.userViews.end()) {
            k.Error("ZwUnmapViewOfSection of " + Hex(reinterpret_cast<uintptr_t>(base)) +
                    ", which is not a view");
            return STATUS_INVALID_PARAMETER;
        }
        length = it->second.second;
        k.userViews.erase(it);
    }
    k.machine->Memory().UnmapView(base, length);
    return STATUS_SUCCESS;
}

} // namespace nt
