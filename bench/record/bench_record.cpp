// A real-time recording on the simulated machine, armed two ways in one run: through the main
// window as the operator arms it (the frame rate from the settings, the area from the "Default
// Resolution" choice, View then Arm, the trigger input fired once the ready lamp turns green),
// and, as the baseline, with the capture library alone on the same connected camera (the same
// sequence call, the same wait for the pre-trigger part, the same trigger), so the window's cost
// shows apart from the machine's. The finished recording is read back buffer by buffer by the
// number the head drew in each frame:
//   checked/expected - frames FirstFrame..LastFrame that follow their predecessor by exactly
//                      one, against the buffers of the segment (1.000: nothing lost or repeated);
//   skipped/repeated - drawn numbers jumped over between neighbours, and steps that went back or
//                      stood still;
//   dropped          - frames the head gave up on from the first captured buffer to the end of
//                      the capture ("frames not delivered" in the machine log: the host fell too
//                      far behind);
//   missed           - frames between the oldest and the newest of the recording that started
//                      with no buffer queued on the board (its driver had not yet been given the
//                      interrupt that queues the next one); with dropped, what skipped lost;
//   foreign          - buffers of the segment holding a frame drawn before the arming or after
//                      the end of the capture (0: the ring holds this recording only);
//   0-fired          - the drawn number of frame 0 less the head's count when the input fired.
// Each case runs in a process of its own (one machine per process).
// Usage: bench_record [rounds (1)]                           every case
//        bench_record <rate> <Full|Quarter> <window|library>  one case
#include "Application.h"
#include "RadioGroup.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"

#include "../common/window_camera.h"
#include "../common/window_home.h"

#include "hardware/kavik_head.h"
#include "hardware/scene.h"
#include "hardware/vidor_board.h"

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
#include <thread>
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

// What the head and the board did while a capture ran, taken at its start and at its end.
// Frames drawn from armedAt to endFrame belong to this recording.
struct Span {
    hardware::KavikHead& head;
    hardware::VidorBoard& board;
    int64_t armedAt = -1, startFrame = -1, endFrame = -1, firedAt = -1;
    uint64_t dropped = 0;
    std::vector<uint32_t> missed; // the board's latest missed frame starts, by frame number

    Span(hardware::KavikHead& h, hardware::VidorBoard& b) : head(h), board(b) {}

    void Start() {
        startFrame = head.FrameCount();
        dropped = head.FramesDropped();
    }
    void End() {
        endFrame = head.FrameCount();
        dropped = head.FramesDropped() - dropped;
        missed = board.MissedFrames();
    }
};

struct Result {
    int checked = 0, expected = 0, foreign = 0, unreadable = 0;
    int64_t skipped = 0, repeated = 0, zero = -1, first = -1, last = -1;
};

// Reads the analysed segment back: its frames in order, then every buffer of its ring.
Result ReadBack(const TMemSegment& s, int bufferCount, int mask, const fs::path& probe,
                int64_t armedAt, int64_t endedAt) {
    Result r;
    r.expected = s.EndBuffer - s.StartBuffer + 1;
    if (s.Analysed != 1) return r;
    int64_t previous = -1;
    for (int f = s.FirstFrame; f <= s.LastFrame; ++f) {
        const int64_t n = DrawnNumber(mask, probe, BufferOfFrame(s, bufferCount, f));
        if (f == 0) r.zero = n;
        if (f == s.FirstFrame) r.first = n;
        if (f == s.LastFrame) r.last = n;
        if (n >= 0 && (f == s.FirstFrame || n == previous + 1))
            ++r.checked;
        else if (n > previous)
            r.skipped += n - previous - 1;
        else if (n >= 0)
            ++r.repeated;
        previous = n;
    }
    for (int b = s.StartBuffer; b <= s.EndBuffer; ++b) {
        const int64_t n = DrawnNumber(mask, probe, b);
        if (n < 0)
            ++r.unreadable;
        else if (n < armedAt || n > endedAt)
            ++r.foreign;
    }
    return r;
}

