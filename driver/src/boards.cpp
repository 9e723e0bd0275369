// Board discovery, opening and closing boards for a unit, resources, BARs and interrupts.
#include "internal.h"

#include "vidor/regs_common.h"

#include <bit>
#include <cstring>

namespace vidordrv {
namespace {

// One scan rule: a PCI vendor/device pair and the board type that Discover gives to each match;
// rows whose type is 0 are skipped.
struct ScanRow {
    uint16_t vendor;
    uint16_t device;
    uint16_t type; // 0: never matched
};

// Rows are tried in this order for every board slot, so all instances of an earlier row take the
// lower slots first. For example, with two devices of the second row and one of the seventh, slots
// 0 and 1 get type 4 and slot 2 gets type 11.
constexpr ScanRow kScanTable[12] = {
    {0x8086, 0x1223, 1},
    {0x109E, 0x0350, 4},
    {0x109E, 0x036E, 10},
    {0x109E, 0x0878, 0},
    {0x10E8, 0x80D6, 5},
    {0x10E8, 0x82B1, 7},
    {kBoardMakerVendor, 0xD200, 11},
    {kBoardMakerVendor, 0xD201, 12},
    {kBoardMakerVendor, 0xD300, 15},
    {kBoardMakerVendor, 0xC100, 14},
    {kBoardMakerVendor, 0xC301, 16},
    {kBoardMakerVendor, 0xC300, 13},
};

// Rows the table never produces (types 6, 8, 17, 18, 19); only tests add them, so that those
// families can be driven on the simulated machine.
constexpr int kExtraRows = 4;
// Extra rows are tried after the twelve table rows; an unused row has type 0 and is skipped.
ScanRow gExtraRows[kExtraRows];
// Next instance to look for in each extra row, in step with g.scanInstance for the table rows;
// each Discover resets it to 0.
int gExtraInstance[kExtraRows];

// Finds instance `instance` (0-based) of vendor/device; bus ends when a bus returns no data.
bool FindInstance(const ScanRow& row, int instance, ULONG& busOut, ULONG& slotOut) {
    // Counts matches of the row in the fixed order bus, device, function, so instance n is always
    // the (n+1)-th match and successive calls with a growing instance return successive devices.
    int seen = 0;
    for (ULONG bus = 0; bus < 256; ++bus) {
        for (ULONG dev = 0; dev < 32; ++dev) {
            for (ULONG fn = 0; fn < 8; ++fn) {
                PCI_SLOT_NUMBER slot{};
                slot.bits.DeviceNumber = dev;
                slot.bits.FunctionNumber = fn;
                uint8_t cfg[64];
                // A short read leaves the untouched bytes at 0xFF rather than stale stack data.
                std::memset(cfg, 0xFF, sizeof cfg);
                ULONG got = HalGetBusData(PCIConfiguration, bus, slot.AsULONG, cfg, 64);
                // The first read that returns nothing ends the whole scan, not just the bus, so
                // devices on later buses are never reached.
                if (got == 0) return false;
                uint16_t vendor = static_cast<uint16_t>(cfg[0] | cfg[1] << 8);
                uint16_t device = static_cast<uint16_t>(cfg[2] | cfg[3] << 8);
                // An empty function ends the scan of this device's functions; the next device
                // number is tried.
                if (vendor == PCI_INVALID_VENDORID) break;
                // Fewer than four bytes cannot hold both IDs, so this function cannot match.
                if (got < 4) continue;
                if (vendor == row.vendor && device == row.device) {
                    // Earlier matches only raise the count; for example, instance 1 returns the
                    // second match.
                    if (seen == instance) {
                        busOut = bus;
                        slotOut = slot.AsULONG;
                        return true;
                    }
                    ++seen;
                }
            }
        }
    }
    // All 256 buses were read without reaching the requested instance.
    return false;
}

} // namespace

// Fills the first extra row whose type is 0; when all four are in use, the call does nothing. The
// row takes effect at the next Discover.
void AddScanRowForTesting(uint16_t vendor, uint16_t device, uint16_t type) {
    for (ScanRow& r : gExtraRows) {
        if (r.type == 0) {
            r = {vendor, device, type};
            return;
        }
    }
}

// Sets every extra row back to type 0, so the next Discover skips them all.
void ClearScanRowsForTesting() {
    for (ScanRow& r : gExtraRows)
        r = {};
}

namespace {

// Copies the 64-byte configuration header into the record, checks each expected BAR, then tests
// the command register. The first failure records one error carrying the board's slot bit and
// returns false.
bool ExamineBoard(UnitContext& u, BoardRecord& b) {
    // Sixteen dword reads; any read that does not return 4 bytes is recorded as 0x8006 with 4100.
    for (ULONG off = 0; off < 64; off += 4) {
        ULONG v = 0;
        if (HalGetBusDataByOffset(PCIConfiguration, static_cast<ULONG>(b.busNumber),
                                  static_cast<ULONG>(b.slotNumber), &v, off, 4) != 4) {
            RecordError(u, 0x8006, 4100, b.slotBit);
            return false;
        }
        std::memcpy(b.configHeader + off, &v, 4);
    }
    // A zero length ends the expected-BAR list, so every BAR loop in this file stops at the first
    // zero. Bit 0 of a length marks an I/O BAR.
    ExpectedBars(b.type, b.expectedBarLength);
    for (int i = 0; i < 6 && b.expectedBarLength[i] != 0; ++i) {
        uint32_t bar;
        std::memcpy(&bar, b.configHeader + 16 + 4 * i, 4);
        // The BAR's space bit must agree with the expected kind, and a value below 16 has no
        // address above the four flag bits.
        if ((bar & 1) != (b.expectedBarLength[i] & 1) || bar < 16) {
            RecordError(u, 0x8014, static_cast<int32_t>(bar), b.slotBit);
            return false;
        }
    }
    // The command register must take what is written: all off, then memory space alone.
    using namespace vidor::pci;
    // Only the memory-space and bus-master bits are compared; other command bits may read back as
    // anything.
    constexpr uint32_t kChecked = kMemorySpace | kBusMaster;
    uint32_t v = 0;
    // Writes 0 and reads it back with both bits clear, then writes memory space alone and expects
    // memory set and bus master clear. On success the board is left decoding memory.
    if (!ConfigWrite(b, kCommand, 0) || !ConfigRead(b, kCommand, v) || (v & kChecked) != 0 ||
        !ConfigWrite(b, kCommand, kMemorySpace) || !ConfigRead(b, kCommand, v) ||
        (v & kChecked) != kMemorySpace) {
        RecordError(u, 0x8006, 4, b.slotBit);
        return false;
    }
    // Offset 60 is the interrupt line register of the standard PCI header.
    b.interruptLine = b.configHeader[60];
    return true;
}

// Rebuilds the board table from slot 0 upward. Each slot takes the next unseen instance of the
// first row that still has one. The scan stops at the first slot with no match, so found boards
// are contiguous. Every found board is then examined. Returns true only when at least one board is
// found and all pass.
bool Discover(UnitContext& u) {
    DriverState& g = State();
    for (int i = 0; i < kMaxBoards; ++i) {
        BoardRecord& b = g.boards[i];
        if (b.openCount > 0) return false; // cannot rescan under open boards
        b.type = 0;
    }
    // Instance counters restart at zero, so each scan numbers devices from their first match.
    std::memset(g.scanInstance, 0, sizeof g.scanInstance);
    std::memset(gExtraInstance, 0, sizeof gExtraInstance);
    int filled = 0;
    for (int slot = 0; slot < kMaxBoards; ++slot) {
        bool hit = false;
        // `!hit` stops at the first row that yields a device, which is what makes earlier rows
        // fill lower slots.
        for (int r = 0; r < 12 + kExtraRows && !hit; ++r) {
            const ScanRow& row = r < 12 ? kScanTable[r] : gExtraRows[r - 12];
            int32_t& instance = r < 12 ? g.scanInstance[r] : gExtraInstance[r - 12];
            if (row.type == 0) continue;
            ULONG bus = 0, pciSlot = 0;
            if (FindInstance(row, instance, bus, pciSlot)) {
                ++instance;
                BoardRecord& b = g.boards[slot];
                b.type = row.type;
                b.busNumber = static_cast<int32_t>(bus);
                b.slotNumber = static_cast<int32_t>(pciSlot);
                b.slotIndex = slot;
                b.slotBit = 1u << slot;
                hit = true;
            }
        }
        if (!hit) break;
        ++filled;
    }
    g.boardsFound = 0;
    // A single failed examination leaves boardsFound at 0, so the next OpenBoardsEntry runs
    // Discover again instead of using a partial table.
    for (int i = 0; i < filled; ++i) {
        if (!ExamineBoard(u, g.boards[i])) {
            g.boardsFound = 0;
            return false;
        }
        ++g.boardsFound;
    }
    return g.boardsFound > 0;
}

// ---- resources

bool HasInterrupt(const BoardRecord& b) {
    // Offset 61 is the interrupt pin; a pin of 0 means no interrupt, and line values 0 and 255 are
    // both taken as no usable line.
    uint8_t pin = b.configHeader[61];
    return pin != 0 && b.interruptLine != 0 && b.interruptLine != 255;
}

// Raw BAR i from the saved header at byte 16 + 4i, flag bits included.
uint32_t BarValue(const BoardRecord& b, int i) {
    uint32_t bar;
    std::memcpy(&bar, b.configHeader + 16 + 4 * i, 4);
    return bar;
}

// The resource list ends in a one-element array that really holds Count descriptors; indexing
// that array past 0 is undefined and optimisers act on it, so walk them through a plain pointer.
CM_PARTIAL_RESOURCE_DESCRIPTOR* Descriptors(CM_PARTIAL_RESOURCE_LIST& pl) {
    return reinterpret_cast<CM_PARTIAL_RESOURCE_DESCRIPTOR*>(
        reinterpret_cast<char*>(&pl) + offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors));
}

// Builds one full descriptor for the PCI bus in the shared g.resourceList, which is zeroed on
// every call. It holds a partial descriptor per expected BAR plus one for the interrupt. A release
// sends an empty list (Count 0), always returns true and clears resourcesReported whatever the
// status. A successful claim increments it.
bool ReportResources(UnitContext& u, BoardRecord& b, bool release) {
    DriverState& g = State();
    std::memset(g.resourceList, 0, sizeof g.resourceList);
    auto* list = reinterpret_cast<CM_RESOURCE_LIST*>(g.resourceList);
    if (!release) {
        list->Count = 1;
        list->List[0].InterfaceType = PCIBus;
        list->List[0].BusNumber = static_cast<ULONG>(b.busNumber);
        CM_PARTIAL_RESOURCE_DESCRIPTOR* d = Descriptors(list->List[0].PartialResourceList);
        ULONG n = 0;
        for (int i = 0; i < 6 && b.expectedBarLength[i] != 0; ++i) {
            bool io = b.expectedBarLength[i] & 1;
            // With kWtNoMemoryClaim, memory BARs are left out but I/O ports are still claimed.
            if (!io && (b.modeCopy & kWtNoMemoryClaim)) continue;
            d[n].Type = io ? CmResourceTypePort : CmResourceTypeMemory;
            d[n].ShareDisposition = CmResourceShareDriverExclusive;
            d[n].Flags = 0;
            // The four flag bits are stripped from the 32-bit BAR; the length drops the I/O marker
            // bit, so an expected length of 0x101 claims 0x100 ports.
            d[n].u.Generic.Start.QuadPart = BarValue(b, i) & ~0xFu;
            d[n].u.Generic.Length = b.expectedBarLength[i] & ~1u;
            ++n;
        }
        if (HasInterrupt(b)) {
            d[n].Type = CmResourceTypeInterrupt;
            d[n].ShareDisposition = CmResourceShareShared;
            d[n].Flags = (b.modeCopy & kWtLatched) ? CM_RESOURCE_INTERRUPT_LATCHED
                                                   : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
            d[n].u.Interrupt.Level = static_cast<ULONG>(b.interruptLine);
            d[n].u.Interrupt.Vector = static_cast<ULONG>(b.interruptLine);
            d[n].u.Interrupt.Affinity = 0xFFFFFFFF;
            ++n;
        }
        list->List[0].PartialResourceList.Count = n;
    }
    BOOLEAN conflict = FALSE;
    NTSTATUS st = IoReportResourceUsage(nullptr, g.driverObject, list, sizeof g.resourceList,
                                        nullptr, nullptr, 0, FALSE, &conflict);
    if (release) {
        b.resourcesReported = 0;
        return true;
    }
    // A conflict reported with a successful status still fails; the recorded value is then -1
    // instead of the status.
    if (!NT_SUCCESS(st) || conflict) {
        RecordError(u, 0x8012, NT_SUCCESS(st) ? -1 : st, b.slotBit);
        return false;
    }
    ++b.resourcesReported;
    return true;
}

// Asks the HAL for the slot's resources and copies, from the first full descriptor, up to six port
// or memory ranges and the interrupt. It needs at least one range per expected BAR and at least
// one interrupt. It rejects a port range that starts where a port range of an open lower-slot
// board starts.
bool AssignResources(UnitContext& u, BoardRecord& b) {
    DriverState& g = State();
    PCM_RESOURCE_LIST list = nullptr;
    NTSTATUS st = HalAssignSlotResources(&g.registryPath, nullptr, g.driverObject, nullptr, PCIBus,
                                         static_cast<ULONG>(b.busNumber),
                                         static_cast<ULONG>(b.slotNumber), &list);
    if (!NT_SUCCESS(st) || !list) {
        RecordError(u, 0x8027, st, b.slotBit);
        return false;
    }
    b.assignedRangeCount = 0;
    b.assignedInterrupts = 0;
    // Only the first full descriptor is read, even if the HAL returns more.
    for (ULONG f = 0; f < list->Count && f < 1; ++f) {
        CM_PARTIAL_RESOURCE_LIST& pl = list->List[f].PartialResourceList;
        CM_PARTIAL_RESOURCE_DESCRIPTOR* all = Descriptors(pl);
        for (ULONG i = 0; i < pl.Count; ++i) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR& d = all[i];
            if (d.Type == CmResourceTypeInterrupt) {
                b.assignedLevel = d.u.Interrupt.Level;
                b.assignedVector = d.u.Interrupt.Vector;
                b.assignedAffinity = d.u.Interrupt.Affinity;
                b.assignedFlags = d.Flags;
                // With several interrupt descriptors the last one's values are kept; the count
                // only has to reach one.
                ++b.assignedInterrupts;
            } else if ((d.Type == CmResourceTypePort || d.Type == CmResourceTypeMemory) &&
                       b.assignedRangeCount < 6) {
                AssignedRange& r = b.assignedRanges[b.assignedRangeCount++];
                r.type = d.Type;
                r.startLow = d.u.Generic.Start.LowPart;
                r.startHigh = static_cast<uint32_t>(d.u.Generic.Start.HighPart);
                r.length = d.u.Generic.Length;
            }
        }
    }
    // Every needed value has already been copied, so the HAL's list is freed before the checks.
    ExFreePool(list);
    int expected = 0;
    while (expected < 6 && b.expectedBarLength[expected] != 0)
        ++expected;
    if (b.assignedRangeCount < expected || b.assignedInterrupts < 1) {
        RecordError(u, 0x8027, -1, b.slotBit);
        return false;
    }
    // Only open boards in lower slots are compared, and only by equal start address, not by
    // overlap.
    for (int s = 0; s < b.slotIndex; ++s) {
        BoardRecord& o = g.boards[s];
        if (!g.openBoardByIndex[s]) continue;
        for (int i = 0; i < o.assignedRangeCount; ++i) {
            if (o.assignedRanges[i].type != CmResourceTypePort) continue;
            for (int j = 0; j < b.assignedRangeCount; ++j) {
                if (b.assignedRanges[j].type == CmResourceTypePort &&
                    b.assignedRanges[j].startLow == o.assignedRanges[i].startLow) {
                    RecordError(u, 0x8027, -2, b.slotBit);
                    return false;
                }
            }
        }
    }
    b.resourcesReported = 1;
    return true;
}

