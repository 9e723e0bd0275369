/*
 * Checks the pure calculations behind the tools and charts, with no window or painting involved.
 * Most tests are tables of inputs and expected results run in a loop, and each failure streams the
 * input that caused it. Several expectations pin down rounding: halves go to the even neighbour in
 * PicturePixel, AverageOf, AreaAverage and CameraPolarRadii. The reticle tests use one
 * TReticleTable through a sequence of calls, because Add, NextFrame, PreviousFrame and ClearLast
 * all move a shared frame and point position.
 */
#include "ChartsMath.h"
#include "ToolsMath.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolsCalibration, TextsAndDistances) {
    // Two points 200 pixels apart called 50 mm, then an 80-pixel measurement.
    const double factor = 50.0 / PictureDistance(100, 100, 220, 260);
    EXPECT_EQ(CalibrationText(factor, "mm"), "1 pixel = 0.25000000 mm");
    EXPECT_EQ(MeasureText(PictureDistance(0, 0, 0, 80), factor, "mm"), "20.0000 mm");
    // "&Reset" puts the factor back to one pixel per pixel.
    EXPECT_EQ(CalibrationText(1.0, "Pixels"), "1 pixel = 1.00000000 Pixels");
}

TEST(ToolsCalibration, DistanceEdits) {
    struct Case {
        const char* text;
        bool typedOk, okOk;
        const char* okMessage;
        bool information, clear;
    } cases[] = {
        {"50", true, true, "", false, false},
        {"12.5", true, true, "", false, false},
        {"", false, false, "Please enter the calibration distance.", true, false},
        {"5e1", true, false, "Please enter a number only.", false, true},
        {"-3", true, false, "Please enter a number only.", false, true},
        {"abc", false, false, "Please enter a number only.", false, true},
        {"1.2.3", false, false, "Please enter a number only.", false, true},
    };
    // Each text is checked twice. CalDistanceTyped runs while typing: it accepts "5e1" and "-3"
    // but rejects empty or non-numeric text, and every rejection carries the same message.
    // CalDistanceOnOk accepts only plain non-negative decimals. An empty edit gets an information
    // prompt and is left as it is, while any other bad text is reported and the edit is cleared.
    for (const Case& c : cases) {
        const TCalDistance typed = CalDistanceTyped(c.text);
        EXPECT_EQ(typed.Ok, c.typedOk) << c.text;
        if (!typed.Ok) {
            EXPECT_EQ(typed.Message, "Invalid Value for Calibration Distance : Must be a number");
        }
        const TCalDistance ok = CalDistanceOnOk(c.text);
        EXPECT_EQ(ok.Ok, c.okOk) << c.text;
        EXPECT_EQ(ok.Message, c.okMessage) << c.text;
        EXPECT_EQ(ok.Information, c.information) << c.text;
        EXPECT_EQ(ok.ClearEdit, c.clear) << c.text;
    }
}

TEST(ToolsGrid, SpacingAndRotationInputs) {
    const std::pair<const char*, const char*> spacing[] = {
        {"10", "10"}, {"2.5", "2.5"}, {"0", "10"}, {"0.0", "10"}, {"abc", "10"},
        {"-4", "10"}, {"", "10"}, {"1.2.3", "10"},
    };
    // Zero, negative, empty and non-numeric spacings all fall back to "10". Valid text is returned
    // as written.
    for (auto [in, out] : spacing) EXPECT_EQ(NormaliseGridSpacing(in), out) << in;

    const std::pair<const char*, int> rotation[] = {
        {"45", 45}, {"0", 0}, {"-1", 89}, {"90", 0}, {"120", 0}, {"89", 89},
        {"4x", 0}, {"", 0}, {"-", 0}, {"4-5", 0},
    };
    // The rotation stays within 0 to 89. "-1" wraps to 89, but "90" and "120" become 0, as does
    // any text that does not parse as a whole number.
    for (auto [in, out] : rotation) EXPECT_EQ(WrapGridRotation(in), out) << in;
}

TEST(ToolsGrid, SpacingInPicturePixels) {
    const struct {
        const char* text;
        double factor, pixels;
    } cases[] = {
        {"10", 0.25, 40}, {"10", 1, 10}, {"2.5", 0.5, 5}, {"0", 1, 0},
        {"abc", 1, 0},    {"", 1, 0},    {"10", 0, 0},   {"-4", 1, 0},
    };
    // The spacing in pixels is the spacing divided by the factor: 10 / 0.25 = 40 and 2.5 / 0.5 =
    // 5. Bad text, a negative spacing or a zero factor gives 0 here, not the "10" default.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(GridSpacingPixels(c.text, c.factor), c.pixels) << c.text << " " << c.factor;
}

