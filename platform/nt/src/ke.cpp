// Kernel executive: IRQL, spin locks, dispatcher objects and waits, DPCs, the executive
// resource, interrupt objects, system threads, time, handles and named events.
//
// The machine behaves as one processor as far as interrupts go: raising above DISPATCH_LEVEL
// takes the processor's interrupt gate, so no interrupt service routine runs anywhere until the
// IRQL drops again; an interrupt raised meanwhile is delivered when it does.
#include "kernel_impl.h"

#include "hardware/scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace nt {
namespace {

thread_local KIRQL tIrql = PASSIVE_LEVEL;
thread_local bool tSystemThread = false;
thread_local int tDelivering = 0;
std::recursive_mutex gInterruptGate;

std::mutex gDpcMutex;
std::deque<KDPC*> gDpcQueue;
std::mutex gDpcRunMutex;

struct ThreadExit {
    NTSTATUS status;
};

struct ResourceImpl {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    int exclusive = 0;
    int shared = 0;
};

void Bug(const std::string& what) {
    if (auto* k = KOrNull()) k->Error(what);
}

} // namespace

// Never destroyed: a kernel shut down from an exit handler still waits on them after the
// process's statics have gone.
std::mutex& DispatcherMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& DispatcherCv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
void WakeAll() {
    std::lock_guard lock(DispatcherMutex());
    DispatcherCv().notify_all();
}

// ---------------------------------------------------------------------------------------------
// Waiting

void YieldBaton(Kernel::Impl& k) {
    if (!tSystemThread || !k.virtualTime) return;
    --k.awakeSystemThreads;
    DispatcherCv().notify_all();
}

void TakeBaton(Kernel::Impl& k) {
    if (!tSystemThread || !k.virtualTime) return;
    ++k.awakeSystemThreads;
}

void AwaitBaton(Kernel::Impl& k, std::unique_lock<std::mutex>& lock) {
    if (!k.virtualTime) return;
    DispatcherCv().wait_for(lock, std::chrono::seconds(2),
                            [&] { return k.awakeSystemThreads <= 0 || k.shuttingDown; });
}

static bool IsOwnerThread(Kernel::Impl& k) {
    return k.virtualTime && k.vclock && std::this_thread::get_id() == k.ownerThread;
}

bool WaitUntil(const std::function<bool()>& ready, int64_t deadlineUs) {
    Kernel::Impl& k = K();
    std::unique_lock lock(DispatcherMutex());
    if (ready()) return true;
    YieldBaton(k);
    struct Retake {
        Kernel::Impl& k;
        ~Retake() { TakeBaton(k); }
    } retake{k};
    for (;;) {
        if (ready()) return true;
        if (k.shuttingDown) return false;
        int64_t now = rt::NowUs();
        if (deadlineUs >= 0 && now >= deadlineUs) return false;
        if (k.virtualTime && IsOwnerThread(k)) {
            int64_t next = k.vclock->NextEventUs();
            if (next >= 0 && (deadlineUs < 0 || next <= deadlineUs)) {
                lock.unlock();
                k.vclock->AdvanceTo(std::max(next, now));
                lock.lock();
                continue;
            }
            // Nothing scheduled before the deadline: other threads may still signal.
            DispatcherCv().wait_for(lock, std::chrono::milliseconds(2));
            if (ready()) return true;
            if (deadlineUs >= 0) {
                lock.unlock();
                k.vclock->AdvanceTo(deadlineUs);
                lock.lock();
            }
            continue;
        }
        if (k.virtualTime) {
            DispatcherCv().wait_for(lock, std::chrono::milliseconds(2));
        } else if (deadlineUs >= 0) {
            DispatcherCv().wait_for(lock, std::chrono::microseconds(deadlineUs - now));
        } else {
            DispatcherCv().wait_for(lock, std::chrono::milliseconds(50));
        }
    }
}

static int64_t DeadlineFrom(PLARGE_INTEGER timeout) {
    if (!timeout) return -1;
    LONGLONG t = timeout->QuadPart;
    int64_t now = rt::NowUs();
    if (t <= 0) return now + (-t + 9) / 10;
    // Absolute system time: convert from 1601-based 100-ns units.
    LARGE_INTEGER sys;
    KeQuerySystemTime(&sys);
    return now + std::max<int64_t>(0, (t - sys.QuadPart) / 10);
}