// Chooses each BAR's bus address: the raw BAR in configuration mode, or when the HAL gave fewer
// ranges than i, otherwise assigned range i, matched by position. The address is translated unless
// kWtNoTranslate is set. Ports keep the translated address; memory is mapped uncached. A failure
// records 41 or 16 with the BAR index and leaves earlier mappings in barBase for UnmapBars.
bool MapBars(UnitContext& u, BoardRecord& b) {
    bool configMode = b.modeCopy & kWtConfigMode;
    for (int i = 0; i < 6 && b.expectedBarLength[i] != 0; ++i) {
        uint32_t bar = BarValue(b, i);
        PHYSICAL_ADDRESS addr{};
        // Starts from the BAR's own space bit; translation may change it, and the final value
        // decides port or mapping.
        ULONG space = bar & 1;
        if (configMode || i >= b.assignedRangeCount)
            addr.QuadPart = bar & ~0xFu;
        else
            addr.QuadPart = b.assignedRanges[i].startLow;
        PHYSICAL_ADDRESS translated = addr;
        if (!(b.modeCopy & kWtNoTranslate)) {
            if (!HalTranslateBusAddress(PCIBus, static_cast<ULONG>(b.busNumber), addr, &space,
                                        &translated)) {
                RecordError(u, 41, i, b.slotBit);
                return false;
            }
        }
        uint32_t len = b.expectedBarLength[i] & ~1u;
        if (space == 1) {
            b.barBase[i] = static_cast<uintptr_t>(translated.QuadPart);
            b.barIsPort[i] = 1;
        } else {
            PVOID p = MmMapIoSpace(translated, len, MmNonCached);
            if (!p) {
                RecordError(u, 16, i, b.slotBit);
                return false;
            }
            b.barBase[i] = reinterpret_cast<uintptr_t>(p);
            b.barIsPort[i] = 0;
        }
    }
    return true;
}

