// I/O manager and HAL: device and link objects, request completion, the registry, PCI
// configuration space, bus translation, interrupt vectors and resource claims.
#include "kernel_impl.h"

#include "hardware/pci.h"
#include "registry/registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace nt {

// ---------------------------------------------------------------------------------------------
// Devices and links

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* out) {
    // Registers the device twice under objMutex: devices maps the upper-cased name to the object
    // for case-insensitive lookup, and deviceNames maps the object back to its name as given; both
    // maps are updated together.
    Kernel::Impl& k = K();
    if (!driver || !out) return STATUS_INVALID_PARAMETER;
    std::string n = name ? Narrow(name) : std::string();
    std::string key = Upper(n);
    std::lock_guard lock(k.objMutex);
    // Only named devices can collide; an unnamed one gets a name built from its own address below,
    // so it is unique.
    if (!n.empty() && k.devices.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    auto* dev = new DEVICE_OBJECT{};
    dev->Type = 3;
    dev->Size = sizeof(DEVICE_OBJECT);
    dev->ReferenceCount = 0;
    dev->DriverObject = driver;
    dev->DeviceType = type;
    dev->Characteristics = characteristics;
    dev->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    dev->StackSize = 1;
    // The extension is zero-filled and is released with std::free in IoDeleteDevice.
    dev->DeviceExtension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    // The new device goes to the head of the driver's singly linked DeviceObject list.
    dev->NextDevice = driver->DeviceObject;
    driver->DeviceObject = dev;
    if (n.empty()) n = "(unnamed " + Hex(reinterpret_cast<uintptr_t>(dev)) + ")";
    k.devices[Upper(n)] = dev;
    k.deviceNames[dev] = n;
    *out = dev;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT dev) {
    Kernel::Impl& k = K();
    std::lock_guard lock(k.objMutex);
    // An unknown pointer is reported and ignored; a device still open from user mode is reported
    // but is deleted anyway.
    auto it = k.deviceNames.find(dev);
    if (it == k.deviceNames.end()) {
        k.Error("IoDeleteDevice of a device object that does not exist");
        return;
    }
    if (k.openCount[dev] > 0)
        k.Error("device " + it->second + " deleted while user mode still has it open");
    k.devices.erase(Upper(it->second));
    k.deviceNames.erase(it);
    k.openCount.erase(dev);
    // Walks the driver's list through a pointer to each link, so removing the head and removing a
    // later entry take the same path; if the device is not in the list, the list is left as it is.
    PDEVICE_OBJECT* link = &dev->DriverObject->DeviceObject;
    while (*link && *link != dev)
        link = &(*link)->NextDevice;
    if (*link) *link = dev->NextDevice;
    std::free(dev->DeviceExtension);
    delete dev;
}

// The link name is upper-cased for lookup, but the target device name is stored as given; a second
// link under the same name fails with STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
    Kernel::Impl& k = K();
    if (!linkName || !deviceName) return STATUS_INVALID_PARAMETER;
    std::string l = Upper(Narrow(linkName));
    std::lock_guard lock(k.objMutex);
    if (k.links.count(l)) return STATUS_OBJECT_NAME_COLLISION;
    k.links[l] = Narrow(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
    Kernel::Impl& k = K();
    std::string l = Upper(Narrow(linkName));
    std::lock_guard lock(k.objMutex);
    // erase returns 0 when no link of that name exists.
    if (!k.links.erase(l)) return STATUS_OBJECT_NAME_NOT_FOUND;
    return STATUS_SUCCESS;
}

void IoCompleteRequest(PIRP irp, CCHAR) {
    if (!irp) return;
    if (irp->PendingReturned) {
        K().Error("IoCompleteRequest called twice for one request");
        return;
    }
    // Completion only sets this flag; the priority-boost argument is ignored.
    irp->PendingReturned = TRUE; // used here as "completed"
}

// ---------------------------------------------------------------------------------------------
// Registry

NTSTATUS ZwOpenKey(PHANDLE handle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    Kernel::Impl& k = K();
    if (!handle || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    std::string path = Narrow(attributes->ObjectName);
    // The prefix test runs on an upper-cased copy, but rest is cut from the original path, so the
    // subkey keeps its casing: "\Registry\Machine\System\X" opens "System\X" under
    // HKEY_LOCAL_MACHINE.
    std::string up = Upper(path);
    reg::HKEY root;
    std::string rest;
    const std::string machine = "\\REGISTRY\\MACHINE\\", user = "\\REGISTRY\\USER\\";
    if (up.compare(0, machine.size(), machine) == 0) {
        root = reg::HKEY_LOCAL_MACHINE;
        rest = path.substr(machine.size());
    } else if (up.compare(0, user.size(), user) == 0) {
        root = reg::HKEY_CURRENT_USER;
        rest = path.substr(user.size());
    } else {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyExA(root, rest.c_str(), 0, reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* obj = new KeyObject;
    obj->hkey = key;
    std::lock_guard lock(k.objMutex);
    *handle = k.NewHandle(obj, false);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE handle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls,
                         PVOID info, ULONG length, PULONG resultLength) {
    Kernel::Impl& k = K();
    reg::HKEY key;
    {
        std::lock_guard lock(k.objMutex);
        // objMutex is held only while resolving the handle; the registry reads below run without
        // it.
        Object* obj = k.Lookup(handle, false);
        if (!obj || obj->type != ObjType::Key) {
            k.Error("ZwQueryValueKey on a handle that is not an open key");
            return STATUS_INVALID_HANDLE;
        }
        key = static_cast<reg::HKEY>(static_cast<KeyObject*>(obj)->hkey);
    }
    // KeyValuePartialInformation is the only information class supported.
    if (cls != KeyValuePartialInformation) return STATUS_NOT_IMPLEMENTED;
    std::string name = valueName ? Narrow(valueName) : std::string();
    reg::DWORD type = 0, cb = 0;
    // Two passes: the first call only learns type and size, the second reads the data into a
    // buffer with one spare zero byte; cb2 then gives the size actually read.
    if (reg::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &cb) !=
        reg::ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::vector<uint8_t> raw(cb + 1, 0);
    reg::DWORD cb2 = cb;
    if (reg::RegQueryValueExA(key, name.c_str(), nullptr, &type, raw.data(), &cb2) !=
        reg::ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    raw.resize(cb2);
    std::vector<uint8_t> data;
    if (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ) {
        // Stored as UTF-8; the kernel hands out UTF-16 with its terminating zero.
        std::string s(raw.begin(), raw.end());
        // Trailing NULs are stripped so that exactly one terminator is appended at the end.
        while (!s.empty() && s.back() == 0)
            s.pop_back();
        std::u16string w;
        // Decodes one- to three-byte UTF-8 sequences: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A
        // four-byte lead byte, or a multi-byte sequence cut short at the end, falls to the Latin-1
        // branch, which turns each byte into one char16_t.
        for (size_t i = 0; i < s.size();) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            char32_t cp;
            int n;
            if (c < 0x80) {
                cp = c;
                n = 1;
            } else if ((c >> 5) == 6 && i + 1 < s.size()) {
                cp = char32_t(c & 0x1F) << 6 | (s[i + 1] & 0x3F);
                n = 2;
            } else if ((c >> 4) == 14 && i + 2 < s.size()) {
                cp = char32_t(c & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
                n = 3;
            } else {
                cp = c; // not UTF-8: take the byte as Latin-1
                n = 1;
            }
            w.push_back(char16_t(cp));
            i += size_t(n);
        }
        w.push_back(0);
        data.resize(w.size() * 2);
        std::memcpy(data.data(), w.data(), data.size());
    } else {
        data = raw;
    }
    // needed is the header up to Data plus the payload: REG_SZ "ab" becomes 'a', 'b', 0, six bytes
    // of Data.
    ULONG needed = ULONG(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + data.size());
    // resultLength gets needed even when the buffer is too small, so the caller can allocate that
    // much and call again.
    if (resultLength) *resultLength = needed;
    // Below the header nothing is written. Between the header and needed, the header is filled in
    // and STATUS_BUFFER_OVERFLOW tells the caller the type and the length.
    if (length < offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) return STATUS_BUFFER_TOO_SMALL;
    auto* p = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
    p->TitleIndex = 0;
    p->Type = type;
    p->DataLength = ULONG(data.size());
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(p->Data, data.data(), data.size());
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// PCI configuration space

static hardware::PciDevice* Slot(Kernel::Impl& k, ULONG bus, ULONG slot, bool& busExists) {
    // busExists lets callers tell an absent bus apart from an empty slot; the slot ULONG is split
    // into device and function numbers through PCI_SLOT_NUMBER.
    auto& pci = k.machine->Pci();
    busExists = bus < ULONG(pci.BusCount());
    if (!busExists) return nullptr;
    PCI_SLOT_NUMBER s;
    s.AsULONG = slot;
    return pci.At(int(bus), int(s.bits.DeviceNumber), int(s.bits.FunctionNumber));
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                            ULONG length) {
    Kernel::Impl& k = K();
    if (type != PCIConfiguration || !buffer) return 0;
    bool busExists;
    hardware::PciDevice* dev = Slot(k, bus, slot, busExists);
    if (!busExists) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // An empty slot on a bus that exists reads as all 0xFF; a read at offset 0 of at least two
    // bytes returns 2, the usual PCI sign of no device.
    if (!dev) {
        std::memset(out, 0xFF, length);
        return offset == 0 && length >= 2 ? 2 : 0;
    }
    if (offset >= 256) return 0;
    // Clamped to the 256-byte configuration space: offset 250 with length 16 copies 6 bytes.
    ULONG n = std::min<ULONG>(length, 256 - offset);
    // The machine lock is held during the access so it does not interleave with other machine
    // activity.
    hardware::Machine::Lock lock(*k.machine);
    dev->ConfigRead(offset, out, n);
    return n;
}

ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    return HalGetBusDataByOffset(type, bus, slot, buffer, 0, length);
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                            ULONG length) {
    Kernel::Impl& k = K();
    if (type != PCIConfiguration || !buffer) return 0;
    bool busExists;
    hardware::PciDevice* dev = Slot(k, bus, slot, busExists);
    // Writes differ from reads: an absent bus and an empty slot both return 0, and nothing is
    // touched.
    if (!dev || offset >= 256) return 0;
    ULONG n = std::min<ULONG>(length, 256 - offset);
    hardware::Machine::Lock lock(*k.machine);
    dev->ConfigWrite(offset, static_cast<const uint8_t*>(buffer), n);
    return n;
}

ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    return HalSetBusDataByOffset(type, bus, slot, buffer, 0, length);
}

BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE iface, ULONG bus, PHYSICAL_ADDRESS address,
                               PULONG space, PPHYSICAL_ADDRESS translated) {
    Kernel::Impl& k = K();
    if (!space || !translated) return FALSE;
    // Only PCI, ISA and internal buses translate; *space is never written.
    if (iface != PCIBus && iface != Isa && iface != Internal) return FALSE;
    if (iface == PCIBus && bus >= ULONG(k.machine->Pci().BusCount())) return FALSE;
    // Addresses must fit in 32 bits; valid ones pass through unchanged.
    if (address.QuadPart < 0 || address.QuadPart > 0xFFFFFFFFLL) return FALSE;
    *translated = address; // x86: bus addresses are system addresses; I/O stays I/O
    return TRUE;
}

ULONG HalGetInterruptVector(INTERFACE_TYPE iface, ULONG bus, ULONG level, ULONG, PKIRQL irql,
                            PKAFFINITY affinity) {
    Kernel::Impl& k = K();
    if (iface != PCIBus && iface != Isa && iface != Internal) return 0;
    if (iface == PCIBus && bus >= ULONG(k.machine->Pci().BusCount())) return 0;
    // ISA-style levels 1 to 15 only: level 11 gives IRQL 16 and vector 0x3B. A return of 0 means
    // refused, and the outputs are not written in that case.
    if (level == 0 || level > 15) return 0;
    if (irql) *irql = KIRQL(27 - level);
    // Affinity 1 means processor 0 only.
    if (affinity) *affinity = 1;
    return 0x30 + level;
}

// ---------------------------------------------------------------------------------------------
// Resource claims

static bool Overlaps(const std::vector<std::pair<uint64_t, uint64_t>>& a,
                     const std::vector<std::pair<uint64_t, uint64_t>>& b) {
    // Each range is a half-open [start, start + length): [0x100, 0x108) overlaps a range starting
    // at 0x104 but not one starting at 0x108. A zero-length range never overlaps.
    for (auto& x : a)
        for (auto& y : b)
            if (x.second && y.second && x.first < y.first + y.second &&
                y.first < x.first + x.second)
                return true;
    return false;
}

static bool Conflicts(Kernel::Impl& k, const ResourceClaim& c) {
    for (auto& other : k.claims) {
        // A claim never conflicts with the one it replaces (same owner, same slot), nor with any
        // other claim of the same non-null driver.
        if (other.owner == c.owner && other.slotKey == c.slotKey) continue;
        if (other.owner == c.owner && c.owner) continue; // a driver does not conflict with itself
        if (Overlaps(other.memory, c.memory) || Overlaps(other.ports, c.ports)) return true;
        // Two claims on one vector conflict unless both marked it shared.
        for (auto& v : other.vectors)
            for (auto& w : c.vectors)
                if (v.first == w.first && !(v.second && w.second)) return true;
    }
    return false;
}

static bool ParseList(PCM_RESOURCE_LIST list, ULONG size, ResourceClaim& c) {
    // A null list means no resources. Each full descriptor header is 16 bytes with its Count at
    // offset 12, followed by 16-byte partial descriptors. Every read is checked against size, and
    // false means the stated size ran out.
    if (!list) return true;
    if (size < sizeof(ULONG)) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(list);
    const uint8_t* end = p + size;
    ULONG count;
    std::memcpy(&count, p, 4);
    p += 4;
    for (ULONG f = 0; f < count; ++f) {
        // InterfaceType, BusNumber, Version, Revision, Count: 16 bytes, then the descriptors.
        if (end - p < 16) return false;
        ULONG n;
        std::memcpy(&n, p + 12, 4);
        p += 16;
        for (ULONG i = 0; i < n; ++i) {
            if (end - p < 16) return false;
            CM_PARTIAL_RESOURCE_DESCRIPTOR d;
            std::memcpy(&d, p, 16);
            p += 16;
            switch (d.Type) {
            case CmResourceTypePort:
                c.ports.push_back({uint64_t(d.u.Port.Start.QuadPart), d.u.Port.Length});
                break;
            case CmResourceTypeMemory:
                c.memory.push_back({uint64_t(d.u.Memory.Start.QuadPart), d.u.Memory.Length});
                break;
            case CmResourceTypeInterrupt:
                // The level becomes vector 0x30 + Level, the same numbering HalGetInterruptVector
                // hands out, so claims from both paths compare.
                c.vectors.push_back(
                    {0x30 + d.u.Interrupt.Level, d.ShareDisposition == CmResourceShareShared});
                break;
            default:
                break;
            }
        }
    }
    return true;
}

NTSTATUS IoReportResourceUsage(PUNICODE_STRING, PDRIVER_OBJECT driver, PCM_RESOURCE_LIST list,
                               ULONG listSize, PDEVICE_OBJECT, PCM_RESOURCE_LIST deviceList,
                               ULONG deviceListSize, BOOLEAN overrideConflict,
                               PBOOLEAN conflictDetected) {
    Kernel::Impl& k = K();
    if (!driver || !conflictDetected) return STATUS_INVALID_PARAMETER;
    // Both lists merge into one claim with slotKey 0, kept apart from the per-slot claims of
    // HalAssignSlotResources.
    ResourceClaim c{driver, 0, {}, {}, {}};
    if (!ParseList(list, listSize, c) || !ParseList(deviceList, deviceListSize, c)) {
        k.Error("IoReportResourceUsage: the resource list is longer than its stated size");
        return STATUS_INVALID_PARAMETER;
    }
    *conflictDetected = FALSE;
    std::lock_guard lock(k.objMutex);
    if (Conflicts(k, c)) {
        *conflictDetected = TRUE;
        // A conflict without override still returns success; only the flag tells the caller, and
        // nothing is recorded.
        if (!overrideConflict) return STATUS_SUCCESS;
    }
    // The driver's earlier slotKey-0 claim is replaced; a report with no resources just removes
    // it.
    k.claims.erase(
        std::remove_if(k.claims.begin(), k.claims.end(),
                       [&](const ResourceClaim& x) { return x.owner == driver && x.slotKey == 0; }),
        k.claims.end());
    if (!c.memory.empty() || !c.ports.empty() || !c.vectors.empty()) k.claims.push_back(c);
    return STATUS_SUCCESS;
}

NTSTATUS HalAssignSlotResources(PUNICODE_STRING, PUNICODE_STRING, PDRIVER_OBJECT driver,
                                PDEVICE_OBJECT, INTERFACE_TYPE busType, ULONG bus, ULONG slot,
                                PCM_RESOURCE_LIST* allocated) {
    Kernel::Impl& k = K();
    if (!allocated || busType != PCIBus) return STATUS_INVALID_PARAMETER;
    bool busExists;
    hardware::PciDevice* dev = Slot(k, bus, slot, busExists);
    if (!dev) return STATUS_NO_SUCH_DEVICE;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> parts;
    // slotKey is 1 + ((bus << 8) | slot), so it is never 0: bus 1, slot 0x21 gives 0x122.
    ResourceClaim c{driver, 1 + (uint64_t(bus) << 8 | slot), {}, {}, {}};
    {
        hardware::Machine::Lock lock(*k.machine);
        for (int b = 0; b < 6; ++b) {
            const auto& spec = dev->Bar(b);
            uint32_t base = dev->BarBase(b);
            // BARs with no size or no programmed base are skipped.
            if (!spec.size || !base) continue;
            CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
            d.Type = spec.io ? CmResourceTypePort : CmResourceTypeMemory;
            d.ShareDisposition = CmResourceShareDeviceExclusive;
            d.Flags = spec.io ? CM_RESOURCE_PORT_IO : CM_RESOURCE_MEMORY_READ_WRITE;
            d.u.Generic.Start.QuadPart = base;
            d.u.Generic.Length = spec.size;
            parts.push_back(d);
            (spec.io ? c.ports : c.memory).push_back({base, spec.size});
        }
        uint8_t line = dev->InterruptLine();
        // An interrupt line of 0 or 255 means none; a line that is present is always claimed as
        // shared.
        if (line && line != 255) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
            d.Type = CmResourceTypeInterrupt;
            d.ShareDisposition = CmResourceShareShared;
            d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
            d.u.Interrupt.Level = line;
            d.u.Interrupt.Vector = line;
            d.u.Interrupt.Affinity = 1;
            parts.push_back(d);
            c.vectors.push_back({0x30u + line, true});
        }
    }
    std::unique_lock claimLock(k.objMutex);
    // On conflict nothing is recorded and no list is allocated.
    if (Conflicts(k, c)) return STATUS_CONFLICTING_ADDRESSES;
    k.claims.erase(std::remove_if(k.claims.begin(), k.claims.end(),
                                  [&](const ResourceClaim& x) {
                                      return x.owner == driver && x.slotKey == c.slotKey;
                                  }),
                   k.claims.end());
    k.claims.push_back(c);
    // The claim lock is released before the pool allocation.
    claimLock.unlock();
    // CM_RESOURCE_LIST already contains one descriptor, so only the extra ones are added: three
    // parts need sizeof(CM_RESOURCE_LIST) plus two descriptors.
    size_t bytes = sizeof(CM_RESOURCE_LIST) +
                   (parts.empty() ? 0 : parts.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    auto* list = static_cast<CM_RESOURCE_LIST*>(ExAllocatePool(PagedPool, bytes));
    if (!list) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(list, 0, bytes);
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].BusNumber = bus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = ULONG(parts.size());
    // The descriptors run past the declared one-element array; address them from the list's
    // bytes so optimised builds do not treat indexes above 0 as impossible.
    auto* out = reinterpret_cast<unsigned char*>(&list->List[0].PartialResourceList) +
                offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors);
    if (!parts.empty()) std::memcpy(out, parts.data(), parts.size() * sizeof parts[0]);
    *allocated = list;
    return STATUS_SUCCESS;
}

} // namespace nt
