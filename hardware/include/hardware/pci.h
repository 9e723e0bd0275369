// PCI configuration space and the bus. Each function has a 256-byte configuration space with a
// type-0 header: identifiers and class read-only, command register (bits 0-10 writable; bit 1
// memory decode and bit 2 bus mastering take effect), status read-only, BARs sized by writing
// all ones, interrupt line writable, interrupt pin read-only (INTA), and the device-specific
// dwords from 0x40 writable. An empty function reads vendor 0xFFFF.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hardware {

class Machine;

class PciDevice {
public:
    struct BarSpec {
        uint32_t size = 0; // power of two; 0 = not implemented
        bool io = false;
    };

    PciDevice(Machine& machine, uint16_t vendor, uint16_t device, uint8_t revision,
              std::array<BarSpec, 6> bars);
    virtual ~PciDevice() = default;

    uint32_t ConfigRead32(uint32_t offset) const; // offset & ~3
    void ConfigWrite(uint32_t offset, const uint8_t* data, uint32_t length);
    void ConfigRead(uint32_t offset, uint8_t* data, uint32_t length) const;

    const BarSpec& Bar(int i) const { return bars_[i]; }
    uint32_t BarBase(int i) const; // assigned address (flags cleared); 0 = unassigned
    void AssignBar(int i, uint32_t base);
    uint16_t Command() const;
    bool MemoryEnabled() const { return Command() & 2; }
    bool IoEnabled() const { return Command() & 1; }
    bool BusMaster() const { return Command() & 4; }
    uint8_t InterruptLine() const { return config_[60]; }
    void SetInterruptLine(uint8_t line) { config_[60] = line; }
    uint16_t VendorId() const { return uint16_t(config_[0] | config_[1] << 8); }
    uint16_t DeviceId() const { return uint16_t(config_[2] | config_[3] << 8); }
    uint8_t Revision() const { return config_[8]; }

    // Register window accesses (offset within the BAR; size 1, 2 or 4).
    virtual uint32_t BarRead(int bar, uint32_t offset, int size) = 0;
    virtual void BarWrite(int bar, uint32_t offset, int size, uint32_t value) = 0;
    // Level of the device's INTA line.
    virtual bool InterruptAsserted() = 0;
    virtual std::string Name() const = 0;

protected:
    virtual void CommandChanged(uint16_t /*before*/, uint16_t /*after*/) {}
    Machine& machine_;

private:
    std::array<uint8_t, 256> config_{};
    std::array<BarSpec, 6> bars_;
    std::array<bool, 6> sizing_{};
};

class PciBus {
public:
    // slot = device | function << 5, as the HAL numbers it.
    void Attach(int bus, int device, int function, PciDevice* dev);
    PciDevice* At(int bus, int device, int function) const;
    int BusCount() const { return busCount_; }
    void SetBusCount(int n) { busCount_ = n; }
    int NextFreeDevice(int bus) const;
    std::vector<PciDevice*> Devices() const;
    struct Location {
        int bus, device, function;
    };
    Location Where(const PciDevice* dev) const;

private:
    std::map<std::tuple<int, int, int>, PciDevice*> slots_;
    int busCount_ = 1;
};

} // namespace hardware
