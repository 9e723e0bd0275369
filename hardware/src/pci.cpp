/*
 * Emulates the 256-byte configuration space of a PCI function, plus a bus map that places such
 * functions at bus/device/function addresses. The constructor fills in the identity, class and
 * interrupt fields. ConfigRead and ConfigWrite work byte by byte. Reads go through ConfigRead32,
 * so a base address register that is being sized reports its size mask instead of its stored
 * value. Writes are filtered by offset, and a change to the command word is reported once through
 * CommandChanged after the whole write. BarBase and AssignBar read and store base addresses, with
 * the I/O flag kept in bit 0.
 */
#include "hardware/pci.h"

#include <cstring>
#include <tuple>

namespace hardware {

PciDevice::PciDevice(Machine& machine, uint16_t vendor, uint16_t device, uint8_t revision,
                     std::array<BarSpec, 6> bars)
    : machine_(machine), bars_(bars) {
    // Vendor and device IDs are stored low byte first; offsets 44 to 47 repeat them as the
    // subsystem IDs.
    config_[0] = uint8_t(vendor);
    config_[1] = uint8_t(vendor >> 8);
    config_[2] = uint8_t(device);
    config_[3] = uint8_t(device >> 8);
    config_[6] = 0x80; // status: fast back-to-back capable
    config_[7] = 0x02; // medium DEVSEL timing
    config_[8] = revision;
    config_[9] = 0x00;  // programming interface
    config_[10] = 0x00; // sub-class: video
    config_[11] = 0x04; // base class: multimedia
    config_[13] = 0x20; // latency timer
    config_[14] = 0x00; // header type 0
    config_[44] = uint8_t(vendor);
    config_[45] = uint8_t(vendor >> 8);
    config_[46] = uint8_t(device);
    config_[47] = uint8_t(device >> 8);
    // Offset 61 is the interrupt pin, and 1 selects INTA; offset 60, the interrupt line, stays
    // writable.
    config_[61] = 1; // INTA
    config_[62] = 0x10;
    config_[63] = 0x20;
    // I/O BARs start with bit 0 set so that the flag is visible before any base is assigned;
    // memory BARs and unused slots start at zero.
    for (int i = 0; i < 6; ++i)
        if (bars_[i].size && bars_[i].io) config_[16 + 4 * i] = 1;
}

uint32_t PciDevice::BarBase(int i) const {
    uint32_t v;
    std::memcpy(&v, &config_[16 + 4 * i], 4);
    // Flag bits are masked off: two for I/O and four for memory, so a stored 0xE0001008 yields
    // 0xE0001000.
    return bars_[i].io ? (v & ~3u) : (v & ~15u);
}

void PciDevice::AssignBar(int i, uint32_t base) {
    uint32_t v = base | (bars_[i].io ? 1u : 0u);
    // A BAR with no size reads back as zero whatever base it is given.
    if (!bars_[i].size) v = 0;
    std::memcpy(&config_[16 + 4 * i], &v, 4);
}

uint16_t PciDevice::Command() const {
    return uint16_t(config_[4] | config_[5] << 8);
}

uint32_t PciDevice::ConfigRead32(uint32_t offset) const {
    // Reads are dword-aligned, so offset 0x13 reads the dword at 0x10.
    offset &= 0xFC;
    if (offset >= 16 && offset < 40) {
        int i = int(offset - 16) / 4;
        if (sizing_[i]) {
            if (!bars_[i].size) return 0;
            // While a BAR is being sized, a 0x1000-byte memory BAR reads 0xFFFFF000 and a
            // 0x100-byte I/O BAR reads 0xFFFFFF01.
            return (~(bars_[i].size - 1)) | (bars_[i].io ? 1u : 0u);
        }
    }
    uint32_t v;
    std::memcpy(&v, &config_[offset], 4);
    return v;
}

void PciDevice::ConfigRead(uint32_t offset, uint8_t* data, uint32_t length) const {
    for (uint32_t i = 0; i < length && offset + i < 256; ++i) {
        uint32_t o = offset + i;
        // Each byte is taken from its containing dword by shifting 8 times its position, so a
        // two-byte read at 6 returns both status bytes.
        data[i] = uint8_t(ConfigRead32(o) >> (8 * (o & 3)));
    }
}

void PciDevice::ConfigWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
    uint16_t before = Command();
    for (uint32_t i = 0; i < length && offset + i < 256; ++i) {
        uint32_t o = offset + i;
        uint8_t b = data[i];
        if (o == 4) {
            config_[4] = b;
        } else if (o == 5) {
            // Only the low three bits of the command high byte are writable.
            config_[5] = b & 0x07;
        } else if (o == 6 || o == 7) {
            // Status is write-one-to-clear, and the two bits set at construction are put back so
            // they never clear.
            config_[o] &= uint8_t(~b); // status error bits clear when written with 1
            if (o == 6) config_[6] |= 0x80;
            if (o == 7) config_[7] |= 0x02;
        } else if (o == 12 || o == 13) {
            config_[o] = b;
        } else if (o >= 16 && o < 40) {
            int bar = int(o - 16) / 4;
            config_[o] = b;
            uint32_t v;
            std::memcpy(&v, &config_[16 + 4 * bar], 4);
            // Sizing state changes only when the top byte of the dword is written, so a byte-wise
            // write takes effect when it reaches that byte.
            if ((o & 3) == 3) {
                // A whole dword has been written: all ones starts sizing, anything else is a
                // new base (aligned to the size, flags kept).
                sizing_[bar] = v == 0xFFFFFFFFu;
                if (!sizing_[bar]) {
                    uint32_t size = bars_[bar].size;
                    // The base is rounded down to the size: with size 0x1000, writing 0xE0001234
                    // stores 0xE0001000, and AssignBar re-adds the I/O flag.
                    uint32_t base = size ? (v & ~(size - 1)) : 0;
                    AssignBar(bar, base);
                } else {
                    uint32_t keep = 0;
                    // This leaves only the I/O flag stored; until sizing ends, reads come from the
                    // mask in ConfigRead32.
                    std::memcpy(&config_[16 + 4 * bar], &keep, 4);
                    AssignBar(bar, 0);
                }
            }
        } else if (o == 60) {
            config_[60] = b;
        } else if (o >= 64) {
            config_[o] = b;
        }
    }
    uint16_t after = Command();
    if (after != before) CommandChanged(before, after);
}

void PciBus::Attach(int bus, int device, int function, PciDevice* dev) {
    // Attaching at an occupied address replaces the earlier device, and busCount_ grows to cover
    // the highest bus used.
    slots_[{bus, device, function}] = dev;
    if (bus + 1 > busCount_) busCount_ = bus + 1;
}

PciDevice* PciBus::At(int bus, int device, int function) const {
    auto it = slots_.find({bus, device, function});
    return it == slots_.end() ? nullptr : it->second;
}

int PciBus::NextFreeDevice(int bus) const {
    // Device 0 is never handed out; -1 means devices 1 to 31 all have a function 0.
    for (int d = 1; d < 32; ++d)
        if (!At(bus, d, 0)) return d;
    return -1;
}

std::vector<PciDevice*> PciBus::Devices() const {
    std::vector<PciDevice*> v;
    for (auto& [k, d] : slots_)
        v.push_back(d);
    return v;
}

PciBus::Location PciBus::Where(const PciDevice* dev) const {
    for (auto& [k, d] : slots_)
        if (d == dev) return {std::get<0>(k), std::get<1>(k), std::get<2>(k)};
    return {-1, -1, -1};
}

} // namespace hardware
