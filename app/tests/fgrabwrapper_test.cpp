/*
 * Tests the camera class and its helpers in three groups. The first group is pure computations:
 * exposure timers, half-to-even rounding, crop windows, rows per frame rate, area-of-interest
 * placement, white balance, annotation text and brightness/contrast. The second is a camera with
 * no board open, whose serial reads all come back empty. The third is a camera on a simulated PC
 * under virtual time. There, the CameraOnMachine fixture repeats the connection order: boot,
 * create and open, probe the head, timers, size mode, gain, sync, output, colour balance, then a
 * first snap. Settings and BoardOpen are shared, so every fixture resets them.
 */
#include "fgrabwrapper.h"

#include <QGuiApplication>
#include <QPainter>
#include <gtest/gtest.h>
#include <scripted_ui.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <memory>

#include "KavikProtocol.h"
#include "globals.h"
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "runtime/runtime.h"
#include "testsupport/folder.h"
#include "testsupport/frames.h"
#include "testsupport/head_recorder.h"
#include "testsupport/machine.h"
#include "testsupport/qt_app.h"

namespace {

// Timer 1 follows the exposure and the two timers add up to the frame period. Timer 2 has a floor
// of 3 µs, taken from timer 1 when needed. For example, 3000 fps and 1/7000 s give a 333 µs period
// and a 142.857 → 143 µs exposure, so timer 2 is 190. Low light ignores both inputs and uses 16664
// + 3 µs.
TEST(KavikTimers, RateShutterAndLowLight) {
    struct Case {
        int rate, shutter;
        bool lowLight;
        int t1, t2;
    } cases[] = {
        {1000, 1000, false, 997, 3},    // no time between exposures: the 3 µs floor
        {1000, 1000, true, 16664, 3},   // low light: fixed timers, floor applied
        {500, 1000, false, 1000, 1000}, //
        {3000, 7000, false, 143, 190},  // 142.857 -> 143, 333.33 -> 333
        {60, 60, false, 16664, 3},      //
        {0, 0, false, 999997, 3},       // zero guarded instead of dividing by it
    };
    for (const auto& c : cases) {
        const auto t = TKavikII::ComputeTimers(c.rate, c.shutter, c.lowLight);
        EXPECT_EQ(t.Timer1, c.t1) << c.rate << " " << c.shutter << " " << c.lowLight;
        EXPECT_EQ(t.Timer2, c.t2) << c.rate << " " << c.shutter << " " << c.lowLight;
    }
}

// Ties go to the even integer for both signs. 100000 fps gives a 10 µs period and 1/400000 s gives
// 2.5 µs of exposure, which rounds to 2, so timer 2 is 8.
TEST(KavikTimers, RoundingTakesHalvesToEven) {
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(2.4999), 2);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(-3.5), -4);
    // shutter 1/400000 s = 2.5 µs -> 2; frame period 10 µs
    const auto t = TKavikII::ComputeTimers(100000, 400000, false);
    EXPECT_EQ(t.Timer1, 2);
    EXPECT_EQ(t.Timer2, 8);
}

// The columns a frame is drawn from: the cropping AOI presets show only the cut columns.
TEST(RenderPath, CropWindowByWidth) {
    struct Case {
        bool crop;
        int width;
        TCropWindow window;
    } cases[] = {
        {false, 1280, {true, -1, -1}}, {false, 1024, {true, -1, -1}}, {true, 1024, {true, 8, 1032}},
        {true, 768, {true, 1, 769}},   {true, 1280, {false, -1, -1}}, {true, 640, {false, -1, -1}},
        {true, 0, {false, -1, -1}},
    };
    for (const auto& c : cases) {
        const TCropWindow w = CropWindow(c.crop, c.width);
        EXPECT_EQ(w.Draw, c.window.Draw) << c.crop << " " << c.width;
        EXPECT_EQ(w.Left, c.window.Left) << c.crop << " " << c.width;
        EXPECT_EQ(w.Right, c.window.Right) << c.crop << " " << c.width;
    }
}

