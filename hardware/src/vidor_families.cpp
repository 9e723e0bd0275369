// Families A, B, C and E. Registers hold what is written unless listed here. Each board has a
// capture engine like family D's: at a head frame start with acquisition enabled and an address
// queued (FIFO of 4, written to the transfer address register) it raises "capture done"; 3/4 of
// a period later the frame (head window, 8 bits, rows packed) is in memory by DMA (PCI command
// bit 2) and "field" is raised. The interrupt line is the OR of the enabled causes. An address
// written into a full FIFO while acquiring is dropped and raises the family's overflow error
// (A: 0x40 bit 8, B: 0x100 bit 15, E: 0x200054 bit 8; C has none).
//
//   A (BAR 0, 4096 bytes):
//     0x40 control: bit 0 acquisition enable; reads bits 4/5 field parity; bits 8-11 error
//          causes (write 1 to clear)
//     0x48 causes and enables: bits 0, 1 field, bit 2 capture done (write 1 to clear);
//          bits 8, 9 enable the field causes, bit 10 capture done
//     0x50 transfer address
//     +96/+100 indirect two-wire controller: write +96 ← 0x300, +100 ← ((reg | 0x10000) << 8)
//          | data; read +100 ← (reg | 0x10100) << 8, the byte arrives in the top byte of +96;
//          +103 bit 0 (busy) and +97 bit 1 (failure) read 0. Device register 0x8817 reads the
//          model (0x70 type 1, 0xE0 type 2); port device 0x70 holds the general lines (low 4
//          bits read the inputs).
//   B (BAR 0, 4096 bytes):
//     0x100 status, write 1 to clear: bit 11 field, bit 1 capture done, bit 24 field parity
//          (level); 0x104 interrupt mask (same bit positions); 0x10C bit 0 acquisition enable;
//     0x110 transfer address; 0x200 bits 0-3 read the general inputs.
//   C (BAR 0: 64 ports, BAR 1: 32 ports):
//     BAR 0 + 28 reads the causes in bits 28 field, 30 general input, 31 capture done; writing
//          those bits to BAR 1 + 0 clears them;
//     BAR 0 + 56 interrupt control: bits 8-12 enable the board's interrupt, bit 17 reads 1
//          while an enabled cause is pending and bit 23 while the interrupt is asserted;
//     BAR 1 + 4 control: bit 7 capture-done, bit 4 field, bit 6 general-input enables, bit 3
//          acquisition enable; it reads back the last value written to BAR 0 + 32 or BAR 1 + 4
//          (register test path); BAR 1 + 0 bits 8-11 read the hardware revision, bit 30 the
//          general input; BAR 1 + 8 transfer address.
//   E (BAR 0, 16 MiB):
//     0x200054 status, write 1 to clear: bits 4-7 field, bits 8-11 errors; 0x200050 enables
//          bits 4-19 of it; 0x200044 bit 20 capture done, write 1 to clear; 0x200040 bit 20
//          enables it; 0x200058 bit 0 acquisition enable; 0x200060 transfer address;
//          0x350014 bits 0-3 read the general inputs; 0x310100 bit 4 field parity;
//          0x310304 bit 0 resets the board: for 100 ms it answers no access (each one is logged
//          as an error), then every register reads 0 and nothing is queued.
#include "hardware/kavik_head.h"
#include "hardware/physical_memory.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace hardware {
namespace {

class OtherFamilyBoard : public VidorBoard {
public:
    OtherFamilyBoard(Machine& m, const BoardConfig& c, int index, uint16_t vendor, uint16_t device,
                     std::array<BarSpec, 6> bars)
        : VidorBoard(m, c, index, vendor, device, bars) {}

    uint32_t GeneralOutputs() override {
        Machine::Lock lock(machine_);
        switch (Family()) {
        case BoardFamily::B:
            return (regs_[{0, 0x200}] >> 4) & 0xF;
        case BoardFamily::E:
            return (regs_[{0, 0x350014}] >> 4) & 0xF;
        case BoardFamily::C:
            return regs_[{1, 4}] & 1;
        default:
            return (device_[0x70] >> 4) & 0xF;
        }
    }

    void AttachHead(KavikHead* head, int port) override {
        VidorBoard::AttachHead(head, port);
        if (port != 0) return;
        head->SetFrameListener([this, head](const KavikHead::FrameInfo& info) {
            Machine::Lock lock(machine_);
            FrameStart(head, info);
        });
    }

    void SetGeneralInput(int bit, bool level) override {
        Machine::Lock lock(machine_);
        uint32_t before = generalInputs_;
        VidorBoard::SetGeneralInput(bit, level);
        if (Family() == BoardFamily::C && (generalInputs_ & ~before & 1)) {
            causes_ |= 1u << 30;
            machine_.MarkInterruptChange();
        }
    }