static bool Signaled(DISPATCHER_HEADER* h, bool consume) {
    if (h->SignalState <= 0) return false;
    if (consume && h->Type == SynchronizationEvent) h->SignalState = 0;
    return true;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
    if (!object) {
        Bug("KeWaitForSingleObject on a null object");
        return STATUS_INVALID_PARAMETER;
    }
    if (tIrql > DISPATCH_LEVEL || (tIrql == DISPATCH_LEVEL && (!timeout || timeout->QuadPart)))
        Bug("KeWaitForSingleObject at IRQL " + std::to_string(tIrql));
    auto* h = static_cast<DISPATCHER_HEADER*>(object);
    bool ok = WaitUntil([&] { return Signaled(h, true); }, DeadlineFrom(timeout));
    return ok ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (tIrql > APC_LEVEL) Bug("KeDelayExecutionThread at IRQL " + std::to_string(tIrql));
    if (!interval) return STATUS_INVALID_PARAMETER;
    Kernel::Impl& k = K();
    int64_t deadline = DeadlineFrom(interval);
    if (k.virtualTime && IsOwnerThread(k)) {
        int64_t now = rt::NowUs();
        if (deadline > now) k.vclock->AdvanceTo(deadline);
        return STATUS_SUCCESS;
    }
    if (k.virtualTime && tSystemThread) {
        // Sleep until the owner's clock reaches the deadline; the wake-up hands this thread
        // the baton and the owner waits until it blocks again.
        auto woken = std::make_shared<bool>(false);
        std::weak_ptr<int> life = k.life;
        Kernel::Impl* kp = &k;
        std::unique_lock lock(DispatcherMutex());
        YieldBaton(k);
        k.vclock->ScheduleAt(deadline, [woken, life, kp] {
            std::unique_lock l(DispatcherMutex());
            if (life.expired()) return;
            *woken = true;
            ++kp->awakeSystemThreads;
            DispatcherCv().notify_all();
            AwaitBaton(*kp, l);
        });
        DispatcherCv().wait(lock, [&] { return *woken || k.shuttingDown.load(); });
        if (!*woken) ++k.awakeSystemThreads;
        return STATUS_SUCCESS;
    }
    if (k.virtualTime) k.vclock->ScheduleAt(deadline, [] { WakeAll(); });
    WaitUntil([] { return false; }, deadline);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG us) {
    Kernel::Impl& k = K();
    if (k.virtualTime) {
        // A busy wait: time passes for this thread only in the sense that the clock moves when
        // the owner stalls (devices see it); other threads do not wait for the owner.
        if (IsOwnerThread(k) && tIrql <= DISPATCH_LEVEL) k.vclock->Advance(us);
        return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < end) {}
}

// ---------------------------------------------------------------------------------------------
// IRQL

KIRQL KeGetCurrentIrql() {
    return tIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    KIRQL old = tIrql;
    if (newIrql < old) {
        Bug("KeRaiseIrql to " + std::to_string(newIrql) + " below the current IRQL " +
            std::to_string(old));
        newIrql = old;
    }
    if (old <= DISPATCH_LEVEL && newIrql > DISPATCH_LEVEL && !tDelivering) gInterruptGate.lock();
    tIrql = newIrql;
    if (oldIrql) *oldIrql = old;
}

