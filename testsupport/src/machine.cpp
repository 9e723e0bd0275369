/*
 * Boots a kernel for a test and checks, at shutdown, what the loaded driver left behind and which
 * misuse the kernel recorded, reporting each as a non-fatal test failure with one line per item.
 */
#include "testsupport/machine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace testsupport {

namespace {

std::string Lines(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const auto& l : lines)
        text << l << "\n";
    return text.str();
}

} // namespace

void SimulatedPc::Boot(const hardware::MachineDescription& d) {
    // Booting again first shuts down, and so judges, any machine already running.
    Shutdown();
    kernel_ = std::make_unique<nt::Kernel>(d);
}

nt::NTSTATUS SimulatedPc::LoadDriver(const std::string& service) {
    // The name is kept before the load, so a load that fails is still judged at Shutdown.
    driver_ = service;
    return kernel_->LoadDriver(service);
}

void SimulatedPc::BootWithDriver(const hardware::MachineDescription& d,
                                 const std::string& service) {
    Boot(d);
    ASSERT_EQ(LoadDriver(service), nt::STATUS_SUCCESS);
}

void SimulatedPc::Shutdown() {
    if (!kernel_) return;
    // Without a tried load the kernel's errors are the test's own and are not judged.
    const bool judge = !driver_.empty() && !::testing::Test::IsSkipped();
    if (!driver_.empty() && kernel_->IsLoaded(driver_)) {
        const std::vector<std::string> left = kernel_->UnloadDriver(driver_);
        if (judge) {
            EXPECT_TRUE(left.empty()) << Lines(left);
        }
    }
    if (judge) {
        EXPECT_TRUE(kernel_->Errors().empty()) << Lines(kernel_->Errors());
    }
    // Clearing both makes a second Shutdown, such as the destructor's, return at once.
    driver_.clear();
    kernel_.reset();
}

} // namespace testsupport