// At most 1024 rows, as 250 and 500 fps show. Beta is taken off the result: 1000 fps with beta 2
// gives 510. With cutRes 1, size mode 1 halves the rows and mode 2 quarters them. With cutRes 0,
// the size mode changes nothing.
TEST(KavikGeometry, RowsForRate) {
    struct Case {
        int rate, beta, sizeMode, cutRes, rows;
    } cases[] = {
        {500, 0, 0, 0, 1024}, {1000, 0, 0, 0, 512}, {3000, 0, 0, 0, 170}, {20000, 0, 0, 0, 26},
        {250, 0, 0, 0, 1024}, {1000, 2, 0, 0, 510}, {1000, 0, 1, 1, 256}, {1000, 0, 2, 1, 128},
        {1000, 0, 1, 0, 512}, {3000, 0, 2, 1, 42}, // 171 / 4 = 42
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKavikII::ComputeRowsForRate(c.rate, c.beta, c.sizeMode, c.cutRes), c.rows)
            << c.rate << " beta " << c.beta << " mode " << c.sizeMode << " cut " << c.cutRes;
}

// Centred areas start at (1280 − width) / 2 and at 512 − height / 2, raised to an even row: 640 ×
// 301 gives 361.5 → 362. PlanAOIRect adds the row offset before making the top even: 11 + 428 =
// 439 → 440.
TEST(KavikGeometry, CentredAndPlacedAOI) {
    const auto centred = TKavikII::PlanAOI(640, 301);
    EXPECT_EQ(centred.left, 320);
    EXPECT_EQ(centred.top, 362);
    EXPECT_EQ(centred.height, 301);
    EXPECT_EQ(TKavikII::PlanAOI(1280, 170).top, 428);
    EXPECT_EQ(TKavikII::PlanAOI(100, 198).top, 414); // 512 - 99 = 413, odd -> 414

    const auto placed = TKavikII::PlanAOIRect(10, 24, 1000, 500, 0);
    EXPECT_EQ(placed.left, 21);
    EXPECT_EQ(placed.width, 980);
    EXPECT_EQ(placed.top, 10);
    EXPECT_EQ(placed.height, 490);
    EXPECT_EQ(TKavikII::PlanAOIRect(11, 25, 1000, 500, 428).top, 440); // 439 odd -> 440
    EXPECT_EQ(TKavikII::PlanAOIRect(0, 35, 100, 50, 0).left, 41);      // 3.5 -> 4

    // Areas that would end past the sensor's last column or row are cut at it.
    struct Case {
        const char* what;
        TKavikII::AOIPlan got, expected;
    } edges[] = {
        {"centred 1280 x 1023", TKavikII::PlanAOI(1280, 1023), {0, 1280, 2, 1022}},
        {"centred 1280 x 1024", TKavikII::PlanAOI(1280, 1024), {0, 1280, 0, 1024}},
        {"centred 1281 x 1030", TKavikII::PlanAOI(1281, 1030), {0, 1280, 0, 1024}},
        {"whole picture", TKavikII::PlanAOIRect(0, 0, 1280, 1024, 0), {1, 1270, 0, 1024}},
        {"right edge 1276", TKavikII::PlanAOIRect(0, 0, 1276, 100, 0), {1, 1270, 0, 100}},
        {"odd top to the bottom", TKavikII::PlanAOIRect(1, 0, 640, 1024, 0), {1, 640, 2, 1022}},
        {"below a row offset", TKavikII::PlanAOIRect(0, 0, 640, 512, 768), {1, 640, 768, 256}},
    };
    for (const auto& e : edges) {
        EXPECT_EQ(e.got.left, e.expected.left) << e.what;
        EXPECT_EQ(e.got.width, e.expected.width) << e.what;
        EXPECT_EQ(e.got.top, e.expected.top) << e.what;
        EXPECT_EQ(e.got.height, e.expected.height) << e.what;
    }
}

// Mode 0 and every monochrome head give all zeros. Mode 4 uses the three values passed in. Each
// target is the largest of the three references: 222 for mode 1, and 150 for the custom 100, 150,
// 50.
TEST(KavikBalance, WhiteBalanceTable) {
    struct Case {
        int mode;
        bool mono;
        TKavikII::Balance b;
    } cases[] = {
        {0, false, {{0, 0, 0}, {0, 0, 0}}},
        {1, false, {{222, 127, 80}, {222, 222, 222}}},
        {2, false, {{180, 141, 95}, {180, 180, 180}}},
        {3, false, {{191, 220, 112}, {220, 220, 220}}},
        {4, false, {{100, 150, 50}, {150, 150, 150}}},
        {1, true, {{0, 0, 0}, {0, 0, 0}}},
        {4, true, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const auto& c : cases) {
        const auto b = TKavikII::WhiteBalance(c.mode, c.mono, 100, 150, 50);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.ref[i], c.b.ref[i]) << c.mode << " " << c.mono;
            EXPECT_EQ(b.target[i], c.b.target[i]) << c.mode << " " << c.mono;
        }
    }
}

