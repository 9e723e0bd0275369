// Real-time capture: a board in real time with its FIFO kept full from the interrupt sink (as a
// driver's service routine would), counting frames delivered against frames due over 2 s, and
// the machine thread's CPU time per second of capture. Synthesis: one 1280 x 1024 frame against
// a memcpy of the same bytes, both measured in the same run.
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/physical_memory.h"
#include "hardware/scene.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace hardware;

// Each iteration builds its own real-time machine, windows the head to `height` rows at one frame
// per `periodUs`, starts the board, then keeps an eight-frame ring queued from the interrupt sink
// while it sleeps 2 s.
void RealTimeCapture(benchmark::State& state) {
    const int height = int(state.range(0));
    const uint32_t periodUs = uint32_t(state.range(1));
    for (auto _ : state) {
        MachineDescription d = MachineDescription::Default(ClockMode::RealTime);
        Machine m(d);
        KavikHead* head = m.Head(0);
        // Window and timers as the camera object writes them.
        auto write = [&](uint8_t reg, uint32_t v, int n) {
            // The value goes out low byte first; only the first `n` of the three bytes are sent.
            uint8_t data[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
            head->Execute(reg, uint8_t(n), data);
        };
        write(0xAA, uint32_t(height), 2);
        // Centres the rows in the 1024-row sensor: 26 rows start at 499.
        write(0xA8, uint32_t(512 - height / 2), 2);
        write(0xA6, periodUs / 2, 3);
        // The two halves always sum to the period, even when it is odd: 51 gives 25 and 26.
        write(0xA7, periodUs - periodUs / 2, 3);
        VidorBoard& board = m.Board(0);
        uint8_t cmd[2] = {0x46, 0x01};
        board.ConfigWrite(4, cmd, 2);
        const uint32_t bar = board.BarBase(0);
        const uint32_t frameBytes = 1280u * uint32_t(height);
        // Ring slot k sits at 64 MiB + (k % 8) * frameBytes; at 1024 rows eight slots span 10 MiB.
        const uint32_t base = 64u << 20;
        std::atomic<uint32_t> next{0};
        std::atomic<uint64_t> fields{0};
        // Returns at once when no handled bit is set; otherwise acknowledges the bits by writing
        // them back, counts bit 28 as a delivered frame and answers bit 31 by queueing the next
        // ring slot.
        m.SetInterruptSink([&] {
            uint32_t s = m.MemoryRead(bar, 4) & 0xFC781000u;
            if (!s) return;
            m.MemoryWrite(bar, 4, s);
            if (s & (1u << 28)) ++fields;
            if (s & (1u << 31)) m.MemoryWrite(bar + 0x1C, 4, base + (next++ % 8) * frameBytes);
        });
        m.MemoryWrite(bar + 4, 4, 16 | (1u << 31) | (1u << 28));
        // Two slots are queued before power-on, so the board holds one while the sink queues the
        // next; `next` is 2 afterwards.
        m.MemoryWrite(bar + 0x1C, 4, base + (next++ % 8) * frameBytes);
        m.MemoryWrite(bar + 0x1C, 4, base + (next++ % 8) * frameBytes);
        m.PowerOn();
        int64_t t0 = m.Clock().NowUs();
        int64_t cpu0 = m.Clock().ThreadCpuUs();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        int64_t t1 = m.Clock().NowUs();
        uint64_t delivered = fields.load();
        int64_t cpu1 = m.Clock().ThreadCpuUs();
        // The sink captures locals by reference, so it is detached before the machine stops and
        // they leave scope.
        m.SetInterruptSink(nullptr);
        m.PowerOff();
        // Frames due over the measured span: 2 s at 50 µs is about 40000.
        double due = double(t1 - t0) / periodUs;
        auto stats = board.GetStats();
        state.counters["missed"] = double(stats.framesMissed);
        state.counters["head_frames"] = double(head->FrameCount());
        state.counters["frames_due"] = due;
        state.counters["frames_delivered"] = double(delivered);
        state.counters["delivered_per_due"] = double(delivered) / due;
        state.counters["board_cpu_us_per_s"] = double(cpu1 - cpu0) / (double(t1 - t0) / 1e6);
    }
}
// One iteration suffices: each one already captures for 2 s of real time.
BENCHMARK(RealTimeCapture)
    ->Args({26, 50})     // 20000 frames/s, 1280 x 26
    ->Args({1024, 2000}) // 500 frames/s, 1280 x 1024
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SynthesisVersusMemcpy(benchmark::State& state) {
    Scene scene(true);
    const size_t bytes = 1280u * 1024u;
    std::vector<uint8_t> src(bytes, 7), dst(bytes);
    uint32_t frame = 0;
    double synthNs = 0, copyNs = 0;
    for (auto _ : state) {
        auto a = std::chrono::steady_clock::now();
        // Rendering and copying run back to back in one iteration, so both see the same machine
        // load.
        scene.Render(frame, int64_t(frame) * 2000, 0, 0, 1280, 1024, 0, 1000, dst.data());
        auto b = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        // Keeps the copy into `dst` from being dropped as unused.
        benchmark::ClobberMemory();
        auto c = std::chrono::steady_clock::now();
        synthNs += std::chrono::duration<double, std::nano>(b - a).count();
        copyNs += std::chrono::duration<double, std::nano>(c - b).count();
        ++frame;
    }
    // Ratio of summed times: above 1 means synthesis costs more than the copy.
    state.counters["synth_per_memcpy"] = synthNs / copyNs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(SynthesisVersusMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace
