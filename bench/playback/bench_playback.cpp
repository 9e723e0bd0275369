// Playback through the real render path: a 1280 x 1024 colour recording of the simulated head,
// each frame mapped to its buffer, rendered by the camera object and copied as the window shows
// it. BM_PlaybackFrame reports frames per second and, at the highest play rate (one frame a
// millisecond is due), the share of due frames shown; BM_Memcpy24 is the copy of one 24-bit
// frame in the same run, the baseline for the render time. The over-time benchmarks at the end
// compare the chart tools' reads of a pixel or a row through 2000 frames with whole renders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ChartsMath.h"
#include "PlaybackMath.h"
#include "fgrabwrapper.h"
#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"
#include "registry/registry.h"

namespace {

// Twelve full frames fill the default machine's frame memory.
constexpr int kWidth = 1280, kHeight = 1024, kBuffers = 12;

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

// A 1280 x 1024 colour recording of kBuffers snapped frames on the simulated machine in real
// time, handed to `run` with its camera and segment (frames 1 - kBuffers / 2 .. kBuffers / 2).
void WithRecording(benchmark::State& state, const char* name,
                   const std::function<void(TKavikII&, const TMemSegment&)>& run) {
    namespace fs = std::filesystem;
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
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
            // Each benchmark boots its own machine: the board is opened again.
            BoardOpen = false;
            if (cam.Open() != 0 || vdr_imageZdim() < kBuffers) {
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
                run(cam, s);
            }
            vdr_Vidorclose();
        }
        kernel.UnloadDriver("VIDORDRV");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The frame after `frame` in the recording, wrapping at its end.
int NextFrame(int frame) {
    return frame == kBuffers / 2 ? 1 - kBuffers / 2 : frame + 1;
}

void BM_PlaybackFrame(benchmark::State& state) {
    WithRecording(state, "bench_playback", [&state](TKavikII& cam, const TMemSegment& s) {
        int frame = 1 - kBuffers / 2;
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
            frame = NextFrame(frame);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.counters["frames"] = benchmark::Counter(double(shown), benchmark::Counter::kIsRate);
        // The highest play rate asks for a frame every millisecond.
        state.counters["shown/due"] = ms > 0 ? shown / ms : 0;
    });
}
BENCHMARK(BM_PlaybackFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

namespace {

// Intensity over time of one pixel and of one row through 2000 frames, the way the chart tools
// read them: only the pixels needed, from each frame's buffer (Raw), against rendering each whole
// frame as it would be shown and reading the pixel from it (Rendered), in the same run.
constexpr int kRunFrames = 2000;

void OverTime(benchmark::State& state, bool raw, bool row) {
    WithRecording(state, "bench_charts", [&](TKavikII& cam, const TMemSegment& s) {
        QImage area;
        for (auto _ : state) {
            int frame = 1 - kBuffers / 2;
            std::vector<int> series;
            series.reserve(kRunFrames);
            for (int k = 0; k < kRunFrames; ++k, frame = NextFrame(frame)) {
                const int buffer = FrameToBuffer(s, kBuffers, frame).Buffer;
                int rc = 0;
                if (raw) {
                    rc = cam.RenderArea(buffer, row ? 0 : 640, 512, row ? kWidth : 1, 1, area);
                } else {
                    rc = cam.Render(buffer);
                    std::lock_guard lock(cam.Bitmap.CanvasLock);
                    area = cam.Bitmap.Image.copy(row ? 0 : 640, 512, row ? kWidth : 1, 1);
                }
                if (rc != 0) {
                    state.SkipWithError(vdr_lastErrorText());
                    return;
                }
                const TPixels px{area.constBits(), area.width(), area.height(),
                                 int(area.bytesPerLine())};
                series.push_back(AreaAverage(px, 4, {0, 0, area.width() - 1, 0}));
            }
            benchmark::DoNotOptimize(series.data());
        }
        state.counters["frames"] = benchmark::Counter(double(state.iterations()) * kRunFrames,
                                                      benchmark::Counter::kIsRate);
    });
}

void BM_PixelOverTimeRaw(benchmark::State& state) { OverTime(state, true, false); }
void BM_PixelOverTimeRendered(benchmark::State& state) { OverTime(state, false, false); }
void BM_RowOverTimeRaw(benchmark::State& state) { OverTime(state, true, true); }
void BM_RowOverTimeRendered(benchmark::State& state) { OverTime(state, false, true); }
BENCHMARK(BM_PixelOverTimeRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelOverTimeRendered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RowOverTimeRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowOverTimeRendered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
