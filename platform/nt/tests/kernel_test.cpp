// Kernel services on the simulated machine, one concern per test.
#include "hardware/physical_memory.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"
#include "nt/boot.h"
#include "nt/kernel.h"
#include "nt/user.h"
#include "registry/registry.h"
#include "scripted_ui.h"
#include "testsupport/folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nt;

// Fixture that builds one Kernel per test from a machine description. env_ is declared before
// kernel_, so the runtime is constructed first and outlives the kernel on destruction.
class KernelTest : public ::testing::Test {
protected:
    // Subclasses pass their own description. Plain tests get MachineDescription::Default().
    explicit KernelTest(hardware::MachineDescription d = hardware::MachineDescription::Default())
        : kernel_(d) {}
    // Runs while kernel_ is still alive, so any error the machine logged during the test fails it
    // here even if the body passed.
    ~KernelTest() override { EXPECT_TRUE(kernel_.Machine().Log().Errors().empty()); }

    // Builds a slot number naming only a device, with function 0. Slot(1).AsULONG is the board's
    // slot on the default machine.
    PCI_SLOT_NUMBER Slot(ULONG device) {
        PCI_SLOT_NUMBER s;
        // Clears the whole union first so every field other than DeviceNumber reads zero.
        s.AsULONG = 0;
        s.bits.DeviceNumber = device;
        return s;
    }

    rt::testing::VirtualRuntime env_;
    Kernel kernel_;
};

TEST_F(KernelTest, ConfigurationSpaceThroughTheHal) {
    UCHAR header[64];
    // The board sits at bus 0 device 1; device 0 is empty; bus 1 does not exist.
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, Slot(1).AsULONG, header, 64), 64u);
    // The vendor ID is the first two bytes of the header.
    USHORT vendor;
    std::memcpy(&vendor, header, 2);
    EXPECT_EQ(vendor, hardware::kBoardMakerVendor);
    // An empty slot on an existing bus returns only the two vendor bytes, and they hold
    // PCI_INVALID_VENDORID.
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, Slot(0).AsULONG, header, 64), 2u);
    std::memcpy(&vendor, header, 2);
    EXPECT_EQ(vendor, PCI_INVALID_VENDORID);
    // A bus that does not exist returns no bytes at all, and so does a bus data type other than
    // PCI configuration.
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 1, Slot(0).AsULONG, header, 64), 0u);
    EXPECT_EQ(HalGetBusData(Cmos, 0, Slot(1).AsULONG, header, 64), 0u);
    // Command register: bits 1 and 2 follow what is written.
    for (ULONG v : {0u, 2u, 6u}) {
        // Seeded nonzero so that a read which left the buffer untouched could not pass the 0 and 2
        // cases, since 0xFFFF & 6 is 6.
        ULONG back = 0xFFFF;
        // Offset 4 is the command register of the standard PCI header. Bits 1 and 2 are its
        // memory-space and bus-master enables.
        EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, Slot(1).AsULONG, &v, 4, 4), 4u);
        HalGetBusDataByOffset(PCIConfiguration, 0, Slot(1).AsULONG, &back, 4, 4);
        // Only the two enable bits are compared; the rest of the read-back may differ from what
        // was written.
        EXPECT_EQ(back & 6, v);
    }
    PHYSICAL_ADDRESS in, out;
    in.QuadPart = 0xE0000000;
    ULONG space = 0;
    // Bus 0 maps one to one, and a space of 0 means memory space rather than I/O.
    EXPECT_TRUE(HalTranslateBusAddress(PCIBus, 0, in, &space, &out));
    EXPECT_EQ(out.QuadPart, in.QuadPart);
    EXPECT_EQ(space, 0u);
    // The default machine has no bus 3, so translation fails there.
    EXPECT_FALSE(HalTranslateBusAddress(PCIBus, 3, in, &space, &out));
}

TEST_F(KernelTest, InterruptConnectionRules) {
    KIRQL irql;
    KAFFINITY aff;
    ULONG v = HalGetInterruptVector(PCIBus, 0, 11, 11, &irql, &aff);
    ASSERT_NE(v, 0u);
    // Level 0 gives vector 0, which the test treats as no interrupt.
    EXPECT_EQ(HalGetInterruptVector(PCIBus, 0, 0, 0, &irql, &aff), 0u);
    // A routine that never claims the interrupt; only connection bookkeeping is tested.
    auto isr = [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; };
    // The second connection may join the first only when both ask to share and use the same mode.
    // The first is always LevelSensitive, so Latched makes the modes differ.
    struct Case {
        const char* what;
        bool share1, share2;
        KINTERRUPT_MODE mode2;
        bool secondOk;
    } cases[] = {
        {"both shared, same mode", true, true, LevelSensitive, true},
        {"first not shared", false, true, LevelSensitive, false},
        {"second not shared", true, false, LevelSensitive, false},
        {"other mode", true, true, Latched, false},
    };
    for (const auto& c : cases) {
        PKINTERRUPT a = nullptr, b = nullptr;
        ASSERT_EQ(IoConnectInterrupt(&a, isr, nullptr, nullptr, v, irql, irql, LevelSensitive,
                                     c.share1, aff, FALSE),
                  STATUS_SUCCESS);
        NTSTATUS s = IoConnectInterrupt(&b, isr, nullptr, nullptr, v, irql, irql, c.mode2, c.share2,
                                        aff, FALSE);
        EXPECT_EQ(NT_SUCCESS(s), c.secondOk) << c.what;
        // Both connections are removed before the next case, so the vector is free again when that
        // case makes a possibly unshared first connection.
        if (NT_SUCCESS(s)) IoDisconnectInterrupt(b);
        IoDisconnectInterrupt(a);
    }
    PKINTERRUPT bad = nullptr;
    // Irql and SynchronizeIrql one above what the HAL gave are refused outright, so nothing is
    // connected and nothing needs disconnecting.
    EXPECT_EQ(IoConnectInterrupt(&bad, isr, nullptr, nullptr, v, KIRQL(irql + 1), KIRQL(irql + 1),
                                 LevelSensitive, TRUE, aff, FALSE),
              STATUS_INVALID_PARAMETER);
}