void KeLowerIrql(KIRQL newIrql) {
    KIRQL old = tIrql;
    if (newIrql > old) {
        Bug("KeLowerIrql to " + std::to_string(newIrql) + " above the current IRQL " +
            std::to_string(old));
        return;
    }
    tIrql = newIrql;
    if (old > DISPATCH_LEVEL && newIrql <= DISPATCH_LEVEL && !tDelivering) {
        gInterruptGate.unlock();
        DeliverInterrupts();
    }
    if (newIrql < DISPATCH_LEVEL) DrainDpcs();
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// ---------------------------------------------------------------------------------------------
// Spin locks

static void SpinAcquire(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> a(*lock);
    for (int spins = 0;; ++spins) {
        KSPIN_LOCK expected = 0;
        if (a.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        if (spins > 64) std::this_thread::yield();
    }
}

static void SpinRelease(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> a(*lock);
    if (a.exchange(0, std::memory_order_release) == 0) Bug("release of a spin lock not held");
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KIRQL old = tIrql;
    if (old > DISPATCH_LEVEL) {
        Bug("KeAcquireSpinLock at IRQL " + std::to_string(old));
    } else {
        tIrql = DISPATCH_LEVEL;
    }
    SpinAcquire(lock);
    if (oldIrql) *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    SpinRelease(lock);
    if (newIrql <= tIrql && tIrql <= DISPATCH_LEVEL) tIrql = newIrql;
    if (tIrql < DISPATCH_LEVEL) DrainDpcs();
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    SpinAcquire(lock);
}
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    SpinRelease(lock);
}

// ---------------------------------------------------------------------------------------------
// Events

void KeInitializeEvent(PRKEVENT e, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard lock(DispatcherMutex());
    e->Header.Type = UCHAR(type);
    e->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT e, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(DispatcherMutex());
    LONG old = e->Header.SignalState;
    e->Header.SignalState = 1;
    DispatcherCv().notify_all();
    return old;
}

void KeClearEvent(PRKEVENT e) {
    std::lock_guard lock(DispatcherMutex());
    e->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT e) {
    std::lock_guard lock(DispatcherMutex());
    LONG old = e->Header.SignalState;
    e->Header.SignalState = 0;
    return old;
}

LONG KeReadStateEvent(PRKEVENT e) {
    std::lock_guard lock(DispatcherMutex());
    return e->Header.SignalState;
}

static PKEVENT CreateNamedEvent(PUNICODE_STRING name, PHANDLE handle, EVENT_TYPE type) {
    if (!name || !handle) return nullptr;
    Kernel::Impl& k = K();
    std::string n = Narrow(name);
    const std::string prefix = "\\BaseNamedObjects\\";
    if (n.compare(0, prefix.size(), prefix) != 0 || n.size() == prefix.size()) {
        k.Error("event name " + n + " is not under \\BaseNamedObjects\\");
        return nullptr;
    }
    std::lock_guard lock(k.objMutex);
    auto it = k.named.find(n);
    EventObject* ev;
    if (it != k.named.end()) {
        if (it->second->type != ObjType::Event) return nullptr;
        ev = static_cast<EventObject*>(it->second);
        ++ev->refs;
    } else {
        ev = new EventObject;
        ev->name = n;
        ev->ev.Header.Type = UCHAR(type);
        ev->ev.Header.SignalState = 1; // created signalled
        k.named[n] = ev;
        k.bodies[ev->Body()] = ev;
    }
    *handle = k.NewHandle(ev, false);
    return &ev->ev;
}

PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING name, PHANDLE handle) {
    return CreateNamedEvent(name, handle, SynchronizationEvent);
}

PKEVENT IoCreateNotificationEvent(PUNICODE_STRING name, PHANDLE handle) {
    return CreateNamedEvent(name, handle, NotificationEvent);
}

// ---------------------------------------------------------------------------------------------
// Objects and handles

POBJECT_TYPE ExEventObjectType = reinterpret_cast<POBJECT_TYPE>(uintptr_t(1));
POBJECT_TYPE PsThreadType = reinterpret_cast<POBJECT_TYPE>(uintptr_t(2));
POBJECT_TYPE MmSectionObjectType = reinterpret_cast<POBJECT_TYPE>(uintptr_t(3));

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE,
                                   PVOID* object, PVOID) {
    Kernel::Impl& k = K();
    std::lock_guard lock(k.objMutex);
    Object* obj = k.Lookup(handle, false);
    if (!obj) {
        k.Error("ObReferenceObjectByHandle of " + Hex(reinterpret_cast<uintptr_t>(handle)) +
                ", which is not an open kernel handle");
        return STATUS_INVALID_HANDLE;
    }
    if ((type == ExEventObjectType && obj->type != ObjType::Event) ||
        (type == PsThreadType && obj->type != ObjType::Thread) ||
        (type == MmSectionObjectType && obj->type != ObjType::Section))
        return STATUS_OBJECT_TYPE_MISMATCH;
    ++obj->refs;
    k.bodies[obj->Body()] = obj;
    *object = obj->Body();
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID body) {
    Kernel::Impl& k = K();
    std::lock_guard lock(k.objMutex);
    auto it = k.bodies.find(body);
    if (it == k.bodies.end()) {
        k.Error("ObReferenceObject of something that is not an object");
        return;
    }
    ++it->second->refs;
}