// Unmaps only memory BARs with a base and clears all six entries, so a second call unmaps nothing.
void UnmapBars(BoardRecord& b) {
    for (int i = 0; i < 6; ++i) {
        if (b.barBase[i] && !b.barIsPort[i])
            MmUnmapIoSpace(reinterpret_cast<PVOID>(b.barBase[i]), b.expectedBarLength[i] & ~1u);
        b.barBase[i] = 0;
        b.barIsPort[i] = 0;
    }
}

// Gets a vector from the HAL, from the raw line in configuration mode or from the assigned level
// and vector otherwise. It connects InterruptService with the board as context, and sharing
// follows option QS. In configuration mode, kWtLatched set tries level-sensitive first, otherwise
// latched, and retries with the other mode on failure. connectedLatched reflects the attempt whose
// status is kept.
bool ConnectInterrupt(UnitContext& u, BoardRecord& b) {
    bool configMode = b.modeCopy & kWtConfigMode;
    ULONG level = configMode ? static_cast<ULONG>(b.interruptLine) : b.assignedLevel;
    ULONG vector = configMode ? static_cast<ULONG>(b.interruptLine) : b.assignedVector;
    KIRQL irql = 0;
    KAFFINITY affinity = 0;
    b.interruptVector = HalGetInterruptVector(PCIBus, static_cast<ULONG>(b.busNumber), level,
                                              vector, &irql, &affinity);
    b.irql = irql;
    b.interruptAffinity = affinity;
    KeInitializeSpinLock(&b.interruptSpinLock);
    // Returns false without recording an error when the board has no family.
    if (!b.family) return false;
    BOOLEAN share = u.d.options.QS ? TRUE : FALSE;
    NTSTATUS st;
    if (configMode) {
        KINTERRUPT_MODE first = (b.modeCopy & kWtLatched) ? LevelSensitive : Latched;
        KINTERRUPT_MODE second = first == Latched ? LevelSensitive : Latched;
        st = IoConnectInterrupt(&b.interruptObject, InterruptService, &b, &b.interruptSpinLock,
                                b.interruptVector, irql, irql, first, share, affinity, FALSE);
        b.connectedLatched = first == Latched;
        if (!NT_SUCCESS(st)) {
            st = IoConnectInterrupt(&b.interruptObject, InterruptService, &b, &b.interruptSpinLock,
                                    b.interruptVector, irql, irql, second, share, affinity, FALSE);
            b.connectedLatched = second == Latched;
        }
    } else {
        // Flag value 1 is the latched flag in the assigned interrupt descriptor; anything else
        // connects level-sensitive.
        KINTERRUPT_MODE mode = b.assignedFlags == 1 ? Latched : LevelSensitive;
        st = IoConnectInterrupt(&b.interruptObject, InterruptService, &b, &b.interruptSpinLock,
                                b.interruptVector, irql, irql, mode, share, affinity, FALSE);
        b.connectedLatched = mode == Latched;
    }
    if (!NT_SUCCESS(st)) {
        b.interruptObject = nullptr;
        RecordError(u, 0x8011, st, b.slotBit);
        return false;
    }
    b.interruptConnected = 1;
    return true;
}

