// nt::Kernel: boot, driver load and unload, the object manager, the log, strings.
#include "kernel_impl.h"

#include "registry/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace nt {
namespace {

// Guards gKernel and gImpl; Kernel::Current reads gKernel under it, and the constructor and
// destructor set and clear both pointers together.
std::mutex gKernelMutex;
Kernel* gKernel = nullptr;
// Read by KOrNull and K without taking gKernelMutex.
Kernel::Impl* gImpl = nullptr;
std::recursive_mutex gBootMutex; // BootDefaultKernel constructs a Kernel under it
Kernel* gBooted = nullptr;       // made by the first CreateFileA of a process

// Built on first use, so a RegisterDriver call made during another file's static initialization
// finds the table already constructed, whatever the initialization order.
std::map<std::string, PDRIVER_INITIALIZE>& DriverTable() {
    static std::map<std::string, PDRIVER_INITIALIZE> table;
    return table;
}
// Built on first use for the same reason as the table it guards.
std::mutex& DriverTableMutex() {
    static std::mutex m;
    return m;
}

} // namespace

// Uppercase hex with a 0x prefix, e.g. 255 gives "0xFF"; 24 bytes hold "0x", 16 digits and the
// terminator.
std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// Works byte by byte; the cast to unsigned char keeps bytes above 0x7F from reaching toupper as
// negative values.
std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Length counts bytes, so Length/2 UTF-16 units are converted to UTF-8, one unit at a time; e.g.
// U+00E9 gives 0xC3 0xA9. A null string or null Buffer gives an empty result.
std::string Narrow(PCUNICODE_STRING s) {
    std::string out;
    if (!s || !s->Buffer) return out;
    for (USHORT i = 0; i < s->Length / 2; ++i) {
        char16_t c = s->Buffer[i];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// For callers that must work with no kernel running, such as DbgPrint, which then drops its line.
Kernel::Impl* KOrNull() {
    return gImpl;
}

// Aborts the process instead of returning null, so every caller may use the result directly.
Kernel::Impl& K() {
    if (!gImpl) {
        std::fprintf(stderr, "nt: a kernel service was called with no kernel running\n");
        std::abort();
    }
    return *gImpl;
}

namespace {
constexpr size_t kMaxLogLines = 100000; // a chatty driver must not eat memory
}

// Once the log holds kMaxLogLines, later lines are dropped and earlier ones kept.
void Kernel::Impl::Info(const std::string& line) {
    std::lock_guard lock(logMutex);
    if (log.size() < kMaxLogLines) log.push_back(line);
}

// The hook is copied under logMutex and called after the lock is released, so it runs without
// logMutex held. The stderr line is written even when both lists are full.
void Kernel::Impl::Error(const std::string& line) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(logMutex);
        if (log.size() < kMaxLogLines) log.push_back("ERROR: " + line);
        if (errors.size() < kMaxLogLines) errors.push_back(line);
        hook = errorHook;
    }
    std::fprintf(stderr, "[kernel] ERROR: %s\n", line.c_str());
    if (hook) hook(line);
}

// Each call takes a fresh value from the user or kernel counter, stepping by 4. The handle goes
// into handles, and a user handle also into userHandles, which is how Lookup tells the two spaces
// apart. obj->refs is not changed here.
HANDLE Kernel::Impl::NewHandle(Object* obj, bool user) {
    uintptr_t h;
    if (user) {
        h = nextUserHandle;
        nextUserHandle += 4;
        userHandles.insert(h);
    } else {
        h = nextKernelHandle;
        nextKernelHandle += 4;
    }
    handles[h] = obj;
    return reinterpret_cast<HANDLE>(h);
}

// A handle from the other space returns null, so ZwClose cannot close a user handle, nor a user
// path close a kernel one.
Object* Kernel::Impl::Lookup(HANDLE h, bool user) {
    auto v = reinterpret_cast<uintptr_t>(h);
    auto it = handles.find(v);
    if (it == handles.end()) return nullptr;
    if (user != (userHandles.count(v) != 0)) return nullptr;
    return it->second;
}