void ObDereferenceObject(PVOID body) {
    Kernel::Impl& k = K();
    std::lock_guard lock(k.objMutex);
    auto it = k.bodies.find(body);
    if (it == k.bodies.end()) {
        k.Error("ObDereferenceObject of something that is not a referenced object");
        return;
    }
    k.Release(it->second);
}

NTSTATUS ZwClose(HANDLE handle) {
    return K().CloseKernelHandle(handle);
}

PEPROCESS IoGetCurrentProcess() {
    static int process;
    return reinterpret_cast<PEPROCESS>(&process);
}
PEPROCESS PsGetCurrentProcess() {
    return IoGetCurrentProcess();
}
HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(uintptr_t(4242));
}

// ---------------------------------------------------------------------------------------------
// DPCs

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    std::lock_guard lock(gDpcMutex);
    if (dpc->Inserted) {
        gDpcQueue.erase(std::remove(gDpcQueue.begin(), gDpcQueue.end(), dpc), gDpcQueue.end());
    }
    dpc->Type = 19;
    dpc->Importance = 1;
    dpc->Inserted = 0;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->Next = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID a1, PVOID a2) {
    {
        std::lock_guard lock(gDpcMutex);
        if (dpc->Inserted) return FALSE;
        dpc->Inserted = 1;
        dpc->SystemArgument1 = a1;
        dpc->SystemArgument2 = a2;
        gDpcQueue.push_back(dpc);
    }
    if (tIrql < DISPATCH_LEVEL && !tDelivering) DrainDpcs();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    std::lock_guard lock(gDpcMutex);
    if (!dpc->Inserted) return FALSE;
    gDpcQueue.erase(std::remove(gDpcQueue.begin(), gDpcQueue.end(), dpc), gDpcQueue.end());
    dpc->Inserted = 0;
    return TRUE;
}

int PurgeDpcs() {
    std::lock_guard lock(gDpcMutex);
    int n = int(gDpcQueue.size());
    for (KDPC* d : gDpcQueue)
        d->Inserted = 0;
    gDpcQueue.clear();
    return n;
}

void DrainDpcs() {
    if (tIrql >= DISPATCH_LEVEL || tDelivering) return;
    std::lock_guard run(gDpcRunMutex);
    for (;;) {
        PKDEFERRED_ROUTINE routine;
        PVOID ctx, a1, a2;
        KDPC* dpc;
        {
            std::lock_guard lock(gDpcMutex);
            if (gDpcQueue.empty()) return;
            dpc = gDpcQueue.front();
            gDpcQueue.pop_front();
            dpc->Inserted = 0;
            routine = dpc->DeferredRoutine;
            ctx = dpc->DeferredContext;
            a1 = dpc->SystemArgument1;
            a2 = dpc->SystemArgument2;
        }
        KIRQL saved = tIrql;
        tIrql = DISPATCH_LEVEL;
        if (routine) routine(dpc, ctx, a1, a2);
        tIrql = saved;
    }
}

// ---------------------------------------------------------------------------------------------
// Executive resource

NTSTATUS ExInitializeResourceLite(PERESOURCE r) {
    r->Impl = new ResourceImpl;
    std::lock_guard lock(K().memMutex);
    K().eresources.insert(r->Impl);
    return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE r) {
    auto* impl = static_cast<ResourceImpl*>(r->Impl);
    if (!impl) {
        Bug("ExDeleteResourceLite of a resource never initialised");
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard lock(K().memMutex);
        K().eresources.erase(impl);
    }
    if (impl->exclusive || impl->shared) Bug("ExDeleteResourceLite of a resource still held");
    delete impl;
    r->Impl = nullptr;
    return STATUS_SUCCESS;
}

