// The simulated PC in a test: the machine booted by the kernel stand-in, with a driver loaded
// that must leave nothing behind when it is unloaded.
//
//     rt::testing::VirtualRuntime env_;      // virtual time: the clock comes first
//     testsupport::TestFolder folder_{"x"}; // the registry the kernel reads
//     testsupport::SimulatedPc pc_;
//     ... pc_.BootWithDriver(); ... pc_.Machine().Head(0) ...
//     pc_.Shutdown();                        // or let the destructor do it
#pragma once

#include "hardware/machine.h"
#include "nt/boot.h"

#include <memory>
#include <string>

namespace testsupport {

inline constexpr const char* kDriver = "VIDORDRV";

// The description's clock mode decides the time: virtual needs the test's
// rt::testing::VirtualRuntime made before Boot.
class SimulatedPc {
public:
    SimulatedPc() = default;
    ~SimulatedPc() { Shutdown(); }
    SimulatedPc(const SimulatedPc&) = delete;
    SimulatedPc& operator=(const SimulatedPc&) = delete;

    void Boot(const hardware::MachineDescription& d = hardware::MachineDescription::Default());
    // Loads a registered driver through its service key; Shutdown then judges it.
    nt::NTSTATUS LoadDriver(const std::string& service = kDriver);
    // Boot, then a LoadDriver that must succeed.
    void BootWithDriver(
        const hardware::MachineDescription& d = hardware::MachineDescription::Default(),
        const std::string& service = kDriver);
    // Unloads the driver (if loaded), which must have left nothing behind, and, once a load was
    // tried, expects no kernel-detected misuse; then the machine stops. A skipped test is not
    // judged.
    void Shutdown();

    bool Booted() const { return kernel_ != nullptr; }
    nt::Kernel& Kernel() { return *kernel_; }
    hardware::Machine& Machine() { return kernel_->Machine(); }

private:
    std::unique_ptr<nt::Kernel> kernel_;
    std::string driver_; // the driver a load was tried for
};

} // namespace testsupport