// Drops one reference; at zero it removes the name entry only if it still points at this object,
// so a different object now registered under that name stays. It also removes the body mapping,
// closes the registry key of a Key object, then deletes the object. The shown callers hold
// objMutex.
void Kernel::Impl::Release(Object* obj) {
    if (--obj->refs > 0) return;
    if (!obj->name.empty()) {
        auto it = named.find(obj->name);
        if (it != named.end() && it->second == obj) named.erase(it);
    }
    bodies.erase(obj->Body());
    if (obj->type == ObjType::Key && static_cast<KeyObject*>(obj)->hkey)
        reg::RegCloseKey(static_cast<reg::HKEY>(static_cast<KeyObject*>(obj)->hkey));
    delete obj;
}

// The handle entry is erased before Release, so handles never holds a pointer to a deleted object.
NTSTATUS Kernel::Impl::CloseKernelHandle(HANDLE h) {
    std::lock_guard lock(objMutex);
    Object* obj = Lookup(h, false);
    if (!obj) {
        Error("ZwClose of " + Hex(reinterpret_cast<uintptr_t>(h)) +
              ", which is not an open kernel handle");
        return STATUS_INVALID_HANDLE;
    }
    handles.erase(reinterpret_cast<uintptr_t>(h));
    Release(obj);
    return STATUS_SUCCESS;
}

// Only threads marked ended are joined, so this never blocks on a running one; threads not yet
// ended stay in the list for a later call.
void Kernel::Impl::JoinEndedThreads() {
    std::lock_guard lock(threadsMutex);
    for (auto it = systemThreads.begin(); it != systemThreads.end();) {
        bool ended;
        {
            std::lock_guard d(DispatcherMutex());
            ended = it->ended;
        }
        if (!ended) {
            ++it;
            continue;
        }
        it->thread.join(); // returns once the thread has left its last lock
        it = systemThreads.erase(it);
    }
}

// Reports only and frees nothing; each section takes its own lock. User handles are skipped, since
// leaks are counted against the driver's kernel-mode use.
std::vector<std::string> Kernel::Impl::CollectLeaks() {
    std::vector<std::string> leaks;
    {
        std::lock_guard lock(objMutex);
        for (auto& [name, dev] : devices)
            leaks.push_back("device " + deviceNames[dev] + " was not deleted");
        for (auto& [link, target] : links)
            leaks.push_back("symbolic link " + link + " was not deleted");
        for (auto& [h, obj] : handles) {
            if (userHandles.count(h)) continue;
            // Any type other than the four listed is reported as a file.
            const char* kind = obj->type == ObjType::Event     ? "event"
                               : obj->type == ObjType::Thread  ? "thread"
                               : obj->type == ObjType::Section ? "section"
                               : obj->type == ObjType::Key     ? "registry key"
                                                               : "file";
            leaks.push_back(std::string("kernel handle ") + Hex(h) + " (" + kind +
                            (obj->name.empty() ? "" : " " + obj->name) + ") was not closed");
        }
    }
    {
        // References taken with ObReferenceObjectByHandle / ObReferenceObject and never dropped.
        std::lock_guard lock(objMutex);
        // Counts handles of both spaces per object, so references backed by a user handle are
        // treated as accounted for.
        std::map<Object*, int> handleRefs;
        for (auto& [h, o] : handles)
            ++handleRefs[o];
        std::set<Object*> seen;
        for (auto& [body, o] : bodies) {
            // More than one body may map to the same object; only its first entry is counted.
            // Example: refs 3 with one handle gives extra 2 and the report "2 time(s)".
            if (!seen.insert(o).second) continue;
            int extra = o->refs - handleRefs[o];
            if (o->type == ObjType::Thread &&
                static_cast<ThreadObject*>(o)->header.SignalState == 0)
                --extra; // a running thread holds its own reference
            if (extra > 0)
                leaks.push_back(
                    "an object" + (o->name.empty() ? std::string() : " (" + o->name + ")") +
                    " was referenced " + std::to_string(extra) + " time(s) more than dereferenced");
        }
    }
    {
        std::lock_guard lock(intMutex);
        for (auto* i : interrupts) {
            (void)i;
            leaks.push_back("an interrupt was not disconnected");
        }
    }
    {
        std::lock_guard lock(memMutex);
        for (auto& [p, n] : pool)
            leaks.push_back("pool block of " + std::to_string(n) + " bytes was not freed");
        for (auto& [p, n] : contiguous)
            leaks.push_back("contiguous block of " + std::to_string(n) + " bytes was not freed");
        for (auto* m : mdls) {
            (void)m;
            leaks.push_back("an MDL was not freed");
        }
        for (auto& r : eresources) {
            (void)r;
            leaks.push_back("an executive resource was not deleted");
        }
    }
    {
        std::shared_lock lock(mapMutex);
        for (auto& [va, m] : ioMappings)
            leaks.push_back(std::string(m.ram ? "memory" : "register") + " mapping of " +
                            Hex(m.phys) + " (" + std::to_string(m.length) +
                            " bytes) was not unmapped");
    }
    {
        std::lock_guard lock(memMutex);
        for (auto& [va, v] : userViews)
            leaks.push_back("user-mode view of " + Hex(v.first) + " (" + std::to_string(v.second) +
                            " bytes) was not unmapped");
    }
    // Read twice, so the count in the message may differ from the one tested.
    if (runningThreads.load() > 0)
        leaks.push_back(std::to_string(runningThreads.load()) + " system thread(s) still running");
    return leaks;
}