// A general-input event on the board raises its interrupt; raising the IRQL keeps the service
// routine out until it is lowered again, and the DPC it queues runs after that.
struct IsrState {
    // Mapped register block of the board. The routine reads and writes back register 0, and setup
    // writes the enable into register 1.
    volatile ULONG* regs;
    // Filled by HalGetInterruptVector; the tests raise to exactly this level to hold the routine
    // off.
    KIRQL irql;
    // Atomic because the routine and DPC update these counters while the test thread reads them.
    std::atomic<int> calls{0};
    std::atomic<int> dpcs{0};
    KDPC dpc;
};
// Global because the service routine and DPC are captureless lambdas turned into function
// pointers, and they get no context.
IsrState gIsr;

// Connects a service routine for the general-input events of the board in slot and enables them.
PKINTERRUPT ConnectInputService(ULONG slot) {
    // Each connection starts its counts from zero.
    gIsr.calls = 0;
    gIsr.dpcs = 0;
    ULONG cmd = 0x146;
    // Written to the command register at offset 4 before the header is read.
    HalSetBusDataByOffset(PCIConfiguration, 0, slot, &cmd, 4, 4);
    PCI_COMMON_CONFIG cfg;
    HalGetBusData(PCIConfiguration, 0, slot, &cfg, 64);
    PHYSICAL_ADDRESS bar;
    // The low four bits of a memory BAR are flag bits in PCI, so they are masked off to get the
    // base.
    bar.QuadPart = cfg.type0.BaseAddresses[0] & ~0xFu;
    // Maps 1024 bytes uncached; the unmap in DisconnectInputService must use the same length.
    gIsr.regs = static_cast<volatile ULONG*>(MmMapIoSpace(bar, 1024, MmNonCached));
    // On a failed mapping nothing is connected, and callers assert on the null result.
    if (!gIsr.regs) return nullptr;
    KAFFINITY aff;
    // The vector comes from the InterruptLine in the header just read, and the IRQL is stored into
    // gIsr.irql.
    ULONG v = HalGetInterruptVector(PCIBus, 0, cfg.type0.InterruptLine, 0, &gIsr.irql, &aff);
    KeInitializeDpc(
        &gIsr.dpc, [](PKDPC, PVOID, PVOID, PVOID) { ++gIsr.dpcs; }, nullptr);
    PKINTERRUPT intr = nullptr;
    IoConnectInterrupt(
        &intr,
        [](PKINTERRUPT, PVOID) -> BOOLEAN {
            ULONG s = READ_REGISTER_ULONG(gIsr.regs) & 0xFC781000u;
            // Returning FALSE when no masked status bit is set lets another routine sharing the
            // vector take it.
            if (!s) return FALSE;
            // A service routine must run at device IRQL, above DISPATCH_LEVEL.
            EXPECT_GT(KeGetCurrentIrql(), DISPATCH_LEVEL);
            // Writes the bits it saw back to register 0, the same write that setup uses on every
            // bit before enabling.
            WRITE_REGISTER_ULONG(gIsr.regs, s);
            ++gIsr.calls;
            // A queued DPC runs only once the IRQL drops below DISPATCH_LEVEL, so it follows the
            // routine.
            KeInsertQueueDpc(&gIsr.dpc, nullptr, nullptr);
            return TRUE;
        },
        nullptr, nullptr, v, gIsr.irql, gIsr.irql, LevelSensitive, TRUE, aff, FALSE);
    // Clears every status bit before enabling, so the first call comes only from the trigger the
    // test fires.
    WRITE_REGISTER_ULONG(gIsr.regs, 0xFFFFFFFF);
    WRITE_REGISTER_ULONG(gIsr.regs + 1, 1u << 30); // general-input event enable
    // Stays null if IoConnectInterrupt failed, because intr was initialised to nullptr.
    return intr;
}

void DisconnectInputService(PKINTERRUPT intr) {
    // Disconnects before unmapping, so the routine can never read registers that are no longer
    // mapped.
    IoDisconnectInterrupt(intr);
    // const_cast strips the volatile qualifier, which MmUnmapIoSpace does not take.
    MmUnmapIoSpace(const_cast<ULONG*>(gIsr.regs), 1024);
}

TEST_F(KernelTest, RaisedIrqlHoldsOffTheServiceRoutine) {
    PKINTERRUPT intr = ConnectInputService(Slot(1).AsULONG);
    ASSERT_NE(intr, nullptr);
    KIRQL old;
    // Raising to the device IRQL masks the interrupt, so the trigger below stays pending.
    KeRaiseIrql(gIsr.irql, &old);
    kernel_.Machine().FireTrigger(100);
    EXPECT_EQ(gIsr.calls, 0);
    // Lowering delivers the pending interrupt and then its DPC, so both counts are 1 as soon as
    // KeLowerIrql returns.
    KeLowerIrql(old);
    EXPECT_EQ(gIsr.calls, 1);
    EXPECT_EQ(gIsr.dpcs, 1);
    // Unraised, the next event is served at once.
    env_.clock().Advance(200);
    kernel_.Machine().FireTrigger(100);
    EXPECT_EQ(gIsr.calls, 2);
    DisconnectInputService(intr);
}

