/*
 * Provides the emulated machine's RAM as one shared-memory file, mapped whole into the process.
 * The file is either anonymous (memfd) or a named file whose contents can be kept between runs.
 * The constructor sizes the RAM: a system part rounded to pages with a floor, plus a reserved
 * part, with the total capped at 0xE0000000. Other code then addresses it by physical offset.
 * KernelView and PhysicalOf translate between offsets and pointers into the mapping, DmaWrite and
 * DmaTarget bounds-check device transfers, and MapView adds separate page-aligned mappings of a
 * range. Allocate and Free manage contiguous blocks in the system part under mutex_, and
 * SetLargestBlock and FailAllocation limit or force allocation failures.
 */
#include "hardware/physical_memory.h"

#include "hardware/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hardware {
namespace {
// Formats addresses for log messages, for example 0x1F000.
std::string Hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}
} // namespace

PhysicalMemory::PhysicalMemory(uint32_t systemBytes, uint32_t reservedBytes, MachineLog& log,
                               const std::string& backingFile)
    : log_(log), file_(backingFile) {
    // The system part is rounded down to a page, with a floor of kLowReserved plus 1 MiB, so some
    // room is always left above the low reserved area.
    system_ = systemBytes & ~(kPage - 1);
    if (system_ < kLowReserved + (1u << 20)) system_ = kLowReserved + (1u << 20);
    // The sum is taken in 64 bits so that it cannot wrap before the cap is applied.
    uint64_t total = uint64_t(system_) + (reservedBytes & ~(kPage - 1));
    if (total > 0xE0000000ull) total = 0xE0000000ull; // RAM ends below the PCI hole
    total_ = uint32_t(total);
    if (file_.empty()) {
        // A memfd sized with ftruncate reads as all zero; any failure aborts, because the machine
        // cannot run without RAM.
        fd_ = memfd_create("vidorsim-ram", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, off_t(total_)) != 0) {
            std::perror("hardware: cannot create the machine's memory");
            std::abort();
        }
    } else {
        OpenBackingFile();
    }
    // MAP_SHARED makes MapView's extra mappings of the same descriptor see the same bytes;
    // MAP_NORESERVE commits pages only when they are touched.
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd_, 0);
    if (p == MAP_FAILED) {
        std::perror("hardware: cannot map the machine's memory");
        std::abort();
    }
    view_ = static_cast<uint8_t*>(p);
}