TEST(ToolsGrid, StepFollowsCalibrationAndZoom) {
    // 10 mm at 0.25 mm a pixel: 40 picture pixels, 80 screen pixels at zoom 2.
    TGridView g;
    g.Spacing = 10 / 0.25;
    g.Zoom = 1;
    EXPECT_EQ(GridStep(g), 40);
    g.Zoom = 2;
    EXPECT_EQ(GridStep(g), 80);
    g.Zoom = 1;
    g.Rotation = 45; // lines further apart along the axis: 40 / cos 45
    // 40 / cos 45 is 56.57, which rounds to 57.
    EXPECT_EQ(GridStep(g), 57);
}

TEST(ToolsGrid, LinesAcrossTheView) {
    TGridView g;
    g.Spacing = 40;
    g.Width = 200;
    g.Height = 100;
    g.CentreX = 100;
    g.CentreY = 50;

    g.Type = GridX;
    // Lines come back with the one through the centre first, then stepping up or left, then down
    // or right. They continue one step past each edge, which is why rows -30 and 130 of a 100-high
    // view appear.
    EXPECT_EQ(GridLines(g), (std::vector<TGridLine>{{0, 50, 200, 50},
                                                     {0, 10, 200, 10},
                                                     {0, -30, 200, -30},
                                                     {0, 90, 200, 90},
                                                     {0, 130, 200, 130}}));
    g.Rotation = 45;
    // At 45 degrees the centre line through 100, 50 meets x 0 at y -50 and x 200 at y 150. The
    // other lines are offset by 57, the rounded 40 / cos 45.
    EXPECT_EQ(GridLines(g), (std::vector<TGridLine>{{0, -50, 200, 150},
                                                     {0, -107, 200, 93},
                                                     {0, -164, 200, 36},
                                                     {0, -221, 200, -21},
                                                     {0, 7, 200, 207},
                                                     {0, 64, 200, 264},
                                                     {0, 121, 200, 321}}));
    g.Rotation = 0;
    g.Type = GridY;
    EXPECT_EQ(GridLines(g), (std::vector<TGridLine>{{100, 0, 100, 100},
                                                     {60, 0, 60, 100},
                                                     {20, 0, 20, 100},
                                                     {-20, 0, -20, 100},
                                                     {140, 0, 140, 100},
                                                     {180, 0, 180, 100},
                                                     {220, 0, 220, 100}}));
    g.Type = GridXY;
    // GridXY combines the 5 horizontal and 7 vertical lines above.
    EXPECT_EQ(GridLines(g).size(), 12u);
    g.Type = GridPolar;
    EXPECT_TRUE(GridLines(g).empty());
    // Polar gives no straight lines. The circles at 0, 40 and 80 follow the leading entry.
    EXPECT_EQ(PolarRadii(g), (std::vector<int>{1, 0, 40, 80}));
}

TEST(ToolsGrid, SpacingBelowAPixelDoesNotHang) {
    TGridView g;
    g.Type = GridXY;
    g.Spacing = 0.2;
    g.Width = 200;
    g.Height = 100;
    g.CentreX = 100;
    g.CentreY = 50;
    // Spacing below a pixel must not step through the view endlessly. Only two lines come back,
    // and polar keeps just its leading entry.
    EXPECT_EQ(GridLines(g).size(), 2u);
    g.Type = GridPolar;
    EXPECT_EQ(PolarRadii(g), (std::vector<int>{1}));
}