// Resets all capture state for a fresh open. The memset of current spans three records, covering
// the next and last-captured records that follow it. Each status block gets its two headers: dw[0]
// = 524 | 80 << 16 = 0x0050020C, and dw[4], where the 252-byte view begins, = 252 | 68 << 16 =
// 0x004400FC.
void ClearBoardCaptureState(BoardRecord& b) {
    std::memset(b.eventSourceEnables, 0, sizeof b.eventSourceEnables);
    std::memset(&b.fam, 0, sizeof b.fam);
    std::memset(&b.activeDescription, 0, sizeof b.activeDescription);
    std::memset(&b.requestDescription, 0, sizeof b.requestDescription);
    std::memset(&b.current, 0, sizeof(BufferRecord) * 3);
    b.captureState = 0;
    b.unliveRequest = 0;
    for (StatusBlock& s : b.status) {
        std::memset(&s, 0, sizeof s);
        s.dw[0] = kStatusBlockSize | (80u << 16);
        s.dw[4] = kStatusViewSize | (68u << 16);
    }
}

void CloseBoard(UnitContext& u, BoardRecord& b);

// A board already open can be joined only when it was opened with XU and this unit also has XU;
// joining only adds a back pointer and a count. A first open claims resources, maps BARs, takes
// its share of frame memory, starts the family and connects the interrupt. Every failure calls
// CloseBoard, which undoes only what its flags show was done.
bool OpenBoard(UnitContext& u, BoardRecord& b) {
    DriverState& g = State();
    int unit = static_cast<int>(u.d.unitNumber);
    if (b.openCount > 0) {
        if (b.sharesWithOthers && u.d.options.XU) {
            b.unitBackPointer[unit] = &u;
            ++b.openCount;
            return true;
        }
        RecordError(u, 32, 0, b.slotBit);
        return false;
    }
    b.slotIndex = static_cast<int32_t>(&b - g.boards);
    b.slotBit = 1u << b.slotIndex;
    b.sharesWithOthers = u.d.options.XU;
    b.unitBackPointer[unit] = &u;
    // openCount and openBoardByIndex are set before any step can fail, so CloseBoard takes its
    // full teardown path and decrements boardsOpen exactly once.
    b.openCount = 1;
    g.openBoardByIndex[b.slotIndex] = &b;
    ++g.boardsOpen;
    ClearBoardCaptureState(b);
    b.busNumberCopy = static_cast<uint16_t>(b.busNumber);
    b.interruptsWanted = u.d.options.QU;
    // WT and QU are copied at the first open only; a later sharer's values are not used.
    b.modeCopy = u.d.options.WT;
    b.family = FamilyOf(b.type);

    bool claimed =
        (b.modeCopy & kWtConfigMode) ? ReportResources(u, b, false) : AssignResources(u, b);
    if (!claimed || !MapBars(u, b)) {
        CloseBoard(u, b);
        return false;
    }

    // Share of frame memory.
    uint32_t dm = u.d.options.DM;
    // The first board opened by any unit fixes the shared mask: with global XM, all found boards
    // (three found gives 0b111), otherwise this unit's DM. A later DM with bits outside the mask
    // fails with 0x8007 and 1.
    if (g.sharedBoardMask == 0) {
        g.sharedBoardMask = g.options.XM ? ((1u << g.boardsFound) - 1) : dm;
    } else if (dm & ~g.sharedBoardMask) {
        RecordError(u, 0x8007, 1, b.slotBit);
        CloseBoard(u, b);
        return false;
    }
    int sharing, index;
    // sharing is the number of boards splitting memory, and index is this board's place among
    // them. For example, DM 0b1010 on slot 3 gives sharing 2 and index popcount(0b1010 & 0b0111) =
    // 1.
    if (g.options.XM) {
        sharing = g.boardsFound;
        index = b.slotIndex;
    } else {
        sharing = std::popcount(static_cast<uint32_t>(dm));
        index = std::popcount(static_cast<uint32_t>(dm) & (b.slotBit - 1));
    }
    // Types 13 and 16 may open without a share; DivideFrameMemory's result is ignored for them.
    bool needsMemory = b.type != 13 && b.type != 16;
    int sub = DivideFrameMemory(b, sharing, index, AlignmentOf(b.type));
    if (sub != 0 && needsMemory) {
        RecordError(u, 0x8007, sub, b.slotBit);
        CloseBoard(u, b);
        return false;
    }
    if (needsMemory && b.share.total == 0) {
        RecordError(u, 0x8007, 2, b.slotBit);
        CloseBoard(u, b);
        return false;
    }

    if (!ConfigWrite(b, vidor::pci::kCommand, vidor::pci::kMemorySpace)) {
        RecordError(u, 0x8006, 4, b.slotBit);
        CloseBoard(u, b);
        return false;
    }
    if (!b.family) {
        RecordError(u, 0x8016, -6, b.slotBit);
        CloseBoard(u, b);
        return false;
    }
    // started is set before startUp, so a failing startUp still gets stop and disableInterrupts in
    // CloseBoard.
    b.started = 1;
    if (!b.family->startUp(u, b)) {
        CloseBoard(u, b);
        return false;
    }
    // The interrupt is connected only when QU is set and the header shows a usable line;
    // enableInterrupts follows only a successful connect.
    if (u.d.options.QU && HasInterrupt(b)) {
        if (!ConnectInterrupt(u, b)) {
            CloseBoard(u, b);
            return false;
        }
        b.family->enableInterrupts(b);
    }
    return true;
}

