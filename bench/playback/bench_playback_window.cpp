// Playback of a 1280 x 1024 colour recording through the main window, in real time on the
// simulated machine: the window's play timer at the highest play rate drives every frame through
// ShowFrame, as the operator's Play button does. Phases run interleaved with a memcpy of one
// 24-bit frame, the baseline:
//   play  - frames shown per second, shown / due (the highest rate asks for a frame a
//           millisecond) and the time of one tick against the memcpy;
//   lock  - "Lock" on at a play rate equal to the recording's frame rate: the frames advanced
//           per second against the recording's real time (1.00 keeps pace).
// Usage: bench_playback_window [seconds per phase (3)] [rounds (2)]
#include "Application.h"
#include "FormTimer.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "fgrabwrapper.h"
#include "globals.h"
#include "tests/mainform_probe.h"

#include "../common/window_camera.h"
#include "../common/window_home.h"

#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"

#include <com/com.h>
#include <registry/registry.h>
#include <runtime/qt_runtime.h>
#include <strata/strata_ids.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 1024;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time in ms: on a shared, loaded machine the wall time of a tick mostly measures waiting
// for a core, the CPU time what the tick costs.
double CpuMs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The median CPU time of one memcpy of a 24-bit frame, in ms.
double MemcpyMs() {
    static std::vector<uint8_t> from(size_t(kWidth) * kHeight * 3, 7), to(from.size());
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
        const double a = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile("" : : "r"(to.data()) : "memory");
        t.push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - a);
    }
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    int64_t ticks = 0, shown = 0, advanced = 0;
    double tickMs = 0, tickCpuMs = 0, wallMs = 0, cpuMs = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const fs::path dir = bench::PrepareWindowHome("kavik-playwin-", STRATA_MODULE);
    Settings.DFPS = 500; // the full 1024 rows
    Settings.DSHUT = 1000;
    Settings.FSIZE = 12;
    Settings.NumSegs = 1;
    SaveSettings();

    TApplication app(argc, argv);
    rt::InstallQtRuntime();
    int status = 0;
    bench::WithConnectedCamera(
        hardware::MachineDescription::Default(hardware::ClockMode::RealTime), "Color",
        [&](nt::Kernel&, TMasterForm& form, TMasterFormProbe& p) {
            TKavikII* cam = p.CameraTable[0].get();
            TMemSegment* s = p.Segment(1);
            if (!cam || !cam->Connected || !s || cam->ImageWidth != kWidth ||
                cam->ImageHeight != kHeight || cam->Mono) {
                std::fprintf(stderr,
                             "the simulated colour camera did not connect at 1280 x 1024 "
                             "(status %s)\n",
                             p.InputGrid->Text(0, TInputGrid::ColStatus).toUtf8().constData());
                if (cam)
                    std::fprintf(stderr, "connected %d, %dx%d, mono %d, segment %d\n",
                                 int(cam->Connected), cam->ImageWidth, cam->ImageHeight,
                                 int(cam->Mono), s != nullptr);
                status = 1;
            } else {
                // A recording filling the segment (the default machine holds twelve full frames),
                // snapped by the board, with the trigger in its middle.
                const int frames = s->EndBuffer - s->StartBuffer + 1;
                s->TriggerBuffer = s->StartBuffer + frames / 2;
                s->FirstFrame = -frames / 2;
                s->LastFrame = frames / 2 - 1;
                s->FirstBuffer = s->StartBuffer;
                s->LastBuffer = s->StartBuffer + frames - 1;
                s->Analysed = 1;
                for (int b = s->StartBuffer; b < s->StartBuffer + frames; ++b)
                    vdr_goSnap(cam->UnitMask(), b);
                form.BindSlider(1);

                Phase now;
                p.AddFrameOverlay([&now](QImage&) { ++now.shown; });
                auto tick = p.Playtimer->OnTimer;
                p.Playtimer->OnTimer = [&] {
                    const int step = p.PlayStep;
                    const int64_t before = now.shown;
                    const auto a = Clock::now();
                    const double c = CpuMs(CLOCK_THREAD_CPUTIME_ID);
                    tick();
                    if (now.shown == before) return;
                    now.tickMs += Ms(a, Clock::now());
                    now.tickCpuMs += CpuMs(CLOCK_THREAD_CPUTIME_ID) - c;
                    ++now.ticks;
                    now.advanced += step;
                };
                auto* lock = form.findChild<QCheckBox*>("SkipFramesCheck");
                const int topRate = p.Playratespin->maximum();
                auto run = [&](bool locked) {
                    if (lock->isChecked() != locked) lock->click();
                    p.Playratespin->setValue(locked ? int(cam->FrameRate) : topRate);
                    now = Phase();
                    form.PlayButClick();
                    form.PlayButClick(); // loop over the range
                    const auto a = Clock::now();
                    const double c = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
                    Spin(seconds * 1000);
                    now.wallMs = Ms(a, Clock::now());
                    now.cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - c;
                    form.StopButClick();
                    return now;
                };
                std::printf("recording %dx%d colour, %d frames at %d frames/s; highest play "
                            "rate %d (interval %d ms)\n",
                            cam->ImageWidth, cam->ImageHeight, frames, cam->FrameRate, topRate,
                            1000 / topRate);
                // frames/cpu s: frames shown per second of the process's CPU time (one core);
                // tick ms: wall time of a tick; tick cpu: its CPU time, against a memcpy's.
                std::printf("%-5s %5s %8s %9s %12s %8s %8s %10s %9s %6s %6s\n", "round", "phase",
                            "frames/s", "shown/due", "frames/cpu s", "tick ms", "tick cpu",
                            "memcpy cpu", "tick/copy", "pace", "load");
                for (int r = 1; r <= rounds; ++r) {
                    for (bool locked : {false, true}) {
                        const double copyBefore = MemcpyMs();
                        const Phase ph = run(locked);
                        const double copy = (copyBefore + MemcpyMs()) / 2;
                        const double perTick = ph.ticks ? ph.tickMs / ph.ticks : 0;
                        const double perTickCpu = ph.ticks ? ph.tickCpuMs / ph.ticks : 0;
                        const double fps = ph.shown * 1000.0 / ph.wallMs;
                        // Frames due at the play rate in use; the pace counts the frames the
                        // steps advanced against the recording's rate.
                        const double rate = locked ? cam->FrameRate : topRate;
                        std::printf(
                            "%-5d %5s %8.1f %9.3f %12.1f %8.2f %8.2f %10.3f %9.1f "
                            "%6.2f %6s\n",
                            r, locked ? "lock" : "play", fps, ph.shown / (ph.wallMs / 1000 * rate),
                            ph.shown * 1000.0 / ph.cpuMs, perTick, perTickCpu, copy,
                            perTickCpu / copy, ph.advanced / (ph.wallMs / 1000 * cam->FrameRate),
                            bench::LoadAverage().c_str());
                        std::fflush(stdout);
                    }
                }
            }
        });
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