// Through the window: View, then Arm, which returns once the capture has been analysed. The
// span runs from the first buffer seen captured while the ready lamp is red (the board being
// started) to the end of the capture; the trigger input fires when the lamp turns green.
bool ArmThroughWindow(nt::Kernel& kernel, TMasterForm& form, TKavikII& cam, Span& span) {
    QTimer watch;
    watch.setInterval(1);
    int seen = -1;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (span.startFrame < 0 && form.TrigLamp() == 1) {
            const int captured = vdr_capturedBuffer(cam.UnitMask());
            if (seen < 0)
                seen = captured;
            else if (captured != seen)
                span.Start();
        }
        if (span.firedAt < 0 && form.TrigLamp() == 2) {
            span.firedAt = span.head.FrameCount();
            kernel.Machine().FireTrigger(3000);
        }
        if (span.firedAt >= 0 && span.endFrame < 0 && vdr_goneLive(cam.UnitMask(), 0) == 0)
            span.End();
    });
    form.VAButClick(); // View
    span.armedAt = span.head.FrameCount();
    watch.start();
    form.VAButClick(); // Arm
    watch.stop();
    return span.endFrame >= 0;
}

// The baseline: the same capture armed with library calls only; the window stays idle.
bool ArmWithLibrary(nt::Kernel& kernel, TMasterFormProbe& p, TKavikII& cam, Span& span,
                    TMemSegment& s) {
    const int mask = cam.UnitMask(), B = cam.BufferCount;
    s.MasterDelay = PostTriggerCount(p.TRiggerCombo->currentIndex(), B, Settings.TOFF);
    s.TriggerDelay = SegmentTriggerDelay(s.MasterDelay, s.StartBuffer);
    auto waitFor = [](const char* what, auto done, std::chrono::seconds limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::microseconds(100)))
            if (done()) return true;
        std::fprintf(stderr, "no %s within %lld s\n", what, static_cast<long long>(limit.count()));
        return false;
    };
    vdr_goUnLive(mask);
    span.armedAt = span.head.FrameCount();
    vdr_goLiveSeqTrig(mask, s.StartBuffer, s.EndBuffer, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      2, 1, s.MasterDelay, 0, 0, 0, 0, 0, 0);
    const int first = vdr_capturedBuffer(mask);
    auto started = [&] {
        const int b = vdr_capturedBuffer(mask);
        return b > 0 && b != first;
    };
    if (!waitFor("captured buffer", started, std::chrono::seconds(2))) return false;
    span.Start();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(ArmDelayInterval(B, s.MasterDelay, cam.FrameRate)));
    span.firedAt = span.head.FrameCount();
    kernel.Machine().FireTrigger(3000);
    auto stopped = [&] { return vdr_goneLive(mask, 0) == 0; };
    if (!waitFor("end of the capture", stopped, std::chrono::seconds(5))) return false;
    span.End();
    const int last = vdr_capturedBuffer(mask);
    AnalyseSegment(s, B, last, vdr_capturedBuffer(mask));
    return true;
}

