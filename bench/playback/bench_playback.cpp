// Playback through the real render path: a 1280 x 1024 colour recording of the simulated head,
// each frame mapped to its buffer, rendered by the camera object and copied as the window shows
// it. BM_PlaybackFrame reports frames per second and, at the highest play rate (one frame a
// millisecond is due), the share of due frames shown; BM_Memcpy24 is the copy of one 24-bit
// frame in the same run, the baseline for the render time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlaybackMath.h"
#include "fgrabwrapper.h"
#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"
#include "registry/registry.h"

namespace {

constexpr int kWidth = 1280, kHeight = 1024, kBuffers = 16;

void BM_Memcpy24(benchmark::State& state) {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 3, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaybackFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    static int argc = 1;
    static char name[] = "bench_playback";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    const fs::path dir = fs::temp_directory_path() / ("kavik-play-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    reg::UseRegistryFile((dir / "registry.reg").string());
    std::ofstream(dir / "ColKavikSlave.fmt")
        << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa RGGB\n";
    {
        nt::Kernel kernel(hardware::MachineDescription::Default(hardware::ClockMode::RealTime));
        kernel.LoadDriver("VIDORDRV");
        {
            TKavikII cam;
            cam.FormatDir = dir.string() + "/";
            cam.Mono = false;
            cam.WBMode = 2;
            if (cam.Open() != 0) {
                state.SkipWithError("the simulated board did not open");
            } else {
                cam.ImageWidth = kWidth;
                cam.ImageHeight = kHeight;
                cam.Bitmap.SetSize(kWidth, kHeight);
                TMemSegment s;
                s.StartBuffer = 1;
                s.EndBuffer = kBuffers;
                s.TriggerBuffer = kBuffers / 2;
                for (int b = 1; b <= kBuffers; ++b)
                    vdr_goSnap(cam.UnitMask(), b);
                const int first = 1 - kBuffers / 2, last = kBuffers / 2;
                int frame = first;
                int64_t shown = 0;
                const auto start = std::chrono::steady_clock::now();
                for (auto _ : state) {
                    cam.CurrentFrame = frame;
                    cam.CurrentBuffer = FrameToBuffer(s, kBuffers, frame).Buffer;
                    cam.Render(cam.CurrentBuffer);
                    QImage picture;
                    {
                        std::lock_guard lock(cam.Bitmap.CanvasLock);
                        picture = cam.Bitmap.Image.copy();
                    }
                    benchmark::DoNotOptimize(picture.constBits());
                    ++shown;
                    frame = frame == last ? first : frame + 1;
                }
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
                state.counters["frames"] =
                    benchmark::Counter(double(shown), benchmark::Counter::kIsRate);
                // The highest play rate asks for a frame every millisecond.
                state.counters["shown/due"] = ms > 0 ? shown / ms : 0;
            }
            vdr_Vidorclose();
        }
        kernel.UnloadDriver("VIDORDRV");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PlaybackFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
