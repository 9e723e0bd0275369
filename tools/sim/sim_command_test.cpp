/*
 * Tests RunSimCommand against a machine run inside the test process. SetUp points KAVIK_HOME,
 * KAVIK_REGISTRY and XDG_RUNTIME_DIR at a temporary directory, so the control socket and memory
 * file land there. The test goes from no machine, to a powered-on machine that answers trigger and
 * status and refuses off, then to a stopped machine whose memory file stays until off removes it,
 * and finally to a second off that reports it is already off.
 */
#include "sim_command.h"

#include "hardware/machine.h"
#include "nt/boot.h"
#include "scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

class SimCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kavik-sim-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        setenv("KAVIK_HOME", (dir_.string() + "/").c_str(), 1);
        setenv("KAVIK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        // The control socket is placed in this directory, as kavik-sim.sock.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Both strings are cleared so that each check sees only this call's text.
    int Run(std::vector<std::string> args) {
        out_.clear();
        err_.clear();
        return RunSimCommand(args, out_, err_);
    }
    std::filesystem::path dir_;
    std::string out_, err_;
};

TEST_F(SimCommand, ReachesTheRunningMachineAndSwitchesItOff) {
    const std::string socket = dir_.string() + "/kavik-sim.sock";
    EXPECT_EQ(nt::MachineControlSocket(), socket);
    hardware::MachineDescription d = nt::MachineDescriptionFromRegistry();
    EXPECT_EQ(d.controlSocket, socket);
    EXPECT_EQ(std::filesystem::path(d.memoryFile).parent_path(), dir_);

    EXPECT_EQ(Run({"trigger"}), 1);
    EXPECT_EQ(err_, "kavik-sim: no running machine answers at " + socket +
                        " (No such file or directory); start KavikLink first\n");
    EXPECT_EQ(Run({"status"}), 0);
    EXPECT_EQ(out_, "no machine is running (nothing answers at " + socket +
                        ")\nit is switched off (no memory file " + d.memoryFile + ")\n");
    {
        // Leaving this block destroys m, so nothing answers on the socket afterwards, but its
        // memory file remains.
        rt::testing::VirtualRuntime env;
        d.clock = hardware::ClockMode::Virtual;
        hardware::Machine m(d);
        m.PowerOn();
        EXPECT_EQ(Run({"trigger"}), 0);
        EXPECT_EQ(out_, "trigger fired\n");
        EXPECT_EQ(Run({"trigger", "0"}), 0);
        EXPECT_EQ(out_, "trigger fired on board 0\n");
        // The machine has one board, so board 3 is refused by the machine's own error answer.
        EXPECT_EQ(Run({"trigger", "3"}), 1);
        EXPECT_EQ(err_, "kavik-sim: no board 3 (the machine has 1)\n");
        EXPECT_EQ(Run({"status"}), 0);
        EXPECT_NE(out_.find("(powered on at this boot)"), std::string::npos) << out_;
        EXPECT_EQ(Run({"off"}), 1);
        EXPECT_EQ(err_, "kavik-sim: the machine is running in a program; close it before "
                        "switching off\n");
    }
    // With the machine gone, status still exits 0 and reports the kept memory file.
    EXPECT_EQ(Run({"status"}), 0);
    EXPECT_NE(out_.find("its memory is kept in " + d.memoryFile), std::string::npos) << out_;
    EXPECT_EQ(Run({"off"}), 0);
    EXPECT_EQ(out_, "switched off: " + d.memoryFile + " removed\n");
    EXPECT_FALSE(std::filesystem::exists(d.memoryFile));
    EXPECT_EQ(Run({"off"}), 0);
    EXPECT_EQ(out_, "the machine is already off\n");
    EXPECT_EQ(Run({"trigger", "0", "1"}), 2);
    EXPECT_EQ(Run({}), 2);
    EXPECT_NE(err_.find("usage: kavik-sim trigger [board]"), std::string::npos);
}

} // namespace
