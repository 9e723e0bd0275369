// A booted simulated machine with VIDORDRV loaded, in virtual time, for the driver's tests.
#pragma once

#include "harness.h"
#include "internal.h"
#include "registry/registry.h"
#include "runtime/virtual_clock.h"
#include "scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vidordrv::testing {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vidordrv-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        reg::UseRegistryFile((dir_ / "registry.reg").string());
    }

    void TearDown() override {
        Shutdown();
        ClearScanRowsForTesting();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The service key's "Vidor" value, read at driver entry.
    void SetServiceOptions(const std::string& text) {
        reg::HKEY key = nullptr;
        ASSERT_EQ(reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE,
                                       "System\\CurrentControlSet\\Services\\VIDORDRV", 0, nullptr,
                                       reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS, nullptr,
                                       &key, nullptr),
                  reg::ERROR_SUCCESS);
        reg::RegSetValueExA(key, "Vidor", 0, reg::REG_SZ,
                            reinterpret_cast<const reg::BYTE*>(text.c_str()),
                            static_cast<reg::DWORD>(text.size() + 1));
        reg::RegCloseKey(key);
    }

    void Boot(const hardware::MachineDescription& d = hardware::MachineDescription::Default()) {
        kernel_ = std::make_unique<nt::Kernel>(d);
        ASSERT_EQ(kernel_->LoadDriver("VIDORDRV"), nt::STATUS_SUCCESS);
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
        if (!kernel_) return;
        std::vector<std::string> left = kernel_->UnloadDriver("VIDORDRV");
        std::ostringstream text;
        for (const auto& l : left)
            text << l << "\n";
        EXPECT_TRUE(left.empty()) << text.str();
        std::ostringstream errors;
        for (const auto& l : kernel_->Errors())
            errors << l << "\n";
        EXPECT_TRUE(kernel_->Errors().empty()) << errors.str();
        kernel_.reset();
    }

    rt::testing::VirtualRuntime env_;
    std::unique_ptr<nt::Kernel> kernel_;
    Device dev_;
    std::filesystem::path dir_;
};

} // namespace vidordrv::testing
