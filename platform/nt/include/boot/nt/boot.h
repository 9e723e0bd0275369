// Booting the simulated PC: nt::Kernel builds the machine from its description, runs the
// kernel-side services on it, loads drivers through their entry routine and service key, and
// unloads them. One kernel runs per process at a time; kernel-side calls (nt/kernel.h) and
// user-side calls (nt/user.h) reach the current one.
//
// Tests:
//     rt::testing::VirtualRuntime env;                 // virtual clock first
//     nt::Kernel kernel(hardware::MachineDescription::Default());
//     ASSERT_EQ(kernel.LoadDriver("VIDORDRV"), nt::STATUS_SUCCESS);
//     ... CreateFileA("\\\\.\\VIDORDRV.SYS", ...) ...
//     EXPECT_TRUE(kernel.UnloadDriver("VIDORDRV").empty());   // nothing left behind
#pragma once

#include "hardware/machine.h"
#include "nt/kernel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nt {

class Kernel {
public:
    // The clock mode of the description decides how the machine runs: virtual needs the
    // rt::VirtualClock installed (rt::testing::VirtualRuntime) before the kernel is made.
    // A kernel booted implicitly by CreateFileA is shut down first; any other running kernel
    // is a programming error (one machine per process).
    explicit Kernel(const hardware::MachineDescription& description);
    ~Kernel(); // unloads every driver still loaded, then stops the machine
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    static Kernel* Current();

    hardware::Machine& Machine();

    // Calls the entry routine (the one registered under serviceName when entry is null) with
    // the service key path "\Registry\Machine\System\CurrentControlSet\Services\<name>".
    NTSTATUS LoadDriver(const std::string& serviceName, PDRIVER_INITIALIZE entry = nullptr);
    bool IsLoaded(const std::string& serviceName) const;
    // Calls the driver's unload routine, then returns what it left behind (devices, links,
    // interrupts, mappings, events, handles, pool, threads, resources), each as one line; the
    // leftovers are reclaimed. An empty list means the driver cleaned up after itself.
    std::vector<std::string> UnloadDriver(const std::string& serviceName);

    // Kernel log: DbgPrint output and kernel-detected misuse (bad handles, double frees, ...).
    std::vector<std::string> Log() const;
    // Misuse only (a subset of the log); tests expect it empty.
    std::vector<std::string> Errors() const;

    // Called with every kernel or machine error as it happens; tests install
    // [](const std::string& e) { ADD_FAILURE() << e; } so that misuse fails them at once.
    void SetErrorHook(std::function<void(const std::string&)> hook);

    // True for an address inside a user-mode view (MDL mapping or physical-memory section view);
    // kernel addresses handed to user mode by mistake answer false.
    bool IsUserAddress(const void* p) const;

    // Claims resources for a pretend other driver, so that IoReportResourceUsage and
    // HalAssignSlotResources see a conflict.
    void ClaimForeignRange(uint64_t start, uint64_t length, bool io);

    static std::string ServiceKeyPath(const std::string& serviceName);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The description kept under HKEY_LOCAL_MACHINE\HARDWARE\VidorSim, real time. Values (all
// REG_DWORD, missing ones keep the defaults of MachineDescription::Default):
//   Boards (1), BoardType (14), HeadsPerBoard (1), Colour (1), MemoryMB (256), ReservedMB (0),
//   OnBoardMemoryMB (64), TriggerPeriodMs (0); subkeys Board0..Board7 may override Type, Bus,
//   Heads, Colour and HeadPresent (1) for one board.
// The machine it describes keeps its RAM in MachineMemoryFile and listens for outside commands
// at MachineControlSocket.
hardware::MachineDescription MachineDescriptionFromRegistry();
// Where a machine of this description keeps its RAM between boots: a shared-memory file in
// $XDG_RUNTIME_DIR (else /dev/shm) named after the user, the registry file and the description.
// Deleting it is switching the machine off.
std::string MachineMemoryFile(const hardware::MachineDescription& description);
// The running machine's socket for outside commands: AppDir + "kavik-sim.sock".
std::string MachineControlSocket();

// The kernel a process gets on first use of a device: the machine from the registry key
// HKEY_LOCAL_MACHINE\HARDWARE\VidorSim in real time, with the registered driver for
// serviceName loaded. Returns the running kernel when there is one.
Kernel* BootDefaultKernel(const std::string& serviceName);
// Stops the kernel BootDefaultKernel made (if any): its drivers are unloaded and the machine
// switched off. Tests use it; a program leaves it to process exit.
void ShutdownDefaultKernel();

} // namespace nt