// ---------------------------------------------------------------------------------------------

Kernel::Kernel(const hardware::MachineDescription& description) : impl_(std::make_unique<Impl>()) {
    // A machine booted implicitly by an early CreateFileA gives way to an explicit one.
    bool implicit;
    {
        // gBootMutex is held only to read gBooted and is released before ShutdownDefaultKernel,
        // which locks it again.
        std::lock_guard lock(gBootMutex);
        implicit = gBooted != nullptr;
    }
    // Deleting the implicit kernel clears gKernel, so the one-kernel check below passes.
    if (implicit) ShutdownDefaultKernel();
    {
        std::lock_guard lock(gKernelMutex);
        if (gKernel) {
            std::fprintf(stderr, "nt: only one kernel can run in a process\n");
            std::abort();
        }
    }
    // clockKeep keeps the shared clock alive; vclock is null if that clock is not a VirtualClock,
    // and UnloadDriver checks it before use.
    impl_->virtualTime = description.clock == hardware::ClockMode::Virtual;
    if (impl_->virtualTime) {
        impl_->clockKeep = rt::SharedClock();
        impl_->vclock = dynamic_cast<rt::VirtualClock*>(impl_->clockKeep.get());
    }
    impl_->ownerThread = std::this_thread::get_id();
    impl_->machine = std::make_unique<hardware::Machine>(description);
    {
        // The globals are published before the interrupt sink is set and the machine powered on,
        // so an interrupt delivered during PowerOn already finds K().
        std::lock_guard lock(gKernelMutex);
        gKernel = this;
        gImpl = impl_.get();
    }
    impl_->machine->SetInterruptSink([] { DeliverInterrupts(); });
    impl_->machine->PowerOn();
}

Kernel::~Kernel() {
    // Names are copied first because UnloadDriver erases from drivers, which would invalidate a
    // loop over it.
    std::vector<std::string> names;
    for (auto& [name, d] : impl_->drivers)
        names.push_back(name);
    for (auto& n : names) {
        auto leaks = UnloadDriver(n);
        for (auto& l : leaks)
            impl_->Error("driver " + n + " left behind: " + l);
    }
    {
        // life and shuttingDown change under DispatcherMutex, and WakeAll then wakes any waiter so
        // it can see the shutdown.
        std::lock_guard lock(DispatcherMutex());
        impl_->life.reset();
        impl_->shuttingDown = true;
    }
    WakeAll();
    // System threads end on their own once their driver is gone; every one is joined before the
    // kernel goes, so none is left running its code or touching its state.
    for (int i = 0; impl_->runningThreads.load() > 0; ++i) {
        // Wakes again every millisecond; after about 5000 rounds it prints once, but it keeps
        // waiting until no system thread runs.
        WakeAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i == 5000)
            std::fprintf(stderr, "nt: waiting for %d system thread(s) to end\n",
                         impl_->runningThreads.load());
    }
    // Runs only after runningThreads reaches zero, so every join returns.
    impl_->JoinEndedThreads();
    // The sink is cleared before PowerOff so no interrupt is delivered into a kernel being torn
    // down.
    impl_->machine->SetInterruptSink(nullptr);
    impl_->machine->PowerOff();
    {
        // Cleared before objects are reclaimed, so K() aborts and KOrNull returns null from here
        // on.
        std::lock_guard lock(gKernelMutex);
        gKernel = nullptr;
        gImpl = nullptr;
    }
    // Anything still open is reclaimed silently: user handles of a process whose machine
    // is switched off.
    std::lock_guard lock(impl_->objMutex);
    // The set holds each object once even if it is both named and open under a handle; objects are
    // deleted directly, whatever their reference count.
    std::set<Object*> objs;
    for (auto& [h, o] : impl_->handles)
        objs.insert(o);
    for (auto& [n, o] : impl_->named)
        objs.insert(o);
    for (auto* o : objs)
        delete o;
    impl_->handles.clear();
    impl_->named.clear();
    // The machine goes last, after every object is deleted.
    impl_->machine.reset();
}