static bool AcquireResource(PERESOURCE r, bool exclusive, bool wait) {
    auto* impl = static_cast<ResourceImpl*>(r->Impl);
    if (!impl) {
        Bug("acquiring an executive resource that was never initialised");
        return false;
    }
    if (tIrql > APC_LEVEL) Bug("executive resource acquired at IRQL " + std::to_string(tIrql));
    auto self = std::this_thread::get_id();
    std::unique_lock lock(impl->m);
    auto free = [&] {
        if (exclusive) return (impl->exclusive == 0 && impl->shared == 0) || impl->owner == self;
        return impl->exclusive == 0 || impl->owner == self;
    };
    Kernel::Impl& k = K();
    while (!free()) {
        if (!wait) return false;
        if (k.virtualTime && IsOwnerThread(k)) {
            // The holder may be waiting for time to pass: let it.
            if (impl->cv.wait_for(lock, std::chrono::milliseconds(5), free)) break;
            int64_t next = k.vclock->NextEventUs();
            if (next >= 0) {
                lock.unlock();
                k.vclock->AdvanceTo(next);
                lock.lock();
            }
        } else {
            {
                std::lock_guard d(DispatcherMutex());
                YieldBaton(k);
            }
            impl->cv.wait(lock);
            std::lock_guard d(DispatcherMutex());
            TakeBaton(k);
        }
    }
    if (exclusive || impl->owner == self) {
        impl->owner = self;
        ++impl->exclusive;
    } else {
        ++impl->shared;
    }
    return true;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE r, BOOLEAN wait) {
    return AcquireResource(r, true, wait) ? TRUE : FALSE;
}
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE r, BOOLEAN wait) {
    return AcquireResource(r, false, wait) ? TRUE : FALSE;
}

void ExReleaseResourceLite(PERESOURCE r) {
    auto* impl = static_cast<ResourceImpl*>(r->Impl);
    if (!impl) {
        Bug("ExReleaseResourceLite of a resource never initialised");
        return;
    }
    std::lock_guard lock(impl->m);
    if (impl->exclusive && impl->owner == std::this_thread::get_id()) {
        if (--impl->exclusive == 0) impl->owner = {};
    } else if (impl->shared) {
        --impl->shared;
    } else {
        Bug("ExReleaseResourceLite of a resource this thread does not hold");
        return;
    }
    impl->cv.notify_all();
}

BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE r) {
    auto* impl = static_cast<ResourceImpl*>(r->Impl);
    if (!impl) return FALSE;
    std::lock_guard lock(impl->m);
    return impl->exclusive && impl->owner == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Interrupts

NTSTATUS IoConnectInterrupt(PKINTERRUPT* out, PKSERVICE_ROUTINE routine, PVOID context,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL syncIrql,
                            KINTERRUPT_MODE mode, BOOLEAN share, KAFFINITY, BOOLEAN) {
    Kernel::Impl& k = K();
    if (!out || !routine || vector < 0x30 || vector > 0x3F || syncIrql < irql ||
        irql != KIRQL(27 - (vector - 0x30)))
        return STATUS_INVALID_PARAMETER;
    int line = int(vector - 0x30);
    {
        std::lock_guard lock(k.intMutex);
        for (auto* other : k.interrupts) {
            if (other->vector != vector) continue;
            if (!other->share || !share || other->mode != mode) return STATUS_INVALID_PARAMETER;
        }
        auto* i = new KINTERRUPT{};
        i->routine = routine;
        i->context = context;
        i->spinLock = spinLock ? spinLock : &i->ownLock;
        i->vector = vector;
        i->irql = irql;
        i->syncIrql = syncIrql;
        i->mode = mode;
        i->share = share != 0;
        i->line = line;
        k.interrupts.push_back(i);
        k.maskedLines.erase(line);
        *out = i;
    }
    DeliverInterrupts();
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interrupt) {
    Kernel::Impl& k = K();
    {
        // Wait for a service routine in progress to finish.
        std::lock_guard gate(gInterruptGate);
        std::lock_guard lock(k.intMutex);
        auto it = std::find(k.interrupts.begin(), k.interrupts.end(), interrupt);
        if (it == k.interrupts.end()) {
            k.Error("IoDisconnectInterrupt of an interrupt object that is not connected");
            return;
        }
        k.interrupts.erase(it);
        delete interrupt;
    }
    DeliverInterrupts(); // what other lines raised while the gate was held
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine,
                               PVOID context) {
    KIRQL old;
    KeRaiseIrql(std::max(interrupt->syncIrql, tIrql), &old);
    SpinAcquire(interrupt->spinLock);
    BOOLEAN r = routine(context);
    SpinRelease(interrupt->spinLock);
    KeLowerIrql(old);
    return r;
}

// Set before trying the gate and checked after releasing it, so an interrupt raised while another
// thread holds the gate is delivered by that thread when it lets go; the machine thread never
// waits for a driver that spins at raised IRQL on something the machine must do.
std::atomic<bool> gInterruptPending{false};

std::atomic<bool> gDeliveryAwaited{false};

// Virtual time: an interrupt raised while a thread the clock does not wait for (an application
// thread inside a driver entry at raised IRQL) holds the gate would otherwise be delivered at
// whatever virtual time that thread happens to let go. The clock stands still at the time the
// line was raised until the holder has delivered it (or, should it never let go, a while).
void AwaitDelivery(Kernel::Impl& k) {
    if (gDeliveryAwaited.exchange(true)) return;
    std::weak_ptr<int> life = k.life;
    k.vclock->ScheduleAt(rt::NowUs(), [life] {
        gDeliveryAwaited = false;
        if (life.expired()) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (gInterruptPending.load() && std::chrono::steady_clock::now() < until) {
            {
                std::unique_lock gate(gInterruptGate, std::try_to_lock);
                if (gate.owns_lock()) break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (gInterruptPending.load()) DeliverInterrupts();
    });
}

// Real time: how long the machine thread waits for a thread at raised IRQL to let an
// interrupt in before its devices move on without it. A host may leave a low-priority holder
// unscheduled for a tenth of a second; the head catches up on every frame after such a wait.
// The bound only keeps a driver that spins at raised IRQL on the machine itself from stopping it.
constexpr auto kHolderWait = std::chrono::milliseconds(500);
constexpr auto kHolderSpin = std::chrono::milliseconds(2); // then sleeps between looks

void DeliverInterrupts() {
    Kernel::Impl* k = KOrNull();
    if (!k || tDelivering) return;
    gInterruptPending = true;
    if (tIrql > DISPATCH_LEVEL) return; // delivered when this thread lowers its IRQL
    std::chrono::steady_clock::time_point holderDeadline{};
    while (gInterruptPending) {
        std::unique_lock gate(gInterruptGate, std::try_to_lock);
        if (!gate.owns_lock()) {
            // The holder delivers when it releases the gate.
            if (k->virtualTime && IsOwnerThread(*k)) AwaitDelivery(*k);
            // A real processor takes the interrupt as soon as the holder's short raised section
            // ends, well before the device's next event; but the host may deschedule a holder
            // (or wake it late from a lock) at any time. So the machine thread waits for the
            // delivery instead of racing ahead, e.g. into a frame start whose buffer address
            // the service routine has not queued yet.
            if (!k->virtualTime && k->machine && k->machine->Clock().OnMachineThread()) {
                const auto now = std::chrono::steady_clock::now();
                if (holderDeadline == std::chrono::steady_clock::time_point{})
                    holderDeadline = now + kHolderWait;
                if (now < holderDeadline) {
                    if (now < holderDeadline - kHolderWait + kHolderSpin)
                        std::this_thread::yield();
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
            }
            return;
        }
        gInterruptPending = false;
        ++tDelivering;
        KIRQL saved = tIrql;
        std::map<int, int> unclaimed;
        for (int round = 0; round < 10000; ++round) {
            std::vector<KINTERRUPT*> list;
            {
                std::lock_guard lock(k->intMutex);
                list = k->interrupts;
            }
            bool any = false;
            std::set<int> lines;
            for (auto* i : list)
                lines.insert(i->line);
            for (int line : lines) {
                {
                    std::lock_guard lock(k->intMutex);
                    if (k->maskedLines.count(line)) continue;
                }
                if (!k->machine->LineAsserted(line)) continue;
                any = true;
                bool claimed = false;
                for (auto* i : list) {
                    if (i->line != line) continue;
                    tIrql = i->irql;
                    SpinAcquire(i->spinLock);
                    claimed = i->routine(i, i->context) || claimed;
                    SpinRelease(i->spinLock);
                    if (claimed) break;
                }
                if (claimed) {
                    unclaimed[line] = 0;
                } else if (++unclaimed[line] >= 100) {
                    std::lock_guard lock(k->intMutex);
                    k->maskedLines.insert(line);
                    k->Error("interrupt line " + std::to_string(line) +
                             " stays asserted and no service routine claims it; line masked");
                }
            }
            if (!any) break;
            if (round == 9999) {
                k->Error("interrupt storm: a service routine does not clear its cause");
                std::lock_guard lock(k->intMutex);
                for (int line : lines)
                    k->maskedLines.insert(line);
            }
        }
        tIrql = saved;
        --tDelivering;
    }
    DrainDpcs();
}

// ---------------------------------------------------------------------------------------------
// System threads

NTSTATUS PsCreateSystemThread(PHANDLE handle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE routine, PVOID context) {
    if (!handle || !routine) return STATUS_INVALID_PARAMETER;
    Kernel::Impl& k = K();
    auto* t = new ThreadObject;
    t->header.Type = 5;
    t->refs = 2; // the handle and the running thread
    {
        std::lock_guard lock(k.objMutex);
        *handle = k.NewHandle(t, false);
        k.bodies[t->Body()] = t;
    }
    ++k.runningThreads;
    {
        std::lock_guard lock(DispatcherMutex());
        if (k.virtualTime) ++k.awakeSystemThreads;
    }
    {
        std::lock_guard threads(k.threadsMutex);
        Kernel::Impl::SystemThread* self = &k.systemThreads.emplace_back();
        self->thread = std::thread([t, routine, context, &k, self] {
            tIrql = PASSIVE_LEVEL;
            tSystemThread = true;
            try {
                routine(context);
            } catch (const ThreadExit&) {}
            // A waiter sees the thread signalled only once it has also given up its own reference
            // and left the running count, so an unload right after the wait finds nothing of it.
            // Nothing runs here after the lock is let go: the kernel may join and go at once.
            std::lock_guard lock(DispatcherMutex());
            if (k.virtualTime) --k.awakeSystemThreads;
            --k.runningThreads;
            std::lock_guard objects(k.objMutex);
            t->header.SignalState = 1;
            k.Release(t); // may free t: nothing touches it after this
            self->ended = true;
            DispatcherCv().notify_all();
        });
    }
    if (k.virtualTime && IsOwnerThread(k)) {
        // Let the new thread run up to its first wait before the caller goes on.
        std::unique_lock lock(DispatcherMutex());
        AwaitBaton(k, lock);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS status) {
    throw ThreadExit{status};
}

// ---------------------------------------------------------------------------------------------
// Time

static constexpr int64_t kPerfFrequency = 3579545;

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    if (frequency) frequency->QuadPart = kPerfFrequency;
    int64_t us = rt::NowUs();
    LARGE_INTEGER r;
    r.QuadPart = (us / 1000000) * kPerfFrequency + (us % 1000000) * kPerfFrequency / 1000000;
    return r;
}

void KeQuerySystemTime(PLARGE_INTEGER t) {
    int64_t us = rt::NowUs();
    rt::DateTime d = rt::Now();
    // Days from 1601-01-01 to the date (proleptic Gregorian).
    auto days = [](int64_t y, int m, int dd) {
        y -= m <= 2;
        int64_t era = (y >= 0 ? y : y - 399) / 400;
        int64_t yoe = y - era * 400;
        int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468; // days since 1970
    };
    int64_t sec = days(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
    constexpr int64_t k1601To1970 = 11644473600LL;
    t->QuadPart = (sec + k1601To1970) * 10000000 + int64_t(d.msec) * 10000 + (us % 1000) * 10;
}

ULONG KeQueryTimeIncrement() {
    return 156250;
}

} // namespace nt