    bool InterruptAsserted() override {
        Machine::Lock lock(machine_);
        switch (Family()) {
        case BoardFamily::A: {
            uint32_t r = regs_[{0, 0x48}];
            return ((r & 3) && (r & 0x300)) || ((r & 4) && (r & 0x400)) ||
                   (regs_[{0, 0x40}] & 0xF00);
        }
        case BoardFamily::B:
            return regs_[{0, 0x100}] & regs_[{0, 0x104}] & 0xEF802u;
        case BoardFamily::C:
            return CEnabledCauses() && (regs_[{0, 56}] & 0x1F00);
        case BoardFamily::E:
            return (regs_[{0, 0x200054}] & regs_[{0, 0x200050}] & 0xFFFF0u) ||
                   (regs_[{0, 0x200044}] & regs_[{0, 0x200040}] & (1u << 20));
        default:
            return false;
        }
    }

    uint32_t BarRead(int bar, uint32_t offset, int size) override {
        Machine::Lock lock(machine_);
        if (InReset("read", offset)) return 0xFFFFFFFF;
        uint32_t v = Read32(bar, offset & ~3u);
        return size == 4 ? v : (v >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
    }

    void BarWrite(int bar, uint32_t offset, int size, uint32_t value) override {
        Machine::Lock lock(machine_);
        if (InReset("write", offset)) return;
        uint32_t o = offset & ~3u;
        if (size != 4) {
            uint32_t old = regs_[{bar, o}];
            int shift = 8 * int(offset & 3);
            uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            value = (old & ~mask) | ((value << shift) & mask);
        }
        Write32(bar, o, value);
        // Switching acquisition off drops the queued addresses.
        bool acquiring = Acquiring();
        if (wasAcquiring_ && !acquiring) fifo_.clear();
        wasAcquiring_ = acquiring;
        machine_.MarkInterruptChange();
    }

private:
    bool InReset(const char* what, uint32_t offset) {
        if (Family() != BoardFamily::E || machine_.Clock().NowUs() >= resetEndUs_) return false;
        char text[64];
        std::snprintf(text, sizeof text, "register %s at 0x%X during reset", what, offset);
        Error(text);
        return true;
    }

    bool CEnabledCauses() {
        uint32_t ctl = regs_[{1, 4}];
        return ((causes_ & (1u << 31)) && (ctl & 0x80)) ||
               ((causes_ & (1u << 28)) && (ctl & 0x10)) || ((causes_ & (1u << 30)) && (ctl & 0x40));
    }

    uint32_t Read32(int bar, uint32_t o) {
        switch (Family()) {
        case BoardFamily::A:
            if (bar == 0 && o == 96) return uint32_t(lastByte_) << 24;
            if (bar == 0 && o == 100) return regs_[{0, 100}] & 0x00FFFFFFu;
            if (bar == 0 && o == 0x40) return (regs_[{0, o}] & ~0x30u) | (parity_ ? 0x10u : 0x20u);
            break;
        case BoardFamily::B:
            if (bar == 0 && o == 0x200) return (regs_[{0, o}] & ~0xFu) | (generalInputs_ & 0xF);
            if (bar == 0 && o == 0x100)
                return (regs_[{0, o}] & ~(1u << 24)) | (parity_ ? 1u << 24 : 0);
            break;
        case BoardFamily::C:
            if (bar == 1 && o == 4) return testPath_ | config_.faults.stuckRegisterBits;
            if (bar == 1 && o == 0)
                return (regs_[{1, 0}] & ~0x40000F00u) | (uint32_t(Revision() & 15) << 8) |
                       ((generalInputs_ & 1) ? 1u << 30 : 0);
            if (bar == 0 && o == 28) return causes_ & 0xF0000000u;
            if (bar == 0 && o == 56) {
                bool pending = CEnabledCauses();
                uint32_t v = regs_[{0, 56}] & ~((1u << 17) | (1u << 23));
                if (pending) v |= 1u << 17;
                if (pending && (regs_[{0, 56}] & 0x1F00)) v |= 1u << 23;
                return v;
            }
            break;
        case BoardFamily::E:
            if (bar == 0 && o == 0x350014) return (regs_[{0, o}] & ~0xFu) | (generalInputs_ & 0xF);
            if (bar == 0 && o == 0x310100) return parity_ ? 0x10u : 0u;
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
                if ((cmd & 0x10100) == 0x10100) {
                    reg &= 0xFEFF; // bit 8 is the read flag
                    uint32_t dev = reg & 0xFF00;
                    lastByte_ =
                        reg == 0x8817
                            ? (config_.faults.wrongVersion ? 0x50 : (Type() == 2 ? 0xE0 : 0x70))
                        : dev == 0x7000 ? uint8_t((device_[0x70] & 0xF0) | (generalInputs_ & 0xF))
                                        : device_[reg];
                } else if (cmd & 0x10000) {
                    if ((reg & 0xFF00) == 0x7000)
                        device_[0x70] = uint8_t(v);
                    else
                        device_[reg] = uint8_t(v);
                }
            } else if (bar == 0 && o == 0x48) {
                uint32_t r = regs_[{0, 0x48}];
                regs_[{0, 0x48}] = (r & 7 & ~v) | (v & ~7u);
                return;
            } else if (bar == 0 && o == 0x40) {
                uint32_t r = regs_[{0, 0x40}];
                regs_[{0, 0x40}] = (r & 0xF00 & ~v) | (v & ~0xF00u);
                return;
            } else if (bar == 0 && o == 0x50) {
                Queue(v);
            }
            break;
        case BoardFamily::B:
            if (bar == 0 && o == 0x100) {
                regs_[{0, o}] &= ~v;
                return;
            }
            if (bar == 0 && o == 0x110) Queue(v);
            break;
        case BoardFamily::C:
            if ((bar == 0 && o == 32) || (bar == 1 && o == 4)) testPath_ = v;
            if (bar == 1 && o == 0) causes_ &= ~(v & 0xF0000000u);
            if (bar == 1 && o == 8) Queue(v);
            break;
        case BoardFamily::E:
            if (bar == 0 && (o == 0x200054 || o == 0x200044)) {
                regs_[{0, o}] &= ~v;
                return;
            }
            if (bar == 0 && o == 0x200060) Queue(v);
            if (bar == 0 && o == 0x310304 && (v & 1)) {
                regs_.clear();
                fifo_.clear();
                resetEndUs_ = machine_.Clock().NowUs() + 100000;
                return;
            }
            break;
        default:
            break;
        }
        regs_[{bar, o}] = v;
    }