Kernel* Kernel::Current() {
    std::lock_guard lock(gKernelMutex);
    return gKernel;
}

hardware::Machine& Kernel::Machine() {
    return *impl_->machine;
}

// e.g. "Foo" gives "\Registry\Machine\System\CurrentControlSet\Services\Foo", which LoadDriver
// passes to DriverEntry as the registry path.
std::string Kernel::ServiceKeyPath(const std::string& serviceName) {
    return "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
}

// A null entry is looked up in the RegisterDriver table; a service that is already loaded returns
// STATUS_OBJECT_NAME_COLLISION without calling the entry again.
NTSTATUS Kernel::LoadDriver(const std::string& serviceName, PDRIVER_INITIALIZE entry) {
    if (!entry) entry = FindRegisteredDriver(serviceName.c_str());
    if (!entry) {
        impl_->Error("no driver is registered under the service name " + serviceName);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (impl_->drivers.count(serviceName)) return STATUS_OBJECT_NAME_COLLISION;
    DriverRecord rec;
    rec.name = serviceName;
    rec.object = new DRIVER_OBJECT{};
    rec.object->Type = 4;
    rec.object->Size = sizeof(DRIVER_OBJECT);
    rec.object->DriverInit = entry;
    std::string path = ServiceKeyPath(serviceName);
    // Widens each char to a WCHAR, so Length below is twice the character count.
    rec.registryPath.assign(path.begin(), path.end());
    // The record is stored before DriverEntry runs, so IsLoaded is already true during it.
    auto& stored = impl_->drivers[serviceName] = std::move(rec);
    // Buffer points into the stored record's vector, so the string the driver keeps lives as long
    // as its drivers entry.
    stored.registryPathString.Buffer = stored.registryPath.data();
    stored.registryPathString.Length = USHORT(stored.registryPath.size() * 2);
    stored.registryPathString.MaximumLength = stored.registryPathString.Length;
    NTSTATUS status = entry(stored.object, &stored.registryPathString);
    // On failure the object and record are removed and the status is logged as Info, not Error.
    if (!NT_SUCCESS(status)) {
        delete stored.object;
        impl_->drivers.erase(serviceName);
        impl_->Info("driver " + serviceName + " failed to load: " + Hex(uint32_t(status)));
    } else {
        impl_->Info("driver " + serviceName + " loaded");
    }
    return status;
}

bool Kernel::IsLoaded(const std::string& serviceName) const {
    return impl_->drivers.count(serviceName) != 0;
}

// Order: note devices still open in user mode, call DriverUnload, let system threads finish,
// collect leaks, then reclaim everything so the next load starts empty. The leaks are returned and
// also logged.
std::vector<std::string> Kernel::UnloadDriver(const std::string& serviceName) {
    auto it = impl_->drivers.find(serviceName);
    if (it == impl_->drivers.end()) return {"driver " + serviceName + " is not loaded"};
    DRIVER_OBJECT* obj = it->second.object;
    std::vector<std::string> early;
    {
        std::lock_guard lock(impl_->objMutex);
        for (auto& [dev, n] : impl_->openCount)
            if (n > 0 && dev->DriverObject == obj)
                early.push_back("device " + impl_->deviceNames[dev] +
                                " is still open in user mode at unload");
    }
    if (obj->DriverUnload) obj->DriverUnload(obj);
    // Give threads the driver told to stop a chance to finish.
    for (int i = 0; i < 2000 && impl_->runningThreads.load() > 0; ++i) {
        // In virtual time the clock is advanced to its next event instead of sleeping, so timers
        // and waits the threads depend on can fire; a negative NextEventUs means none is pending.
        if (impl_->virtualTime && impl_->vclock && impl_->vclock->NextEventUs() >= 0)
            impl_->vclock->AdvanceTo(impl_->vclock->NextEventUs());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->JoinEndedThreads();
    auto leaks = impl_->CollectLeaks();
    leaks.insert(leaks.begin(), early.begin(), early.end());
    // PurgeDpcs returns the number of DPCs it removed; zero adds nothing.
    if (int n = PurgeDpcs()) leaks.push_back(std::to_string(n) + " DPC(s) still queued");
    // Reclaim what was left so the next load starts clean.
    {
        std::lock_guard lock(impl_->objMutex);
        for (auto& [name, dev] : impl_->devices) {
            impl_->deviceNames.erase(dev);
            // Extensions are released with std::free, so they must come from the malloc family.
            std::free(dev->DeviceExtension);
            delete dev;
        }
        impl_->devices.clear();
        impl_->links.clear();
        impl_->openCount.clear();
        // Kernel handles are gathered first because Release erases from named and bodies, and the
        // handles entry is erased here one by one.
        std::vector<uintptr_t> kh;
        for (auto& [h, o] : impl_->handles)
            if (!impl_->userHandles.count(h)) kh.push_back(h);
        for (auto h : kh) {
            Object* o = impl_->handles[h];
            impl_->handles.erase(h);
            impl_->Release(o);
        }
        // Drop references the driver took and never gave back (user handles keep theirs).
        std::map<Object*, int> handleRefs;
        for (auto& [h, o] : impl_->handles)
            ++handleRefs[o];
        // Objects are copied out because Release below erases from bodies.
        std::set<Object*> objs;
        for (auto& [body, o] : impl_->bodies)
            objs.insert(o);
        // Running threads are skipped. Others are trimmed to max(handles, 1) references, and one
        // with no handle is then released and deleted. Example: refs 5 with 2 handles stays at 2;
        // refs 3 with no handle drops to 1, then Release deletes it.
        for (Object* o : objs) {
            if (o->type == ObjType::Thread &&
                static_cast<ThreadObject*>(o)->header.SignalState == 0)
                continue;
            int keep = handleRefs[o];
            while (o->refs > std::max(keep, 1))
                --o->refs;
            if (keep == 0) impl_->Release(o);
        }
    }
    {
        std::lock_guard lock(impl_->intMutex);
        for (auto* i : impl_->interrupts)
            delete i;
        impl_->interrupts.clear();
    }
    {
        std::lock_guard lock(impl_->memMutex);
        for (auto& [p, n] : impl_->pool)
            std::free(p);
        impl_->pool.clear();
        // Contiguous blocks are freed by physical address; a block with none is only forgotten.
        for (auto& [p, n] : impl_->contiguous)
            if (auto phys = impl_->machine->Memory().PhysicalOf(p))
                impl_->machine->Memory().Free(*phys);
        impl_->contiguous.clear();
        for (auto* m : impl_->mdls)
            delete m;
        impl_->mdls.clear();
        impl_->eresources.clear();
        for (auto& [va, v] : impl_->userViews)
            impl_->machine->Memory().UnmapView(va, v.second);
        impl_->userViews.clear();
    }
    {
        std::unique_lock lock(impl_->mapMutex);
        // Only RAM mappings hold a view to unmap; register mappings are just dropped.
        for (auto& [va, m] : impl_->ioMappings) {
            if (m.ram) impl_->machine->Memory().UnmapView(reinterpret_cast<void*>(va), m.length);
        }
        impl_->ioMappings.clear();
    }
    std::lock_guard claimLock(impl_->objMutex);
    // Removes only claims owned by this driver object; a foreign claim has a null owner and is
    // never removed here.
    impl_->claims.erase(std::remove_if(impl_->claims.begin(), impl_->claims.end(),
                                       [&](const ResourceClaim& c) { return c.owner == obj; }),
                        impl_->claims.end());
    // Deleted only after the claims comparison above, which still uses the pointer.
    delete obj;
    impl_->drivers.erase(it);
    for (auto& l : leaks)
        impl_->Info("unload of " + serviceName + ": " + l);
    impl_->Info("driver " + serviceName + " unloaded");
    return leaks;
}

std::vector<std::string> Kernel::Log() const {
    std::lock_guard lock(impl_->logMutex);
    return impl_->log;
}

std::vector<std::string> Kernel::Errors() const {
    std::lock_guard lock(impl_->logMutex);
    return impl_->errors;
}

// The same hook receives this kernel's errors and the machine log's errors.
void Kernel::SetErrorHook(std::function<void(const std::string&)> hook) {
    {
        std::lock_guard lock(impl_->logMutex);
        impl_->errorHook = hook;
    }
    impl_->machine->Log().SetErrorHook(std::move(hook));
}

// Linear search over half-open ranges: a view at 0x1000 of 0x2000 bytes covers 0x2FFF but not
// 0x3000.
bool Kernel::IsUserAddress(const void* p) const {
    std::lock_guard lock(impl_->memMutex);
    auto a = reinterpret_cast<uintptr_t>(p);
    for (auto& [va, v] : impl_->userViews) {
        auto b = reinterpret_cast<uintptr_t>(va);
        if (a >= b && a < b + v.second) return true;
    }
    return false;
}

// A null owner marks a range that belongs to no loaded driver, so UnloadDriver keeps it.
void Kernel::ClaimForeignRange(uint64_t start, uint64_t length, bool io) {
    ResourceClaim c{nullptr, 0, {}, {}, {}};
    (io ? c.ports : c.memory).push_back({start, length});
    std::lock_guard lock(impl_->objMutex);
    impl_->claims.push_back(c);
}

// ---------------------------------------------------------------------------------------------

void RegisterDriver(const char* serviceName, PDRIVER_INITIALIZE entry) {
    // A later registration under the same name replaces the earlier entry.
    std::lock_guard lock(DriverTableMutex());
    DriverTable()[serviceName] = entry;
}

PDRIVER_INITIALIZE FindRegisteredDriver(const char* serviceName) {
    std::lock_guard lock(DriverTableMutex());
    auto it = DriverTable().find(serviceName);
    return it == DriverTable().end() ? nullptr : it->second;
}

hardware::MachineDescription MachineDescriptionFromRegistry() {
    // Without the registry key the defaults are used; the memory file is named last in both paths
    // because it hashes the finished description.
    hardware::MachineDescription d = hardware::MachineDescription::Default();
    d.clock = hardware::ClockMode::RealTime;
    d.controlSocket = MachineControlSocket();
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyExA(reg::HKEY_LOCAL_MACHINE, "HARDWARE\\VidorSim", 0, reg::KEY_READ, &key) !=
        reg::ERROR_SUCCESS) {
        d.memoryFile = MachineMemoryFile(d);
        return d;
    }
    // Returns def unless the value exists, is REG_DWORD and is exactly 4 bytes.
    auto dword = [](reg::HKEY k, const char* name, uint32_t def) {
        reg::DWORD type = 0, v = 0, cb = sizeof v;
        if (reg::RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<reg::BYTE*>(&v), &cb) ==
                reg::ERROR_SUCCESS &&
            type == reg::REG_DWORD && cb == 4)
            return uint32_t(v);
        return def;
    };
    // Clamped: 0 to 8 boards, at most 4 heads. MemoryMB is clamped to 32 to 3072 and shifted to
    // bytes, e.g. 256 gives 268435456; 3072 shifted still fits in 32 bits.
    uint32_t boards = std::clamp<uint32_t>(dword(key, "Boards", 1), 0, 8);
    uint32_t type = dword(key, "BoardType", 14);
    uint32_t heads = std::min<uint32_t>(dword(key, "HeadsPerBoard", 1), 4);
    bool colour = dword(key, "Colour", 1) != 0;
    d.systemMemoryBytes = std::clamp<uint32_t>(dword(key, "MemoryMB", 256), 32, 3072) << 20;
    d.reservedBytes = std::min<uint32_t>(dword(key, "ReservedMB", 0), 512) << 20;
    uint32_t onBoard = std::clamp<uint32_t>(dword(key, "OnBoardMemoryMB", 64), 1, 1024) << 20;
    // Taken as read, with no range check.
    d.triggerPeriodMs = dword(key, "TriggerPeriodMs", 0);
    d.boards.clear();
    for (uint32_t i = 0; i < boards; ++i) {
        hardware::BoardConfig b;
        b.type = int(type);
        b.onBoardMemoryBytes = onBoard;
        uint32_t h = heads;
        bool c = colour, present = true;
        reg::HKEY sub = nullptr;
        std::string name = "HARDWARE\\VidorSim\\Board" + std::to_string(i);
        // A per-board subkey overrides type, bus (at most 7), head count, colour and presence for
        // that board only; without it the board takes the shared values.
        if (reg::RegOpenKeyExA(reg::HKEY_LOCAL_MACHINE, name.c_str(), 0, reg::KEY_READ, &sub) ==
            reg::ERROR_SUCCESS) {
            b.type = int(dword(sub, "Type", uint32_t(b.type)));
            b.bus = int(std::min<uint32_t>(dword(sub, "Bus", 0), 7));
            h = std::min<uint32_t>(dword(sub, "Heads", h), 4);
            c = dword(sub, "Colour", c) != 0;
            present = dword(sub, "HeadPresent", 1) != 0;
            reg::RegCloseKey(sub);
        }
        b.heads.clear();
        for (uint32_t k = 0; k < h; ++k) {
            hardware::HeadConfig hc;
            hc.colour = c;
            hc.present = present;
            b.heads.push_back(hc);
        }
        d.boards.push_back(b);
    }
    reg::RegCloseKey(key);
    d.memoryFile = MachineMemoryFile(d);
    return d;
}