// The frame number is signed and padded to seven digits. The time is frame / rate in milliseconds:
// −42 / 500 s = −84.00 ms. INT_MIN is printed in full, and the text after the shutter is appended
// as given.
TEST(KavikAnnotation, FrameNumberAndTime) {
    EXPECT_EQ(TKavikII::FrameInfoText(-42, 500, 1000, "run 3"),
              "FRAME : -0000042        TIME : -84.00ms         FRAME RATE : 500        "
              "SHUTTER : 1/1000        run 3");
    EXPECT_EQ(TKavikII::FrameInfoText(0, 1000, 2000, ""),
              "FRAME : 0000000        TIME : 0.00ms         FRAME RATE : 1000        "
              "SHUTTER : 1/2000        ");
    EXPECT_EQ(TKavikII::FrameInfoText(INT_MIN, 500, 1000, "").substr(0, 20),
              "FRAME : -2147483648 ");
    // 7 significant digits: 1666666.67 ms shows as 1666667.00
    EXPECT_NE(TKavikII::FrameInfoText(100000, 60, 60, "").find("TIME : 1666667.00ms "),
              std::string::npos);
}

// The first argument is the contrast and the second the brightness. A contrast of −125 scales by
// 1/8 around 127.5, and 125 scales by 8. The results are clamped to 0–255, as 250 + 30 → 255
// shows. The image is 4 RGB pixels, so one scanline holds all 12 bytes.
TEST(KavikImaging, BrightnessAndContrast) {
    QImage img(4, 1, QImage::Format_RGB888);
    const uint8_t values[12] = {0, 50, 100, 127, 128, 150, 200, 250, 255, 10, 20, 30};
    for (int i = 0; i < 12; ++i)
        img.scanLine(0)[i] = values[i];
    QImage same = img.copy();
    AdjustBrightnessContrast(same, 0, 0);
    EXPECT_EQ(same, img);
    QImage bright = img.copy();
    AdjustBrightnessContrast(bright, 0, 30);
    EXPECT_EQ(bright.scanLine(0)[1], 80);
    EXPECT_EQ(bright.scanLine(0)[8], 255);
    QImage flat = img.copy();
    AdjustBrightnessContrast(flat, -125, 0);
    EXPECT_EQ(flat.scanLine(0)[0], 112); // (0 - 127.5) / 8 + 127.5 = 111.6
    QImage hard = img.copy();
    AdjustBrightnessContrast(hard, 125, -255);
    EXPECT_EQ(hard.scanLine(0)[3], 0);   // (127 - 127.5) * 8 + 127.5 - 255 < 0
    EXPECT_EQ(hard.scanLine(0)[8], 255); // 1020 + 127.5 - 255 > 255
}

// Without an open board the serial link is silent: every read gives an empty reply.
struct SilentHead : ::testing::Test {
    rt::testing::VirtualRuntime env;
    TKavikII cam;
};

TEST_F(SilentHead, ProbeGivesUpAfterTwentyReads) {
    const int64_t start = rt::NowUs();
    // The probe gives up after twenty empty reads, but the camera still reports Connected.
    EXPECT_FALSE(cam.ProbeHead());
    EXPECT_TRUE(cam.Connected);
    EXPECT_EQ(cam.ModelInfo, "");
    EXPECT_EQ(rt::NowUs() - start, 20 * 100 * 1000); // twenty reads of 100 ms
}

// The AOI write is retried ConfirmTries times at 100 ms each before giving up. 320 is the centred
// left edge for width 640. RowOffset still at 0 shows that the steps after the failed write did
// not run.
TEST_F(SilentHead, UnconfirmedAOIWriteStopsWithAMessage) {
    env.ui().Expect("The camera head did not confirm the area of interest (register A9). "
                    "Please check the camera connection.");
    const int64_t start = rt::NowUs();
    EXPECT_EQ(cam.SetAOI(640, 301), -1);
    EXPECT_EQ(rt::NowUs() - start, int64_t{ConfirmTries} * 100 * 1000);
    EXPECT_EQ(cam.LastError, "AOI register A9 not confirmed: wrote 320");
    EXPECT_EQ(cam.RowOffset, 0) << "later steps not done";
}

