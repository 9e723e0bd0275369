// Vidor frame-grabber boards on the PCI bus.
//
// Identification: vendor/device per type — 1 and 2: 8086/1223; 4: 109E/0350; 10: 109E/036E;
// 5: 10E8/80D6; 7: 10E8/82B1; 6: 10E8/80D7; 8: 10E8/82B2; board maker (kBoardMakerVendor):
// 11 D200, 12 D201, 15 D300, 14 C100, 16 C301, 13 C300, 17 D202, 18 D203, 19 E100.
//
// The registers and bits of every family are named in boards/include/vidor/regs_<family>.h,
// which the driver shares; what follows is how this model behaves.
//
// Family D (types 11 to 18), BAR 0 = 1024 bytes of registers (types 13 and 16: BARs 0-2 of
// 1 MiB, BAR 1 = on-board frame memory window). 32-bit registers, byte offsets:
//
//   0x00 STATUS read / ACKNOWLEDGE write (writing 1 clears a cause bit):
//        31 capture done  — the engine took a transfer address and started the frame (cause)
//        30 general-input event — rising edge on general input 0 or 1 (cause)
//        29 capture reset (cause; an engine error, never raised by this model)
//        28 field         — a captured frame has been written to memory (cause)
//        27, 26 FIFO overflow / bus error (causes; raised when a transfer address is written
//           into a full FIFO while acquiring, resp. DMA outside memory)
//        24, 23 general inputs 0 and 1 (levels)
//        22 serial transmitter became ready (cause; type 18: clock lost lock)
//        21 serial byte received (cause)     20 serial receive overrun (cause)
//        19 serial framing error (cause)
//        18 serial transmitter ready (level: holding register empty)
//        17 serial receive data available (level; type 18: clock locked)
//        16 two-wire data line (level)
//        15 transfer FIFO has room (level)
//        13 field parity (toggles with every captured frame)
//        12 reserved cause, acknowledged by writing bit 25 (never raised by this model)
//        11, 10 general input 1, 0 rose (latched however short the pulse; write 1 to clear)
//        9, 8 trigger inputs (mirror general inputs 1 and 0)
//   0x04 CONTROL: 0 two-wire clock, 1 two-wire data (both inverted: 1 pulls the line low);
//        2 clock-generator clock, 3 clock-generator data; 4 acquisition enable; 5 serial clock
//        generator select, 6 start-up clock generator select; 7, 11, 12 serial format;
//        8-15 type-18 clock steps (bits 11, 12 of that byte); 10 and 16 field-pair mode;
//        15 reset (while set: transfer FIFO, serial FIFOs and causes cleared, engine stopped);
//        17, 18 general outputs; 19-22 serial interrupt enables (for status 19-22);
//        26-31 interrupt enables for status 26-31.
//   0x08 write: timing register A; read: the last value written to 0x1C (register test path)
//   0x0C timing register B       0x10 read: serial receive data (pops one byte);
//                                     write: mode register (bit 1 enables 0x14)
//   0x14 mode register 2         0x1C write: transfer start — queue the physical address of
//                                     the next frame buffer (FIFO of 4; the low 6 bits are
//                                     flags: bits 0-1 field, 2-3 channel; not address bits)
//   0x20 write: serial transmit data   0x24: auxiliary register (types 13 and 16: the 1 MiB
//        page of on-board memory that BAR 1 shows)   0x40: auxiliary register (stored)
//   0x28, 0x2C capture window: columns kept of each line, lines kept of each frame; the first
//        in bits 0-15, the count in bits 16-31 (0: the head's whole line or frame). A window
//        that would run past the end of the line (frame) is moved back to end there, so a head
//        window of exactly the capture window's size is kept whole; columns and lines the head
//        does not deliver are stored as 0. Latched at each frame start.
//
// Capture: the camera head's frame starts drive the engine. At a frame start with acquisition
// enabled and an address queued, the engine pops the address and raises "capture done"; when
// the frame's read-out ends (3/4 of the period later) it writes the capture window of the
// head's window (8 bits per pixel, rows packed) to that physical address by bus-master DMA
// (needs PCI command bit 2) and raises "field". Field-pair mode (control bit 10 or 16): an
// entry whose flag bits 0-1 are 1 receives the even rows, 2 the odd rows (rows packed); a frame
// takes two consecutive entries of different fields, each ending with its own "field" (at half
// and at the full read-out time), after one "capture done". Types 13 and 16 capture into their
// on-board memory instead (transfer addresses are offsets into it; BAR 1 windows it, see 0x24).
//
// Types 17 and 18: the baud clock comes from the serial controller at two-wire device 210
// (registers 64-66: the 16 x baud word, in force once register 71 is written with 8).
// Type 18: status bit 17 reads "clock locked" instead of receive data available; it locks when
// control bits 11-12 step down to 0 (the lock fault keeps it clear).
//
// Families A, B, C and E: see vidor_families.cpp.
//
// Serial port: 16-byte receive FIFO (1 byte with the overflow fault), holding + shift register
// transmitter. The baud clock is the 22-bit program word given to the serial clock generator
// (control bit 5 set): word = 16 x baud rate (153600 for 9600 baud), the reset value. The word
// is shifted in LSB first on control bit 3, clocked by rising edges of control bit 2, as
// 0x1E0D (14 bits), the word (22 bits, a 0 stuffed after every three consecutive 1 bits),
// 0x1E0C and 0x1E08 (14 bits each); it takes effect when bit 5 is cleared.
//
// Two-wire bus: devices 160 (configuration memory: 256 bytes, revision word at 72/73, high
// byte first) and, on types 17 and 18, 210 (serial controller registers), I2C protocol.
#pragma once

