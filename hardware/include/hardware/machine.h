// The simulated PC: a 32-bit machine with RAM below the PCI hole, a PCI bus with Vidor frame
// grabbers, and Kavik II camera heads on the boards' camera ports. The kernel stand-in
// (platform/nt) drives it through configuration space, register windows, interrupt lines and
// physical memory; nothing else reaches inside.
//
// Physical address map:
//   0 .. systemMemoryBytes            RAM owned by the operating system (contiguous allocations
//                                     come from here, above the first 16 MiB)
//   systemMemoryBytes .. + reserved   RAM kept away from the operating system (a driver may use
//                                     it at a known physical address)
//   0xE0000000 ..                     PCI memory BARs, assigned at power-on, aligned to size
//   I/O space 0x1000 ..               PCI I/O BARs
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hardware {

enum class ClockMode { RealTime, Virtual };

struct HeadConfig {
    bool present = true;       // false: nothing on the port, no answer at all
    bool poweredOn = true;     // false: present but silent, no frames
    bool colour = true;        // Bayer RGGB sensor; false: monochrome
    uint32_t serialNumber = 0; // 0: derived from the board and port
};

// Faults a test can switch on for a board.
struct BoardFaults {
    int unassignedBar = -1;         // this BAR is left at 0 by the firmware
    uint32_t stuckRegisterBits = 0; // bits of the register-test path that read back as 1
    bool twoWireNoAck = false;      // no device on the two-wire bus acknowledges
    bool receiveOverflow = false;   // the serial receive FIFO holds a single byte
    bool clockNoLock = false;       // type 18: the clock never locks
    bool wrongVersion = false;      // family A: the version value names no known model
    bool transferNotReady = false;  // family D: status bit 15 (transfer FIFO has room) stays clear
};

struct BoardConfig {
    int type = 14;        // Vidor board type 1..19
    int bus = 0;          // PCI bus
    int device = -1;      // PCI device number; -1: the next free one on the bus
    uint8_t revision = 1; // PCI revision identifier (the board's hardware revision)
    std::vector<HeadConfig> heads{HeadConfig{}}; // heads on the camera port(s)
    uint32_t onBoardMemoryBytes = 64u << 20;     // types 13 and 16
    int generalInputWiring = 0; // which machine-wide trigger line feeds general input 0 (-1 none)
    BoardFaults faults;
};

struct MachineDescription {
    std::vector<BoardConfig> boards{BoardConfig{}};
    uint32_t systemMemoryBytes = 256u << 20;
    uint32_t reservedBytes = 0;
    ClockMode clock = ClockMode::Virtual;
    uint32_t triggerPeriodMs = 0; // nonzero: the trigger line fires on this schedule
    bool logToStderr = false;     // echo the machine log
    // Empty: private RAM that ends with the machine. Otherwise a file (shared memory) that keeps
    // the RAM from one boot of this description to the next, zero only when first created.
    std::string memoryFile;
    // Empty: none. Otherwise the local socket through which outside commands (a trigger pulse,
    // a status look) reach the running machine.
    std::string controlSocket;

    // One type-14 board with one colour head, 256 MiB of RAM.
    static MachineDescription Default(ClockMode clock = ClockMode::Virtual);
};

class PhysicalMemory;
class PciBus;
class PciDevice;
class Scheduler;
class VidorBoard;
class KavikHead;
class ControlSocket;

// The machine's log: everything noteworthy, with guest mistakes (a register access outside a
// BAR, DMA outside memory, ...) also kept as errors.
class MachineLog {
public:
    void Info(const std::string& line);
    void Error(const std::string& line);
    std::vector<std::string> Lines() const;
    std::vector<std::string> Errors() const;
    void SetErrorHook(std::function<void(const std::string&)> hook);
    void SetEcho(bool echo) { echo_ = echo; }
    // Errors are also printed to stderr unless quiet (fuzzing).
    void SetQuiet(bool quiet) { quiet_ = quiet; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> errors_;
    std::function<void(const std::string&)> hook_;
    bool echo_ = false;
    bool quiet_ = false;
};

class Machine {
public:
    explicit Machine(const MachineDescription& description);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineDescription& Description() const { return description_; }
    PhysicalMemory& Memory() { return *memory_; }
    PciBus& Pci() { return *pci_; }
    Scheduler& Clock() { return *scheduler_; }
    MachineLog& Log() { return log_; }

    size_t BoardCount() const { return boards_.size(); }
    VidorBoard& Board(size_t index) { return *boards_.at(index); }
    // Head on a board's camera port, or nullptr.
    KavikHead* Head(size_t board, size_t port = 0);
    std::vector<KavikHead*> Heads();
    // Sync lines: a head in slave mode follows the first powered head in master mode.
    bool HasSyncMaster(const KavikHead* slave);
    void SyncSlaves(const KavikHead* master, int64_t timeUs);

    // The one lock over all device state. Devices that change an interrupt line set the
    // pending flag; the outermost unlock then tells the interrupt sink (never under the lock).
    class Lock {
    public:
        explicit Lock(Machine& m);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Machine& m_;
    };
    void MarkInterruptChange() { irqPending_ = true; }

    // The machine-wide trigger line (wired to general input 0 of every board whose
    // generalInputWiring is 0): a pulse of pulseUs microseconds. With a board index, a pulse on
    // that board's general input 0 alone.
    void FireTrigger(int64_t pulseUs = 1000, int board = -1);

    // Memory-space and I/O-space accesses by the processor (size 1, 2 or 4). An access that
    // no device decodes is logged as an error; reads then give all ones.
    uint32_t MemoryRead(uint64_t address, int size);
    void MemoryWrite(uint64_t address, int size, uint32_t value);
    uint32_t PortRead(uint32_t port, int size);
    void PortWrite(uint32_t port, int size, uint32_t value);

    // Interrupt lines (IRQ 0..15): the kernel installs a sink that runs whenever a line may
    // have changed; LineAsserted tells the current level.
    void SetInterruptSink(std::function<void()> sink);
    bool LineAsserted(int irq);
    void NotifyInterrupt(); // called by devices after changing their line

    // Starts the clock-driven activity (frames, serial timing). Called once by the kernel.
    void PowerOn();
    void PowerOff();

private:
    MachineDescription description_;
    MachineLog log_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<PhysicalMemory> memory_;
    std::unique_ptr<PciBus> pci_;
    struct Access {
        PciDevice* device = nullptr;
        int bar = -1;
        uint32_t offset = 0;
    };
    Access Route(uint64_t address, int size, bool io, bool write, uint32_t value);

    std::vector<std::unique_ptr<VidorBoard>> boards_;
    std::vector<std::unique_ptr<KavikHead>> heads_;
    std::recursive_mutex hwMutex_;
    int hwDepth_ = 0;
    bool irqPending_ = false;
    std::mutex sinkMutex_;
    std::function<void()> sink_;
    std::shared_ptr<std::function<void(int64_t)>> triggerLoop_;
    std::unique_ptr<ControlSocket> control_;
    bool powered_ = false;
};

} // namespace hardware