void PhysicalMemory::OpenBackingFile() {
    fd_ = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::fprintf(stderr, "hardware: cannot open the machine's memory %s: %s\n", file_.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    // Two programs booting the same machine at once agree on who powers it on.
    flock(fd_, LOCK_EX);
    struct stat st {};
    fstat(fd_, &st);
    // Contents are kept only when the file size equals total_ exactly, so any change to the system
    // or reserved size discards them.
    kept_ = uint64_t(st.st_size) == total_;
    // A file of another size is no RAM of this machine: start it afresh, all zero.
    if (!kept_ && (ftruncate(fd_, 0) != 0 || ftruncate(fd_, off_t(total_)) != 0)) {
        std::fprintf(stderr, "hardware: cannot size the machine's memory %s: %s\n", file_.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    // The lock covers only the size check and resize, which is enough to settle which process
    // powers the memory on.
    flock(fd_, LOCK_UN);
    log_.Info(std::string(kept_ ? "memory kept from an earlier boot in " : "memory powered on in ") +
              file_);
}

PhysicalMemory::~PhysicalMemory() {
    if (view_) munmap(view_, total_);
    if (fd_ >= 0) close(fd_);
}

uint8_t* PhysicalMemory::KernelView(uint64_t phys) const {
    // Only the start address is checked; the caller must keep its access below total_.
    return phys < total_ ? view_ + phys : nullptr;
}

std::optional<uint32_t> PhysicalMemory::PhysicalOf(const void* kernelPointer) const {
    auto* p = static_cast<const uint8_t*>(kernelPointer);
    if (p >= view_ && p < view_ + total_) return uint32_t(p - view_);
    return std::nullopt;
}

bool PhysicalMemory::DmaWrite(uint64_t phys, const void* data, size_t length, const char* who) {
    uint8_t* dst = DmaTarget(phys, length, who);
    if (!dst) return false;
    std::memcpy(dst, data, length);
    return true;
}

uint8_t* PhysicalMemory::DmaTarget(uint64_t phys, size_t length, const char* who) {
    // Out-of-range DMA is logged with the device name and gives nullptr, so DmaWrite copies
    // nothing and returns false.
    if (!Contains(phys, length)) {
        log_.Error(std::string(who) + ": DMA of " + std::to_string(length) + " bytes to " +
                   Hex(phys) + " lies outside memory (RAM ends at " + Hex(total_) + ")");
        return nullptr;
    }
    return view_ + phys;
}

std::optional<uint32_t> PhysicalMemory::Allocate(uint32_t bytes, uint64_t highestAcceptable) {
    std::lock_guard lock(mutex_);
    // A request for zero bytes always fails, and it does so before the failure countdown is
    // touched.
    if (bytes == 0) return std::nullopt;
    // FailAllocation(2) lets the next call succeed, fails the one after, and then returns to
    // normal, because the countdown stops at zero.
    if (failCountdown_ > 0 && --failCountdown_ == 0) return std::nullopt;
    // A largest_ of zero means there is no limit.
    if (largest_ && bytes > largest_) return std::nullopt;
    // The size is rounded up to whole pages, for example 5000 bytes becomes 8192 with 4 KiB pages.
    uint64_t size = (uint64_t(bytes) + kPage - 1) & ~uint64_t(kPage - 1);
    uint64_t limit = system_;
    // highestAcceptable is the last usable address, with zero meaning no limit; the limit never
    // exceeds system_, so the reserved part is never handed out.
    if (highestAcceptable && highestAcceptable + 1 < limit) limit = highestAcceptable + 1;
    // Highest hole that fits, allocated from its top, like the system's contiguous allocator.
    std::optional<uint32_t> found;
    uint64_t cursor = kLowReserved;
    // Each gap is clipped to the range from kLowReserved to the limit, and a fitting gap yields
    // its top-aligned address. A later fit overwrites an earlier one, so in an empty 64 MiB system
    // an 8192-byte request returns 64 MiB minus 8192.
    auto consider = [&](uint64_t holeStart, uint64_t holeEnd) {
        holeStart = std::max<uint64_t>(holeStart, kLowReserved);
        holeEnd = std::min<uint64_t>(holeEnd, limit);
        if (holeEnd > holeStart && holeEnd - holeStart >= size) found = uint32_t(holeEnd - size);
    };
    for (auto& [phys, n] : allocations_) {
        consider(cursor, phys);
        cursor = std::max<uint64_t>(cursor, uint64_t(phys) + n);
    }
    consider(cursor, limit);
    if (!found) return std::nullopt;
    // The page-rounded size is recorded, and AllocatedBytes sums these rounded sizes.
    allocations_[*found] = uint32_t(size);
    return found;
}

bool PhysicalMemory::Free(uint32_t phys) {
    std::lock_guard lock(mutex_);
    // Only the exact start address returned by Allocate frees a block.
    auto it = allocations_.find(phys);
    if (it == allocations_.end()) return false;
    // Private RAM gives the pages back, so they read zero again without being written; RAM in a
    // file keeps them for the next boot.
    if (file_.empty())
        fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(it->first),
                  off_t(it->second));
    allocations_.erase(it);
    return true;
}

void PhysicalMemory::SetLargestBlock(uint32_t bytes) {
    std::lock_guard lock(mutex_);
    largest_ = bytes;
}

void PhysicalMemory::FailAllocation(int nth) {
    std::lock_guard lock(mutex_);
    failCountdown_ = nth;
}

uint32_t PhysicalMemory::AllocatedBytes() const {
    std::lock_guard lock(mutex_);
    uint32_t sum = 0;
    for (auto& [p, n] : allocations_)
        sum += n;
    return sum;
}

void* PhysicalMemory::MapView(uint64_t phys, uint64_t length) {
    if (length == 0 || !Contains(phys, length)) return nullptr;
    // For phys 0x1234 and length 16, the mapping covers 0x1000 to 0x2000 and the pointer returned
    // is the mapping base plus 0x234.
    uint64_t start = phys & ~uint64_t(kPage - 1);
    uint64_t end = (phys + length + kPage - 1) & ~uint64_t(kPage - 1);
    void* p = mmap(nullptr, end - start, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(start));
    if (p == MAP_FAILED) return nullptr;
    return static_cast<uint8_t*>(p) + (phys - start);
}

void PhysicalMemory::UnmapView(void* pointer, uint64_t length) {
    auto addr = reinterpret_cast<uintptr_t>(pointer);
    // The page range is recomputed from the pointer and length, so these must be the ones used
    // with MapView.
    uintptr_t start = addr & ~uintptr_t(kPage - 1);
    uintptr_t end = (addr + length + kPage - 1) & ~uintptr_t(kPage - 1);
    munmap(reinterpret_cast<void*>(start), end - start);
}

} // namespace hardware