#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/pci.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace hardware {

constexpr uint16_t kBoardMakerVendor = 0x1D7A;

enum class BoardFamily { A, B, C, D, E, None };
BoardFamily FamilyOf(int type);

class VidorBoard : public PciDevice {
public:
    static std::unique_ptr<VidorBoard> Make(Machine& machine, const BoardConfig& config, int index);
    static void Identify(int type, uint16_t& vendor, uint16_t& device);

    int Type() const { return config_.type; }
    BoardFamily Family() const { return FamilyOf(config_.type); }
    int Index() const { return index_; }
    const BoardConfig& Config() const { return config_; }

    virtual void AttachHead(KavikHead* head, int port);
    // General-purpose inputs (0 is the trigger input).
    virtual void SetGeneralInput(int bit, bool level);
    virtual uint32_t GeneralOutputs() = 0;
    // A register of an on-board two-wire device (8-bit address form), or -1 when the board has
    // no such device. For tests and the machine log only; software goes through the bus.
    virtual int TwoWireRegister(int /*device*/, int /*reg*/) { return -1; }

    struct Stats {
        uint64_t framesCaptured = 0;
        uint64_t framesMissed = 0; // frame starts while acquiring with no address queued
        uint64_t captureDone = 0;
        uint64_t fields = 0;
        uint64_t serialBytesIn = 0, serialBytesOut = 0;
    };
    Stats GetStats();
    // The head frame numbers of the latest missed frame starts (up to kMissesKept, oldest first):
    // which frames of a recording a gap lost to the board.
    static constexpr size_t kMissesKept = 4096;
    std::vector<uint32_t> MissedFrames();
    // The head frame the board stored last (what it was given, before any capture window).
    KavikHead::FrameInfo LastStoredFrame();
    std::string Name() const override;

protected:
    VidorBoard(Machine& machine, const BoardConfig& config, int index, uint16_t vendor,
               uint16_t device, std::array<BarSpec, 6> bars);
    void Error(const std::string& what);
    void Info(const std::string& what);
    // A frame start while acquiring with no address queued.
    void NoteMissed(uint32_t frameNumber);

    BoardConfig config_;
    int index_;
    std::vector<KavikHead*> heads_;
    uint32_t generalInputs_ = 0;
    Stats stats_;
    std::vector<uint32_t> missed_; // a ring of kMissesKept once full
    KavikHead::FrameInfo lastStored_{};
};

} // namespace hardware