class RealTimeKernelTest : public KernelTest {
protected:
    // Runs the machine on the real clock, so clock events fire on another thread while the test
    // thread holds the IRQL.
    RealTimeKernelTest()
        : KernelTest(hardware::MachineDescription::Default(hardware::ClockMode::RealTime)) {}
};

// Real time: an interrupt that a device raises while another thread holds the IRQL up is taken
// before the machine's next event, as a processor takes it once the holder lowers its IRQL; a
// holder that keeps it up far too long does not stop the machine.
TEST_F(RealTimeKernelTest, MachineWaitsForARaisedIrqlToLetTheInterruptIn) {
    PKINTERRUPT intr = ConnectInputService(Slot(1).AsULONG);
    ASSERT_NE(intr, nullptr);
    hardware::Machine& m = kernel_.Machine();
    // hold is how long the test keeps the IRQL raised after the interrupt is pending.
    // nextEventWhileHeld says whether the machine's next event, 1 us later, runs before the IRQL
    // drops.
    struct Case {
        std::chrono::microseconds hold;
        bool nextEventWhileHeld;
    };
    // Held briefly, well inside the machine's patience, or far beyond it.
    for (const Case& c : {Case{std::chrono::microseconds(500), false},
                          Case{std::chrono::microseconds(800000), true}}) {
        SCOPED_TRACE("held " + std::to_string(c.hold.count()) + " us");
        // Reset for each case; the connection made above stays in place across both cases.
        gIsr.calls = 0;
        std::atomic<bool> fired{false}, next{false};
        std::atomic<int> callsAtNext{-1};
        KIRQL old;
        // Raised before scheduling, so the interrupt is sure to arrive while held.
        KeRaiseIrql(gIsr.irql, &old);
        // The 1000 us lead gives the test thread time to reach its wait loop before the event
        // fires.
        const int64_t at = m.Clock().NowUs() + 1000;
        // Both lambdas capture loop locals by reference, so the loop body must not end before they
        // have run, which the wait on next ensures.
        m.Clock().At(at, [&] {
            fired = true;
            m.FireTrigger(100);
        });
        // Records the calls seen when the next event runs. After a 500 us hold the machine waited,
        // so this is 1; after 800 ms it gave up, so this is 0.
        m.Clock().At(at + 1, [&] {
            callsAtNext = gIsr.calls.load();
            next = true;
        });
        // Spins until the interrupt is pending, so the hold is measured from that moment.
        while (!fired)
            std::this_thread::yield();
        std::this_thread::sleep_for(c.hold);
        // Sampled before lowering, so it tells whether the next event ran during the hold.
        const bool nextWhileHeld = next;
        KeLowerIrql(old);
        while (!next)
            std::this_thread::yield();
        EXPECT_EQ(nextWhileHeld, c.nextEventWhileHeld);
        EXPECT_EQ(callsAtNext, c.nextEventWhileHeld ? 0 : 1);
        // Either way the routine ran exactly once, after the IRQL was lowered.
        EXPECT_EQ(gIsr.calls, 1);
    }
    DisconnectInputService(intr);
}

// Creates one of each resource the kernel tracks and releases none of them, so the unload has an
// entry to report for each.
NTSTATUS LeakyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name, link, ev;
    RtlInitUnicodeString(&name, u"\\Device\\LEAKY");
    RtlInitUnicodeString(&link, u"\\DosDevices\\LEAKY");
    RtlInitUnicodeString(&ev, u"\\BaseNamedObjects\\LEAKY_Event");
    PDEVICE_OBJECT dev;
    IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    IoCreateSymbolicLink(&link, &name);
    // The returned block is discarded, which leaves 100 bytes of pool owned by the driver.
    ExAllocatePool(NonPagedPool, 100);
    HANDLE h;
    IoCreateSynchronizationEvent(&ev, &h);
    PHYSICAL_ADDRESS hi;
    hi.QuadPart = 0xFFFFFFFF;
    // 64 KiB below 4 GiB, also never freed.
    MmAllocateContiguousMemory(65536, hi);
    PHYSICAL_ADDRESS bar;
    bar.QuadPart = 0xE0000000;
    // The same bus address that bus translation maps one to one onto physical memory.
    MmMapIoSpace(bar, 1024, MmNonCached);
    KIRQL irql;
    KAFFINITY aff;
    ULONG v = HalGetInterruptVector(PCIBus, 0, 11, 11, &irql, &aff);
    PKINTERRUPT intr;
    IoConnectInterrupt(
        &intr, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr, nullptr, v, irql, irql,
        LevelSensitive, TRUE, aff, FALSE);
    PVOID obj;
    // Takes a reference and never drops it, which the unload reports as one reference too many.
    ObReferenceObjectByHandle(h, SYNCHRONIZE, ExEventObjectType, KernelMode, &obj, nullptr);
    return STATUS_SUCCESS;
}

