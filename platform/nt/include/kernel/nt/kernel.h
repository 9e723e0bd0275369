// The NT kernel and HAL as a legacy kernel-mode driver sees them, on the simulated machine.
// Names, types and signatures follow the NT DDK; a driver written against the DDK builds here
// with `using namespace nt;`. Everything a driver touches (devices, links, interrupts,
// mappings, events, pool, threads, handles) is tracked by the running nt::Kernel, which reports
// what a driver forgot to release when it is unloaded.
//
// Kernel objects that drivers embed in their own state (KSPIN_LOCK, KEVENT, KDPC, ERESOURCE)
// are plain data: zero-filling them is harmless, and the Initialize calls make them usable.
#pragma once

#include "nt/types.h"

#include <cstdarg>
#include <cstring>

namespace nt {

// ---------------------------------------------------------------------------------------------
// Status codes
constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
constexpr NTSTATUS STATUS_ALERTED = 0x00000101;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = int32_t(0x80000005u);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = int32_t(0x8000001Au);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = int32_t(0xC0000001u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = int32_t(0xC0000002u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = int32_t(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = int32_t(0xC000000Du);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = int32_t(0xC000000Eu);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = int32_t(0xC0000010u);
constexpr NTSTATUS STATUS_NO_MEMORY = int32_t(0xC0000017u);
constexpr NTSTATUS STATUS_CONFLICTING_ADDRESSES = int32_t(0xC0000018u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = int32_t(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = int32_t(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = int32_t(0xC0000024u);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = int32_t(0xC0000033u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = int32_t(0xC0000034u);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = int32_t(0xC0000035u);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = int32_t(0xC000003Au);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = int32_t(0xC000009Au);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = int32_t(0xC000009Du);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = int32_t(0xC00000BBu);
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = int32_t(0xC0000182u);

inline bool NT_SUCCESS(NTSTATUS s) {
    return s >= 0;
}

// ---------------------------------------------------------------------------------------------
// Memory helpers
inline void RtlZeroMemory(void* d, SIZE_T n) {
    std::memset(d, 0, n);
}
inline void RtlFillMemory(void* d, SIZE_T n, UCHAR v) {
    std::memset(d, v, n);
}
inline void RtlCopyMemory(void* d, const void* s, SIZE_T n) {
    std::memcpy(d, s, n);
}
inline void RtlMoveMemory(void* d, const void* s, SIZE_T n) {
    std::memmove(d, s, n);
}
inline SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
    auto* x = static_cast<const UCHAR*>(a);
    auto* y = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

// ---------------------------------------------------------------------------------------------
// Strings (UTF-16, lengths in bytes, not necessarily zero-terminated)
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source);
// Allocate = TRUE allocates Destination->Buffer from pool (free with RtlFreeUnicodeString).
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source,
                                BOOLEAN AllocateDestinationString);
void RtlFreeUnicodeString(PUNICODE_STRING s);
void RtlCopyUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
// Base 2, 8, 10 or 16 (upper-case digits, no leading zeros).
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN CaseInSensitive);

// ---------------------------------------------------------------------------------------------
// IRQL, processor mode, spin locks
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KAFFINITY = ULONG_PTR;
using PKAFFINITY = KAFFINITY*;
using KPRIORITY = LONG;
using KPROCESSOR_MODE = CCHAR;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL PROFILE_LEVEL = 27;
constexpr KIRQL HIGH_LEVEL = 31;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

// Raising above DISPATCH_LEVEL to a device level keeps out every interrupt service routine of
// that level and below until the IRQL is lowered again (the machine behaves as one processor).
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

inline void KeEnterCriticalRegion() {}
inline void KeLeaveCriticalRegion() {}

// ---------------------------------------------------------------------------------------------
// Dispatcher objects
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct DISPATCHER_HEADER {
    UCHAR Type; // 0 notification event, 1 synchronization event, 5 thread
    UCHAR Reserved[3];
    LONG SignalState;
    PVOID Object; // kernel-private
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

constexpr KPRIORITY IO_NO_INCREMENT = 0;
constexpr KPRIORITY EVENT_INCREMENT = 1;

enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

// Object is a KEVENT or a thread object (from ObReferenceObjectByHandle). Timeout: nullptr
// waits for ever, negative is relative in 100-ns units, zero polls.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Interval negative = relative, in 100-ns units.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
void KeStallExecutionProcessor(ULONG MicroSeconds);

// ---------------------------------------------------------------------------------------------
// Deferred procedure calls
struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);
struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LONG Inserted; // nonzero while in the queue
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    KDPC* Next; // queue link, kernel-private
};
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Queued DPCs run at DISPATCH_LEVEL as soon as no thread holds the IRQL at or above it
// (after the interrupt service that queued them returns).
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);

// ---------------------------------------------------------------------------------------------
// Executive resource (reader/writer lock, exclusive acquisition is recursive)
struct ERESOURCE {
    PVOID Impl; // kernel-private, allocated by ExInitializeResourceLite
    ULONG Reserved[4];
};
using PERESOURCE = ERESOURCE*;
NTSTATUS ExInitializeResourceLite(PERESOURCE Resource);
NTSTATUS ExDeleteResourceLite(PERESOURCE Resource);
BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait);
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait);
void ExReleaseResourceLite(PERESOURCE Resource);
inline void ExReleaseResourceForThreadLite(PERESOURCE Resource, ULONG_PTR) {
    ExReleaseResourceLite(Resource);
}
BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource);

