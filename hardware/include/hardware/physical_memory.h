// The machine's RAM: one shared-memory object, so that the kernel's view and every user-mode
// view of the same pages are distinct mappings of the same bytes (a kernel pointer handed to
// user mode by mistake does not alias the user's view).
//
// Private RAM (no file) lives and dies with the machine; freed contiguous blocks are handed back
// to the system, so the next allocation of them reads zero. RAM backed by a file outlives the
// process, as a PC's memory outlives a program: the next machine that maps the same file finds
// what was left there, including in freed blocks. Either way fresh RAM is zero without a page
// being touched (only pages written since power-on take memory).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hardware {

class MachineLog;

class PhysicalMemory {
public:
    static constexpr uint32_t kPage = 4096;
    // RAM below this belongs to the operating system's own use; contiguous allocations come
    // from above it.
    static constexpr uint32_t kLowReserved = 16u << 20;

    // backingFile empty: private RAM. Otherwise the file is mapped again when it exists with the
    // right size and created (zero, "power on") when not.
    PhysicalMemory(uint32_t systemBytes, uint32_t reservedBytes, MachineLog& log,
                   const std::string& backingFile = "");
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    uint32_t SystemBytes() const { return system_; }
    uint32_t TotalBytes() const { return total_; }
    // Start of the range kept away from the operating system (== SystemBytes()).
    uint32_t ReservedBase() const { return system_; }
    uint32_t ReservedBytes() const { return total_ - system_; }
    const std::string& BackingFile() const { return file_; }
    // True when the backing file was there already: its contents survived from an earlier boot.
    bool Kept() const { return kept_; }

    bool Contains(uint64_t phys, uint64_t length) const {
        return phys <= total_ && length <= total_ - phys;
    }
    // The kernel's view of a physical address (nullptr outside RAM).
    uint8_t* KernelView(uint64_t phys) const;
    // The physical address of a kernel-view pointer, if it is one.
    std::optional<uint32_t> PhysicalOf(const void* kernelPointer) const;

    // Device writes and reads by physical address; false (and an error in the log) outside RAM.
    bool DmaWrite(uint64_t phys, const void* data, size_t length, const char* who);
    uint8_t* DmaTarget(uint64_t phys, size_t length, const char* who);

    // Contiguous, page-aligned allocation from the operating system's RAM.
    std::optional<uint32_t> Allocate(uint32_t bytes, uint64_t highestAcceptable);
    bool Free(uint32_t phys);
    // Test knobs: the largest block any allocation can get (0 = no limit), and failing the
    // n-th allocation from now (1 = the next one; 0 = none).
    void SetLargestBlock(uint32_t bytes);
    void FailAllocation(int nth);
    uint32_t AllocatedBytes() const;

    // A new mapping of [phys, phys+length) in this process (page granular); nullptr on failure.
    // The returned pointer points at phys itself.
    void* MapView(uint64_t phys, uint64_t length);
    void UnmapView(void* pointer, uint64_t length);

private:
    void OpenBackingFile();

    MachineLog& log_;
    int fd_ = -1;
    std::string file_;
    bool kept_ = false;
    uint32_t system_;
    uint32_t total_;
    uint8_t* view_ = nullptr;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> allocations_; // phys -> bytes
    uint32_t largest_ = 0;
    int failCountdown_ = 0;
};

} // namespace hardware