TEST_F(KernelTest, UnloadReportsWhatTheDriverLeftBehind) {
    ASSERT_EQ(kernel_.LoadDriver("LEAKY", LeakyEntry), STATUS_SUCCESS);
    // Each leak is one string; joining them lets each expected phrase be found regardless of
    // order.
    auto leaks = kernel_.UnloadDriver("LEAKY");
    std::string all;
    for (auto& l : leaks)
        all += l + "\n";
    for (const char* what :
         {"device \\Device\\LEAKY", "symbolic link", "pool block of 100", "LEAKY_Event",
          "contiguous block of 65536", "register mapping of 0xE0000000", "interrupt was not",
          "referenced 1 time(s) more"})
        EXPECT_NE(all.find(what), std::string::npos) << what << " in\n" << all;
    // Reclaimed: loading again works and is clean when nothing is created.
    ASSERT_EQ(
        kernel_.LoadDriver(
            "EMPTY", [](PDRIVER_OBJECT, PUNICODE_STRING) -> NTSTATUS { return STATUS_SUCCESS; }),
        STATUS_SUCCESS);
    EXPECT_TRUE(kernel_.UnloadDriver("EMPTY").empty());
}

TEST_F(KernelTest, MisuseIsLoggedNotCrashed) {
    // Each of these four misuses adds exactly one entry to kernel_.Errors(): a bad pool pointer, a
    // bad kernel handle, an unmapped register read and a bad user handle.
    ExFreePool(reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(ZwClose(reinterpret_cast<HANDLE>(0x80000F00)), STATUS_INVALID_HANDLE);
    volatile ULONG bogus = 0;
    (void)bogus;
    // A read from an address with no mapping returns all ones instead of faulting.
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(0x5000)), 0xFFFFFFFFu);
    EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(0x999)), 0);
    EXPECT_EQ(kernel_.Errors().size(), 4u);
}

TEST_F(KernelTest, NamedEventsAreSharedWithUserMode) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\BaseNamedObjects\\VIDORDRV_Event1A");
    HANDLE kh;
    // Named under \BaseNamedObjects, so user mode finds it by the bare name with OpenEventA.
    PKEVENT ev = IoCreateSynchronizationEvent(&name, &kh);
    ASSERT_NE(ev, nullptr);
    // Cleared so the first user wait times out whatever state the event was created in.
    KeClearEvent(ev);
    HANDLE uh = OpenEventA(SYNCHRONIZE, FALSE, "VIDORDRV_Event1A");
    ASSERT_NE(uh, nullptr);
    // A different name is not found, so lookup is by exact name.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "VIDORDRV_Event1B"), nullptr);
    int64_t t0 = rt::NowUs();
    // In virtual time a timed-out wait moves the clock by exactly its timeout, 50 ms or 50000 us.
    EXPECT_EQ(WaitForSingleObject(uh, 50), WAIT_TIMEOUT);
    EXPECT_EQ(rt::NowUs() - t0, 50000);
    KeSetEvent(ev, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(WaitForSingleObject(uh, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(uh, 0), WAIT_TIMEOUT); // synchronization: auto-reset
    // The driver closing its handle leaves the user's event alive.
    EXPECT_EQ(ZwClose(kh), STATUS_SUCCESS);
    // The user handle still works on the same event after the kernel handle is closed.
    EXPECT_TRUE(SetEvent(uh));
    EXPECT_EQ(WaitForSingleObject(uh, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(uh));
    // Once the last handle is closed, the name no longer resolves.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "VIDORDRV_Event1A"), nullptr);
}

TEST_F(KernelTest, SystemThreadDelaysInVirtualTime) {
    // Static so the captureless thread routine can reach it.
    static std::atomic<int> passes;
    passes = 0;
    HANDLE th;
    ASSERT_EQ(PsCreateSystemThread(
                  &th, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID) {
                      for (int i = 0; i < 3; ++i) {
                          LARGE_INTEGER d;
                          // Negative means a relative interval in 100 ns units, so 50000 units is
                          // 5000 us.
                          d.QuadPart = -10 * 5000; // 5 ms
                          KeDelayExecutionThread(KernelMode, FALSE, &d);
                          ++passes;
                      }
                      // The thread object becomes signalled when the thread ends, which is what
                      // the wait below needs.
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  nullptr),
              STATUS_SUCCESS);
    PVOID obj;
    ASSERT_EQ(ObReferenceObjectByHandle(th, SYNCHRONIZE, PsThreadType, KernelMode, &obj, nullptr),
              STATUS_SUCCESS);
    int64_t t0 = rt::NowUs();
    // Waiting on the thread lets virtual time run through the thread's three delays.
    EXPECT_EQ(KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(passes, 3);
    // Three passes of 5000 us put at least 15000 us on the clock.
    EXPECT_GE(rt::NowUs() - t0, 15000);
    ObDereferenceObject(obj);
    ZwClose(th);
}

// Virtual time hands the baton to a system thread whose delay ends: when the clock has moved on,
// every pass due by then has run, on every run.
TEST_F(KernelTest, SystemThreadPassesKeepStepWithTheClock) {
    // Static so the captureless routine can use them. times is read only after the thread has
    // ended.
    static std::atomic<int> passes;
    static std::atomic<bool> stop;
    static std::vector<int64_t> times;
    passes = 0;
    stop = false;
    times.clear();
    HANDLE th;
    ASSERT_EQ(PsCreateSystemThread(
                  &th, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID) {
                      while (!stop) {
                          LARGE_INTEGER d;
                          d.QuadPart = -10 * 1000;
                          KeDelayExecutionThread(KernelMode, FALSE, &d);
                          times.push_back(rt::NowUs());
                          ++passes;
                      }
                  },
                  nullptr),
              STATUS_SUCCESS);
    int64_t t0 = rt::NowUs();
    // Each 10 ms Advance covers ten 1 ms delays, and the count is exact right after it returns, so
    // Advance lets every due pass run before returning. At step 3 the clock has moved 30000 us and
    // passes is 30.
    for (int step = 1; step <= 5; ++step) {
        env_.clock().Advance(10000);
        EXPECT_EQ(passes, 10 * step);
    }
    // The thread sees stop only after finishing its current delay.
    stop = true;
    PVOID obj;
    ObReferenceObjectByHandle(th, SYNCHRONIZE, PsThreadType, KernelMode, &obj, nullptr);
    // Waits for the thread to end so times is no longer being appended to when it is read.
    KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(obj);
    ZwClose(th);
    // Pass i ran at t0 + 1000*(i+1): the first at t0 + 1000, the fiftieth at t0 + 50000, the end
    // of the last Advance.
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(times[i], t0 + 1000 * int64_t(i + 1));
}

// A system thread counts as gone only once it has returned completely: its thread-local objects
// are destroyed after its routine returns, and must be so before an unload (for a thread that
// ended) or the kernel's destruction (for one that outlived its driver) goes on.
namespace thread_end {
// Ends the routine's loop; set before load for a thread that ends, or after unload for one that
// outlives its driver.
std::atomic<bool> release;
std::atomic<bool> returned;
struct LastWords {
    // Sleeps 20 ms so returning takes measurable time. A kernel that treated the thread as gone
    // when its routine returned would see returned still false.
    ~LastWords() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        returned = true;
    }
};
void Routine(PVOID) {
    // thread_local, so it is destroyed when the system thread's own thread exits, after Routine
    // has returned.
    thread_local LastWords last;
    (void)&last;
    // Delays 1 ms per pass until released.
    while (!release) {
        LARGE_INTEGER d;
        d.QuadPart = -10 * 1000;
        KeDelayExecutionThread(KernelMode, FALSE, &d);
    }
}
NTSTATUS Entry(PDRIVER_OBJECT, PUNICODE_STRING) {
    HANDLE h;
    NTSTATUS s =
        PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Routine, nullptr);
    // Closing the handle at once does not stop the thread; the kernel still counts it against the
    // driver.
    if (NT_SUCCESS(s)) ZwClose(h);
    return s;
}
} // namespace thread_end

