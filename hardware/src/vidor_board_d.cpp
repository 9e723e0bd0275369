// Family D (types 11 to 18); the register map is in vidor_board.h.
#include "hardware/kavik_head.h"
#include "hardware/physical_memory.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"

#include "vidor/regs_d.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace hardware {
namespace {

using namespace vidor::d;

// Formats as upper-case hex with a 0x prefix; 24 bytes hold the 16 digits of a 64-bit value plus
// the prefix and terminator.
std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// An I2C target device: register pointer with auto-increment over 256 bytes.
struct TwoWireDevice {
    // Device() compares this with the address byte after clearing the read bit.
    uint8_t address = 0; // 8-bit form
    // The register pointer is a uint8_t, so auto-increment wraps from 255 back to 0 and never
    // leaves this array.
    std::array<uint8_t, 256> mem{};
};

// Family D board. BAR 0 holds the registers, or on types 13 and 16 BARs 0 to 2 reach on-board
// memory. It also models a bit-level two-wire bus with its devices, a serially programmed clock
// generator, a one-byte-buffered serial port to the head on port 0, and a capture engine that
// takes addresses from a FIFO and writes frames at scheduled times. Work happens under the machine
// lock.
class FamilyDBoard : public VidorBoard {
public:
    FamilyDBoard(Machine& m, const BoardConfig& c, int index, uint16_t vendor, uint16_t device,
                 std::array<BarSpec, 6> bars)
        : VidorBoard(m, c, index, vendor, device, bars) {
        // The configuration memory is on every board; the serial controller is added only for
        // types 17 and 18.
        TwoWireDevice eeprom;
        eeprom.address = twowire::kConfigMemory;
        // Revision word 0x0203, board serial at 0..3, type at 4.
        eeprom.mem[twowire::kRevisionHigh] = 0x02;
        eeprom.mem[twowire::kRevisionLow] = 0x03;
        // The serial is index + 1, truncated to one byte.
        eeprom.mem[0] = uint8_t(index + 1);
        eeprom.mem[4] = uint8_t(c.type);
        devices_.push_back(eeprom);
        if (c.type == 17 || c.type == 18) {
            TwoWireDevice serial;
            serial.address = twowire::kSerialController;
            devices_.push_back(serial);
        }
        // On-board memory is never smaller than one BAR window, even if the configured size is
        // smaller.
        if (OnBoardCapture())
            onBoard_.assign(std::max<uint32_t>(c.onBoardMemoryBytes, kOnBoardBarBytes), 0);
    }

    uint32_t GeneralOutputs() override {
        Machine::Lock lock(machine_);
        return (control_ & control::kOutputs) >> control::kOutputShift;
    }

    // Returns -1 when no device answers at that address or reg is outside 0 to 255.
    int TwoWireRegister(int device, int reg) override {
        Machine::Lock lock(machine_);
        for (const auto& d : devices_)
            if (d.address == device && reg >= 0 && reg < 256) return d.mem[size_t(reg)];
        return -1;
    }

    void AttachHead(KavikHead* head, int port) override {
        VidorBoard::AttachHead(head, port);
        // Heads on other ports are recorded but get no listeners, so only port 0 delivers frames
        // and serial bytes.
        if (port != 0) return; // one camera port per board
        // Both callbacks arrive from the head and take the machine lock themselves before touching
        // board state.
        head->SetFrameListener([this, head](const KavikHead::FrameInfo& info) {
            Machine::Lock lock(machine_);
            FrameStart(head, info);
        });
        head->SetByteSink([this](uint8_t b, uint32_t baud) {
            Machine::Lock lock(machine_);
            SerialIn(b, baud);
        });
    }

    void SetGeneralInput(int bit, bool level) override {
        Machine::Lock lock(machine_);
        uint32_t before = generalInputs_;
        VidorBoard::SetGeneralInput(bit, level);
        // Rising edges are latched until acknowledged, however short the pulse.
        uint32_t rose = generalInputs_ & ~before & 3;
        if (rose) {
            rose_ |= rose;
            Raise(status::kInputEvent);
        }
    }

    bool InterruptAsserted() override {
        Machine::Lock lock(machine_);
        // Asserted only while some latched cause also has its enable bit set in control.
        return (causes_ & control_ & control::kEnables) != 0;
    }

