// A recording in real time on the simulated machine, made through the main window as the
// operator makes it: the frame rate from the settings, the area from the "Default Resolution"
// choice, View then Arm, and the trigger input fired once the ready lamp turns green. The
// finished recording is read back buffer by buffer by the number the head drew in each frame:
//   checked/expected - frames FirstFrame..LastFrame that follow their predecessor by exactly
//                      one, against the buffers of the segment (1.000: nothing lost or repeated);
//   skipped/repeated - drawn numbers jumped over between neighbours, and steps that went back or
//                      stood still;
//   foreign          - buffers of the segment holding a frame drawn before the arming or after
//                      the end of the capture (0: the ring holds this recording only).
// Each case runs in a process of its own (one machine per process).
// Usage: bench_record [rounds (1)]          both cases
//        bench_record <rate> <Full|Quarter>  one case
#include "Application.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "RadioGroup.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "globals.h"
#include "tests/mainform_probe.h"

#include "../common/window_home.h"

#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/scene.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"

#include <runtime/qt_runtime.h>

#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The number the head drew into a buffer: a raw file is a 64-byte header, then the picture.
int64_t DrawnNumber(int mask, const fs::path& probe, int buffer) {
    if (vdr_saveRawBuffers(mask, probe.c_str(), buffer, buffer, 0, 1, 0, 0) != 0) return -2;
    const int w = vdr_imageXdim(), h = vdr_imageYdim();
    std::ifstream f(probe, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (bytes.size() != 64 + size_t(w) * h) return -3;
    return hardware::ReadFrameNumber(bytes.data() + 64, w, h);
}

int RunCase(int argc, char** argv, int rate, const std::string& area) {
    const fs::path dir = bench::PrepareWindowHome("kavik-record-", STRATA_MODULE);
    Settings.DFPS = rate;
    Settings.DSHUT = 2 * rate; // exposure half a frame period
    Settings.NumSegs = 1;
    SaveSettings();

    TApplication app(argc, argv);
    rt::InstallQtRuntime();
    int status = 0;
    {
        hardware::MachineDescription d =
            hardware::MachineDescription::Default(hardware::ClockMode::RealTime);
        d.boards[0].heads[0].colour = false;
        nt::Kernel kernel(d);
        kernel.LoadDriver("VIDORDRV");
        {
            TMasterForm form;
            TMasterFormProbe p(form);
            p.InputGrid->AddRow("Bench", CameraRowType, "Offline", "Master", "Mono", "1");
            p.CamCount = 1;
            p.CurrentCamera = 1;
            p.InputGrid->Select(0);
            form.ConnectCameras();
            TKavikII* cam = p.CameraTable[0].get();
            if (cam && cam->Connected && area != "Full") {
                auto* group = form.findChild<TRadioGroup*>("sizeradio");
                for (QRadioButton* b : group ? group->findChildren<QRadioButton*>()
                                             : QList<QRadioButton*>())
                    if (b->text() == QString::fromStdString(area)) b->click();
            }
            hardware::KavikHead& head = *kernel.Machine().Head(0);
            if (!cam || !cam->Connected || !p.Segment(1) || int(head.PeriodUs()) != 1000000 / rate ||
                (area == "Quarter") != (cam->SizeMode == 2)) {
                std::fprintf(stderr, "the camera did not connect at %d frames/s, %s (status %s)\n",
                             rate, area.c_str(),
                             p.InputGrid->Text(0, TInputGrid::ColStatus).toUtf8().constData());
                status = 1;
            } else {
                // The trigger input fires the first time the lamp turns green.
                int64_t firedAt = -1;
                QTimer watch;
                watch.setInterval(1);
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (firedAt < 0 && form.TrigLamp() == 2) {
                        firedAt = head.FrameCount();
                        kernel.Machine().FireTrigger(3000);
                    }
                });
                form.VAButClick(); // View
                const int64_t armedAt = head.FrameCount();
                const auto start = Clock::now();
                watch.start();
                form.VAButClick(); // Arm; returns once the capture has been analysed
                watch.stop();
                const double seconds =
                    std::chrono::duration<double>(Clock::now() - start).count();
                const int64_t endedAt = head.FrameCount();
                const TMemSegment& s = *p.Segment(1);
                const int expected = s.EndBuffer - s.StartBuffer + 1;
                const fs::path probe = dir / "probe.BIN";
                int checked = 0, foreign = 0, unreadable = 0;
                int64_t skipped = 0, repeated = 0; // drawn numbers jumped over; steps back or none
                int64_t previous = -1, zero = -1;
                if (s.Analysed == 1) {
                    for (int f = s.FirstFrame; f <= s.LastFrame; ++f) {
                        const int64_t n =
                            DrawnNumber(cam->UnitMask(), probe, BufferOfFrame(s, cam->BufferCount, f));
                        if (f == 0) zero = n;
                        if (n >= 0 && (f == s.FirstFrame || n == previous + 1)) ++checked;
                        else if (n > previous) skipped += n - previous - 1;
                        else if (n >= 0) ++repeated;
                        previous = n;
                    }
                    for (int b = s.StartBuffer; b <= s.EndBuffer; ++b) {
                        const int64_t n = DrawnNumber(cam->UnitMask(), probe, b);
                        if (n < 0)
                            ++unreadable;
                        else if (n < armedAt || n > endedAt)
                            ++foreign;
                    }
                }
                std::printf("%6d %4dx%-4d %8s %8d %8d %8.3f %7lld %8lld %7d %10d %8lld %7.1f %6s%s\n", rate,
                            cam->ImageWidth, cam->ImageHeight, area.c_str(), checked, expected,
                            expected ? double(checked) / expected : 0.0,
                            static_cast<long long>(skipped), static_cast<long long>(repeated), foreign, unreadable,
                            static_cast<long long>(zero - firedAt), seconds, bench::LoadAverage().c_str(),
                            s.Analysed == 1 ? "" : "  (not recorded)");
                std::fflush(stdout);
                if (s.Analysed != 1 || checked != expected || foreign != 0 || unreadable != 0)
                    status = 2;
            }
            form.close();
        }
        vdr_Vidorclose();
        BoardOpen = false;
        kernel.UnloadDriver("VIDORDRV");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) return RunCase(argc, argv, std::atoi(argv[1]), argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    // zero-fired: the drawn number of frame 0 less the head's count when the input fired.
    std::printf("%6s %9s %8s %8s %8s %8s %7s %8s %7s %10s %8s %7s %6s\n", "fps", "area", "mode",
                "checked", "expected", "ratio", "skipped", "repeated", "foreign", "unreadable", "0-fired", "arm s",
                "load");
    std::fflush(stdout);
    int status = 0;
    for (int r = 0; r < rounds; ++r)
        for (const char* c : {"1000 Full", "20000 Quarter"}) {
            const std::string command = std::string("'") + argv[0] + "' " + c;
            if (std::system(command.c_str()) != 0) status = 1;
        }
    return status;
}