TEST(ToolsGrid, CameraPolarCirclesRoundEachRadiusOnItsOwn) {
    // The grid's circles are k x [s] apart; the camera's are [k x s], halves to even.
    const struct {
        double spacing;
        int width, height;
        std::vector<int> radii;
    } cases[] = {
        {12.5, 320, 64, {0, 12, 25, 38, 50, 62}},
        {10, 45, 100, {0, 10, 20, 30, 40}}, // bound by the narrower side
        {20, 200, 60, {0, 20, 40}},         // 60 is not below the height
        {0.4, 6, 5, {0, 1, 2, 3, 4}},       // under a pixel: every radius once
        {1e-9, 3, 3, {0, 1, 2}},
        {0, 10, 10, {0}},
        {-5, 10, 10, {0}},
        {1e300, 10, 10, {0}},
        {10, 0, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraPolarRadii(c.spacing, c.width, c.height), c.radii) << c.spacing;
    TGridView g;
    g.Type = GridPolar;
    g.Spacing = 12.5;
    g.Width = 320;
    g.Height = 64;
    // PolarRadii rounds the spacing first and then multiplies: 12 x k gives 12, 24, 36, 48, 60.
    // The camera version gives 12, 25, 38, 50, 62.
    EXPECT_EQ(PolarRadii(g), (std::vector<int>{1, 0, 12, 24, 36, 48, 60}));
}

TEST(ToolsGrid, PicturePixelOfAScreenPoint) {
    // The picture pixel is the screen position plus the offset, divided by the zoom. 121 / 2 =
    // 60.5 and 123 / 2 = 61.5, and both go to the even neighbour. A zero zoom gives 0 instead of
    // dividing.
    EXPECT_EQ(PicturePixel(100, 0, 2.0), 50);
    EXPECT_EQ(PicturePixel(101, 20, 2.0), 60); // 60.5 to the even neighbour
    EXPECT_EQ(PicturePixel(103, 20, 2.0), 62); // 61.5
    EXPECT_EQ(PicturePixel(10, 0, 0.0), 0);
}

TEST(ToolsReticle, ThreePointsAFrameAndTheFile) {
    // This table has three points a frame, so Add returns true once the third point fills the
    // frame. The caller then calls NextFrame.
    TReticleTable t(4, 3);
    EXPECT_FALSE(t.Add(-2, 10, 20));
    EXPECT_FALSE(t.Add(-2, 30, 40));
    EXPECT_TRUE(t.Add(-2, 50, 60)); // third point: step to the next frame
    t.NextFrame();
    EXPECT_EQ(t.FrameIndex(), 1);
    EXPECT_EQ(t.PointIndex(), 0);
    EXPECT_FALSE(t.Add(-1, 11, 21));
    EXPECT_FALSE(t.Add(-1, 12, 0)); // stored, but neither drawn nor written
    t.ClearLast();                  // and taken back
    EXPECT_EQ(t.PointIndex(), 1);
    EXPECT_FALSE(t.Add(-1, 12, 22));

    ASSERT_EQ(t.PointsOf(-2).size(), 3u);
    EXPECT_EQ(t.PointsOf(-2)[2].Name, "P3");
    EXPECT_EQ(t.PointsOf(-1).size(), 2u);

    // The time column is the frame number x 1000 / frame rate: -2 x 1000 / 500 = -4.00. Every line
    // ends in a carriage return and line feed.
    EXPECT_EQ(ReticleFileText(t, "13/12/2026", "05:40:00", "1 pixel = 0.25000000 mm", 500),
              "Kavik II : Reticle data\r\n"
              "Date : 13/12/2026\r\n"
              "Time : 05:40:00\r\n"
              "Calibration : 1 pixel = 0.25000000 mm\r\n"
              "Live Image\r\n"
              "Frame No, Time, X - pixel,Y - pixel, Name\r\n"
              "-2 , -4.00 , 10 , 20 , P1\r\n"
              "-2 , -4.00 , 30 , 40 , P2\r\n"
              "-2 , -4.00 , 50 , 60 , P3\r\n"
              "-1 , -2.00 , 11 , 21 , P1\r\n"
              "-1 , -2.00 , 12 , 22 , P2\r\n");
}

TEST(ToolsReticle, SteppingBackRetakesThePreviousRecord) {
    TReticleTable t(3, 2);
    EXPECT_FALSE(t.Add(0, 1, 1));
    EXPECT_TRUE(t.Add(0, 2, 2));
    t.NextFrame();
    EXPECT_FALSE(t.Add(1, 3, 3)); // half of frame 1 taken
    // PreviousFrame goes back to the start of the earlier record. The next Add overwrites that
    // record's first point and keeps its name "P1".
    t.PreviousFrame();
    EXPECT_EQ(t.FrameIndex(), 0);
    EXPECT_EQ(t.PointIndex(), 0);
    EXPECT_FALSE(t.Add(0, 7, 7)); // frame 0's P1 again
    ASSERT_EQ(t.PointsOf(0).size(), 2u);
    EXPECT_EQ(t.PointsOf(0)[0].X, 7);
    EXPECT_EQ(t.PointsOf(0)[0].Name, "P1");
    t.PreviousFrame(); // nothing before the first record
    EXPECT_EQ(t.FrameIndex(), 0);
}

TEST(ToolsReticle, ClearStopsAtTheFirstPointAndTheTableHasAnEnd) {
    TReticleTable t(1, 1);
    // ClearLast at point 0 has nothing to take back, so the index stays at 0.
    t.ClearLast();
    EXPECT_EQ(t.PointIndex(), 0);
    EXPECT_TRUE(t.Add(0, 5, 5));
    t.NextFrame();
    EXPECT_FALSE(t.Add(1, 6, 6)); // no record left: nothing stored
    EXPECT_EQ(t.PointsOf(1).size(), 0u);
    // Frame 0 with a point at x 0 is left out of the file; a zero frame rate gives no division.
    TReticleTable z(1, 1);
    z.Add(0, 0, 9);
    EXPECT_EQ(ReticleFileText(z, "d", "t", "c", 0).find("P1"), std::string::npos);
    TReticleTable f(1, 1);
    f.Add(3, 1, 1);
    // A zero frame rate writes the time as 0.00.
    EXPECT_NE(ReticleFileText(f, "d", "t", "c", 0).find("3 , 0.00 , 1 , 1 , P1"),
              std::string::npos);
}

TEST(ToolsPixels, DisplayOptions) {
    struct Case {
        int option, r, g, b, value;
        const char* subtitle;
        std::uint32_t colour;
    } cases[] = {
        {0, 200, 10, 20, 200, "For the Red Chanel", 0xFF0000},
        {1, 200, 10, 20, 10, "For the Green Chanel", 0x008000},
        {2, 200, 10, 20, 20, "For the Blue Chanel", 0x0000FF},
        {3, 200, 10, 21, 77, "For All Chanels Divided By 3", 0},
        {4, 255, 0, 0, 76, "For All Chanels Applying Intensity Formula", 0},
        {4, 0, 255, 0, 150, "For All Chanels Applying Intensity Formula", 0},
        {4, 10, 20, 30, 18, "For All Chanels Applying Intensity Formula", 0},
    };
    for (const Case& c : cases) {
        // Options 0 to 2 pick one channel. Option 3 gives (200 + 10 + 21) / 3 = 77. Option 4
        // weights the channels, with green counting most: 255 of green gives 150, while 255 of red
        // gives only 76.
        EXPECT_EQ(PixelValue(c.option, c.r, c.g, c.b), c.value) << c.option;
        EXPECT_EQ(DisplayOptionSubtitle(c.option), c.subtitle);
        EXPECT_EQ(DisplayOptionColour(c.option), c.colour);
    }
}

TEST(ToolsPixels, AveragesOfAConstantLineAreThatValue) {
    // A constant input must come back unchanged at both a line length and an area size, so summing
    // many values must not distort the result.
    EXPECT_EQ(AverageOf(std::vector<int>(1280, 200)), 200);
    EXPECT_EQ(AverageOf(std::vector<int>(40 * 30, 200)), 200);
    EXPECT_EQ(AverageOf({1, 2}), 2); // 1.5 to the even neighbour
    EXPECT_EQ(AverageOf({2, 3}), 2); // 2.5
    EXPECT_EQ(AverageOf({}), 0);
}

TEST(ToolsPixels, PixelPeakTableShapes) {
    struct Case {
        bool whole;
        int size, w, h;
        TPeakTable t;
    } cases[] = {
        {true, 11, 640, 480, {641, 481, true, true}},
        {false, 11, 640, 480, {12, 12, false, false}},
        {false, 11, 10, 480, {11, 481, false, true}},
        {false, 51, 640, 480, {52, 52, true, false}},
        {false, 51, 40, 40, {41, 41, true, true}},
        {false, 51, 51, 51, {52, 52, true, false}},
    };
    for (const Case& c : cases) {
        // An area wider or taller than the picture falls back to the whole picture, with the table
        // one larger than its width and height. An area that fits is one larger than its size on
        // each side. Only some sizes need scroll bars: 11 fits without them, while 51 needs them.
        const TPeakTable t = PixelPeakTable(c.whole, c.size, c.w, c.h);
        EXPECT_EQ(t.Columns, c.t.Columns) << c.size << " " << c.w;
        EXPECT_EQ(t.Rows, c.t.Rows) << c.size << " " << c.w;
        EXPECT_EQ(t.ScrollBars, c.t.ScrollBars) << c.size << " " << c.w;
        EXPECT_EQ(t.WholePicture, c.t.WholePicture) << c.size << " " << c.w;
    }
    // An area of size n reaches n / 2 pixels on each side of the point: 100 ± 5 for 11, and 50 +
    // 25 = 75 for 51.
    const TPeakArea a = PixelPeakArea(100, 50, 11);
    EXPECT_EQ(a.Left, 95);
    EXPECT_EQ(a.Right, 105);
    EXPECT_EQ(a.Top, 45);
    EXPECT_EQ(PixelPeakArea(100, 50, 51).Bottom, 75);
}

// A 4 x 3 picture: R = 10 x + y, G = 200, B = 3.
std::vector<std::uint8_t> Picture() {
    // Bytes are stored R, G, B for each pixel, row after row, with no padding.
    std::vector<std::uint8_t> bits;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) bits.insert(bits.end(), {std::uint8_t(10 * x + y), 200, 3});
    return bits;
}