TEST(SystemThreadEndTest, UnloadAndShutDownWaitForThreadsToReturn) {
    for (auto mode : {hardware::ClockMode::Virtual, hardware::ClockMode::RealTime}) {
        for (bool endsBeforeUnload : {true, false}) {
            if (mode == hardware::ClockMode::RealTime && !endsBeforeUnload)
                continue; // the unload would wait its full two seconds
            SCOPED_TRACE(std::string(mode == hardware::ClockMode::Virtual ? "virtual" : "real") +
                         (endsBeforeUnload ? ", ends" : ", outlives its driver"));
            // true makes the thread leave its loop after its first delay, before the unload
            // happens.
            thread_end::release = endsBeforeUnload;
            thread_end::returned = false;
            // A virtual runtime is made only for the virtual mode, and before the kernel, which is
            // reset before it goes.
            std::unique_ptr<rt::testing::VirtualRuntime> env;
            if (mode == hardware::ClockMode::Virtual)
                env = std::make_unique<rt::testing::VirtualRuntime>();
            auto kernel = std::make_unique<Kernel>(hardware::MachineDescription::Default(mode));
            ASSERT_EQ(kernel->LoadDriver("THREADED", thread_end::Entry), STATUS_SUCCESS);
            auto leaks = kernel->UnloadDriver("THREADED");
            if (endsBeforeUnload) {
                EXPECT_TRUE(leaks.empty()) << leaks.front();
                EXPECT_TRUE(thread_end::returned);
            } else {
                // A thread still running is the driver's only leftover and is reported as one
                // line.
                ASSERT_EQ(leaks.size(), 1u);
                EXPECT_EQ(leaks[0], "1 system thread(s) still running");
                EXPECT_FALSE(thread_end::returned);
                // Released so that destroying the kernel, which waits for the thread, can finish.
                thread_end::release = true;
            }
            // Destroying the kernel waits for the thread's thread-local destructor too, so
            // returned is set right after.
            kernel.reset();
            EXPECT_TRUE(thread_end::returned);
        }
    }
}

TEST_F(KernelTest, ExecutiveResourceIsRecursiveForItsOwner) {
    ERESOURCE r{};
    ExInitializeResourceLite(&r);
    // Wait TRUE. A second exclusive acquire by the owner succeeds recursively.
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&r, TRUE));
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&r, TRUE));
    EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&r));
    bool other = true;
    // Wait FALSE makes a foreign thread fail at once instead of blocking, which would hang on the
    // join.
    std::thread([&] { other = ExAcquireResourceExclusiveLite(&r, FALSE); }).join();
    EXPECT_FALSE(other);
    ExReleaseResourceLite(&r);
    // Two releases match the two acquires. After only one, the resource would still be owned.
    ExReleaseResourceLite(&r);
    std::thread([&] {
        other = ExAcquireResourceExclusiveLite(&r, FALSE);
        // Released inside the thread, so the resource has no owner when it is deleted.
        if (other) ExReleaseResourceLite(&r);
    }).join();
    EXPECT_TRUE(other);
    ExDeleteResourceLite(&r);
}