// With no format directory, Open reports the board error and returns -1, leaving BoardLevel at 1
// and FormatColour at 1.
TEST_F(SilentHead, BoardOpenFailureTriesEveryMaskAndReports) {
    cam.FormatDir = "/nonexistent/";
    env.ui().Expect("Open Error: -7 Image Board Problem");
    BoardOpen = false;
    EXPECT_EQ(cam.Open(), -1);
    EXPECT_FALSE(BoardOpen);
    EXPECT_EQ(BoardLevel, 1);
    EXPECT_EQ(FormatColour, 1);
}

// The constructor copies DSHUT, DFPS, WBMode, SyncMode and CR from Settings. It fixes gamma at
// 1.8, the current buffer at 1 and one memory segment, and points FormatDir at AppDir.
TEST_F(SilentHead, CreationTakesTheSettings) {
    Settings.DSHUT = 2000;
    Settings.DFPS = 1000;
    Settings.WBMode = 2;
    Settings.SyncMode = 3;
    Settings.CR = 1;
    TKavikII c;
    EXPECT_EQ(c.Shutter, 2000);
    EXPECT_EQ(c.FrameRate, 1000);
    EXPECT_EQ(c.WBMode, 2);
    EXPECT_EQ(c.SyncMode, 3);
    EXPECT_EQ(c.CutRes, 1);
    EXPECT_EQ(c.Gamma, 1.8);
    EXPECT_EQ(c.CurrentBuffer, 1);
    EXPECT_EQ(c.Segments.size(), 1u);
    EXPECT_EQ(c.FormatDir, AppDir);
}

} // namespace

// ---- On the default simulated machine (virtual time) -----------------------------------

namespace {

class CameraOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::Application<QGuiApplication>();
        // Both sensor formats are written, so a colour head and a monochrome head can both open.
        testsupport::WriteSensorFormat(folder_.Path(), true);
        testsupport::WriteSensorFormat(folder_.Path(), false);
        Settings = TKavikregistry{};
        Settings.DFPS = 500;
        Settings.DSHUT = 1000;
        Settings.FSIZE = 12;
        BoardOpen = false;
    }
    void Boot(const hardware::MachineDescription& d = hardware::MachineDescription::Default()) {
        pc_.BootWithDriver(d);
    }
    // The camera is destroyed before the board closes and the machine shuts down.
    void TearDown() override {
        cam_.reset();
        vdr_Vidorclose();
        BoardOpen = false;
        pc_.Shutdown();
    }

    // Creation and open as the main window's connection does them, for one camera.
    void CreateOpen(bool mono = false) {
        // Boots the default machine only if a test has not booted its own description first.
        if (!pc_.Booted()) Boot();
        cam_ = std::make_unique<TKavikII>();
        TKavikII& c = *cam_;
        c.CutRes = Settings.CR;
        c.FormatDir = folder_.Slashed();
        c.CameraNumber = 1;
        c.Gamma = 1.0;
        c.GainIndex = 0;
        c.WBMode = mono ? 0 : 2;
        c.Mono = mono;
        ASSERT_EQ(c.Open(), 0);
    }
    // The whole connection sequence.
    void Connect() {
        CreateOpen();
        TKavikII& c = *cam_;
        ASSERT_TRUE(c.ProbeHead());
        c.SizeMode = 0;
        c.ApplyTimers();
        ASSERT_EQ(c.ApplySizeMode(), 0);
        c.ResetGain();
        c.SetSyncMode(Settings.SyncMode); // the setting: the field now holds the head's code
        c.SetOutputMode(0);
        c.LowLight = false;
        c.ApplyColourBalance();
        c.ResetGain();
        ASSERT_EQ(c.Snap(c.CurrentBuffer), 0);
    }
    // Saves one buffer to a raw file and reads back the frame number the simulated head put into
    // that frame; -2 means the save failed.
    int64_t FrameIn(int buffer) {
        const std::filesystem::path path = folder_ / "probe.BIN";
        if (vdr_saveRawBuffers(cam_->UnitMask(), path.c_str(), buffer, buffer, 0, 1, 0, 0) != 0)
            return -2;
        return testsupport::FrameNumberInRawFile(path, vdr_imageXdim(), vdr_imageYdim());
    }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"kavik-camera"};
    testsupport::SimulatedPc pc_;
    std::unique_ptr<TKavikII> cam_;
};