// ---------------------------------------------------------------------------------------------
// Pool
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolCacheAligned = 4 };
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void ExFreePool(PVOID P);
void ExFreePoolWithTag(PVOID P, ULONG Tag);

// ---------------------------------------------------------------------------------------------
// Objects and handles
using PEPROCESS = struct EPROCESS_OPAQUE*;
using PETHREAD = struct ETHREAD_OPAQUE*;
using POBJECT_TYPE = struct OBJECT_TYPE_OPAQUE*;

constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r,
                                       PVOID s) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->ObjectName = n;
    p->Attributes = a;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

// Object types accepted by ObReferenceObjectByHandle (nullptr accepts any type).
extern POBJECT_TYPE ExEventObjectType;
extern POBJECT_TYPE PsThreadType;
extern POBJECT_TYPE MmSectionObjectType;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, PVOID HandleInformation);
void ObReferenceObject(PVOID Object);
void ObDereferenceObject(PVOID Object);
NTSTATUS ZwClose(HANDLE Handle);

// The process that issued the request being served (the simulation has one user process).
PEPROCESS IoGetCurrentProcess();
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
inline HANDLE NtCurrentProcess() {
    return reinterpret_cast<HANDLE>(intptr_t(-1));
}
inline HANDLE ZwCurrentProcess() {
    return NtCurrentProcess();
}

// ---------------------------------------------------------------------------------------------
// Named events under "\BaseNamedObjects\": created or opened by name; the returned pointer stays
// valid until the handle is closed (ZwClose). User mode opens the same object with OpenEventA.
PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle);
PKEVENT IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle);

// ---------------------------------------------------------------------------------------------
// Registry (service keys live under "\Registry\Machine\..." = HKEY_LOCAL_MACHINE\...)
enum KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes);
// REG_SZ data is returned as UTF-16 with its terminating zero. A buffer too small for the
// header gives STATUS_BUFFER_TOO_SMALL, one too small for the data STATUS_BUFFER_OVERFLOW (the
// header is filled and *ResultLength is the size needed).
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);

// ---------------------------------------------------------------------------------------------
// Driver and device objects, requests
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT DriverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

struct DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    UNICODE_STRING DriverName;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CCHAR StackSize;
};

constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct FILE_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
};
using PFILE_OBJECT = FILE_OBJECT*;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            PVOID SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    SHORT Type;
    USHORT Size;
    ULONG Flags;
    union {
        PVOID SystemBuffer; // buffered I/O: max(input, output) bytes, input copied in
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    PVOID UserBuffer;
    struct {
        struct {
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    return Irp->Tail.Overlay.CurrentStackLocation;
}
void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost);

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);

// ---------------------------------------------------------------------------------------------
// Bus configuration space (HAL)
enum INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5,
};
enum BUS_DATA_TYPE {
    ConfigurationSpaceUndefined = -1,
    Cmos = 0,
    EisaConfiguration = 1,
    Pos = 2,
    CbusConfiguration = 3,
    PCIConfiguration = 4,
};

// Slot number: device in bits 0-4, function in bits 5-7.
union PCI_SLOT_NUMBER {
    struct {
        ULONG DeviceNumber : 5;
        ULONG FunctionNumber : 3;
        ULONG Reserved : 24;
    } bits;
    ULONG AsULONG;
};

constexpr USHORT PCI_INVALID_VENDORID = 0xFFFF;
constexpr ULONG PCI_TYPE0_ADDRESSES = 6;