TEST_F(KernelTest, ContiguousMemoryLimitsForTests) {
    auto& mem = kernel_.Machine().Memory();
    PHYSICAL_ADDRESS hi;
    hi.QuadPart = 0xFFFFFFFF;
    // Caps a single block at 15 MiB, that is 15728640 bytes.
    mem.SetLargestBlock(15u << 20);
    EXPECT_EQ(MmAllocateContiguousMemory(16u << 20, hi), nullptr);
    // 31 << 19 is 16252928 bytes, over the cap by half a MiB.
    EXPECT_EQ(MmAllocateContiguousMemory((31u << 19), hi), nullptr); // 15.5 MiB
    // Exactly the cap succeeds.
    PVOID a = MmAllocateContiguousMemory(15u << 20, hi);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MmGetPhysicalAddress(a).QuadPart % 4096, 0);
    mem.SetLargestBlock(0);
    // Makes the second allocation from here on fail, as the following three calls show: the first
    // succeeds, the second returns null, the third succeeds.
    mem.FailAllocation(2);
    PVOID b = MmAllocateContiguousMemory(4096, hi);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(MmAllocateContiguousMemory(4096, hi), nullptr);
    PVOID c = MmAllocateContiguousMemory(4096, hi);
    EXPECT_NE(c, nullptr);
    // Distinct blocks do not overlap.
    EXPECT_NE(MmGetPhysicalAddress(b).QuadPart, MmGetPhysicalAddress(c).QuadPart);
    MmFreeContiguousMemory(a);
    MmFreeContiguousMemory(b);
    MmFreeContiguousMemory(c);
}

class MultiBusTest : public KernelTest {
protected:
    static hardware::MachineDescription TwoBuses() {
        auto d = hardware::MachineDescription::Default();
        // Three boards. The second moves to bus 2, where it becomes device 1. The third stays on
        // bus 0 as device 2 and reports device ID 0xD200.
        d.boards.resize(3);
        d.boards[1].bus = 2;
        d.boards[2].type = 11;
        return d;
    }
    MultiBusTest() : KernelTest(TwoBuses()) {}
};

// Boards of one kind on several buses, an empty bus between them, nothing past the last.
TEST_F(MultiBusTest, ScanSeesEveryBusUpToTheLast) {
    // bytes is what HalGetBusData returns: 64 for a board, 2 for an empty slot on an existing bus,
    // 0 past the last bus. Bus 1 holds no board but still counts as existing.
    struct Case {
        ULONG bus, device;
        ULONG bytes;
        USHORT vendor, deviceId;
    } cases[] = {
        {0, 1, 64, hardware::kBoardMakerVendor, 0xC100},
        {0, 2, 64, hardware::kBoardMakerVendor, 0xD200},
        {0, 3, 2, 0xFFFF, 0xFFFF},
        {1, 1, 2, 0xFFFF, 0xFFFF},
        {2, 1, 64, hardware::kBoardMakerVendor, 0xC100},
        {3, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        UCHAR h[64] = {};
        EXPECT_EQ(HalGetBusData(PCIConfiguration, c.bus, Slot(c.device).AsULONG, h, 64), c.bytes)
            << c.bus << ":" << c.device;
        // Past the last bus nothing was read, so there is nothing to compare.
        if (!c.bytes) continue;
        USHORT v, d;
        std::memcpy(&v, h, 2);
        std::memcpy(&d, h + 2, 2);
        EXPECT_EQ(v, c.vendor);
        // The device ID is checked only for a full header; an empty slot supplies just the vendor
        // bytes.
        if (c.bytes == 64) {
            EXPECT_EQ(d, c.deviceId);
        }
    }
}

class ReservedMemoryTest : public KernelTest {
protected:
    static hardware::MachineDescription WithReserve() {
        auto d = hardware::MachineDescription::Default();
        // Reserves 32 MiB, whose base ReservedBase() returns.
        d.reservedBytes = 32u << 20;
        return d;
    }
    ReservedMemoryTest() : KernelTest(WithReserve()) {}
};

TEST_F(ReservedMemoryTest, PhysicalMemorySectionViews) {
    auto& mem = kernel_.Machine().Memory();
    // 0x12345 * 16 is 0x123450, which lies 0x3450 past a 64 KiB boundary.
    uint32_t phys = mem.ReservedBase() + 0x12345 * 16; // not on a 64 KiB boundary
    // The kernel maps the reserved block, the user gets a view of it through the section.
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = phys;
    auto* k = static_cast<uint8_t*>(MmMapIoSpace(pa, 8192, MmWriteCombined));
    ASSERT_NE(k, nullptr);
    // The kernel mapping is linear, so ten bytes in is phys + 10.
    EXPECT_EQ(MmGetPhysicalAddress(k + 10).QuadPart, phys + 10);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\PhysicalMemory");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section;
    ASSERT_EQ(ZwOpenSection(&section, 0xF0007, &oa), STATUS_SUCCESS);
    PVOID base = nullptr;
    LARGE_INTEGER off;
    off.QuadPart = phys;
    SIZE_T size = 8192;
    // The offset is rounded down to a 64 KiB boundary on return, and base is the start of the view
    // at that rounded offset.
    ASSERT_EQ(ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &off, &size,
                                 ViewShare, 0, 0x204),
              STATUS_SUCCESS);
    EXPECT_EQ(off.QuadPart % 0x10000, 0);
    // The user address of phys is base plus the amount the offset was rounded down, for example
    // 0x3450.
    auto* user = static_cast<uint8_t*>(base) + (phys - off.QuadPart);
    // Two different addresses for the same memory, so the write through k is seen through user.
    EXPECT_NE(user, k);
    k[5] = 0x5A;
    EXPECT_EQ(user[5], 0x5A);
    // The section handle is closed before the view is unmapped; the view does not depend on it.
    EXPECT_EQ(ZwClose(section), STATUS_SUCCESS);
    EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_SUCCESS);
    MmUnmapIoSpace(k, 8192);
    // Outside RAM: refused.
    off.QuadPart = 0xF0000000;
    size = 4096;
    // Reopened because the handle was closed above.
    ZwOpenSection(&section, 0xF0007, &oa);
    EXPECT_NE(ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &off, &size,
                                 ViewShare, 0, 0x204),
              STATUS_SUCCESS);
    ZwClose(section);
}

