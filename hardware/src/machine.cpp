/*
 * Builds and runs the simulated PC: the log, the scheduler, physical memory, the PCI bus, the
 * Vidor boards and their camera heads. The constructor acts as firmware: it places each board in a
 * slot, assigns BAR addresses and interrupt lines, and creates the heads of present ports. PowerOn
 * starts the heads, an optional periodic trigger and the control socket; PowerOff stops the socket
 * first and the heads last. Guest memory and port accesses go through Route to the BAR that
 * decodes them. Heads are tied together by mode-5 sync through HasSyncMaster and SyncSlaves. Lock
 * counts nesting and delivers a pending interrupt notification only after the outermost lock is
 * released.
 */
#include "hardware/machine.h"

#include "hardware/control_socket.h"
#include "hardware/kavik_head.h"
#include "hardware/pci.h"
#include "hardware/physical_memory.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"

#include <algorithm>
#include <cstdio>

namespace hardware {
namespace {
std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}
// Memory BARs are placed upward from this address, I/O BARs upward from kIoBase.
constexpr uint32_t kMemoryHoleBase = 0xE0000000u;
constexpr uint32_t kIoBase = 0x1000;
// Interrupt lines the firmware hands out to PCI slots, in turn.
constexpr int kIrqs[] = {11, 10, 9, 5};
} // namespace

namespace {
// Lines beyond this cap are no longer stored, but they are still echoed.
constexpr size_t kMaxLines = 100000; // a runaway guest must not eat memory
}

void MachineLog::Info(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() < kMaxLines) lines_.push_back(line);
    if (echo_) std::fprintf(stderr, "[machine] %s\n", line.c_str());
}

// Each error is stored twice: prefixed among the lines and bare among the errors. The hook is
// copied under the mutex and called outside it, so it may log in turn.
void MachineLog::Error(const std::string& line) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() < kMaxLines) lines_.push_back("ERROR: " + line);
        if (errors_.size() < kMaxLines) errors_.push_back(line);
        hook = hook_;
    }
    if (!quiet_) std::fprintf(stderr, "[machine] ERROR: %s\n", line.c_str());
    if (hook) hook(line);
}

std::vector<std::string> MachineLog::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> MachineLog::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void MachineLog::SetErrorHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

MachineDescription MachineDescription::Default(ClockMode clock) {
    MachineDescription d;
    d.clock = clock;
    return d;
}

Machine::Lock::Lock(Machine& m) : m_(m) {
    m_.hwMutex_.lock();
    ++m_.hwDepth_;
}

// Only the outermost Lock clears irqPending_ and notifies, so requests raised while locks are
// nested produce a single notification, sent after the mutex is released.
Machine::Lock::~Lock() {
    bool notify = false;
    if (--m_.hwDepth_ == 0) {
        notify = m_.irqPending_;
        m_.irqPending_ = false;
    }
    m_.hwMutex_.unlock();
    if (notify) m_.NotifyInterrupt();
}