TEST(ChartsMath, ProfilesAndAverages) {
    const std::vector<std::uint8_t> bits = Picture();
    // The stride is 12 because there are 4 pixels of 3 bytes each and no row padding.
    const TPixels px{bits.data(), 4, 3, 12};
    EXPECT_EQ(RowProfile(px, 0, 2), (std::vector<int>{2, 12, 22, 32})); // every pixel of the row
    EXPECT_EQ(ColumnProfile(px, 0, 1), (std::vector<int>{10, 11, 12}));
    EXPECT_TRUE(RowProfile(px, 0, 3).empty());
    // The pixel at 3, 1 has R = 31, and option 3 averages the three channels. A negative
    // coordinate gives 0 rather than reading outside the buffer.
    EXPECT_EQ(OptionValueAt(px, 3, 1, 0), (10 + 200 + 3) / 3);
    EXPECT_EQ(OptionValueAt(px, 0, -1, 0), 0);
    // A constant row of 200: the row, the column and an area all average 200.
    const struct {
        TPixelRect r;
        int green, red;
    } cases[] = {
        {{0, 1, 3, 1}, 200, 16},  // row 1: 1, 11, 21, 31
        {{2, 0, 2, 2}, 200, 21},  // column 2: 20, 21, 22
        {{1, 0, 2, 1}, 200, 16},  // 10, 20, 11, 21: 15.5 to the even 16
        {{3, 2, 3, 2}, 200, 32},  // one pixel
        {{2, 2, 1, 1}, 0, 0},     // empty
    };
    for (const auto& c : cases) {
        // Channel 1 is green, which is 200 everywhere. Channel 0 is red, which changes across the
        // area. A rectangle whose right or bottom edge comes before its left or top edge is empty
        // and averages 0.
        EXPECT_EQ(AreaAverage(px, 1, c.r), c.green) << c.r.Left << "," << c.r.Top;
        EXPECT_EQ(AreaAverage(px, 0, c.r), c.red) << c.r.Left << "," << c.r.Top;
    }
}