TEST_F(KernelTest, ResourceClaimsDetectConflicts) {
    // A loaded driver for the test; it is unloaded at the end.
    ASSERT_EQ(
        kernel_.LoadDriver(
            "RES", [](PDRIVER_OBJECT, PUNICODE_STRING) -> NTSTATUS { return STATUS_SUCCESS; }),
        STATUS_SUCCESS);
    // Assignment gives the board's BAR and interrupt.
    PCM_RESOURCE_LIST list = nullptr;
    DRIVER_OBJECT fake{};
    ASSERT_EQ(
        HalAssignSlotResources(nullptr, nullptr, &fake, nullptr, PCIBus, 0, Slot(1).AsULONG, &list),
        STATUS_SUCCESS);
    auto& pl = list->List[0].PartialResourceList;
    // Two descriptors, the BAR first; its 1024-byte length matches what ConnectInputService maps.
    ASSERT_EQ(pl.Count, 2u);
    EXPECT_EQ(pl.PartialDescriptors[0].Type, CmResourceTypeMemory);
    EXPECT_EQ(pl.PartialDescriptors[0].u.Memory.Length, 1024u);
    uint64_t bar = uint64_t(pl.PartialDescriptors[0].u.Memory.Start.QuadPart);
    ExFreePool(list);
    // Another driver claiming the same range is told of the conflict.
    struct {
        CM_RESOURCE_LIST l;
        CM_PARTIAL_RESOURCE_DESCRIPTOR more[6];
    } rl{};
    static_assert(sizeof rl == 132);
    rl.l.Count = 1;
    rl.l.List[0].InterfaceType = PCIBus;
    rl.l.List[0].PartialResourceList.Count = 1;
    auto& d = rl.l.List[0].PartialResourceList.PartialDescriptors[0];
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = CmResourceShareDriverExclusive;
    d.u.Memory.Start.QuadPart = LONGLONG(bar);
    d.u.Memory.Length = 1024;
    DRIVER_OBJECT other{};
    BOOLEAN conflict = FALSE;
    // The report still succeeds; the clash is returned only through conflict.
    EXPECT_EQ(IoReportResourceUsage(nullptr, &other, &rl.l, sizeof rl, nullptr, nullptr, 0, FALSE,
                                    &conflict),
              STATUS_SUCCESS);
    EXPECT_TRUE(conflict);
    // The first driver reporting its own range again is fine; an empty report releases.
    EXPECT_EQ(IoReportResourceUsage(nullptr, &fake, &rl.l, sizeof rl, nullptr, nullptr, 0, FALSE,
                                    &conflict),
              STATUS_SUCCESS);
    EXPECT_FALSE(conflict);
    // Marks 16 bytes in the middle of the BAR as taken elsewhere, so even the first driver's own
    // report now overlaps a claim.
    kernel_.ClaimForeignRange(bar + 512, 16, false);
    d.u.Memory.Length = 1024;
    IoReportResourceUsage(nullptr, &fake, &rl.l, sizeof rl, nullptr, nullptr, 0, FALSE, &conflict);
    EXPECT_TRUE(conflict);
    // A list longer than its stated size is refused.
    rl.l.List[0].PartialResourceList.Count = 9;
    EXPECT_EQ(IoReportResourceUsage(nullptr, &fake, &rl.l, sizeof rl, nullptr, nullptr, 0, FALSE,
                                    &conflict),
              STATUS_INVALID_PARAMETER);
    kernel_.UnloadDriver("RES");
}

TEST_F(KernelTest, PerformanceCounterAndSystemTimeFollowTheClock) {
    LARGE_INTEGER f, t0, t1;
    // The frequency is 3579545 counts per second.
    LARGE_INTEGER c0 = KeQueryPerformanceCounter(&f);
    KeQuerySystemTime(&t0);
    env_.clock().Advance(250000);
    LARGE_INTEGER c1 = KeQueryPerformanceCounter(nullptr);
    KeQuerySystemTime(&t1);
    EXPECT_EQ(f.QuadPart, 3579545);
    // 0.25 s is 894886.25 counts, so 2 leaves room for rounding.
    EXPECT_NEAR(double(c1.QuadPart - c0.QuadPart), 0.25 * 3579545, 2);
    // System time is in 100 ns units, so 250000 us is 2500000 units.
    EXPECT_EQ(t1.QuadPart - t0.QuadPart, 2500000);
    // 2026 lies between 1601 + 425 and 426 years of 100-ns units.
    EXPECT_GT(t0.QuadPart, 425LL * 365 * 86400 * 10000000);
}

