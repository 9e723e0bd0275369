// A tiny driver, written only against nt/kernel.h, runs a capture on the default machine:
// it finds the type-14 board by scanning configuration space, maps BAR 0, connects the
// interrupt, captures frames into contiguous memory that it maps into user mode, and wakes
// user mode through a named event. User mode drives it with device requests.
#include "hardware/physical_memory.h"
#include "hardware/scene.h"
#include "nt/boot.h"
#include "nt/kernel.h"
#include "nt/user.h"
#include "scripted_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace nt;

constexpr USHORT kVendor = 0x1D7A, kDevice = 0xC100;
// Buffered method: Dispatch reads the request input from SystemBuffer and writes its reply back
// into that same buffer.
constexpr ULONG kStart = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kStatusCode =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Frames go to buffers round robin, so frame i lands in buffer i % 4; each buffer holds 1280 *
// 1024 = 1,310,720 bytes, which is what the test copies per frame.
constexpr int kBuffers = 4;
constexpr ULONG kFrameBytes = 1280 * 1024;

// One user-mode address per buffer, carried as a 64-bit integer so the reply has one layout; index
// it with the buffer numbers from StatusReply::order.
struct StartReply {
    uint64_t userAddress[kBuffers];
};
// framesDone counts every completed frame, but order records only the first 16, so readers must
// not index order past 15.
struct StatusReply {
    ULONG framesDone;
    ULONG order[16]; // buffer index of each completed frame
};

// Single driver state shared by Entry, Dispatch, the interrupt routine and the DPC; Entry zeroes
// it, so Stop can test each pointer to see what Start got as far as creating.
struct TinyState {
    PDEVICE_OBJECT device;
    ULONG bus, slot;
    volatile ULONG* regs;
    PKINTERRUPT interrupt;
    KSPIN_LOCK lock;
    KDPC dpc;
    PKEVENT event;
    HANDLE eventHandle;
    PVOID buffers[kBuffers];
    // Only the low 32 bits are kept; Start allocates below 4 GiB so this is the whole physical
    // address.
    ULONG physical[kBuffers];
    PMDL mdl[kBuffers];
    PVOID user[kBuffers];
    // inFlight is a ring of 8 buffer indices: QueueNext appends at head, Isr takes from tail, so
    // the engine is assumed to complete addresses in the order it was given them; queued counts
    // addresses handed out, done counts completions.
    int framesWanted, queued, inFlight[8], head, tail, done;
    ULONG order[16];
};
TinyState g;

// Offsets are byte offsets into the mapped register block; dividing by 4 gives the ULONG index,
// e.g. 0x1C becomes index 7.
void Reg(ULONG off, ULONG v) {
    WRITE_REGISTER_ULONG(g.regs + off / 4, v);
}
ULONG Reg(ULONG off) {
    return READ_REGISTER_ULONG(g.regs + off / 4);
}

// Hands the engine the physical address of the next buffer in turn and records which buffer it
// was; once framesWanted addresses have gone out it does nothing. With framesWanted 6 the buffers
// handed out are 0, 1, 2, 3, 0, 1.
void QueueNext() {
    if (g.queued >= g.framesWanted) return;
    int b = g.queued % kBuffers;
    g.inFlight[g.head++ % 8] = b;
    ++g.queued;
    Reg(0x1C, g.physical[b]);
}

// Returns FALSE when none of the masked causes is set, so another handler on the same
// level-sensitive line can claim the interrupt; the seen bits are written back before they are
// handled.
BOOLEAN Isr(PKINTERRUPT, PVOID) {
    ULONG causes = Reg(0) & 0xFC781000u;
    if (!causes) return FALSE;
    Reg(0, causes);
    if (causes & (1u << 28)) { // frame in memory
        // The oldest address handed out is taken as the buffer just filled.
        int b = g.inFlight[g.tail++ % 8];
        if (g.done < 16) g.order[g.done] = ULONG(b);
        ++g.done;
        // The event is set from the DPC rather than here; if several frames complete before the
        // DPC runs, the queued DPC runs once, so one wake-up can stand for several frames.
        KeInsertQueueDpc(&g.dpc, nullptr, nullptr);
    }
    if (causes & (1u << 31)) QueueNext(); // the engine took an address: give it the next one
    return TRUE;
}