    uint32_t BarRead(int bar, uint32_t offset, int size) override {
        Machine::Lock lock(machine_);
        if (bar != 0) return OnBoardRead(bar, offset, size);
        uint32_t v = Read32(offset & ~3u);
        // Narrow reads take bytes from the aligned dword. Example: offset 6, size 2 reads the
        // dword at 4, shifts right 16 and masks 0xFFFF.
        return size == 4 ? v : (v >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
    }

    void BarWrite(int bar, uint32_t offset, int size, uint32_t value) override {
        Machine::Lock lock(machine_);
        // On-board BARs accept any access size; only the register BAR insists on 32-bit writes.
        if (bar != 0) return OnBoardWrite(bar, offset, size, value);
        if (size != 4) {
            Error("register " + Hex(offset) + " written with a " + std::to_string(size) +
                  "-byte access; the registers take 32-bit writes only");
            return;
        }
        Write32(offset, value);
    }

private:
    // Built fresh on each read. Only the cause bits are latched; input levels, FIFO room, SDA and
    // transmitter state are live. Each high input sets both its level and trigger bits. Type 18
    // reports clock lock where other types report received data.
    uint32_t Status() {
        uint32_t s = causes_ & status::kCauses;
        if (generalInputs_ & 1) s |= status::kInput0 | status::kTrigger0;
        if (generalInputs_ & 2) s |= status::kInput1 | status::kTrigger1;
        if (rose_ & 1) s |= status::kInput0Rose;
        if (rose_ & 2) s |= status::kInput1Rose;
        if (parity_) s |= status::kParity;
        if (fifo_.size() < transfer::kQueueDepth && !config_.faults.transferNotReady)
            s |= status::kFifoRoom;
        if (SdaLine()) s |= status::kTwoWireData;
        if (Type() == 18) {
            if (locked_) s |= status::kClockLocked;
        } else if (!rx_.empty()) {
            s |= status::kRxAvailable;
        }
        if (!holdingFull_) s |= status::kTxReady;
        return s;
    }

    // Unknown offsets read as 0.
    uint32_t Read32(uint32_t offset) {
        switch (offset) {
        case kStatus:
            return Status();
        case kControl:
            return control_;
        case kTestLatch:
            // Configured stuck bits always read as 1 on top of the last value written to the
            // transfer-start register.
            return latch28_ | config_.faults.stuckRegisterBits;
        case kTimingB:
            return reg12_;
        case kRxData: {
            // Reading this register pops a byte, so each read has a side effect; an empty queue
            // reads 0.
            if (rx_.empty()) return 0;
            uint8_t b = rx_.front();
            rx_.pop_front();
            return b;
        }
        case kMode2:
            return reg20_;
        case kPage:
            return reg36_;
        case kAux:
            return reg64_;
        case kWindowColumns:
            return windowColumns_;
        case kWindowRows:
            return windowRows_;
        default:
            return 0;
        }
    }

    void Write32(uint32_t offset, uint32_t v) {
        switch (offset) {
        case kStatus: {
            // Writing 1 clears a cause. The reserved cause is never cleared by its own bit, only
            // by kAckReserved.
            uint32_t clear = v & (status::kCauses & ~status::kReserved);
            if (v & status::kAckReserved) clear |= status::kReserved;
            causes_ &= ~clear;
            // Latched input rises are acknowledged through the same write, bit by bit.
            if (v & status::kInput0Rose) rose_ &= ~1u;
            if (v & status::kInput1Rose) rose_ &= ~2u;
            // Marked on every status write, even one that clears nothing.
            machine_.MarkInterruptChange();
            break;
        }
        case kControl:
            WriteControl(v);
            break;
        case kTimingA:
            reg8_ = v;
            break;
        case kTimingB:
            reg12_ = v;
            break;
        case kMode:
            reg16_ = v;
            break;
        case kMode2:
            reg20_ = v;
            break;
        case kTransferStart:
            QueueTransfer(v);
            break;
        case kTxData:
            Transmit(uint8_t(v));
            break;
        case kPage:
            reg36_ = v;
            break;
        case kAux:
            reg64_ = v;
            break;
        case kWindowColumns:
            windowColumns_ = v;
            break;
        case kWindowRows:
            windowRows_ = v;
            break;
        default:
            Error("write of " + Hex(v) + " to " + Hex(offset) + ", which is no register");
            break;
        }
    }

    void Raise(uint32_t cause) {
        causes_ |= cause;
        machine_.MarkInterruptChange();
    }

    // ---- control register: reset, two-wire lines, clock generator, type 18 clock ----------
    void WriteControl(uint32_t v) {
        // control_ changes before Reset and before the two-wire model runs. The two-wire model
        // needs old and new values to find line edges. Reset runs on every write with the reset
        // bit set, not only when the bit first comes on.
        uint32_t old = control_;
        control_ = v;
        machine_.MarkInterruptChange();
        if (v & control::kReset) Reset();
        TwoWireLines(old, v);
        // Clock generator: a new program starts when a select bit comes on.
        uint32_t sel = v & control::kGenSelects, oldSel = old & control::kGenSelects;
        // A select bit turning on throws away any partly collected program.
        if (sel & ~oldSel) cgBits_.clear();
        // A program bit is taken only on a rising edge of the generator clock while a select is
        // on; its value comes from the data bit of the same write.
        if ((v & control::kGenClock) && !(old & control::kGenClock) && sel)
            cgBits_.push_back((v & control::kGenData) ? 1 : 0);
        // A program is loaded when its select bit goes off, serial and start-up separately.
        if ((oldSel & control::kSerialClockSelect) && !(sel & control::kSerialClockSelect))
            LoadClockProgram(true);
        if ((oldSel & control::kStartUpClockSelect) && !(sel & control::kStartUpClockSelect))
            LoadClockProgram(false);
        if (Type() == 18) {
            uint32_t step = (v >> control::kStepShift) & control::kStepBits;
            uint32_t oldStep = (old >> control::kStepShift) & control::kStepBits;
            // On type 18, the step field returning to zero locks the clock unless the no-lock
            // fault is configured; a new nonzero step unlocks it.
            if (oldStep && !step) locked_ = !config_.faults.clockNoLock;
            if (step && !oldStep) locked_ = false;
        }
    }

    // Cancelling the scheduled transfer ends keeps TransferEnd from writing a frame that was
    // dropped. Control, serial and two-wire state are left as they are.
    void Reset() {
        fifo_.clear();
        for (auto id : transferEvents_)
            machine_.Clock().Cancel(id);
        transferEvents_.clear();
        transferActive_ = false;
        rx_.clear();
        causes_ = 0;
        rose_ = 0;
        machine_.MarkInterruptChange();
    }

    void LoadClockProgram(bool serial) {
        std::vector<uint8_t> bits;
        // The swap empties cgBits_, so each collected program is used only once, even when it is
        // rejected.
        bits.swap(cgBits_);
        // Words are sent least significant bit first.
        auto word = [&](size_t at, int n) {
            uint32_t w = 0;
            for (int i = 0; i < n; ++i)
                w |= uint32_t(bits[at + size_t(i)]) << i;
            return w;
        };
        using namespace clockgen;
        constexpr size_t kWordBits = kControlWordBits;
        // A program must hold a head word, two tail words and the program bits. A select dropped
        // with no bits clocked is ignored silently.
        if (bits.size() < 3 * kWordBits + kProgramBits) {
            if (!bits.empty())
                Error("clock generator program of " + std::to_string(bits.size()) +
                      " bits is too short");
            return;
        }
        uint32_t head = word(0, kControlWordBits);
        uint32_t tail1 = word(bits.size() - 2 * kWordBits, kControlWordBits);
        uint32_t tail2 = word(bits.size() - kWordBits, kControlWordBits);
        // Middle: the program word with a 0 stuffed after every three consecutive 1 bits.
        uint32_t w = 0;
        int n = 0, ones = 0;
        // The middle runs from after the head word up to the two tail words.
        for (size_t i = kWordBits; i < bits.size() - 2 * kWordBits; ++i) {
            // After kStuffAfterOnes ones in a row, the next bit must be 0 and is dropped. With
            // three, bits 1,1,1,0,1 give program bits 1,1,1,1. The run count restarts after each
            // stuffing bit.
            if (ones == kStuffAfterOnes) {
                ones = 0;
                if (bits[i] != 0) {
                    Error("clock generator program: a stuffing bit is 1");
                    return;
                }
                continue;
            }
            if (n == kProgramBits) {
                Error("clock generator program word is longer than 22 bits");
                return;
            }
            w |= uint32_t(bits[i]) << n++;
            ones = bits[i] ? ones + 1 : 0;
        }
        // The program is accepted only if all three fixed words match and exactly kProgramBits
        // data bits were found.
        if (head != kSelectWord || tail1 != kLatchWord || tail2 != kRunWord || n != kProgramBits) {
            Error("clock generator program not understood (" + Hex(head) + ", " +
                  std::to_string(n) + " bits, " + Hex(tail1) + ", " + Hex(tail2) + ")");
            return;
        }
        if (serial) {
            // The word is 16 times the baud rate; 153600 gives 9600 baud.
            baudWord_ = w;
            Info("serial clock set to " + std::to_string(w / 16) + " baud");
        } else {
            startupClock_ = w;
        }
    }

    // ---- two-wire bus -----------------------------------------------------------------------
    bool SclLine() const { return !(control_ & control::kTwoWireClock); }
    // SDA is low if either the host or the addressed device pulls it.
    bool SdaLine() const { return !(control_ & control::kTwoWireData) && !slaveLow_; }

    void TwoWireLines(uint32_t old, uint32_t now) {
        bool sclOld = !(old & control::kTwoWireClock), sclNew = !(now & control::kTwoWireClock);
        bool sdaOld = !(old & control::kTwoWireData) && !slaveLow_;
        bool sdaMaster = !(now & control::kTwoWireData);
        // An SDA change while SCL stays high is a start (SDA falls) or a stop (SDA rises). It
        // resets the state machine and releases the device's pull.
        if (sclOld && sclNew) {
            bool sdaNew = sdaMaster && !slaveLow_;
            if (sdaOld && !sdaNew) { // start (or repeated start)
                i2c_ = I2c::Address;
                bits_ = 0;
                shift_ = 0;
                slaveLow_ = false;
            } else if (!sdaOld && sdaNew && sdaMaster) { // stop
                i2c_ = I2c::Idle;
                slaveLow_ = false;
            }
            return;
        }
        // Bits are sampled on SCL rising, most significant first; in ReadAck a low line means the
        // host acknowledged.
        if (!sclOld && sclNew) { // rising: sample
            bool sda = sdaMaster && !slaveLow_;
            if (i2c_ == I2c::Address || i2c_ == I2c::Register || i2c_ == I2c::WriteData) {
                shift_ = uint8_t(shift_ << 1 | (sda ? 1 : 0));
                ++bits_;
            } else if (i2c_ == I2c::ReadAck) {
                masterAck_ = !sda;
            }
        } else if (sclOld && !sclNew) { // falling: advance
            // The device changes SDA only while SCL falls, so SDA is stable through the next high
            // phase.
            TwoWireFalling();
        }
    }

    TwoWireDevice* Device(uint8_t address8) {
        // With the no-acknowledge fault configured, no device ever answers.
        if (config_.faults.twoWireNoAck) return nullptr;
        for (auto& d : devices_)
            if (d.address == address8) return &d;
        return nullptr;
    }

    void TwoWireFalling() {
        switch (i2c_) {
        case I2c::Address:
        case I2c::Register:
        case I2c::WriteData:
            // The falling edge after the eighth bit starts the acknowledge clock.
            if (bits_ < 8) return;
            if (i2c_ == I2c::Address) {
                device_ = Device(shift_ & ~twowire::kReadBit);
                if (!device_) {
                    // An unmatched address gets no acknowledge; the bus is ignored until the next
                    // start or stop.
                    i2c_ = I2c::Ignore;
                    return;
                }
                // An address with the read bit goes straight to reading at the current pointer;
                // without it, the next byte sets the pointer.
                afterAck_ = (shift_ & twowire::kReadBit) ? I2c::ReadData : I2c::Register;
            } else if (i2c_ == I2c::Register) {
                pointer_ = shift_;
                afterAck_ = I2c::WriteData;
            } else {
                // Each data byte after the register byte is stored, and the pointer advances.
                device_->mem[pointer_++] = shift_;
                afterAck_ = I2c::WriteData;
            }
            slaveLow_ = true; // acknowledge
            i2c_ = I2c::Ack;
            return;
        case I2c::Ack:
            // The falling edge ending the acknowledge clock releases SDA. For reads it puts the
            // first data bit on the line right away.
            slaveLow_ = false;
            i2c_ = afterAck_;
            bits_ = 0;
            shift_ = 0;
            if (i2c_ == I2c::ReadData) LoadReadByte();
            return;
        case I2c::ReadData:
            // bits_ counts bits already on the line: with bits_ 1 the device presents bit 6. After
            // the eighth bit SDA is released for the host's acknowledge.
            if (++bits_ >= 8) {
                slaveLow_ = false;
                i2c_ = I2c::ReadAck;
            } else {
                slaveLow_ = !((readByte_ >> (7 - bits_)) & 1);
            }
            return;
        case I2c::ReadAck:
            // An acknowledge fetches the next byte at the advanced pointer. A no-acknowledge ends
            // the read until a new start.
            if (masterAck_) {
                i2c_ = I2c::ReadData;
                bits_ = 0;
                LoadReadByte();
            } else {
                i2c_ = I2c::Ignore;
                slaveLow_ = false;
            }
            return;
        default:
            return;
        }
    }

    void LoadReadByte() {
        readByte_ = device_->mem[pointer_++];
        // The device pulls SDA low for a 0, so the most significant bit is driven at once.
        slaveLow_ = !(readByte_ & 0x80);
    }

    // ---- capture engine ----------------------------------------------------------------------
    void QueueTransfer(uint32_t v) {
        // The test latch takes every value, even one that is dropped.
        latch28_ = v;
        // Addresses written during reset are dropped. A full FIFO drops the value, but raises
        // overflow only while acquiring.
        if (control_ & control::kReset) return;
        if (fifo_.size() >= transfer::kQueueDepth) {
            if (control_ & control::kAcquire) {
                Info("transfer address " + Hex(v) + " written into a full FIFO");
                Raise(status::kFifoOverflow);
            }
            return;
        }
        fifo_.push_back(v);
    }

    bool FieldPairMode() const { return control_ & (control::kFieldPairs | control::kTwoChannels); }

    void FrameStart(KavikHead* head, const KavikHead::FrameInfo& info) {
        // Frames are ignored unless acquiring and out of reset. A frame that arrives while the
        // previous transfer is still running is skipped and not counted as missed.
        if (!(control_ & control::kAcquire) || (control_ & control::kReset)) return;
        if (transferActive_) return; // still writing the previous frame
        if (fifo_.empty()) {
            NoteMissed(info.number);
            return;
        }
        // Field-pair mode: an entry's low two bits name its field (1 even rows, 2 odd rows); a
        // frame takes the entry at the head of the FIFO and the one after it when that names the
        // other field. Otherwise an entry takes the whole frame.
        fields_.clear();
        fields_.push_back(fifo_.front());
        fifo_.pop_front();
        // The second entry is taken only if it names a field and a different one from the first.
        if (FieldPairMode() && !fifo_.empty() && (fifo_.front() & transfer::kFieldMask) &&
            (fifo_.front() & transfer::kFieldMask) != (fields_[0] & transfer::kFieldMask)) {
            fields_.push_back(fifo_.front());
            fifo_.pop_front();
        }
        // Mode and window are latched here, so register writes during a frame affect only the next
        // one.
        fieldPair_ = FieldPairMode();
        transferActive_ = true;
        transferInfo_ = info;
        frameColumns_ = windowColumns_;
        frameRows_ = windowRows_;
        ++stats_.captureDone;
        // Capture done is raised at the frame start, before any data is written.
        Raise(status::kCaptureDone);
        // Timed from the scheduled frame start, so a machine thread that fell behind catches
        // up in order instead of drifting.
        int64_t readout = std::max<int64_t>(1, int64_t(info.periodUs) * 3 / 4);
        for (size_t k = 0; k < fields_.size(); ++k) {
            int64_t end = info.startUs +
                          std::max<int64_t>(1, readout * int64_t(k + 1) / int64_t(fields_.size()));
            bool last = k + 1 == fields_.size();
            // The event ids are kept so that Reset can cancel them.
            transferEvents_.push_back(machine_.Clock().At(end, [this, head, k, last] {
                Machine::Lock lock(machine_);
                TransferEnd(head, k, last);
            }));
        }
    }

    void TransferEnd(KavikHead* head, size_t k, bool last) {
        // Ignores ends left from a transfer that Reset already cleared.
        if (!transferActive_ || k >= fields_.size()) return;
        // The engine is freed before any checks, so a bus error on the last field still frees it,
        // but that frame is not counted as captured.
        if (last) {
            transferActive_ = false;
            transferEvents_.clear();
        }
        const uint32_t entry = fields_[k];
        // The flag bits are stripped to get the destination address.
        const uint32_t addr = entry & ~transfer::kFlags;
        const size_t width = size_t(transferInfo_.width), height = size_t(transferInfo_.height);
        const Span columns = Keep(frameColumns_, width), lines = Keep(frameRows_, height);
        const uint32_t rowsFlag = entry & transfer::kFieldMask;
        const bool field = fieldPair_ && rowsFlag;
        // The even field gets the extra line when the count is odd: 5 lines give 3 even rows and 2
        // odd rows.
        const size_t rows =
            field ? (lines.count + (rowsFlag == transfer::kEvenRows ? 1 : 0)) / 2 : lines.count;
        const size_t bytes = columns.count * rows;
        uint8_t* dst = nullptr;
        if (OnBoardCapture()) {
            // Transfer addresses are offsets into the board's own memory.
            if (size_t(addr) + bytes > onBoard_.size()) {
                Error("frame transfer to on-board offset " + Hex(addr) +
                      " runs past the on-board memory");
                Raise(status::kBusError);
                return;
            }
            dst = &onBoard_[addr];
        } else {
            // Host destinations need bus mastering, and also fail with a bus error when DmaTarget
            // returns null.
            if (!BusMaster()) {
                Error("frame transfer to " + Hex(addr) +
                      " while bus mastering is disabled in the command register");
                Raise(status::kBusError);
                return;
            }
            dst = machine_.Memory().DmaTarget(addr, bytes, "Vidor board");
            if (!dst) {
                Raise(status::kBusError);
                return;
            }
        }
        const bool whole = columns.first == 0 && columns.count == width && lines.first == 0 &&
                           lines.count == height;
        // A whole frame with no field split renders straight into the destination.
        if (!field && whole) {
            head->Render(transferInfo_, dst);
        } else {
            // Otherwise the full frame is rendered into scratch and the window's rows are copied
            // out.
            scratch_.resize(width * height);
            head->Render(transferInfo_, scratch_.data());
            // Row r of this transfer is line first + step r of the window.
            const size_t first = field && rowsFlag != transfer::kEvenRows ? 1 : 0;
            const size_t step = field ? 2 : 1;
            for (size_t r = 0; r < rows; ++r) {
                const size_t line = lines.first + first + step * r;
                uint8_t* out = dst + r * columns.count;
                // Columns past the head's width and lines past its height are filled with zeros.
                // Example: width 640 with a window count of 700 copies 640 bytes and zeroes 60 per
                // row.
                const size_t have = line < height && columns.first < width
                                        ? std::min(columns.count, width - columns.first)
                                        : 0;
                if (have) std::memcpy(out, &scratch_[line * width + columns.first], have);
                std::memset(out + have, 0, columns.count - have);
            }
        }
        // Frames and the last stored frame are counted once per frame; fields, parity and kField
        // are counted on every transfer.
        if (last) {
            ++stats_.framesCaptured;
            lastStored_ = transferInfo_;
        }
        ++stats_.fields;
        parity_ = !parity_;
        Raise(status::kField);
    }

    // The part of the head's lines (or of its frame) the capture window keeps.
    struct Span {
        size_t first, count;
    };
    static Span Keep(uint32_t word, size_t line) {
        const size_t count = window::Count(word);
        if (count == 0) return {0, line};
        // Never past the end of the line: a line of exactly the window's size is kept whole.
        const size_t first = count < line ? std::min<size_t>(window::First(word), line - count) : 0;
        return {first, count};
    }

    // ---- serial port ---------------------------------------------------------------------------
    // Types 17 and 18 take the baud clock from the serial controller at two-wire device 210:
    // registers 64-66 hold the same 16 x baud word, in force once register 71 has been
    // written with 8 (the last step of its set-up).
    uint32_t Baud() const {
        // The controller's three registers form a 24-bit little-endian word. Until register 71
        // holds the apply value, the clock generator's word is used.
        if (Type() == 17 || Type() == 18) {
            for (const auto& d : devices_)
                if (d.address == twowire::kSerialController &&
                    d.mem[uart::kApply] == uart::kApplyValue)
                    return (uint32_t(d.mem[uart::kBaud0]) | uint32_t(d.mem[uart::kBaud1]) << 8 |
                            uint32_t(d.mem[uart::kBaud2]) << 16) /
                           16;
        }
        return baudWord_ / 16;
    }

    void Transmit(uint8_t b) {
        // One byte shifts while one more waits; a third byte written while both are taken is lost.
        if (holdingFull_) {
            Error("serial byte " + Hex(b) + " written while the transmitter was busy; lost");
            return;
        }
        if (!shifting_) {
            StartShift(b);
        } else {
            holding_ = b;
            holdingFull_ = true;
        }
    }

    void StartShift(uint8_t b) {
        // With the baud clock stopped the byte is dropped, and the transmitter stays idle.
        if (Baud() == 0) {
            Error("serial byte sent with the baud clock stopped");
            return;
        }
        shifting_ = true;
        ++stats_.serialBytesOut;
        // A byte is ten bit times, rounded to the nearest microsecond: 9600 baud gives (10000000 +
        // 4800) / 9600 = 1042 us.
        int64_t byteUs = (10 * 1000000 + Baud() / 2) / Baud();
        // The rate at send time travels with the byte, so the head sees the rate it was sent at.
        uint32_t baud = Baud();
        // When the byte ends it goes to the head on port 0, if there is one. Then a waiting byte
        // starts shifting and the transmit cause is raised.
        machine_.Clock().At(machine_.Clock().NowUs() + byteUs, [this, b, baud] {
            KavikHead* head = heads_.empty() ? nullptr : heads_[0];
            if (head) head->ReceiveByte(b, baud);
            Machine::Lock lock(machine_);
            shifting_ = false;
            if (holdingFull_) {
                holdingFull_ = false;
                StartShift(holding_);
            }
            Raise(status::kTxCause);
        });
    }

    void SerialIn(uint8_t b, uint32_t baud) {
        uint32_t mine = Baud();
        // Accepts a sender within 3 percent of this board's rate: at 9600 that is 9312 to 9888. A
        // stopped local clock always gives a framing error.
        if (mine == 0 || baud < mine * 97 / 100 || baud > mine * 103 / 100) {
            Raise(status::kFraming);
            return;
        }
        // The receive queue holds 16 bytes, or 1 under the overflow fault; a byte arriving at a
        // full queue is dropped with an overrun.
        size_t depth = config_.faults.receiveOverflow ? 1 : 16;
        if (rx_.size() >= depth) {
            Raise(status::kRxOverrun);
            return;
        }
        rx_.push_back(b);
        ++stats_.serialBytesIn;
        Raise(status::kRxCause);
    }

    // ---- on-board memory windows (types 13 and 16) -------------------------------------------
    // Types 13 and 16: BAR 1 is a 1 MiB window on the on-board frame memory at the 1 MiB page
    // in kPage; while the memory check bit of the control register is set its first dword reads the
    // register-test latch. BAR 2 is plain storage.
    bool OnBoardCapture() const { return Type() == 13 || Type() == 16; }
    // kPage selects the on-board page that BAR 1 shows.
    size_t WindowBase() const { return size_t(reg36_) << kPageShift; }

    uint32_t OnBoardRead(int bar, uint32_t offset, int size) {
        // The latch shows only in the first dword of the window, and only while the memory check
        // bit is set.
        if (bar == kWindowBar && offset < 4 && (control_ & control::kMemoryCheck)) return latch28_;
        if (bar == kStorageBar) {
            // BAR 2 keeps values per aligned dword; offsets never written read as 0.
            auto it = bar2_.find(offset & ~3u);
            return it == bar2_.end() ? 0 : it->second;
        }
        size_t at = WindowBase() + offset;
        // Reads past the on-board memory return all ones. Narrow reads fill the low bytes in host
        // byte order.
        if (onBoard_.empty() || at + size_t(size) > onBoard_.size()) return 0xFFFFFFFFu;
        uint32_t v = 0;
        std::memcpy(&v, &onBoard_[at], size_t(size));
        return v;
    }
    void OnBoardWrite(int bar, uint32_t offset, int size, uint32_t value) {
        if (bar == kStorageBar) {
            // A BAR 2 write of any size stores the whole value at the aligned offset.
            bar2_[offset & ~3u] = value;
            return;
        }
        size_t at = WindowBase() + offset;
        // Writes past the on-board memory are dropped.
        if (onBoard_.empty() || at + size_t(size) > onBoard_.size()) return;
        std::memcpy(&onBoard_[at], &value, size_t(size));
    }

    // Two-wire target states: Ignore waits for the next start or stop, and Ack holds SDA low for
    // one clock before afterAck_.
    enum class I2c { Idle, Address, Ack, Register, WriteData, ReadData, ReadAck, Ignore };

    // causes_ holds the latched interrupt causes; latch28_ is the last value written to the
    // transfer-start register.
    uint32_t causes_ = 0, control_ = 0, latch28_ = 0;
    uint32_t reg8_ = 0, reg12_ = 0, reg16_ = 0, reg20_ = 0, reg36_ = 0, reg64_ = 0;
    std::deque<uint32_t> fifo_;
    bool transferActive_ = false, fieldPair_ = false;
    std::vector<uint32_t> fields_; // FIFO entries of the frame being transferred
    KavikHead::FrameInfo transferInfo_{};
    uint32_t windowColumns_ = 0, windowRows_ = 0; // registers
    uint32_t frameColumns_ = 0, frameRows_ = 0;   // latched at the frame start
    uint32_t rose_ = 0;                           // general inputs that rose, latched
    // Scheduled ends of the current transfer, one per field entry.
    std::vector<Scheduler::Id> transferEvents_;
    std::vector<uint8_t> scratch_;
    // Toggles on every field transferred and is reported in status.
    bool parity_ = false;
    bool locked_ = false;
    // The serial clock starts from the reset word until a clock program is loaded.
    uint32_t baudWord_ = clockgen::kResetBaudWord, startupClock_ = 0;
    // Generator bits collected since a select came on, in arrival order.
    std::vector<uint8_t> cgBits_;
    std::deque<uint8_t> rx_;
    bool holdingFull_ = false, shifting_ = false;
    uint8_t holding_ = 0;
    std::vector<TwoWireDevice> devices_;
    I2c i2c_ = I2c::Idle, afterAck_ = I2c::Idle;
    int bits_ = 0;
    // pointer_ is a byte, so register access wraps within a device's 256 bytes.
    uint8_t shift_ = 0, pointer_ = 0, readByte_ = 0;
    bool slaveLow_ = false, masterAck_ = false;
    // Set by the last matched address and used only in the data states that follow it.
    TwoWireDevice* device_ = nullptr;
    std::vector<uint8_t> onBoard_;
    std::map<uint32_t, uint32_t> bar2_;
};

} // namespace

// Types 13 and 16 get three BARs of on-board size; every other type gets one register BAR. IDs
// come from the shared table.
std::unique_ptr<VidorBoard> MakeFamilyD(Machine& m, const BoardConfig& c, int index) {
    uint16_t vendor, device;
    VidorBoard::Identify(c.type, vendor, device);
    std::array<PciDevice::BarSpec, 6> bars{};
    if (c.type == 13 || c.type == 16) {
        bars[0] = {kOnBoardBarBytes, false};
        bars[1] = {kOnBoardBarBytes, false};
        bars[2] = {kOnBoardBarBytes, false};
    } else {
        bars[0] = {kRegisterBarBytes, false};
    }
    return std::make_unique<FamilyDBoard>(m, c, index, vendor, device, bars);
}

} // namespace hardware