TEST_F(CameraOnMachine, ConnectsRendersTheSceneInColourWithTheAnnotation) {
    Connect();
    TKavikII& c = *cam_;
    EXPECT_EQ(c.ModelInfo, "KAVIK II C");
    EXPECT_TRUE(BoardOpen);
    EXPECT_EQ(BoardLevel, 1);
    EXPECT_EQ(c.ImageWidth, 1280);
    EXPECT_EQ(c.ImageHeight, 1024);
    EXPECT_EQ(c.AOILeft, 0);
    EXPECT_EQ(c.AOIRight, 1280);
    EXPECT_EQ(c.AOIBottom - c.AOITop, 1024);
    EXPECT_GT(c.BufferCount, 2);
    c.ReadTimer1();
    c.ReadTimer2();
    EXPECT_EQ(c.Timer1, 1000);
    EXPECT_EQ(c.Timer2, 1000);

    // Kept as a copy because DrawFrameInfo paints into the same bitmap.
    const QImage before = c.Bitmap.Image.copy();
    ASSERT_EQ(before.size(), QSize(1280, 1024));
    // Colour through the head's Daylight balance: the red rotor and the green ball keep their
    // colours while the grey tiles around them come out grey, not tinted.
    int red = 0, green = 0, grey = 0, samples = 0;
    // Every eighth pixel is sampled, which gives 160 × 128 = 20480 samples.
    for (int y = 0; y < 1024; y += 8)
        for (int x = 0; x < 1280; x += 8, ++samples) {
            const QColor p = before.pixelColor(x, y);
            const int hi = std::max({p.red(), p.green(), p.blue()});
            const int lo = std::min({p.red(), p.green(), p.blue()});
            red += p.red() > p.green() + 60 && p.red() > p.blue() + 60;
            green += p.green() > p.red() + 60 && p.green() > p.blue() + 60;
            grey += hi - lo < 40;
        }
    EXPECT_GT(red, 40);
    EXPECT_GT(green, 20);
    EXPECT_GT(grey, samples / 2);

    c.DrawFrameInfo(-42);
    EXPECT_EQ(c.InfoText.substr(0, 16), "FRAME : -0000042");
    int changed = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 400; ++x)
            changed += c.Bitmap.Image.pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(changed, 200) << "annotation drawn at (10, 10)";

    // The scene moves: a later snap gives another picture.
    rt::Sleep(200);
    ASSERT_EQ(c.Snap(2), 0);
    EXPECT_NE(c.Bitmap.Image, before);
}