// The registry file path is hashed too, so two registries never share a RAM file. The file name
// also carries the user id, and it lives in XDG_RUNTIME_DIR, or /dev/shm when that is unset or
// empty.
std::string MachineMemoryFile(const hardware::MachineDescription& d) {
    // FNV-1a over what makes the machine: another board set or memory size is another machine.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const uint8_t*>(p)[i];
            h *= 1099511628211ull;
        }
    };
    auto mixInt = [&mix](int64_t v) { mix(&v, sizeof v); };
    const std::string registry = reg::RegistryFilePath();
    mix(registry.data(), registry.size());
    mixInt(d.systemMemoryBytes);
    mixInt(d.reservedBytes);
    for (const hardware::BoardConfig& b : d.boards) {
        mixInt(b.type);
        mixInt(b.bus);
        mixInt(b.device);
        mixInt(b.onBoardMemoryBytes);
        mixInt(int64_t(b.heads.size()));
        for (const hardware::HeadConfig& hc : b.heads)
            mixInt(hc.present * 4 + hc.poweredOn * 2 + hc.colour);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && *runtime ? runtime : "/dev/shm";
    if (dir.back() != '/') dir += '/';
    char name[96];
    std::snprintf(name, sizeof name, "kaviksim-%u-%016llx.ram", unsigned(getuid()),
                  static_cast<unsigned long long>(h));
    return dir + name;
}