struct PCI_COMMON_CONFIG {
    USHORT VendorID;
    USHORT DeviceID;
    USHORT Command;
    USHORT Status;
    UCHAR RevisionID;
    UCHAR ProgIf;
    UCHAR SubClass;
    UCHAR BaseClass;
    UCHAR CacheLineSize;
    UCHAR LatencyTimer;
    UCHAR HeaderType;
    UCHAR BIST;
    struct {
        ULONG BaseAddresses[PCI_TYPE0_ADDRESSES];
        ULONG CIS;
        USHORT SubVendorID;
        USHORT SubSystemID;
        ULONG ROMBaseAddress;
        UCHAR CapabilitiesPtr;
        UCHAR Reserved1[3];
        ULONG Reserved2;
        UCHAR InterruptLine;
        UCHAR InterruptPin;
        UCHAR MinimumGrant;
        UCHAR MaximumLatency;
    } type0;
    UCHAR DeviceSpecific[192];
};
static_assert(sizeof(PCI_COMMON_CONFIG) == 256);
static_assert(offsetof(PCI_COMMON_CONFIG, type0.InterruptLine) == 60);
constexpr ULONG PCI_COMMON_HDR_LENGTH = 64;

// Returns the number of bytes read: 0 when the bus does not exist, 2 (vendor 0xFFFF, the rest of
// the buffer 0xFF) when the slot is empty, else Length (clipped at 256).
ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length);
ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                            PVOID Buffer, ULONG Offset, ULONG Length);
// Returns the number of bytes written (0 when the bus or slot does not exist).
ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length);
ULONG HalSetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                            PVOID Buffer, ULONG Offset, ULONG Length);

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

// AddressSpace in: 0 memory, 1 I/O; out: where the translated address lives. FALSE when the
// bus does not exist or the address is not decoded by any bus.
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE InterfaceType, ULONG BusNumber,
                               PHYSICAL_ADDRESS BusAddress, PULONG AddressSpace,
                               PPHYSICAL_ADDRESS TranslatedAddress);
// Returns the system vector (0 when the bus or level is unknown), the device IRQL and affinity.
ULONG HalGetInterruptVector(INTERFACE_TYPE InterfaceType, ULONG BusNumber, ULONG BusInterruptLevel,
                            ULONG BusInterruptVector, PKIRQL Irql, PKAFFINITY Affinity);

// ---------------------------------------------------------------------------------------------
// Resource lists (packed to 4 as on x86: a partial descriptor is 16 bytes)
#pragma pack(push, 4)
constexpr UCHAR CmResourceTypeNull = 0;
constexpr UCHAR CmResourceTypePort = 1;
constexpr UCHAR CmResourceTypeInterrupt = 2;
constexpr UCHAR CmResourceTypeMemory = 3;
constexpr UCHAR CmResourceTypeDma = 4;

constexpr UCHAR CmResourceShareUndetermined = 0;
constexpr UCHAR CmResourceShareDeviceExclusive = 1;
constexpr UCHAR CmResourceShareDriverExclusive = 2;
constexpr UCHAR CmResourceShareShared = 3;

constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;
constexpr USHORT CM_RESOURCE_PORT_MEMORY = 0;
constexpr USHORT CM_RESOURCE_PORT_IO = 1;
constexpr USHORT CM_RESOURCE_MEMORY_READ_WRITE = 0;

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Data[3];
        } DeviceSpecificData;
    } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;
#pragma pack(pop)
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);
static_assert(sizeof(INTERFACE_TYPE) == 4);
static_assert(offsetof(CM_RESOURCE_LIST, List) == 4);
static_assert(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) == 8);
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) == 8);
// One full descriptor with seven partial ones is 4 + 8 + 8 + 7 * 16 = 132 bytes.
static_assert(sizeof(CM_RESOURCE_LIST) + 6 * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 132);

// Claims the listed resources for the driver (a new report replaces the driver's previous
// claim; an all-empty list releases it). *ConflictDetected is TRUE, and the claim is not
// recorded, when a range or a non-shared interrupt is already claimed by someone else.
NTSTATUS IoReportResourceUsage(PUNICODE_STRING DriverClassName, PDRIVER_OBJECT DriverObject,
                               PCM_RESOURCE_LIST DriverList, ULONG DriverListSize,
                               PDEVICE_OBJECT DeviceObject, PCM_RESOURCE_LIST DeviceList,
                               ULONG DeviceListSize, BOOLEAN OverrideConflict,
                               PBOOLEAN ConflictDetected);
// Assigns (claims) the resources of a PCI slot: its assigned BARs and its interrupt. The list
// is allocated from pool; the caller frees it with ExFreePool.
NTSTATUS HalAssignSlotResources(PUNICODE_STRING RegistryPath, PUNICODE_STRING DriverClassName,
                                PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT DeviceObject,
                                INTERFACE_TYPE BusType, ULONG BusNumber, ULONG SlotNumber,
                                PCM_RESOURCE_LIST* AllocatedResources);

// ---------------------------------------------------------------------------------------------
// Memory manager
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };

// Maps a physical range. RAM (and the reserved range) gives a kernel view of the memory; a
// device's memory BAR gives a register window usable only through READ/WRITE_REGISTER_*.
// Returns nullptr for a range that is neither.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                   MEMORY_CACHING_TYPE CacheType);
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Physically contiguous, page-aligned RAM owned by the operating system.
PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
void MmFreeContiguousMemory(PVOID BaseAddress);
// Physical address of a kernel address inside RAM (0 for anything else).
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);
BOOLEAN MmIsAddressValid(PVOID VirtualAddress);

struct MDL {
    MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
    PVOID Impl; // kernel-private
};
using PMDL = MDL*;
constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
constexpr SHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                   PIRP Irp);
void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// UserMode maps the pages into the calling process at a new address (a second view of the
// same physical pages); returns nullptr on failure.
PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode);
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID BaseAddress,
                                   ULONG BugCheckOnFailure, ULONG Priority);
void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
void IoFreeMdl(PMDL Mdl);
inline PVOID MmGetMdlVirtualAddress(PMDL m) {
    return static_cast<char*>(m->StartVa) + m->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL m) {
    return m->ByteCount;
}

// Sections: "\Device\PhysicalMemory" only.
enum SECTION_INHERIT { ViewShare = 1, ViewUnmap = 2 };
constexpr ULONG PAGE_READWRITE = 0x04;
constexpr ULONG PAGE_NOCACHE = 0x200;
constexpr ULONG PAGE_WRITECOMBINE = 0x400;
constexpr ULONG PAGE_SIZE = 4096;
// Views of physical memory start at a multiple of this (SectionOffset is rounded down).
constexpr ULONG MM_ALLOCATION_GRANULARITY = 0x10000;

NTSTATUS ZwOpenSection(PHANDLE SectionHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes);
// Maps *ViewSize bytes at *SectionOffset into ProcessHandle's process (NtCurrentProcess()). On
// return *SectionOffset is rounded down to MM_ALLOCATION_GRANULARITY, *ViewSize covers the
// rounded range and *BaseAddress is the view's start.
NTSTATUS ZwMapViewOfSection(HANDLE SectionHandle, HANDLE ProcessHandle, PVOID* BaseAddress,
                            ULONG_PTR ZeroBits, SIZE_T CommitSize, PLARGE_INTEGER SectionOffset,
                            PSIZE_T ViewSize, SECTION_INHERIT InheritDisposition,
                            ULONG AllocationType, ULONG Win32Protect);
NTSTATUS ZwUnmapViewOfSection(HANDLE ProcessHandle, PVOID BaseAddress);

// ---------------------------------------------------------------------------------------------
// Register and port access. Register pointers come from MmMapIoSpace of a memory BAR; port
// "pointers" are port numbers (the translated I/O address) cast to pointers.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register);
USHORT READ_REGISTER_USHORT(volatile USHORT* Register);
ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
UCHAR READ_PORT_UCHAR(PUCHAR Port);
USHORT READ_PORT_USHORT(PUSHORT Port);
ULONG READ_PORT_ULONG(PULONG Port);
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value);
void WRITE_PORT_ULONG(PULONG Port, ULONG Value);

// ---------------------------------------------------------------------------------------------
// Interrupts
enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };
struct KINTERRUPT;
using PKINTERRUPT = KINTERRUPT*;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT Interrupt, PVOID ServiceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID SynchronizeContext);

// Fails with STATUS_INVALID_PARAMETER for an unknown vector or bad IRQLs, and when the vector is
// already connected by someone who (or the caller) does not share it, or in the other mode.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                            KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode,
                            BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave);
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext);

// ---------------------------------------------------------------------------------------------
// System threads
using PKSTART_ROUTINE = void (*)(PVOID StartContext);
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread (returning from the start routine does the same).
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

// ---------------------------------------------------------------------------------------------
// Time
// Frequency 3579545 Hz.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
// 100-ns units since 1601-01-01 (UTC).
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONG KeQueryTimeIncrement();

// ---------------------------------------------------------------------------------------------
// Debug output (goes to the kernel log of the running machine)
ULONG DbgPrint(PCSTR Format, ...);

// ---------------------------------------------------------------------------------------------
// Driver registration. A driver library registers its entry point under its service name
// (e.g. in a static initializer: NT_REGISTER_DRIVER(VIDORDRV, DriverEntry)); nt::Kernel loads
// registered drivers by name, and the first CreateFileA of a process boots the default machine
// and loads the driver whose device it opens ("VIDORDRV" for "\\.\VIDORDRV.SYS").
void RegisterDriver(const char* serviceName, PDRIVER_INITIALIZE entry);
PDRIVER_INITIALIZE FindRegisteredDriver(const char* serviceName);

} // namespace nt

#define NT_REGISTER_DRIVER(name, entry)                                                            \
    namespace {                                                                                    \
    const bool ntDriverRegistered_##name = (::nt::RegisterDriver(#name, entry), true);             \
    }