// Only the last holder (openCount below 2) tears down, in reverse order of OpenBoard. Interrupts
// are disabled and disconnected, then the family is stopped. The service hooks are reset, memory
// decoding is turned off and the BARs are unmapped. Reported resources are released, the share is
// zeroed and the board is unregistered. Every caller then loses its back pointer and one count.
void CloseBoard(UnitContext& u, BoardRecord& b) {
    DriverState& g = State();
    if (b.openCount < 2) {
        if (b.started && b.family) b.family->disableInterrupts(b);
        if (b.interruptsWanted && b.interruptConnected) {
            IoDisconnectInterrupt(b.interruptObject);
            b.interruptObject = nullptr;
            b.interruptConnected = 0;
        }
        if (b.started && b.family) b.family->stop(b);
        b.started = 0;
        // After close, the poll and snapshot hooks do nothing when called.
        b.pollService = NoOpService;
        b.statusSnapshot = NoOpService;
        ConfigWrite(b, vidor::pci::kCommand, 0);
        UnmapBars(b);
        if (b.resourcesReported) {
            // Only a configuration-mode claim was reported to the system and needs a release; for
            // HAL-assigned resources only the flag is cleared.
            if (b.modeCopy & kWtConfigMode) ReportResources(u, b, true);
            b.resourcesReported = 0;
        }
        std::memset(&b.share, 0, sizeof b.share);
        // The check keeps a second teardown from decrementing boardsOpen again.
        if (b.slotIndex >= 0 && b.slotIndex < kMaxBoards && g.openBoardByIndex[b.slotIndex]) {
            g.openBoardByIndex[b.slotIndex] = nullptr;
            --g.boardsOpen;
        }
    }
    int unit = static_cast<int>(u.d.unitNumber);
    if (b.unitBackPointer[unit] == &u) b.unitBackPointer[unit] = nullptr;
    if (b.openCount > 0) --b.openCount;
}

} // namespace