std::string MachineControlSocket() {
    return reg::AppDir() + "kavik-sim.sock";
}

// Returns any running kernel as is, explicit or not, without loading the driver into it; returns
// null when no driver is registered under the name or the load fails.
Kernel* BootDefaultKernel(const std::string& serviceName) {
    std::lock_guard lock(gBootMutex);
    if (Kernel* k = Kernel::Current()) return k;
    if (!FindRegisteredDriver(serviceName.c_str())) return nullptr;
    hardware::MachineDescription d = MachineDescriptionFromRegistry();
    // A test that forgot to boot its machine still gets one in its own (virtual) time.
    // It keeps private RAM and no outside wiring: nothing of it outlives the test.
    if (rt::GetClock().IsVirtual()) {
        // Clearing the memory file and control socket gives the machine private RAM and no outside
        // connection.
        d.clock = hardware::ClockMode::Virtual;
        d.memoryFile.clear();
        d.controlSocket.clear();
    }
    gBooted = new Kernel(d);
    if (!NT_SUCCESS(gBooted->LoadDriver(serviceName))) {
        delete gBooted;
        gBooted = nullptr;
        return nullptr;
    }
    // The atexit handler is registered once per process, however many times a default kernel is
    // booted.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] { ShutdownDefaultKernel(); });
    }
    return gBooted;
}