TEST(RegistryKeyTest, ServiceKeyValueAsTheDriverReadsIt) {
    testsupport::TestFolder folder("nt_reg");
    std::string value = "-IM 8192 -DM 1";
    // Written into the folder-backed registry before the kernel exists, so the kernel finds the
    // values when it opens the key.
    testsupport::SetServiceValue("VIDORDRV", "Vidor", value);
    testsupport::SetServiceValue("VIDORDRV", "Wide", "-PO 1 \xC4\x80"); // U+0100

    rt::testing::VirtualRuntime env;
    Kernel kernel(hardware::MachineDescription::Default());
    UNICODE_STRING path, name;
    std::u16string p = u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\VIDORDRV";
    RtlInitUnicodeString(&path, p.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE h;
    ASSERT_EQ(ZwOpenKey(&h, KEY_QUERY_VALUE, &oa), STATUS_SUCCESS);
    // Aligned so the cast to KEY_VALUE_PARTIAL_INFORMATION is properly aligned.
    alignas(4) UCHAR buf[128];
    ULONG len = 0;
    RtlInitUnicodeString(&name, u"Vidor");
    ASSERT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, buf, sizeof buf, &len),
              STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buf);
    EXPECT_EQ(info->Type, REG_SZ);
    // Stored as UTF-16 with a terminator: the value has 14 characters, so (14 + 1) * 2 = 30 bytes.
    EXPECT_EQ(info->DataLength, (value.size() + 1) * 2);
    // The header before Data is 12 bytes (TitleIndex, Type, DataLength), so len is 42 here.
    EXPECT_EQ(len, 12 + info->DataLength);
    EXPECT_EQ(reinterpret_cast<char16_t*>(info->Data)[1], u'I');
    RtlInitUnicodeString(&name, u"Wide");
    ASSERT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, buf, sizeof buf, &len),
              STATUS_SUCCESS);
    // The value starts with six ASCII characters, so index 6 is the one decoded from the two UTF-8
    // bytes.
    EXPECT_EQ(reinterpret_cast<char16_t*>(info->Data)[6], u'\u0100');
    // Too small for the data: the header is filled, the status says so.
    EXPECT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, buf, 16, &len),
              STATUS_BUFFER_OVERFLOW);
    RtlInitUnicodeString(&name, u"Missing");
    EXPECT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, buf, sizeof buf, &len),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    // oa still points at path, so reinitialising path retargets the next open.
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\Nowhere");
    EXPECT_EQ(ZwOpenKey(&h, KEY_QUERY_VALUE, &oa), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Creates an exclusive device and its DOS link, completes every create and close at once, and its
// unload deletes the link and then the device.
NTSTATUS BootEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\BOOTME.SYS");
    RtlInitUnicodeString(&link, u"\\DosDevices\\BOOTME.SYS");
    PDEVICE_OBJECT dev;
    NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &dev);
    if (!NT_SUCCESS(s)) return s;
    auto complete = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    driver->MajorFunction[IRP_MJ_CREATE] = complete;
    driver->MajorFunction[IRP_MJ_CLOSE] = complete;
    driver->DriverUnload = [](PDRIVER_OBJECT d) {
        UNICODE_STRING l;
        RtlInitUnicodeString(&l, u"\\DosDevices\\BOOTME.SYS");
        IoDeleteSymbolicLink(&l);
        IoDeleteDevice(d->DeviceObject);
    };
    // The link's status becomes the entry's status, so a failed link fails the load.
    return IoCreateSymbolicLink(&link, &name);
}

TEST(DefaultMachineTest, FirstOpenBootsTheMachineFromTheRegistry) {
    testsupport::TestFolder folder("nt_boot");
    reg::HKEY key;
    // Values under this key describe the implicit machine: Boards gives the board count and Colour
    // 0 turns colour off.
    reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE, "HARDWARE\\VidorSim", 0, nullptr, 0,
                         reg::KEY_ALL_ACCESS, nullptr, &key, nullptr);
    reg::DWORD two = 2, mono = 0;
    reg::RegSetValueExA(key, "Boards", 0, reg::REG_DWORD, reinterpret_cast<reg::BYTE*>(&two), 4);
    reg::RegSetValueExA(key, "Colour", 0, reg::REG_DWORD, reinterpret_cast<reg::BYTE*>(&mono), 4);
    reg::RegCloseKey(key);

    // No kernel exists before the first open.
    ASSERT_EQ(Kernel::Current(), nullptr);
    EXPECT_EQ(CreateFileA("\\\\.\\NOSUCH.SYS", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Registers the entry under BOOTME, so opening \\.\BOOTME.SYS can boot a kernel and load the
    // driver.
    RegisterDriver("BOOTME", BootEntry);
    HANDLE h = CreateFileA("\\\\.\\BOOTME.SYS", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Kernel* k = Kernel::Current();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Machine().BoardCount(), 2u);
    // The implicit kernel runs on the real clock, unlike the fixtures' default.
    EXPECT_EQ(k->Machine().Description().clock, hardware::ClockMode::RealTime);
    // The Colour value reaches the second board's first head.
    EXPECT_FALSE(k->Machine().Description().boards[1].heads[0].colour);
    EXPECT_TRUE(CloseHandle(h));
    {
        // An explicit kernel replaces the implicit one.
        rt::testing::VirtualRuntime env;
        Kernel explicitKernel(hardware::MachineDescription::Default());
        // While it lives, the explicit kernel is the current one.
        EXPECT_EQ(Kernel::Current(), &explicitKernel);
    }
    // Tears down the implicit kernel, after which no kernel is current.
    ShutdownDefaultKernel();
    EXPECT_EQ(Kernel::Current(), nullptr);
}

} // namespace