TEST(ChartsMath, DraggedAreaStaysInsideThePicture) {
    const struct {
        int x0, y0, x1, y1;
        TPixelRect r;
    } cases[] = {
        {10, 5, 30, 15, {10, 5, 30, 15}},
        {30, 15, 10, 5, {10, 5, 30, 15}},   // dragged up and left
        {-4, -2, 50, 70, {0, 0, 39, 29}},   // past every edge of a 40 x 30 picture
        {39, 29, 40, 30, {39, 29, 39, 29}}, // the last pixel, not one past it
    };
    // The corners are put in order, then clamped to 0 through width - 1 and height - 1. The last
    // pixel is 39, 29 on a 40 x 30 picture.
    for (const auto& c : cases) EXPECT_EQ(ClampToPicture(c.x0, c.y0, c.x1, c.y1, 40, 30), c.r);
}

TEST(ChartsMath, TextsAndCsv) {
    EXPECT_EQ(PickPositionText(12, 40), "x: 12 y: 40");
    EXPECT_EQ(RangeText(-5, 2), "From: -5 To: 2");
    EXPECT_EQ(RangeSubtitle(-5, 2), "From Frame: -5 To: 2");
    EXPECT_EQ(AreaPositionText({1, 2, 30, 40}), "Tx: 1 Ty: 2Bx: 30 By: 40");
    // The CSV starts with a header line, prints each value with three decimals, and ends every
    // line in a carriage return and line feed.
    EXPECT_EQ(ChartCsv("Frame Number", "Intensity", {-1, 0}, {200, 12.5}),
              "Frame Number,Intensity\r\n-1,200.000\r\n0,12.500\r\n");
    // A one-frame series is one line.
    EXPECT_EQ(ChartCsv("Frame Number", "Intensity", {7}, {3}), "Frame Number,Intensity\r\n7,3.000\r\n");
}

} // namespace
