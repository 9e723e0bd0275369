// Internal state of the running kernel, shared by the kernel-side and user-side sources.
#pragma once

#include "hardware/machine.h"
#include "hardware/physical_memory.h"
#include "nt/boot.h"
#include "nt/kernel.h"
#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace nt {

enum class ObjType { Event, Thread, Section, Key, File };

// A kernel object reached through handles and/or names.
struct Object {
    explicit Object(ObjType t) : type(t) {}
    virtual ~Object() = default;
    ObjType type;
    int refs = 1;
    std::string name;         // "" for unnamed
    virtual void* Body() = 0; // what ObReferenceObjectByHandle hands out
};

struct EventObject : Object {
    EventObject() : Object(ObjType::Event) {}
    KEVENT ev{};
    void* Body() override { return &ev; }
};

struct ThreadObject : Object {
    ThreadObject() : Object(ObjType::Thread) {}
    DISPATCHER_HEADER header{}; // Type 5, SignalState 1 once finished
    void* Body() override { return &header; }
};

struct SectionObject : Object {
    SectionObject() : Object(ObjType::Section) {}
    int body = 0;
    void* Body() override { return &body; }
};

struct KeyObject : Object {
    KeyObject() : Object(ObjType::Key) {}
    void* hkey = nullptr; // reg::HKEY
    void* Body() override { return &hkey; }
};

struct FileRecord : Object {
    FileRecord() : Object(ObjType::File) {}
    FILE_OBJECT file{};
    PDEVICE_OBJECT device = nullptr;
    void* Body() override { return &file; }
};

} // namespace nt

struct nt::KINTERRUPT {
    PKSERVICE_ROUTINE routine;
    PVOID context;
    PKSPIN_LOCK spinLock;
    KSPIN_LOCK ownLock;
    ULONG vector;
    KIRQL irql, syncIrql;
    KINTERRUPT_MODE mode;
    bool share;
    int line;
};

namespace nt {

struct IoMapping {
    uint64_t phys;
    SIZE_T length;
    bool ram; // false: register window (PROT_NONE reservation)
};

struct DriverRecord {
    std::string name;
    DRIVER_OBJECT* object = nullptr;
    std::u16string registryPath;
    UNICODE_STRING registryPathString{};
};

struct ResourceClaim {
    const void* owner; // driver object, or nullptr for the pretend foreign driver
    uint64_t slotKey;  // 0 for IoReportResourceUsage claims, else 1 + bus << 8 | slot
    std::vector<std::pair<uint64_t, uint64_t>> memory, ports; // start, length
    std::vector<std::pair<ULONG, bool>> vectors;              // vector, shared
};

struct Kernel::Impl {
    std::unique_ptr<hardware::Machine> machine;
    bool virtualTime = false;
    rt::VirtualClock* vclock = nullptr;
    std::shared_ptr<rt::Clock> clockKeep;
    std::atomic<bool> shuttingDown{false};
    std::thread::id ownerThread; // virtual time: the thread that advances the clock

    // Object manager
    std::mutex objMutex;
    std::map<uintptr_t, Object*> handles; // kernel and user handles
    std::set<uintptr_t> userHandles;
    uintptr_t nextKernelHandle = 0x80000004;
    uintptr_t nextUserHandle = 0x104;
    std::map<std::string, Object*> named;
    std::map<void*, Object*> bodies;

    // Devices and links
    std::map<std::string, PDEVICE_OBJECT> devices; // upper-cased name
    std::map<PDEVICE_OBJECT, std::string> deviceNames;
    std::map<std::string, std::string> links; // upper-cased link -> device name
    std::map<PDEVICE_OBJECT, int> openCount;

    // Memory
    std::mutex memMutex;
    std::map<void*, SIZE_T> pool;
    std::map<void*, SIZE_T> contiguous;
    std::shared_mutex mapMutex;
    std::map<uintptr_t, IoMapping> ioMappings;
    std::map<void*, std::pair<uint64_t, uint64_t>> userViews; // va -> (phys, length)
    std::set<MDL*> mdls;

    // Interrupts
    std::mutex intMutex;
    std::vector<KINTERRUPT*> interrupts;
    std::set<int> maskedLines;

    // Resources
    std::vector<ResourceClaim> claims;
    std::set<void*> eresources;

    // Threads
    std::atomic<int> runningThreads{0};
    // Every system thread the kernel started, joined once it has ended (at an unload, or at the
    // kernel's destruction at the latest) so none outlives the kernel. `ended` is guarded by the
    // dispatcher mutex and is the thread's last touch of anything outside its own stack.
    struct SystemThread {
        std::thread thread;
        bool ended = false;
    };
    std::mutex threadsMutex;
    std::list<SystemThread> systemThreads;
    void JoinEndedThreads();
    // Virtual time: system threads that are running rather than blocked (the baton). Guarded by
    // the dispatcher mutex. The clock's owner hands the baton to a system thread whose delay
    // ends and waits until it blocks again, so their interleaving is the same on every run.
    int awakeSystemThreads = 0;
    std::shared_ptr<int> life = std::make_shared<int>(0);

    // Drivers
    std::map<std::string, DriverRecord> drivers;

    // Log
    mutable std::mutex logMutex;
    std::vector<std::string> log;
    std::vector<std::string> errors;
    std::function<void(const std::string&)> errorHook;

    void Info(const std::string& line);
    void Error(const std::string& line);

    // Handles
    HANDLE NewHandle(Object* obj, bool user);
    Object* Lookup(HANDLE h, bool user);
    void Release(Object* obj); // drops one reference (objMutex held by caller)
    NTSTATUS CloseKernelHandle(HANDLE h);

    std::vector<std::string> CollectLeaks();
};

// The running kernel (aborts with a message when there is none).
Kernel::Impl& K();
Kernel::Impl* KOrNull();

// Dispatcher: one lock and condition for every wait.
std::mutex& DispatcherMutex();
std::condition_variable& DispatcherCv();
void WakeAll();

// Waits until ready() (called with the dispatcher mutex held) or the deadline (rt::NowUs time,
// -1 = none). In virtual time the clock's owner advances time while it waits.
bool WaitUntil(const std::function<bool()>& ready, int64_t deadlineUs);

// Baton handling for system threads in virtual time (dispatcher mutex held).
void YieldBaton(Kernel::Impl& k);
void TakeBaton(Kernel::Impl& k);
void AwaitBaton(Kernel::Impl& k, std::unique_lock<std::mutex>& lock);

// Removes every queued DPC (they point into the unloading driver) and says how many there were.
int PurgeDpcs();

void DeliverInterrupts();
void DrainDpcs();

std::string Narrow(PCUNICODE_STRING s);
std::string Upper(std::string s);
std::string Hex(uint64_t v);

} // namespace nt