void ShutdownDefaultKernel() {
    std::lock_guard lock(gBootMutex);
    // Deleting null does nothing, so repeated calls are harmless.
    delete gBooted;
    gBooted = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Strings

void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source) {
    // Length excludes the terminator and MaximumLength includes it: "abc" gives 6 and 8. A null
    // source gives a null Buffer and both lengths 0.
    size_t n = 0;
    if (source)
        while (source[n])
            ++n;
    dest->Buffer = const_cast<PWSTR>(source);
    dest->Length = USHORT(n * 2);
    dest->MaximumLength = USHORT(source ? n * 2 + 2 : 0);
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING d, PCUNICODE_STRING s, BOOLEAN allocate) {
    // The allocated buffer has two extra bytes for a terminator and comes from pool, so
    // RtlFreeUnicodeString must free it.
    if (allocate) {
        d->Buffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, s->Length + 2u, 0x55737472));
        if (!d->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
        d->MaximumLength = USHORT(s->Length + 2);
    } else if (d->MaximumLength < s->Length) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (USHORT i = 0; i < s->Length / 2; ++i) {
        WCHAR c = s->Buffer[i];
        // Only ASCII a to z are upcased; other characters are copied unchanged.
        d->Buffer[i] = (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c;
    }
    d->Length = s->Length;
    // The terminator is written only when the buffer has room for it.
    if (d->MaximumLength >= s->Length + 2) d->Buffer[s->Length / 2] = 0;
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING s) {
    if (s->Buffer) ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING d, PCUNICODE_STRING s) {
    if (!s) {
        d->Length = 0;
        return;
    }
    // Copies at most the destination's MaximumLength bytes, truncating longer sources; a null
    // source leaves d empty.
    USHORT n = std::min(d->MaximumLength, s->Length);
    std::memcpy(d->Buffer, s->Buffer, n);
    d->Length = n;
    if (d->Length + 2 <= d->MaximumLength) d->Buffer[n / 2] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING d, PCUNICODE_STRING s) {
    // Lengths are in bytes; a result that would exceed MaximumLength fails and leaves d unchanged.
    if (d->Length + s->Length > d->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(reinterpret_cast<char*>(d->Buffer) + d->Length, s->Buffer, s->Length);
    d->Length = USHORT(d->Length + s->Length);
    if (d->Length + 2 <= d->MaximumLength) d->Buffer[d->Length / 2] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING d, PCWSTR s) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return RtlAppendUnicodeStringToString(d, &u);
}

