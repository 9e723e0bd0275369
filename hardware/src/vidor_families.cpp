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

#include "vidor/regs_a.h"
#include "vidor/regs_b.h"
#include "vidor/regs_c.h"
#include "vidor/regs_e.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace hardware {
namespace {

namespace ra = vidor::a;
namespace rb = vidor::b;
namespace rc = vidor::c;
namespace re = vidor::e;

// Family A's port device keeps its one register at its device number.
constexpr uint32_t kPortDevice = ra::device::kPort >> 8;

class OtherFamilyBoard : public VidorBoard {
public:
    OtherFamilyBoard(Machine& m, const BoardConfig& c, int index, uint16_t vendor, uint16_t device,
                     std::array<BarSpec, 6> bars)
        : VidorBoard(m, c, index, vendor, device, bars) {}

    uint32_t GeneralOutputs() override {
        Machine::Lock lock(machine_);
        switch (Family()) {
        case BoardFamily::B:
            return (regs_[{0, rb::kLines}] & rb::lines::kOutputs) >> rb::lines::kOutputShift;
        case BoardFamily::E:
            return (regs_[{0, re::kLines}] >> re::lines::kOutputShift) & 0xF;
        case BoardFamily::C:
            return regs_[{rc::kBar1, rc::kControl}] & rc::control::kOutput;
        default:
            return (device_[kPortDevice] >> ra::device::kPortOutputShift) & 0xF;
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
            causes_ |= rc::causes::kInput;
            machine_.MarkInterruptChange();
        }
    }