TEST_F(CameraOnMachine, TriggeredRecordingPutsTheTriggerFrameWhereTheArithmeticSays) {
    Connect();
    TKavikII& c = *cam_;
    ASSERT_EQ(c.SetAOI(640, 302), 0);
    EXPECT_EQ(c.ImageWidth, 640);
    EXPECT_EQ(c.ImageHeight, 302);
    const int B = c.BufferCount;
    ASSERT_GT(B, 20);
    TMemSegment& s = c.Segments[0];
    s.StartBuffer = 1;
    s.EndBuffer = B;
    // The trigger is placed in the middle of the ring, so half of the buffers are filled after it.
    s.MasterDelay = B / 2; // "Center (50%)"
    s.TriggerDelay = s.MasterDelay;
    const int mask = c.UnitMask();
    ASSERT_EQ(vdr_goUnLive(mask), 0);
    ASSERT_EQ(vdr_goLiveSeqTrig(mask, s.StartBuffer, s.EndBuffer, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 2, 1, s.MasterDelay, 0, 0, 0, 0, 0, 0),
              0)
        << vdr_lastErrorText();
    // Fill the ring once, then trigger.
    rt::Sleep(static_cast<uint32_t>(2 * B * 1000 / c.FrameRate));
    ASSERT_NE(vdr_goneLive(mask, 0), 0);
    const int level = vdr_getGPIn(mask, 0);
    hardware::KavikHead* head = pc_.Machine().Head(0);
    ASSERT_NE(head, nullptr);
    // The frame count is read before the trigger fires, so the frame after the edge carries this
    // number.
    const int64_t triggerFrame = head->FrameCount(); // the first frame to start after the edge
    pc_.Machine().FireTrigger(50000);
    bool seen = false;
    // Waits up to 5000 virtual ms for the capture to stop after the post-trigger frames.
    for (int i = 0; i < 5000 && vdr_goneLive(mask, 0); ++i) {
        rt::Sleep(1);
        seen = seen || vdr_getGPIn(mask, 0) != level;
    }
    ASSERT_EQ(vdr_goneLive(mask, 0), 0);
    EXPECT_TRUE(seen) << "the trigger input changed level";

    // The record cycle's analysis (the segment starts at buffer 1).
    s.LastBuffer = vdr_capturedBuffer(mask);
    // The oldest frame is the buffer after the last one, wrapping back to StartBuffer at the end
    // of the segment.
    s.FirstBuffer = s.LastBuffer + 1 > s.EndBuffer ? s.StartBuffer : s.LastBuffer + 1;
    s.TriggerBuffer = s.LastBuffer - s.MasterDelay;
    // Going back MasterDelay buffers can pass the segment start, so one ring length is added.
    if (s.TriggerBuffer < s.StartBuffer) s.TriggerBuffer += B;
    // Frame numbers are relative to the trigger frame, with StartBuffer 1. For B = 40, LastFrame =
    // 20 − 1 + 1 = 20 and FirstFrame = 20 − 40 + 1 = −19.
    s.FirstFrame = s.TriggerDelay - s.StartBuffer - B + 1 + 1;
    s.LastFrame = s.TriggerDelay - s.StartBuffer + 1;
    EXPECT_EQ(s.LastFrame, s.MasterDelay);
    EXPECT_EQ(s.LastFrame - s.FirstFrame + 1, B);

    EXPECT_EQ(FrameIn(s.TriggerBuffer), triggerFrame);
    EXPECT_EQ(FrameIn(s.LastBuffer), triggerFrame + s.LastFrame);
    EXPECT_EQ(FrameIn(s.FirstBuffer), triggerFrame + s.FirstFrame);
}

// ReadStatus returns 0 with no error text and fills the identity and state fields from the head's
// registers.
TEST_F(CameraOnMachine, HeadRegistersAndIdentityRoundTrip) {
    Connect();
    TKavikII& c = *cam_;
    EXPECT_EQ(c.ReadStatus(), 0);
    EXPECT_EQ(c.LastError, "");
    EXPECT_EQ(c.ProductID, "KII-1280C-500");
    EXPECT_EQ(c.SerialNumber.substr(0, 3), "K2-");
    EXPECT_EQ(c.SerialNumber.size(), 9u);
    EXPECT_EQ(c.Version, 0x020105);
    EXPECT_EQ(c.Temperature, 38);
    EXPECT_EQ(c.Timer1, 1000);
    EXPECT_EQ(c.Timer2, 1000);
    // A reply nobody read is not taken for the next one.
    const auto stray = KavikProtocol::BuildRead(KavikProtocol::RegModelInfo, 15);
    vdr_serialWrite(c.UnitMask(), 0, stray.data(), int(stray.size()));
    rt::Sleep(100);
    c.ReadTimer1();
    EXPECT_EQ(c.Timer1, 1000);
    c.SetSyncMode(2);
    c.ReadSyncMode();
    EXPECT_EQ(c.SyncMode, 4) << "setting 2 goes out as 4 and reads back as 4";
    c.FrameRate = 1000;
    c.Shutter = 1000;
    c.ApplyTimers();
    c.ReadTimer1();
    c.ReadTimer2();
    // 1000 fps at 1/1000 s gives the 997/3 split from the timer table.
    EXPECT_EQ(c.Timer1, 997);
    EXPECT_EQ(c.Timer2, 3);
    // The same placement as the PlanAOIRect example, now read back from the head: left 21, width
    // 980, top 10, height 490.
    ASSERT_EQ(c.SetAOIRect(10, 24, 1000, 500), 0);
    c.ReadGeometry();
    EXPECT_EQ(c.AOILeft, 21);
    EXPECT_EQ(c.AOIRight - c.AOILeft, 980);
    EXPECT_EQ(c.AOITop, 10);
    EXPECT_EQ(c.AOIBottom - c.AOITop, 490);
    EXPECT_EQ(c.ImageWidth, 980);
    EXPECT_EQ(vdr_imageXdim(), 980);
}