// Base 0 means 10. Digits are made least significant first and written reversed: 255 in base 16
// gives F, F, then "FF". The do loop makes 0 give "0"; 40 slots hold a 32-bit value in base 2.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    char digits[40];
    int n = 0;
    do {
        ULONG d = value % base;
        digits[n++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value);
    // Needs room for the digits and a terminator, i.e. (n + 1) * 2 bytes.
    if (s->MaximumLength < (n + 1) * 2) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        s->Buffer[i] = WCHAR(digits[n - 1 - i]);
    s->Buffer[n] = 0;
    s->Length = USHORT(n * 2);
    return STATUS_SUCCESS;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ci) {
    // Unequal byte lengths fail at once; the case-insensitive compare folds only ASCII a to z.
    if (a->Length != b->Length) return FALSE;
    for (USHORT i = 0; i < a->Length / 2; ++i) {
        WCHAR x = a->Buffer[i], y = b->Buffer[i];
        if (ci) {
            if (x >= u'a' && x <= u'z') x = WCHAR(x - 32);
            if (y >= u'a' && y <= u'z') y = WCHAR(y - 32);
        }
        if (x != y) return FALSE;
    }
    return TRUE;
}

ULONG DbgPrint(PCSTR format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Output longer than 1023 characters is truncated.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::string line(buf);
    // Trailing newlines are stripped because each log entry is already one line.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // With no kernel running, the line is dropped; STATUS_SUCCESS is returned either way.
    if (auto* k = KOrNull()) k->Info("DbgPrint: " + line);
    return STATUS_SUCCESS;
}

} // namespace nt