int RunCase(int argc, char** argv, int rate, const std::string& area, const std::string& arm) {
    const fs::path dir = bench::PrepareWindowHome("kavik-record-", STRATA_MODULE);
    Settings.DFPS = rate;
    Settings.DSHUT = 2 * rate; // exposure half a frame period
    Settings.NumSegs = 1;
    SaveSettings();

    TApplication app(argc, argv);
    rt::InstallQtRuntime();
    int status = 0;
    hardware::MachineDescription d =
        hardware::MachineDescription::Default(hardware::ClockMode::RealTime);
    d.boards[0].heads[0].colour = false;
    bench::WithConnectedCamera(
        d, "Mono", [&](nt::Kernel& kernel, TMasterForm& form, TMasterFormProbe& p) {
            TKavikII* cam = p.CameraTable[0].get();
            if (cam && cam->Connected && area != "Full") {
                auto* group = form.findChild<TRadioGroup*>("sizeradio");
                for (QRadioButton* b :
                     group ? group->findChildren<QRadioButton*>() : QList<QRadioButton*>())
                    if (b->text() == QString::fromStdString(area)) b->click();
            }
            hardware::KavikHead& head = *kernel.Machine().Head(0);
            // The picture the camera object expects is the one the head sends.
            int left = 0, top = 0, width = 0, height = 0;
            head.Window(left, top, width, height);
            if (!cam || !cam->Connected || !p.Segment(1) ||
                int(head.PeriodUs()) != 1000000 / rate ||
                (area == "Quarter") != (cam->SizeMode == 2) || cam->ImageWidth != width ||
                cam->ImageHeight != height) {
                std::fprintf(stderr,
                             "the camera did not connect at %d frames/s, %s (status %s, %dx%d "
                             "expected, the head sends %dx%d)\n",
                             rate, area.c_str(),
                             p.InputGrid->Text(0, TInputGrid::ColStatus).toUtf8().constData(),
                             cam ? cam->ImageWidth : 0, cam ? cam->ImageHeight : 0, width, height);
                status = 1;
                return;
            }
            Span span(head, kernel.Machine().Board(0));
            TMemSegment& windowSegment = *p.Segment(1);
            TMemSegment librarySegment = windowSegment;
            const bool window = arm == "window";
            TMemSegment& s = window ? windowSegment : librarySegment;
            const auto start = Clock::now();
            const bool ended = window ? ArmThroughWindow(kernel, form, *cam, span)
                                      : ArmWithLibrary(kernel, p, *cam, span, s);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const Result r = ReadBack(s, cam->BufferCount, cam->UnitMask(), dir / "probe.BIN",
                                      span.armedAt, span.endFrame);
            int missed = 0;
            for (uint32_t n : span.missed)
                if (int64_t(n) > r.first && int64_t(n) < r.last) ++missed;
            std::printf("%6d %4dx%-4d %8s %8s %8d %8d %7.4f %7lld %7llu %7d %8lld %7d %10d %8lld "
                        "%6.1f %6s%s\n",
                        rate, cam->ImageWidth, cam->ImageHeight, area.c_str(), arm.c_str(),
                        r.checked, r.expected, r.expected ? double(r.checked) / r.expected : 0.0,
                        static_cast<long long>(r.skipped),
                        static_cast<unsigned long long>(span.dropped), missed,
                        static_cast<long long>(r.repeated), r.foreign, r.unreadable,
                        static_cast<long long>(r.zero - span.firedAt), seconds,
                        bench::LoadAverage().c_str(),
                        !ended            ? "  (capture did not end)"
                        : s.Analysed == 1 ? ""
                                          : "  (not recorded)");
            std::fflush(stdout);
            if (!ended || s.Analysed != 1 || r.checked != r.expected || r.foreign != 0 ||
                r.unreadable != 0)
                status = 2;
        });
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) return RunCase(argc, argv, std::atoi(argv[1]), argv[2], argv[3]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::printf("%6s %9s %8s %8s %8s %8s %7s %7s %7s %7s %8s %7s %10s %8s %6s %6s\n", "fps", "area",
                "mode", "arm", "checked", "expected", "ratio", "skipped", "dropped", "missed",
                "repeated", "foreign", "unreadable", "0-fired", "arm s", "load");
    std::fflush(stdout);
    int status = 0;
    for (int r = 0; r < rounds; ++r)
        for (const char* c : {"1000 Full", "20000 Quarter"})
            for (const char* arm : {"library", "window"}) {
                const std::string command = std::string("'") + argv[0] + "' " + c + " " + arm;
                if (std::system(command.c_str()) != 0) status = 1;
            }
    return status;
}
