// Families A, B, C and E: their registers as their start-up, register test, interrupt
// enable/acknowledge and stop paths use them. Registers hold what is written, except:
//   A: BAR 0 + 96/+100 indirect two-wire controller; device register 0x8817 reads the model
//      (0x70 type 1, 0xE0 type 2); the byte read arrives in the top byte of +96; +103 bit 0
//      (busy) reads 0.
//   B: 0x100 status is write-1-to-clear; 0x200 bits 0-3 read the general inputs.
//   C: BAR 1 + 4 reads back the last value written to BAR 0 + 32 or BAR 1 + 4 (register test
//      path); BAR 1 + 0 bits 8-11 read the hardware revision.
//   E: 0x200054 and 0x200044 are write-1-to-clear status registers.
// Frames are not captured by these models.
#include "hardware/vidor_board.h"

#include <map>

namespace hardware {
namespace {

class OtherFamilyBoard : public VidorBoard {
public:
    OtherFamilyBoard(Machine& m, const BoardConfig& c, int index, uint16_t vendor, uint16_t device,
                     std::array<BarSpec, 6> bars)
        : VidorBoard(m, c, index, vendor, device, bars) {}

    uint32_t GeneralOutputs() override { return 0; }
    bool InterruptAsserted() override { return false; }

    uint32_t BarRead(int bar, uint32_t offset, int size) override {
        Machine::Lock lock(machine_);
        uint32_t v = Read32(bar, offset & ~3u);
        return size == 4 ? v : (v >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
    }

    void BarWrite(int bar, uint32_t offset, int size, uint32_t value) override {
        Machine::Lock lock(machine_);
        uint32_t o = offset & ~3u;
        if (size != 4) {
            uint32_t old = regs_[{bar, o}];
            int shift = 8 * int(offset & 3);
            uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            value = (old & ~mask) | ((value << shift) & mask);
        }
        Write32(bar, o, value);
    }

private:
    uint32_t Read32(int bar, uint32_t o) {
        switch (Family()) {
        case BoardFamily::A:
            if (bar == 0 && o == 96) return uint32_t(lastByte_) << 24;
            if (bar == 0 && o == 100) return regs_[{0, 100}] & 0x00FFFFFFu;
            break;
        case BoardFamily::B:
            if (bar == 0 && o == 0x200) return (regs_[{0, o}] & ~0xFu) | (generalInputs_ & 0xF);
            break;
        case BoardFamily::C:
            if (bar == 1 && o == 4) return testPath_ | config_.faults.stuckRegisterBits;
            if (bar == 1 && o == 0)
                return (regs_[{1, 0}] & ~0xF00u) | (uint32_t(Revision() & 15) << 8);
            break;
        default:
            break;
        }
        return regs_[{bar, o}];
    }

    void Write32(int bar, uint32_t o, uint32_t v) {
        switch (Family()) {
        case BoardFamily::A:
            if (bar == 0 && o == 100) {
                uint32_t cmd = v >> 8;
                uint32_t reg = cmd & 0xFFFF;
                if ((cmd & 0x10100) == 0x10100) { // read
                    lastByte_ =
                        reg == 0x8817
                            ? (config_.faults.wrongVersion ? 0x50 : (Type() == 2 ? 0xE0 : 0x70))
                            : device_[reg];
                } else if (cmd & 0x10000) {
                    device_[reg] = uint8_t(v);
                }
            }
            break;
        case BoardFamily::B:
            if (bar == 0 && o == 0x100) {
                regs_[{0, o}] &= ~v;
                return;
            }
            break;
        case BoardFamily::C:
            if ((bar == 0 && o == 32) || (bar == 1 && o == 4)) testPath_ = v;
            break;
        case BoardFamily::E:
            if (bar == 0 && (o == 0x200054 || o == 0x200044)) {
                regs_[{0, o}] &= ~v;
                return;
            }
            break;
        default:
            break;
        }
        regs_[{bar, o}] = v;
    }

    std::map<std::pair<int, uint32_t>, uint32_t> regs_;
    std::map<uint32_t, uint8_t> device_;
    uint8_t lastByte_ = 0;
    uint32_t testPath_ = 0;
};

} // namespace

std::unique_ptr<VidorBoard> MakeOtherFamily(Machine& m, const BoardConfig& c, int index) {
    uint16_t vendor, device;
    VidorBoard::Identify(c.type, vendor, device);
    std::array<PciDevice::BarSpec, 6> bars{};
    switch (FamilyOf(c.type)) {
    case BoardFamily::A:
    case BoardFamily::B:
        bars[0] = {4096, false};
        break;
    case BoardFamily::C:
        bars[0] = {64, true};
        bars[1] = {32, true};
        break;
    case BoardFamily::E:
        bars[0] = {16u << 20, false};
        break;
    default:
        bars[0] = {4096, false};
        break;
    }
    return std::make_unique<OtherFamilyBoard>(m, c, index, vendor, device, bars);
}

} // namespace hardware
