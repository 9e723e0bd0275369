#include "fgrabwrapper.h"

#include <gtest/gtest.h>
#include <scripted_ui.h>

#include "globals.h"

namespace {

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
}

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

TEST(KavikAnnotation, FrameNumberAndTime) {
    EXPECT_EQ(TKavikII::FrameInfoText(-42, 500, 1000, "run 3"),
              "FRAME : -0000042        TIME : -84.00ms         FRAME RATE : 500        "
              "SHUTTER : 1/1000        run 3");
    EXPECT_EQ(TKavikII::FrameInfoText(0, 1000, 2000, ""),
              "FRAME : 0000000        TIME : 0.00ms         FRAME RATE : 1000        "
              "SHUTTER : 1/2000        ");
    // 7 significant digits: 1666666.67 ms shows as 1666667.00
    EXPECT_NE(TKavikII::FrameInfoText(100000, 60, 60, "").find("TIME : 1666667.00ms "),
              std::string::npos);
}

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
    EXPECT_FALSE(cam.ProbeHead());
    EXPECT_TRUE(cam.Connected);
    EXPECT_EQ(cam.ModelInfo, "");
    EXPECT_EQ(rt::NowUs() - start, 20 * 100 * 1000); // twenty reads of 100 ms
}

TEST_F(SilentHead, UnconfirmedAOIWriteStopsWithAMessage) {
    env.ui().Expect("The camera head did not confirm the area of interest (register A9). "
                    "Please check the camera connection.");
    const int64_t start = rt::NowUs();
    EXPECT_EQ(cam.SetAOI(640, 301), -1);
    EXPECT_EQ(rt::NowUs() - start, int64_t{ConfirmTries} * 100 * 1000);
    EXPECT_EQ(cam.LastError, "AOI register A9 not confirmed: wrote 320");
    EXPECT_EQ(cam.RowOffset, 0) << "later steps not done";
}

TEST_F(SilentHead, BoardOpenFailureTriesEveryMaskAndReports) {
    cam.FormatDir = "/nonexistent/";
    env.ui().Expect("Open Error: -7 Image Board Problem");
    BoardOpen = false;
    EXPECT_EQ(cam.Open(), -1);
    EXPECT_FALSE(BoardOpen);
    EXPECT_EQ(BoardLevel, 1);
    EXPECT_EQ(FormatColour, 1);
}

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