// Sets the named event once per DPC run; the test's status read tells it how many frames that
// wake-up covers.
void Dpc(PKDPC, PVOID, PVOID, PVOID) {
    KeSetEvent(g.event, IO_NO_INCREMENT, FALSE);
}

// Tries device numbers 0 to 31, function 0 only, on bus 0, 1, 2, ... and stores the first match's
// bus and slot; a read that returns no bytes is taken to mean the buses are exhausted.
bool FindBoard() {
    for (ULONG bus = 0;; ++bus) {
        UCHAR header[64];
        for (ULONG dev = 0; dev < 32; ++dev) {
            PCI_SLOT_NUMBER slot;
            slot.AsULONG = 0;
            slot.bits.DeviceNumber = dev;
            ULONG n = HalGetBusData(PCIConfiguration, bus, slot.AsULONG, header, 64);
            if (n == 0) return false; // past the last bus
            USHORT vendor, device;
            std::memcpy(&vendor, header, 2);
            std::memcpy(&device, header + 2, 2);
            if (vendor == kVendor && device == kDevice) {
                g.bus = bus;
                g.slot = slot.AsULONG;
                return true;
            }
        }
    }
}

// Order: find the board, read its header, translate BAR 0, set the command word, map 1024 bytes of
// registers, connect the interrupt, allocate and map the buffers, and only then program the
// engine. Any failure returns at once and leaves what was already made for Stop, which checks each
// piece.
NTSTATUS Start(int frames, StartReply* reply) {
    if (!FindBoard()) return STATUS_NO_SUCH_DEVICE;
    PCI_COMMON_CONFIG cfg;
    HalGetBusData(PCIConfiguration, g.bus, g.slot, &cfg, 64);
    ULONG space = 0;
    PHYSICAL_ADDRESS bar, translated;
    // The low four bits of a memory BAR are flag bits, not address bits.
    bar.QuadPart = cfg.type0.BaseAddresses[0] & ~0xFu;
    if (!HalTranslateBusAddress(PCIBus, g.bus, bar, &space, &translated))
        return STATUS_UNSUCCESSFUL;
    // Written at configuration offset 4, the command word of the common header; Stop writes 0
    // there.
    ULONG command = 0x146;
    HalSetBusDataByOffset(PCIConfiguration, g.bus, g.slot, &command, 4, 4);
    g.regs = static_cast<volatile ULONG*>(MmMapIoSpace(translated, 1024, MmNonCached));
    if (!g.regs) return STATUS_INSUFFICIENT_RESOURCES;
    KIRQL irql;
    KAFFINITY affinity;
    ULONG vector = HalGetInterruptVector(PCIBus, g.bus, cfg.type0.InterruptLine,
                                         cfg.type0.InterruptLine, &irql, &affinity);
    KeInitializeSpinLock(&g.lock);
    KeInitializeDpc(&g.dpc, Dpc, nullptr);
    NTSTATUS s = IoConnectInterrupt(&g.interrupt, Isr, nullptr, &g.lock, vector, irql, irql,
                                    LevelSensitive, TRUE, affinity, FALSE);
    if (!NT_SUCCESS(s)) return s;
    PHYSICAL_ADDRESS highest;
    // Caps allocations at 4 GiB so each physical address fits the 32-bit value written to register
    // 0x1C.
    highest.QuadPart = 0xFFFFFFFF;
    for (int i = 0; i < kBuffers; ++i) {
        g.buffers[i] = MmAllocateContiguousMemory(kFrameBytes, highest);
        if (!g.buffers[i]) return STATUS_INSUFFICIENT_RESOURCES;
        g.physical[i] = MmGetPhysicalAddress(g.buffers[i]).LowPart;
        // An MDL over the nonpaged buffer lets it be mapped into the user space of the process
        // that sent the start request.
        g.mdl[i] = IoAllocateMdl(g.buffers[i], kFrameBytes, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(g.mdl[i]);
        g.user[i] = MmMapLockedPages(g.mdl[i], UserMode);
        reply->userAddress[i] = reinterpret_cast<uintptr_t>(g.user[i]);
    }
    g.framesWanted = frames;
    KIRQL old;
    KeRaiseIrql(irql, &old); // keep the service routine out while programming
    // Writes every cause bit, the same kind of write Isr uses for the bits it handles, before
    // enabling causes 31 and 28.
    Reg(0, 0xFFFFFFFF);
    Reg(4, 16 | (1u << 31) | (1u << 28));
    // Two addresses up front: one being filled and one waiting; each bit-31 interrupt adds
    // another, until framesWanted have gone out.
    QueueNext();
    QueueNext();
    KeLowerIrql(old);
    return STATUS_SUCCESS;
}

// Runs when the handle is closed. The interrupt is disconnected before the buffers are freed, so
// Isr cannot queue or record a buffer that is gone, and user views are unmapped before their MDLs
// and memory are released.
void Stop() {
    if (g.regs) {
        Reg(4, 0x8000);
        Reg(4, 0);
    }
    if (g.interrupt) IoDisconnectInterrupt(g.interrupt);
    for (int i = 0; i < kBuffers; ++i) {
        if (g.user[i]) MmUnmapLockedPages(g.user[i], g.mdl[i]);
        if (g.mdl[i]) IoFreeMdl(g.mdl[i]);
        if (g.buffers[i]) MmFreeContiguousMemory(g.buffers[i]);
    }
    if (g.regs) MmUnmapIoSpace(const_cast<ULONG*>(g.regs), 1024);
    ULONG command = 0;
    HalSetBusDataByOffset(PCIConfiguration, g.bus, g.slot, &command, 4, 4);
}

// Handles create, close and device control; create has no work and just succeeds. Buffer lengths
// must match the structures exactly, otherwise the request fails with STATUS_INVALID_PARAMETER.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS s = STATUS_SUCCESS;
    ULONG_PTR info = 0;
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        auto& p = sp->Parameters.DeviceIoControl;
        void* buf = irp->AssociatedIrp.SystemBuffer;
        if (p.IoControlCode == kStart && p.InputBufferLength == 4 &&
            p.OutputBufferLength == sizeof(StartReply)) {
            int frames;
            std::memcpy(&frames, buf, 4);
            StartReply reply{};
            s = Start(frames, &reply);
            // The reply is copied even when Start fails; addresses of buffers never allocated stay
            // zero.
            std::memcpy(buf, &reply, sizeof reply);
            info = sizeof reply;
        } else if (p.IoControlCode == kStatusCode && p.OutputBufferLength == sizeof(StatusReply)) {
            StatusReply r{};
            KIRQL old;
            // Takes g.lock so framesDone and order are copied together.
            KeAcquireSpinLock(&g.lock, &old);
            r.framesDone = ULONG(g.done);
            std::memcpy(r.order, g.order, sizeof r.order);
            KeReleaseSpinLock(&g.lock, old);
            std::memcpy(buf, &r, sizeof r);
            info = sizeof r;
        } else {
            s = STATUS_INVALID_PARAMETER;
        }
    } else if (sp->MajorFunction == IRP_MJ_CLOSE) {
        Stop();
    }
    irp->IoStatus.Status = s;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// Undoes Entry; buffers and the interrupt were already released by Stop when the handle closed.