void NoOpService(BoardRecord&) {}

// Linear search of this unit's records; null when the unit does not hold the board.
UnitBoardRecord* RecordFor(UnitContext& u, BoardRecord& b) {
    for (int i = 0; i < kMaxBoards; ++i)
        if (u.boardRecords[i] && u.boardRecords[i]->board == &b) return u.boardRecords[i];
    return nullptr;
}

// Accepts direction 1 only and refuses a unit that already holds boards. It parses an optional
// option string over the unit's current options and checks DM against the found boards. It builds
// the unit's board records, opens the boards in slot order, optionally maps shares to user mode,
// checks that all boards share the first board's type, installs entries and starts the poll
// thread. Any failure after parsing undoes everything through fail.
int32_t OpenBoardsEntry(UnitContext& u, CallArgs& a) {
    DriverState& g = State();
    CallArgs none{};
    // fail runs the full close, so partial records, opened boards and, when no board remains open,
    // the frame memory mapping are all released.
    auto fail = [&]() {
        CloseBoardsEntry(u, none);
        return kErrArgument;
    };
    if (a.direction != 1) return kErrArgument;
    if (u.d.boardCount > 0) {
        RecordError(u, 32, 0, u.d.boardMask);
        return kErrArgument; // already open in this unit: close first
    }
    // Length 0 keeps the options already in the unit, such as those written by an option block
    // request.
    if (a.length != 0) {
        OptionParse r =
            ParseOptionString(reinterpret_cast<const char*>(a.buffer), a.length, u.d.options);
        if (!r.ok) {
            RecordError(u, 0, static_cast<int32_t>(r.errorPos), 0);
            return fail();
        }
    }
    uint32_t dm = u.d.options.DM;
    if (dm == 0) {
        RecordError(u, 36, 0, 0);
        return fail();
    }
    if (g.boardsFound == 0 && !Discover(u)) {
        RecordError(u, 5, 0, dm);
        return fail();
    }
    // DM may name only found slots; with two boards found, DM 0b100 gives 4 >> 2 = 1 and fails
    // with error 5.
    if (dm >> g.boardsFound) {
        RecordError(u, 5, g.boardsFound, dm);
        return fail();
    }
    // The frame memory system is mapped only when no board is open in any unit, using the low 24
    // bits of P1; later units reuse it.
    if (g.boardsOpen == 0 && !MapFrameMemorySystem(u, a.p1 & 0xFFFFFF)) return fail();

    u.d.boardMask = dm;
    int unit = static_cast<int>(u.d.unitNumber);
    for (int slot = 0; slot < kMaxBoards; ++slot) {
        if (!(dm & (1u << slot))) continue;
        BoardRecord& b = g.boards[slot];
        if (b.openCount > 0 && !(b.sharesWithOthers && u.d.options.XU)) {
            RecordError(u, 32, 0, b.slotBit);
            return fail();
        }
        int pos = u.d.boardCount;
        // Records come from a global pool of eight per unit. Position is the order among DM bits,
        // not the slot: DM 0b101 puts slot 0 at position 0 and slot 2 at position 1.
        UnitBoardRecord& r = g.unitBoardRecords[unit * 8 + pos];
        std::memset(r.userAddress, 0, sizeof r.userAddress);
        std::memset(r.mdl, 0, sizeof r.mdl);
        std::memset(r.viewBase, 0, sizeof r.viewBase);
        std::memset(&r.interruptError, 0, sizeof r.interruptError);
        r.board = &b;
        r.unit = &u;
        u.boards[pos] = u.boardsBySlot[pos] = &b;
        u.boardRecords[pos] = u.recordBySlot[pos] = &r;
        u.d.boardCount = pos + 1;
    }
    // The first open that fails stops the loop; boardOpened marks exactly the boards the cleanup
    // must close.
    for (int pos = 0; pos < u.d.boardCount; ++pos) {
        if (!OpenBoard(u, *u.boards[pos])) return fail();
        u.boardOpened[pos] = 1; // only boards really opened are closed by the cleanup
    }
    if (u.d.options.MU & 1) {
        for (int pos = 0; pos < u.d.boardCount; ++pos) {
            BoardRecord& b = *u.boards[pos];
            // Types 13 and 16 have no share to map, matching OpenBoard's memory rule.
            if (b.type == 13 || b.type == 16) continue;
            if (!MapShareToUser(u, *u.boardRecords[pos])) return fail();
        }
    }
    const FamilyOps* first = u.boards[0]->family;
    for (int pos = 0; pos < u.d.boardCount; ++pos) {
        BoardRecord& b = *u.boards[pos];
        if (!b.family) {
            RecordError(u, 0x800A, -4, b.slotBit);
            return fail();
        }
        if (b.type != u.boards[0]->type) {
            RecordError(u, 28, b.type, b.slotBit);
            return fail();
        }
    }
    // Generic entries are installed before the first board's family entries.
    InstallOpenEntries(u);
    if (first->installEntries) first->installEntries(u);
    // The poll thread starts last, after all entries are installed; a failure to start it still
    // undoes the whole open.
    if (u.d.options.PO != 0 && !StartPollThread(u)) return fail();
    return kOk;
}

