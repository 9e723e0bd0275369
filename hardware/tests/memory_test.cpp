// The machine's RAM across boots, and its outside wiring.
#include "hardware/control_socket.h"
#include "hardware/machine.h"
#include "hardware/physical_memory.h"
#include "hardware/vidor_board.h"
#include "scripted_ui.h"
#include "testsupport/folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hardware {
namespace {

class RamFile : public ::testing::Test {
protected:
    MachineDescription Described(uint32_t systemMB = 64) const {
        MachineDescription d;
        d.systemMemoryBytes = systemMB << 20;
        d.memoryFile = (dir_ / "machine.ram").string();
        return d;
    }
    // Pages of the file that hold data.
    static uint64_t ResidentBytes(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return uint64_t(st.st_blocks) * 512;
    }
    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"ramfile", false};
    const std::filesystem::path& dir_ = folder_.Path();
};

TEST_F(RamFile, OutlivesTheMachineAndIsZeroOnlyWhenNew) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t block = 0;
    {
        Machine m(Described());
        EXPECT_FALSE(m.Memory().Kept());
        block = *m.Memory().Allocate(8u << 20, 0);
        // Fresh RAM reads zero, and taking it touched nothing.
        EXPECT_EQ(m.Memory().KernelView(block)[4096], 0);
        EXPECT_LT(ResidentBytes(Described().memoryFile), 64u << 10);
        ASSERT_TRUE(m.Memory().DmaWrite(block + 4096, bytes, 4, "test"));
        m.Memory().Free(block); // a program ending frees its frame memory
    }
    {
        Machine again(Described());
        EXPECT_TRUE(again.Memory().Kept());
        // The same allocation finds the same block with the bytes left there.
        ASSERT_EQ(*again.Memory().Allocate(8u << 20, 0), block);
        EXPECT_EQ(std::memcmp(again.Memory().KernelView(block + 4096), bytes, 4), 0);
    }
    {
        // Another size is another machine: powered on afresh.
        Machine other(Described(128));
        EXPECT_FALSE(other.Memory().Kept());
        EXPECT_EQ(other.Memory().KernelView(block + 4096)[0], 0);
    }
}

TEST_F(RamFile, PrivateRamReadsZeroAgainAfterAFree) {
    Machine m(MachineDescription::Default());
    EXPECT_TRUE(m.Memory().BackingFile().empty());
    const uint32_t block = *m.Memory().Allocate(1u << 20, 0);
    const uint8_t one = 1;
    m.Memory().DmaWrite(block + 100, &one, 1, "test");
    m.Memory().Free(block);
    ASSERT_EQ(*m.Memory().Allocate(1u << 20, 0), block);
    EXPECT_EQ(m.Memory().KernelView(block)[100], 0);
}

TEST_F(RamFile, OutsideCommands) {
    MachineDescription d = Described();
    d.boards.resize(2);
    d.controlSocket = (dir_ / "sim.sock").string();
    Machine m(d);
    m.PowerOn();
    for (size_t i = 0; i < 2; ++i) {
        uint8_t cmd[2] = {2, 0}; // memory decoding on
        m.Board(i).ConfigWrite(4, cmd, 2);
    }
    auto high = [&](size_t board) {
        return (m.MemoryRead(m.Board(board).BarBase(0), 4) & (1u << 24)) != 0;
    };

    std::string answer;
    ASSERT_TRUE(SendMachineCommand(d.controlSocket, "status", answer)) << answer;
    EXPECT_NE(answer.find("machine: 2 board(s), 64 MiB of RAM in " + d.memoryFile +
                          " (powered on at this boot)"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("board 1: type 14, head "), std::string::npos) << answer;
    ASSERT_TRUE(SendMachineCommand(d.controlSocket, "fire", answer));
    EXPECT_EQ(answer, "error: unknown command \"fire\" (trigger [board], status)\n");

    // A trigger reaches the board it names, on the machine's time line, for a pulse that a
    // board sampling once per frame at 60 frames/s still sees.
    EXPECT_EQ(ControlSocket::Answer(m, "trigger 1"), "trigger fired on board 1\n");
    EXPECT_EQ(ControlSocket::Answer(m, "trigger 2"), "error: no board 2 (the machine has 2)\n");
    EXPECT_EQ(ControlSocket::Answer(m, "trigger x"), "error: no board x (the machine has 2)\n");
    env_.clock().Advance(1);
    EXPECT_FALSE(high(0));
    EXPECT_TRUE(high(1));
    env_.clock().Advance(40000);
    EXPECT_TRUE(high(1));
    env_.clock().Advance(20000);
    EXPECT_FALSE(high(1));
    EXPECT_EQ(ControlSocket::Answer(m, "trigger"), "trigger fired\n");
    env_.clock().Advance(1);
    EXPECT_TRUE(high(0) && high(1));

    // A second machine at the same socket leaves the first its wiring.
    ControlSocket second(m, d.controlSocket);
    EXPECT_FALSE(second.Listening());
    m.PowerOff();
    EXPECT_FALSE(std::filesystem::exists(d.controlSocket));
    EXPECT_FALSE(SendMachineCommand(d.controlSocket, "status", answer));
}

} // namespace
} // namespace hardware
