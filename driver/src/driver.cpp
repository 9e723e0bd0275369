// Driver entry and unload, the static tables and the option string from the service key.
#include "driver.h"

#include "internal.h"
#include "options.h"

#include <cstring>
#include <new>

namespace vidordrv {

NTSTATUS DispatchCreate(PDEVICE_OBJECT, PIRP);
NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP);

// The one global block. It lives from driver entry to unload; a test machine may load the
// driver again afterwards and gets a fresh, zeroed block.
DriverState* g_state = nullptr;
// Valid only between DriverEntry and Unload; g_state is null outside that span.
DriverState& State() {
    return *g_state;
}

namespace {

void InitString(UNICODE_STRING& us, const char16_t* text) {
    RtlInitUnicodeString(&us, text);
}

// Runs once per block: every board's poll and snapshot hooks become NoOpService, both status
// pointers are set, every unit entry becomes NotSupported, and the driver lock is initialised.
void PrepareTables() {
    DriverState& g = State();
    if (g.tablesReady) return;
    for (BoardRecord& b : g.boards) {
        b.pollService = NoOpService;
        b.statusSnapshot = NoOpService;
        b.statusBlockPointers[0] = &b.status[0];
        b.statusBlockPointers[1] = &b.status[1];
    }
    for (UnitContext& u : g.units)
        for (auto& e : u.functionTable)
            e = NotSupported;
    ExInitializeResourceLite(&g.lock);
    g.lockReady = 1;
    g.tablesReady = 1;
}

void ReadOptionString() {
    DriverState& g = State();
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &g.registryPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    // If the key cannot be opened, the value cannot be read, or the value is not REG_SZ, the
    // options keep the defaults set in DriverEntry.
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &oa))) return;
    UNICODE_STRING name;
    InitString(name, u"Vidor");
    alignas(8) uint8_t info[128] = {};
    ULONG got = 0;
    NTSTATUS st = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, sizeof info, &got);
    auto* kv = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
    if (NT_SUCCESS(st) && kv->Type == REG_SZ) {
        // Sizes of 12 and 13 leave at most one data byte after the 12-byte header, so the value is
        // parsed as an empty option string.
        if (got == 12 || got == 13) {
            ParseOptionString("", 0, g.options);
        } else {
            // Narrow in place; the value is used only if every character, the zero included,
            // fits in 8 bits.
            const size_t maxUnits = (sizeof info - 12) / 2;
            size_t units = std::min<size_t>(kv->DataLength / 2, maxUnits);
            uint16_t wide[58];
            std::memcpy(wide, kv->Data, units * 2);
            char text[58];
            size_t len = 0;
            // Example: L"ab" with its zero gives text "ab" and len 2. A unit above 0xFF, or no
            // zero within the units read, leaves the options untouched.
            bool all = false;
            for (; len < units; ++len) {
                if (wide[len] > 0xFF) break;
                text[len] = static_cast<char>(wide[len]);
                if (wide[len] == 0) {
                    all = true;
                    break;
                }
            }
            if (all) ParseOptionString(text, len, g.options);
        }
    }
    ZwClose(key);
}

void Unload(PDRIVER_OBJECT) {
    DriverState& g = State();
    // Calling PrepareTables makes sure the lock exists before it is taken here.
    PrepareTables();
    AcquireLock();
    for (UnitContext& u : g.units)
        CloseUnit(u);
    ReleaseLock();
    // Retired poll threads need the lock to exit, so they are waited for after it is released.
    // Memory, the lock and the global block are freed only after that.
    ReapPollThreads();
    ReleaseFrameMemory();
    RtlFreeUnicodeString(&g.registryPath);
    ExDeleteResourceLite(&g.lock);
    g.lockReady = 0;
    UNICODE_STRING link;
    InitString(link, u"\\DosDevices\\VIDORDRV.SYS");
    IoDeleteSymbolicLink(&link);
    if (g.deviceObject) IoDeleteDevice(g.deviceObject);
    delete g_state;
    g_state = nullptr;
}

} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    // Any block left over is deleted and replaced by a value-initialised one.
    delete g_state;
    g_state = new DriverState();
    DriverState& g = State();
    g.options = DefaultOptions();
    g.identification[1] = 0x00020000;
    for (BoardRecord& b : g.boards)
        b.slotIndex = -1;

    g.driverObject = driverObject;
    // The upper-cased path is a new allocation; it is freed on each failure path below and in
    // Unload.
    RtlUpcaseUnicodeString(&g.registryPath, registryPath, TRUE);

    UNICODE_STRING device;
    InitString(device, u"\\Device\\VIDORDRV.SYS");
    NTSTATUS st =
        IoCreateDevice(driverObject, 0, &device, FILE_DEVICE_UNKNOWN, 0, TRUE, &g.deviceObject);
    // Each failure undoes what has been made so far and leaves g_state null.
    if (!NT_SUCCESS(st)) {
        RtlFreeUnicodeString(&g.registryPath);
        delete g_state;
        g_state = nullptr;
        return st;
    }
    driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driverObject->DriverUnload = Unload;

    UNICODE_STRING link;
    InitString(link, u"\\DosDevices\\VIDORDRV.SYS");
    st = IoCreateSymbolicLink(&link, &device);
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(g.deviceObject);
        RtlFreeUnicodeString(&g.registryPath);
        delete g_state;
        g_state = nullptr;
        return st;
    }
    // Tables and the lock are prepared only after the device and link exist, so the failure paths
    // above need no lock cleanup.
    PrepareTables();
    ReadOptionString();
    ReserveFrameMemory();
    return STATUS_SUCCESS;
}

} // namespace vidordrv

NT_REGISTER_DRIVER(VIDORDRV, ::vidordrv::DriverEntry)