    bool Acquiring() {
        switch (Family()) {
        case BoardFamily::A:
            return regs_[{0, 0x40}] & 1;
        case BoardFamily::B:
            return regs_[{0, 0x10C}] & 1;
        case BoardFamily::C:
            return regs_[{1, 4}] & 8;
        case BoardFamily::E:
            return regs_[{0, 0x200058}] & 1;
        default:
            return false;
        }
    }

    void Queue(uint32_t address) {
        if (fifo_.size() < 4) {
            fifo_.push_back(address);
            return;
        }
        if (!Acquiring()) return;
        switch (Family()) {
        case BoardFamily::A:
            regs_[{0, 0x40}] |= 1u << 8;
            break;
        case BoardFamily::B:
            regs_[{0, 0x100}] |= 1u << 15;
            break;
        case BoardFamily::E:
            regs_[{0, 0x200054}] |= 1u << 8;
            break;
        default:
            return;
        }
        machine_.MarkInterruptChange();
    }

    void Raise(bool done) {
        switch (Family()) {
        case BoardFamily::A:
            regs_[{0, 0x48}] |= done ? 4u : 1u;
            break;
        case BoardFamily::B:
            regs_[{0, 0x100}] |= done ? 1u << 1 : 1u << 11;
            break;
        case BoardFamily::C:
            causes_ |= done ? 1u << 31 : 1u << 28;
            break;
        case BoardFamily::E:
            if (done)
                regs_[{0, 0x200044}] |= 1u << 20;
            else
                regs_[{0, 0x200054}] |= 0x10u;
            break;
        default:
            break;
        }
        machine_.MarkInterruptChange();
    }

    void FrameStart(KavikHead* head, const KavikHead::FrameInfo& info) {
        if (!Acquiring() || active_) return;
        if (fifo_.empty()) {
            ++stats_.framesMissed;
            return;
        }
        address_ = fifo_.front();
        fifo_.pop_front();
        active_ = true;
        info_ = info;
        ++stats_.captureDone;
        Raise(true);
        int64_t readout = std::max<int64_t>(1, int64_t(info.periodUs) * 3 / 4);
        machine_.Clock().At(info.startUs + readout, [this, head] {
            Machine::Lock lock(machine_);
            active_ = false;
            if (!BusMaster()) {
                Error("frame transfer while bus mastering is disabled");
                return;
            }
            size_t bytes = size_t(info_.width) * size_t(info_.height);
            uint8_t* dst = machine_.Memory().DmaTarget(address_, bytes, "Vidor board");
            if (!dst) return;
            head->Render(info_, dst);
            ++stats_.framesCaptured;
            ++stats_.fields;
            parity_ = !parity_;
            Raise(false);
        });
    }

    std::map<std::pair<int, uint32_t>, uint32_t> regs_;
    std::map<uint32_t, uint8_t> device_;
    uint8_t lastByte_ = 0;
    uint32_t testPath_ = 0;
    uint32_t causes_ = 0; // family C
    std::deque<uint32_t> fifo_;
    bool active_ = false, parity_ = false, wasAcquiring_ = false;
    uint32_t address_ = 0;
    int64_t resetEndUs_ = 0; // family E
    KavikHead::FrameInfo info_{};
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