TEST_F(CameraOnMachine, AbsentHeadFailsTheProbeAfterTwentyReads) {
    hardware::MachineDescription d = hardware::MachineDescription::Default();
    d.boards[0].heads[0].present = false;
    Boot(d);
    CreateOpen();
    const int64_t start = rt::NowUs();
    EXPECT_FALSE(cam_->ProbeHead());
    // Twenty reads of 100 ms bound the probe time from both sides.
    EXPECT_GE(rt::NowUs() - start, 20 * 100 * 1000);
    EXPECT_LT(rt::NowUs() - start, 21 * 100 * 1000);
    EXPECT_EQ(cam_->ModelInfo, "");
}

// Mean colour of a sensor rectangle in the camera's bitmap, whose top-left is sensor (x0, y0).
static std::array<double, 3> MeanColour(const QImage& img, int x0, int y0, int sx, int sy, int w,
                                        int h) {
    std::array<double, 3> sum{};
    for (int y = sy; y < sy + h; ++y)
        for (int x = sx; x < sx + w; ++x) {
            const QColor c = img.pixelColor(x - x0, y - y0);
            sum[0] += c.red();
            sum[1] += c.green();
            sum[2] += c.blue();
        }
    for (double& v : sum)
        v /= double(w) * h;
    return sum;
}

TEST_F(CameraOnMachine, PlacedAOIKeepsTheColoursOfTheFullImage) {
    Connect();
    TKavikII& c = *cam_;
    // White balance is switched off, so both pictures are compared without a balance applied.
    c.WBMode = 0;
    c.ApplyColourBalance();
    ASSERT_EQ(c.Snap(1), 0);
    const QImage full = c.Bitmap.Image.copy();
    // Column start 21 is odd, so the Bayer cell of the picture starts on green.
    ASSERT_EQ(c.SetAOIRect(101, 24, 300, 301), 0);
    c.ReadGeometry();
    ASSERT_EQ(c.AOILeft, 21);
    ASSERT_EQ(c.AOITop, 102);
    ASSERT_EQ(c.Snap(1), 0);
    // A static part of the background, inside both pictures.
    const auto a = MeanColour(full, 0, 0, 40, 120, 64, 64);
    const auto b = MeanColour(c.Bitmap.Image, 21, c.AOITop, 40, 120, 64, 64);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 6.0) << "channel " << i << ": " << a[0] << " " << a[1] << " "
                                     << a[2] << " / " << b[0] << " " << b[1] << " " << b[2];
}

// Areas that would run past the sensor's edge: the board must store frames of exactly the size
// the head sends, or every frame lands sheared (or overruns its buffer).
TEST_F(CameraOnMachine, AreasAtTheSensorEdgeMatchWhatTheHeadSends) {
    Connect();
    TKavikII& c = *cam_;
    enum Kind { Placed, Centred, SizeMode };
    struct Case {
        const char* what;
        Kind kind;
        int a, b, c, d; // SetAOIRect: top, left, right, bottom; SetAOI: width, height; Beta
    } cases[] = {
        {"small placed area first", Placed, 100, 200, 500, 400},
        {"full size with a negative Beta", SizeMode, -2, 0, 0, 0},
        {"whole picture dragged", Placed, 0, 0, 1280, 1024},
        {"odd top row to the bottom", Placed, 1, 0, 640, 1024},
        {"centred, odd height 1023", Centred, 1280, 1023, 0, 0},
        {"centred, larger than the sensor", Centred, 1300, 1100, 0, 0},
    };
    for (const auto& k : cases) {
        // RowOffset is reset for every case so that no earlier case moves the next one.
        c.RowOffset = 0;
        // Beta is set only around the call and cleared again before the checks, so it never
        // reaches a later case.
        Settings.Beta = k.kind == SizeMode ? k.a : 0;
        const int rc = k.kind == Placed    ? c.SetAOIRect(k.a, k.b, k.c, k.d)
                       : k.kind == Centred ? c.SetAOI(k.a, k.b)
                                           : c.ApplySizeMode();
        Settings.Beta = 0;
        ASSERT_EQ(rc, 0) << k.what;
        int left, top, width, height;
        // The window the head itself holds is the reference for the camera fields and for the
        // board's frame size.
        pc_.Machine().Head(0)->Window(left, top, width, height);
        c.ReadGeometry();
        EXPECT_EQ(c.AOIRight - c.AOILeft, width) << k.what << ": the head holds its own area";
        EXPECT_EQ(c.AOIBottom - c.AOITop, height) << k.what;
        EXPECT_EQ(vdr_imageXdim(), width) << k.what;
        EXPECT_EQ(vdr_imageYdim(), height) << k.what;
        EXPECT_EQ(c.ImageWidth, width) << k.what;
        EXPECT_EQ(c.ImageHeight, height) << k.what;
    }
}