// Stops the poll thread before touching any board. It unbinds events and user mappings for every
// record, closes only the boards this unit opened, and clears all per-unit pointers. When no board
// stays open in any unit, it unmaps the frame memory system and resets the shared mask so the next
// open chooses a new one. Always returns kOk.
int32_t CloseBoardsEntry(UnitContext& u, CallArgs&) {
    DriverState& g = State();
    StopPollThread(u);
    for (int pos = 0; pos < kMaxBoards; ++pos) {
        UnitBoardRecord* r = u.boardRecords[pos];
        if (!r) continue;
        if (r->board) {
            UnbindEvents(*r->board, *r);
            UnmapShareFromUser(*r);
        }
    }
    for (int pos = 0; pos < kMaxBoards; ++pos) {
        BoardRecord* b = u.boards[pos];
        if (b && u.boardOpened[pos]) CloseBoard(u, *b);
        u.boardOpened[pos] = 0;
        if (u.boardRecords[pos]) {
            u.boardRecords[pos]->board = nullptr;
            u.boardRecords[pos]->unit = nullptr;
        }
        u.boards[pos] = u.boardsBySlot[pos] = nullptr;
        u.boardRecords[pos] = u.recordBySlot[pos] = nullptr;
    }
    u.d.boardCount = 0;
    if (g.boardsOpen == 0) {
        UnmapFrameMemorySystem();
        g.sharedBoardMask = 0;
    }
    return kOk;
}

} // namespace vidordrv