    bool InterruptAsserted() override {
        Machine::Lock lock(machine_);
        switch (Family()) {
        case BoardFamily::A: {
            uint32_t r = regs_[{0, ra::kCauses}];
            return ((r & ra::causes::kFields) && (r & ra::causes::kEnFields)) ||
                   ((r & ra::causes::kCaptureDone) && (r & ra::causes::kEnCaptureDone)) ||
                   (regs_[{0, ra::kControl}] & ra::control::kErrors);
        }
        case BoardFamily::B:
            return regs_[{0, rb::kStatus}] & regs_[{0, rb::kMask}] & rb::status::kEnabled;
        case BoardFamily::C:
            return CEnabledCauses() && (regs_[{0, rc::kInterrupt}] & rc::interrupt::kEnable);
        case BoardFamily::E:
            return (regs_[{0, re::kStatus}] & regs_[{0, re::kEnables}] & re::status::kCauses) ||
                   (regs_[{0, re::kDoneStatus}] & regs_[{0, re::kDoneEnables}] &
                    re::done::kCaptureDone);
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
        uint32_t ctl = regs_[{rc::kBar1, rc::kControl}];
        return ((causes_ & rc::causes::kCaptureDone) && (ctl & rc::control::kEnCaptureDone)) ||
               ((causes_ & rc::causes::kField) && (ctl & rc::control::kEnField)) ||
               ((causes_ & rc::causes::kInput) && (ctl & rc::control::kEnInput));
    }

    uint32_t Read32(int bar, uint32_t o) {
        switch (Family()) {
        case BoardFamily::A:
            if (bar == 0 && o == ra::kIndirectData)
                return uint32_t(lastByte_) << ra::indirect::kDataShift;
            if (bar == 0 && o == ra::kIndirectCommand)
                return regs_[{0, o}] & ~(0xFFu << 24); // never busy
            if (bar == 0 && o == ra::kControl)
                return (regs_[{0, o}] & ~ra::control::kParity) |
                       (parity_ ? ra::control::kParityOdd : ra::control::kParityEven);
            break;
        case BoardFamily::B:
            if (bar == 0 && o == rb::kLines)
                return (regs_[{0, o}] & ~rb::lines::kInputs) |
                       (generalInputs_ & rb::lines::kInputs);
            if (bar == 0 && o == rb::kStatus)
                return (regs_[{0, o}] & ~rb::status::kParity) | (parity_ ? rb::status::kParity : 0);
            break;
        case BoardFamily::C:
            if (bar == rc::kBar1 && o == rc::kControl)
                return testPath_ | config_.faults.stuckRegisterBits;
            if (bar == rc::kBar1 && o == rc::kLinesStatus)
                return (regs_[{rc::kBar1, rc::kLinesStatus}] &
                        ~(rc::lines::kInput | rc::lines::kRevision)) |
                       (uint32_t(Revision() & 15) << rc::lines::kRevisionShift) |
                       ((generalInputs_ & 1) ? rc::lines::kInput : 0);
            if (bar == 0 && o == rc::kCauses) return causes_ & rc::causes::kAll;
            if (bar == 0 && o == rc::kInterrupt) {
                bool pending = CEnabledCauses();
                uint32_t v =
                    regs_[{0, o}] & ~(rc::interrupt::kAddOnPending | rc::interrupt::kAsserted);
                if (pending) v |= rc::interrupt::kAddOnPending;
                if (pending && (regs_[{0, o}] & rc::interrupt::kEnable))
                    v |= rc::interrupt::kAsserted;
                return v;
            }
            break;
        case BoardFamily::E:
            if (bar == 0 && o == re::kLines)
                return (regs_[{0, o}] & ~re::lines::kInputs) |
                       (generalInputs_ & re::lines::kInputs);
            if (bar == 0 && o == re::kParity) return parity_ ? re::kParityBit : 0u;
            break;
        default:
            break;
        }
        return regs_[{bar, o}];
    }

    void Write32(int bar, uint32_t o, uint32_t v) {
        switch (Family()) {
        case BoardFamily::A:
            if (bar == 0 && o == ra::kIndirectCommand) {
                uint32_t cmd = v >> ra::indirect::kAddressShift;
                uint32_t reg = cmd & 0xFFFF;
                if ((cmd & ra::indirect::kRead) == ra::indirect::kRead) {
                    reg &= ~ra::indirect::kReadFlag;
                    uint32_t dev = reg & ra::device::kPortSelect;
                    lastByte_ = reg == ra::device::kModel
                                    ? (config_.faults.wrongVersion
                                           ? 0x50
                                           : (Type() == 2 ? ra::device::kModelType2
                                                          : ra::device::kModelType1))
                                : dev == ra::device::kPort
                                    ? uint8_t((device_[kPortDevice] & ~ra::device::kPortInputs) |
                                              (generalInputs_ & ra::device::kPortInputs))
                                    : device_[reg];
                } else if (cmd & ra::indirect::kWrite) {
                    if ((reg & ra::device::kPortSelect) == ra::device::kPort)
                        device_[kPortDevice] = uint8_t(v);
                    else
                        device_[reg] = uint8_t(v);
                }
            } else if (bar == 0 && o == ra::kCauses) {
                uint32_t r = regs_[{0, o}];
                regs_[{0, o}] = (r & ra::causes::kAll & ~v) | (v & ~ra::causes::kAll);
                return;
            } else if (bar == 0 && o == ra::kControl) {
                uint32_t r = regs_[{0, o}];
                regs_[{0, o}] = (r & ra::control::kErrors & ~v) | (v & ~ra::control::kErrors);
                return;
            } else if (bar == 0 && o == ra::kTransferStart) {
                Queue(v);
            }
            break;
        case BoardFamily::B:
            if (bar == 0 && o == rb::kStatus) {
                regs_[{0, o}] &= ~v;
                return;
            }
            if (bar == 0 && o == rb::kTransferStart) Queue(v);
            break;
        case BoardFamily::C:
            if ((bar == 0 && o == rc::kTestWrite) || (bar == rc::kBar1 && o == rc::kControl))
                testPath_ = v;
            if (bar == rc::kBar1 && o == rc::kLinesStatus) causes_ &= ~(v & rc::causes::kAll);
            if (bar == rc::kBar1 && o == rc::kTransferStart) Queue(v);
            break;
        case BoardFamily::E:
            if (bar == 0 && (o == re::kStatus || o == re::kDoneStatus)) {
                regs_[{0, o}] &= ~v;
                return;
            }
            if (bar == 0 && o == re::kTransferStart) Queue(v);
            if (bar == 0 && o == re::kReset && (v & re::kResetOn)) {
                regs_.clear();
                fifo_.clear();
                resetEndUs_ = machine_.Clock().NowUs() + re::kResetMs * 1000;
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
            return regs_[{0, ra::kControl}] & ra::control::kAcquire;
        case BoardFamily::B:
            return regs_[{0, rb::kAcquisition}] & rb::kAcquire;
        case BoardFamily::C:
            return regs_[{rc::kBar1, rc::kControl}] & rc::control::kAcquire;
        case BoardFamily::E:
            return regs_[{0, re::kAcquisition}] & re::kAcquire;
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
            regs_[{0, ra::kControl}] |= ra::control::kFifoOverflow;
            break;
        case BoardFamily::B:
            regs_[{0, rb::kStatus}] |= rb::status::kFifoOverflow;
            break;
        case BoardFamily::E:
            regs_[{0, re::kStatus}] |= re::status::kFifoOverflow;
            break;
        default:
            return;
        }
        machine_.MarkInterruptChange();
    }

    void Raise(bool done) {
        switch (Family()) {
        case BoardFamily::A:
            regs_[{0, ra::kCauses}] |= done ? ra::causes::kCaptureDone : ra::causes::kField0;
            break;
        case BoardFamily::B:
            regs_[{0, rb::kStatus}] |= done ? rb::status::kCaptureDone : rb::status::kField;
            break;
        case BoardFamily::C:
            causes_ |= done ? rc::causes::kCaptureDone : rc::causes::kField;
            break;
        case BoardFamily::E:
            if (done)
                regs_[{0, re::kDoneStatus}] |= re::done::kCaptureDone;
            else
                regs_[{0, re::kStatus}] |= re::status::kField0;
            break;
        default:
            break;
        }
        machine_.MarkInterruptChange();
    }

    void FrameStart(KavikHead* head, const KavikHead::FrameInfo& info) {
        if (!Acquiring() || active_) return;
        if (fifo_.empty()) {
            NoteMissed(info.number);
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
            lastStored_ = info_;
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
        bars[0] = {ra::kBarBytes, false};
        break;
    case BoardFamily::B:
        bars[0] = {rb::kBarBytes, false};
        break;
    case BoardFamily::C:
        bars[0] = {rc::kBar0Ports, true};
        bars[1] = {rc::kBar1Ports, true};
        break;
    case BoardFamily::E:
        bars[0] = {re::kBarBytes, false};
        break;
    default:
        bars[0] = {4096, false};
        break;
    }
    return std::make_unique<OtherFamilyBoard>(m, c, index, vendor, device, bars);
}

} // namespace hardware
