// Random processor accesses to a family D board (registers, configuration space, serial bytes
// to the head, trigger pulses, time passing): the models must log guest mistakes, never crash.
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/vidor_board.h"
#include "runtime/virtual_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct World {
    std::shared_ptr<rt::VirtualClock> clock = std::make_shared<rt::VirtualClock>();
    std::unique_ptr<hardware::Machine> machine;
    World() {
        rt::SetClock(clock);
        hardware::MachineDescription d;
        d.boards[0].type = 14;
        d.systemMemoryBytes = 64u << 20;
        machine = std::make_unique<hardware::Machine>(d);
        machine->Log().SetQuiet(true);
        // Small frames keep each run short.
        uint8_t h[2] = {8, 0}, w[2] = {128, 0}, t[3] = {20, 0, 0};
        auto* head = machine->Head(0);
        head->Execute(0xAA, 2, h);
        head->Execute(0xAB, 2, w);
        head->Execute(0xA6, 3, t);
        head->Execute(0xA7, 3, t);
        machine->PowerOn();
    }
};

uint32_t Get32(const uint8_t*& p, const uint8_t* end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; ++i)
        v |= uint32_t(*p++) << (8 * i);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    hardware::Machine& m = *world.machine;
    hardware::VidorBoard& board = m.Board(0);
    uint8_t cmd[2] = {0x46, 0x01};
    board.ConfigWrite(4, cmd, 2);
    const uint32_t bar = board.BarBase(0);
    m.MemoryWrite(bar + 4, 4, 0x8000); // start each input from a reset board
    m.MemoryWrite(bar + 4, 4, 0);
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        uint8_t op = *p++ % 7;
        uint8_t arg = p < end ? *p++ : 0;
        switch (op) {
        case 0:
            m.MemoryWrite(bar + (arg * 4u & 0x3FFu), 4, Get32(p, end));
            break;
        case 1:
            (void)m.MemoryRead(bar + (arg * 4u & 0x3FFu), 4);
            break;
        case 2: {
            uint32_t v = Get32(p, end);
            uint8_t bytes[4];
            std::memcpy(bytes, &v, 4);
            board.ConfigWrite(arg, bytes, 4);
            break;
        }
        case 3:
            m.Head(0)->ReceiveByte(arg, 9600);
            break;
        case 4:
            world.clock->Advance(int64_t(arg) * 20);
            break;
        case 5:
            m.FireTrigger(arg);
            break;
        case 6:
            (void)m.MemoryRead(uint64_t(Get32(p, end)), 1 + arg % 4);
            break;
        }
    }
    // BARs may have been moved or disabled: put them back for the next input.
    board.AssignBar(0, bar);
    return 0;
}