void Unload(PDRIVER_OBJECT) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\TINY.SYS");
    IoDeleteSymbolicLink(&link);
    ZwClose(g.eventHandle);
    IoDeleteDevice(g.device);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g = TinyState{};
    UNICODE_STRING name, link, event;
    RtlInitUnicodeString(&name, u"\\Device\\TINY.SYS");
    RtlInitUnicodeString(&link, u"\\DosDevices\\TINY.SYS");
    RtlInitUnicodeString(&event, u"\\BaseNamedObjects\\TINY_Frame");
    // TRUE makes the device exclusive, which is why the test's second open is refused.
    NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &g.device);
    if (!NT_SUCCESS(s)) return s;
    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->DriverUnload = Unload;
    s = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(s)) {
        IoDeleteDevice(g.device);
        return s;
    }
    // Created under BaseNamedObjects so user mode can open it by the short name TINY_Frame;
    // cleared so the first wait blocks until a frame completes.
    g.event = IoCreateSynchronizationEvent(&event, &g.eventHandle);
    KeClearEvent(g.event);
    return STATUS_SUCCESS;
}

// Runs a capture of n frames and returns the bytes of every buffer, in completion order.
std::vector<std::vector<uint8_t>> Capture(int n, std::vector<int64_t>* numbers,
                                          std::vector<std::string>* leaks,
                                          hardware::ClockMode mode = hardware::ClockMode::Virtual) {
    std::unique_ptr<rt::testing::VirtualRuntime> env;
    // Only the virtual clock needs the test runtime; real-time runs use the machine's own thread.
    if (mode == hardware::ClockMode::Virtual) env = std::make_unique<rt::testing::VirtualRuntime>();
    Kernel kernel(hardware::MachineDescription::Default(mode));
    EXPECT_EQ(kernel.LoadDriver("TINY", Entry), STATUS_SUCCESS);
    HANDLE dev = CreateFileA("\\\\.\\TINY.SYS", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(dev, INVALID_HANDLE_VALUE);
    // Exclusive device: a second open is refused.
    EXPECT_EQ(CreateFileA("\\\\.\\TINY.SYS", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, "TINY_Frame");
    EXPECT_NE(ev, nullptr);

    StartReply reply{};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(dev, kStart, &n, 4, &reply, sizeof reply, &got, nullptr));
    EXPECT_EQ(got, sizeof reply);

    std::vector<std::vector<uint8_t>> frames;
    StatusReply st{};
    // One wait per pass, but each status read can report several new frames; the inner loop copies
    // each one by the buffer index order gives. If the first wake shows framesDone 2, buffers
    // order[0] and order[1] are copied and the next wait is for the third frame.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_OBJECT_0) << "frame " << i;
        // Vendor and device ids that FindBoard compares with the first four bytes of each
        // configuration header.
        EXPECT_TRUE(DeviceIoControl(dev, kStatusCode, nullptr, 0, &st, sizeof st, &got, nullptr));
        // The DPC may cover several frames; read what has completed so far.
        while (int(frames.size()) < int(st.framesDone) && int(frames.size()) < n) {
            int b = int(st.order[frames.size()]);
            // Reads the frame through this process's user mapping returned by the start request.
            auto* p = reinterpret_cast<const uint8_t*>(reply.userAddress[b]);
            frames.emplace_back(p, p + kFrameBytes);
            if (numbers) numbers->push_back(hardware::ReadFrameNumber(p, 1280, 1024));
        }
        if (int(frames.size()) >= n) break;
    }
    // User views are distinct from the kernel's, but show the same bytes.
    auto& mem = kernel.Machine().Memory();
    EXPECT_FALSE(mem.PhysicalOf(reinterpret_cast<void*>(reply.userAddress[0])).has_value());
    EXPECT_TRUE(kernel.IsUserAddress(reinterpret_cast<void*>(reply.userAddress[0])));
    EXPECT_FALSE(kernel.IsUserAddress(mem.KernelView(0x01000000)));
    EXPECT_TRUE(CloseHandle(ev));
    EXPECT_TRUE(CloseHandle(dev));
    // A closed handle is an error, not a crash.
    EXPECT_FALSE(DeviceIoControl(dev, kStatusCode, nullptr, 0, &st, sizeof st, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(kernel.Errors().size(), 1u);
    *leaks = kernel.UnloadDriver("TINY");
    EXPECT_TRUE(kernel.Machine().Log().Errors().empty());
    return frames;
}

// Virtual time makes runs repeatable: frame numbers rise by exactly one, and a second run yields
// byte-identical frames.
TEST(TinyDriverTest, CapturesFramesInOrderAndDeterministically) {
    std::vector<int64_t> numbers;
    std::vector<std::string> leaks;
    auto first = Capture(6, &numbers, &leaks);
    EXPECT_TRUE(leaks.empty()) << leaks.front();
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(numbers.size(), 6u);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_GE(numbers[0], 0);

    std::vector<std::string> leaks2;
    auto second = Capture(6, nullptr, &leaks2);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(first[i] == second[i]) << "frame " << i;
}

// Real time: the machine thread raises the interrupts while this thread waits.
TEST(TinyDriverTest, CapturesInRealTime) {
    std::vector<int64_t> numbers;
    std::vector<std::string> leaks;
    // As many frames as buffers: in real time the reader may lag, and a reused buffer would
    // already hold a later frame.
    auto frames = Capture(kBuffers, &numbers, &leaks, hardware::ClockMode::RealTime);
    EXPECT_TRUE(leaks.empty());
    ASSERT_EQ(numbers.size(), size_t(kBuffers));
    // Consecutive unless the host is too slow to keep up (then the machine drops frames rather
    // than lag): always readable and in order.
    EXPECT_GE(numbers[0], 0);
    // Strictly increasing rather than +1, because the machine may drop frames in real time.
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GT(numbers[i], numbers[i - 1]);
}

} // namespace