using testsupport::HeadRecorder;

TEST_F(CameraOnMachine, HeadRegistersAreWrittenInTheirOrder) {
    Connect();
    TKavikII& c = *cam_;
    using S = HeadRecorder::State;
    c.FrameRate = 1000;
    c.Shutter = 1000;
    c.SizeMode = 1;
    c.CutRes = 0;
    {
        // The recorder logs the head's left, top, width, height and both timers after each
        // register write.
        HeadRecorder rec(pc_.Machine(), pc_.Machine().Head(0));
        ASSERT_EQ(c.ApplySizeMode(), 0);
        // Left 320 (0xA9), width 640 (0xAB), top 256 (0xA8), rows 512 (0xAA); the head cuts
        // its window at the sensor meanwhile.
        const std::vector<S> expected = {{0, 0, 1280, 1024, 1000, 1000},
                                         {320, 0, 960, 1024, 1000, 1000},
                                         {320, 0, 640, 1024, 1000, 1000},
                                         {320, 256, 640, 768, 1000, 1000},
                                         {320, 256, 640, 512, 1000, 1000}};
        EXPECT_EQ(rec.states, expected);
    }
    {
        HeadRecorder rec(pc_.Machine(), pc_.Machine().Head(0));
        c.ApplyTimers();
        // Gives the head time to take both timer writes before the recorder is read.
        rt::Sleep(100);
        // Timer 1 (0xA6) first, then timer 2 (0xA7).
        const std::vector<S> expected = {{320, 256, 640, 512, 1000, 1000},
                                         {320, 256, 640, 512, 997, 1000},
                                         {320, 256, 640, 512, 997, 3}};
        EXPECT_EQ(rec.states, expected);
    }
    {
        HeadRecorder rec(pc_.Machine(), pc_.Machine().Head(0));
        c.SizeMode = 0;
        c.RowOffset = 0;
        ASSERT_EQ(c.SetAOIRect(10, 24, 1000, 500), 0);
        // Column start 21 (0xA9), width 980 (0xAB), row start 10 (0xA8), height 490 (0xAA).
        const std::vector<S> expected = {{320, 256, 640, 512, 997, 3},
                                         {21, 256, 640, 512, 997, 3},
                                         {21, 256, 980, 512, 997, 3},
                                         {21, 10, 980, 512, 997, 3},
                                         {21, 10, 980, 490, 997, 3}};
        EXPECT_EQ(rec.states, expected);
    }
}

// The head is described as monochrome before booting, so Open picks the monochrome format and
// FormatColour is 0.
TEST_F(CameraOnMachine, MonochromeHeadOpensWithItsFormatAndRendersGrey) {
    hardware::MachineDescription d = hardware::MachineDescription::Default();
    d.boards[0].heads[0].colour = false;
    Boot(d);
    CreateOpen(/*mono=*/true);
    TKavikII& c = *cam_;
    EXPECT_EQ(FormatColour, 0);
    ASSERT_TRUE(c.ProbeHead());
    EXPECT_EQ(c.ModelInfo, "KAVIK II M");
    ASSERT_EQ(c.Snap(1), 0);
    int grey = 0, samples = 0, lit = 0;
    for (int y = 0; y < c.Bitmap.Height(); y += 16)
        for (int x = 0; x < c.Bitmap.Width(); x += 16, ++samples) {
            const QColor p = c.Bitmap.Image.pixelColor(x, y);
            grey += p.red() == p.green() && p.green() == p.blue();
            lit += p.green() > 16;
        }
    // Every sampled pixel has equal channels, and more than half of them are brighter than 16 in
    // green, so the picture is grey but not black.
    EXPECT_EQ(grey, samples);
    EXPECT_GT(lit, samples / 2);
}

} // namespace