// The scheduler and memory exist before any board is made, because VidorBoard::Make receives the
// machine itself.
Machine::Machine(const MachineDescription& description) : description_(description) {
    log_.SetEcho(description.logToStderr);
    scheduler_ = description.clock == ClockMode::Virtual ? Scheduler::MakeVirtual()
                                                         : Scheduler::MakeRealTime();
    memory_ = std::make_unique<PhysicalMemory>(
        description.systemMemoryBytes, description.reservedBytes, log_, description.memoryFile);
    pci_ = std::make_unique<PciBus>();

    // Firmware: place boards, assign BARs and interrupt lines.
    uint32_t nextMem = kMemoryHoleBase, nextIo = kIoBase;
    int irqTurn = 0;
    int index = 0;
    for (const BoardConfig& config : description.boards) {
        auto board = VidorBoard::Make(*this, config, index);
        // A board whose slot is taken or outside 0..31 is logged and discarded, together with its
        // heads. index still advances, so serial numbers stay tied to the board's position in the
        // description, while boards_ holds only the boards that were placed.
        int device = config.device >= 0 ? config.device : pci_->NextFreeDevice(config.bus);
        if (device < 0 || device > 31 || pci_->At(config.bus, device, 0)) {
            log_.Error("no free PCI slot for board " + std::to_string(index) + " on bus " +
                       std::to_string(config.bus));
            ++index;
            continue;
        }
        for (int b = 0; b < 6; ++b) {
            const auto& bar = board->Bar(b);
            // A BAR named by the unassignedBar fault keeps base 0, which Route treats as not
            // decoding.
            if (!bar.size || b == config.faults.unassignedBar) continue;
            if (bar.io) {
                // Rounds up to the BAR's size, which must be a power of two. Example: 0x1000 with
                // size 0x20 stays 0x1000; a following 0x100 BAR lands at 0x1100. For memory, a 1
                // MiB BAR after a 1024-byte one at 0xE0000000 lands at 0xE0100000.
                nextIo = (nextIo + bar.size - 1) & ~(bar.size - 1);
                board->AssignBar(b, nextIo);
                nextIo += bar.size;
            } else {
                nextMem = (nextMem + bar.size - 1) & ~(bar.size - 1);
                board->AssignBar(b, nextMem);
                nextMem += bar.size;
            }
        }
        // Lines rotate 11, 10, 9, 5, 11 and so on, among placed boards only.
        board->SetInterruptLine(uint8_t(kIrqs[irqTurn++ % 4]));
        pci_->Attach(config.bus, device, 0, board.get());
        for (size_t port = 0; port < config.heads.size(); ++port) {
            const HeadConfig& hc = config.heads[port];
            if (!hc.present) continue;
            // A configured serial number of 0 means a default derived from board index and port,
            // for example 518 for board 1, port 1.
            uint32_t serial =
                hc.serialNumber ? hc.serialNumber : uint32_t(417 + 100 * index + int(port));
            auto head = std::make_unique<KavikHead>(*this, hc, serial);
            board->AttachHead(head.get(), int(port));
            heads_.push_back(std::move(head));
        }
        boards_.push_back(std::move(board));
        ++index;
    }
}

Machine::~Machine() {
    PowerOff();
    scheduler_->Shutdown();
}

void Machine::PowerOn() {
    if (powered_) return;
    powered_ = true;
    for (auto& h : heads_)
        h->Start();
    // The shared function holds only a weak pointer to itself, and each scheduled event holds a
    // strong one. Times are absolute: firings fall at now + period, now + 2 × period and so on,
    // whenever each event actually runs.
    if (description_.triggerPeriodMs) {
        int64_t period = int64_t(description_.triggerPeriodMs) * 1000;
        auto fire = std::make_shared<std::function<void(int64_t)>>();
        *fire = [this, period,
                 weak = std::weak_ptr<std::function<void(int64_t)>>(fire)](int64_t t) {
            FireTrigger();
            if (auto f = weak.lock())
                scheduler_->At(t + period, [f, t, period] { (*f)(t + period); });
        };
        triggerLoop_ = fire;
        int64_t first = scheduler_->NowUs() + period;
        scheduler_->At(first, [fire, first] { (*fire)(first); });
    }
    // The control socket is opened last, once the heads are running.
    if (!description_.controlSocket.empty())
        control_ = std::make_unique<ControlSocket>(*this, description_.controlSocket);
}

void Machine::PowerOff() {
    if (!powered_) return;
    powered_ = false;
    // Destroying the control socket joins its thread, so no outside command runs after this point.
    control_.reset();
    triggerLoop_.reset();
    for (auto& h : heads_)
        h->Stop();
}

// heads_ holds only present heads, in board then port order, so k counts present ports up to the
// one asked for. Example: board 0 with ports present, absent, present and board 1 with port 0
// present gives Head(1, 0) = heads_[2]. board indexes boards_, not the description.
KavikHead* Machine::Head(size_t board, size_t port) {
    if (board >= boards_.size()) return nullptr;
    // Heads are created in board order, port order; find by attachment.
    size_t k = 0;
    for (size_t b = 0; b < boards_.size(); ++b) {
        const auto& heads = boards_[b]->Config().heads;
        for (size_t p = 0; p < heads.size(); ++p) {
            if (!heads[p].present) continue;
            if (b == board && p == port) return heads_[k].get();
            ++k;
        }
    }
    return nullptr;
}

std::vector<KavikHead*> Machine::Heads() {
    std::vector<KavikHead*> v;
    for (auto& h : heads_)
        v.push_back(h.get());
    return v;
}

// True when any other powered head is not in mode 5.
bool Machine::HasSyncMaster(const KavikHead* slave) {
    for (auto& h : heads_)
        if (h.get() != slave && h->PoweredOn() && h->Mode() != 5) return true;
    return false;
}

