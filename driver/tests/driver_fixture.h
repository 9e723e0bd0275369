// A booted simulated machine with VIDORDRV loaded, in virtual time, for the driver's tests.
#pragma once

#include "harness.h"
#include "internal.h"
#include "scripted_ui.h"

#include <testsupport/folder.h>
#include <testsupport/machine.h>

#include <gtest/gtest.h>

#include <string>

namespace vidordrv::testing {

class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        Shutdown();
        ClearScanRowsForTesting();
    }

    // The service key's "Vidor" value, read at driver entry.
    void SetServiceOptions(const std::string& text) {
        testsupport::SetServiceValue(testsupport::kDriver, "Vidor", text);
    }

    void Boot(const hardware::MachineDescription& d = hardware::MachineDescription::Default()) {
        pc_.BootWithDriver(d);
    }

    Device& Open() {
        dev_ = OpenDevice();
        EXPECT_TRUE(dev_.valid());
        return dev_;
    }

    // Closes the device and unloads: nothing may be left behind.
    void Shutdown() {
        if (dev_.valid()) nt::CloseHandle(dev_.handle());
        dev_ = Device();
        pc_.Shutdown();
    }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"vidordrv-test"};
    testsupport::SimulatedPc pc_;
    Device dev_;
};

} // namespace vidordrv::testing