// Only the first powered non-slave head in heads_ order drives the sync line; any other master
// returns here. Slaves that are powered off ignore the pulse in SyncPulse.
void Machine::SyncSlaves(const KavikHead* master, int64_t timeUs) {
    // Only the first master drives the sync line.
    for (auto& h : heads_) {
        if (h->PoweredOn() && h->Mode() != 5) {
            if (h.get() != master) return;
            break;
        }
    }
    for (auto& h : heads_)
        if (h.get() != master && h->Mode() == 5) h->SyncPulse(timeUs);
}

// board < 0 pulses every board whose general-input wiring is 0; otherwise only that board. Input 0
// drops again after pulseUs, at least 1 µs, on the boards collected now.
void Machine::FireTrigger(int64_t pulseUs, int board) {
    std::vector<VidorBoard*> wired;
    for (size_t i = 0; i < boards_.size(); ++i)
        if (board < 0 ? boards_[i]->Config().generalInputWiring == 0 : int(i) == board)
            wired.push_back(boards_[i].get());
    for (auto* b : wired)
        b->SetGeneralInput(0, true);
    log_.Info(board < 0 ? "trigger fired" : "trigger fired on board " + std::to_string(board));
    scheduler_->At(scheduler_->NowUs() + std::max<int64_t>(1, pulseUs), [wired] {
        for (auto* b : wired)
            b->SetGeneralInput(0, false);
    });
}

// Routes a guest access to the BAR that decodes [address, address + size) in memory or I/O
// space; a missing decoder or decoding switched off is a guest mistake: logged, never fatal.
Machine::Access Machine::Route(uint64_t address, int size, bool io, bool write, uint32_t value) {
    // The first BAR, in board order, that holds the whole access wins. Example: a 4-byte read at
    // base + 1022 of a 1024-byte BAR is not decoded.
    Access t;
    for (auto& board : boards_) {
        PciDevice* d = board.get();
        for (int b = 0; b < 6 && !t.device; ++b) {
            const auto& bar = d->Bar(b);
            const uint32_t base = d->BarBase(b);
            if (!bar.size || bar.io != io || !base) continue;
            if (address >= base && address + uint64_t(size) <= uint64_t(base) + bar.size)
                t = {d, b, uint32_t(address - base)};
        }
        if (t.device) break;
    }
    const char* verb = write ? "write" : "read";
    if (!t.device) {
        // Writes report the value, memory reads their size, and port reads nothing more.
        const std::string detail = write ? " of " + Hex(value)
                                   : io  ? std::string()
                                         : " of " + std::to_string(size) + " bytes";
        log_.Error((io ? "port " : "memory ") + std::string(verb) + detail + " at " + Hex(address) +
                   ": no device decodes this " + (io ? "port" : "address"));
        return {};
    }
    if (!(io ? t.device->IoEnabled() : t.device->MemoryEnabled())) {
        log_.Error(t.device->Name() + ": " + (io ? "port " : "register ") + verb + " at " +
                   Hex(address) + " while " + (io ? "I/O" : "memory") + " decoding is off");
        return {};
    }
    return t;
}

uint32_t Machine::MemoryRead(uint64_t address, int size) {
    const Access a = Route(address, size, false, false, 0);
    // An undecoded or disabled read returns all ones.
    return a.device ? a.device->BarRead(a.bar, a.offset, size) : 0xFFFFFFFFu;
}

void Machine::MemoryWrite(uint64_t address, int size, uint32_t value) {
    const Access a = Route(address, size, false, true, value);
    if (a.device) a.device->BarWrite(a.bar, a.offset, size, value);
}

uint32_t Machine::PortRead(uint32_t port, int size) {
    const Access a = Route(port, size, true, false, 0);
    return a.device ? a.device->BarRead(a.bar, a.offset, size) : 0xFFFFFFFFu;
}

void Machine::PortWrite(uint32_t port, int size, uint32_t value) {
    const Access a = Route(port, size, true, true, value);
    if (a.device) a.device->BarWrite(a.bar, a.offset, size, value);
}

void Machine::SetInterruptSink(std::function<void()> sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

// Boards share a line: it counts as asserted while any board on that IRQ asserts.
bool Machine::LineAsserted(int irq) {
    for (auto& b : boards_)
        if (b->InterruptLine() == irq && b->InterruptAsserted()) return true;
    return false;
}

// The sink is copied under sinkMutex_ and called outside it, so it may replace itself.
void Machine::NotifyInterrupt() {
    std::function<void()> sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    if (sink) sink();
}

} // namespace hardware
