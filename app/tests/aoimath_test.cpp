// Area of interest: the dragged rectangle, the limits of an area, the head widths of the 1024
// and 768 presets and the custom resolution dialog.
#include "AOIMath.h"
#include "Custom.h"
#include "fgrabwrapper.h"
#include "shell_fixture.h"

#include <QLineEdit>

namespace {

// Each case turns a drag in screen pixels into picture pixels of a 640 x 480 picture as (screen +
// scroll) / zoom, then orders and clamps it; want lists Top, Left, Bottom, Right. At zoom 2 with h
// 10 and v 30, x 50..150 gives (50+10)/2 = 30 to (150+10)/2 = 80, and y 20..120 gives 25 to 75.
TEST(AOIMath, DraggedRectangleIsOrderedAndKeptOnThePicture) {
    struct Case {
        int x0, y0, x1, y1;
        double zoom;
        int h, v;
        PictureRect want;
    } cases[] = {
        {300, 200, 100, 50, 1.0, 0, 0, {50, 100, 200, 300}},
        {100, 50, 300, 200, 1.0, 0, 0, {50, 100, 200, 300}},
        // Past the right and bottom edges of a 640 x 480 picture.
        {600, 400, 900, 700, 1.0, 0, 0, {400, 600, 480, 640}},
        // Zoomed to 50 %: screen pixels are two picture pixels; then scrolled.
        {50, 20, 150, 120, 0.5, 0, 0, {40, 100, 240, 300}},
        {50, 20, 150, 120, 2.0, 10, 30, {25, 30, 75, 80}},
        // Dragged in from outside the top left.
        {-20, -5, 40, 30, 1.0, 0, 0, {0, 0, 30, 40}},
        // Wholly below the picture: empty, not inside out.
        {10, 600, 50, 700, 1.0, 0, 0, {480, 10, 480, 50}},
    };
    // The start corner is streamed with each failure so the failing case can be found.
    for (const Case& c : cases) {
        const PictureRect r = SelectionFromDrag(c.x0, c.y0, c.x1, c.y1, c.zoom, c.h, c.v, 640, 480);
        EXPECT_EQ(r.Top, c.want.Top) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.Left, c.want.Left) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.Bottom, c.want.Bottom) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.Right, c.want.Right) << c.x0 << "," << c.y0;
    }
}

// ClampAreaSize keeps width and height on the sensor and the height within the row count. At the
// 2000 rate 240 rows pass but 480 becomes 256. With 4000 rows the height is still capped by
// SensorRows, which is why the expected height goes through std::min.
TEST(AOIMath, AreasStayOnTheSensorAndWithinTheRowsOfTheRate) {
    const int rows2000 = TKavikII::ComputeRowsForRate(2000, 0, 0, 0);
    struct Case {
        int w, h, rows, ww, wh;
    } cases[] = {
        {640, 240, rows2000, 640, 240},
        {640, 480, rows2000, 640, 256},
        {2000, 2000, 1024, SensorColumns, SensorRows},
        {512, 384, TKavikII::ComputeRowsForRate(1000, 0, 0, 0), 512, 384},
        {320, 240, 4000, 320, 240}, // never more than the sensor, whatever the rows say
    };
    for (const Case& c : cases) {
        const AreaSize a = ClampAreaSize(c.w, c.h, c.rows);
        EXPECT_EQ(a.width, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(a.height, std::min(c.wh, SensorRows)) << c.w << "x" << c.h;
    }
    // ClampRectToRows keeps Top and cuts the height to the rows: Top 100 with 256 rows gives
    // Bottom 356, Right stays 500, and a rect only 40 high keeps its Bottom of 50.
    const PictureRect r = ClampRectToRows({100, 20, 600, 500}, 256);
    EXPECT_EQ(r.Top, 100);
    EXPECT_EQ(r.Bottom, 356);
    EXPECT_EQ(r.Right, 500);
    EXPECT_EQ(ClampRectToRows({10, 0, 50, 40}, 256).Bottom, 50);

    EXPECT_TRUE(DefaultAOIFits(512, 0, 512));
    EXPECT_TRUE(DefaultAOIFits(512, 600, 100));
    EXPECT_FALSE(DefaultAOIFits(256, 0, 512));
}

// Only the 1024 and 768 presets are cut from a wider head area, 1040 and 770 wide; any other width
// is its own head width.
TEST(AOIMath, HeadWidthsOfTheCutPresets) {
    EXPECT_EQ(HeadWidthOf(1024), 1040);
    EXPECT_EQ(HeadWidthOf(768), 770);
    EXPECT_EQ(HeadWidthOf(1020), 1020);
    EXPECT_EQ(HeadWidthOf(640), 640);
    EXPECT_TRUE(CutsFromWiderArea(1024));
    EXPECT_TRUE(CutsFromWiderArea(768));
    EXPECT_FALSE(CutsFromWiderArea(1280));
    EXPECT_EQ(CornerText(50, 100), "50,100");
}

// Only plain digits parse, and leading zeros are accepted; a sign, a letter or an empty text gives
// 0.
TEST(AOIMath, CustomSizeText) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"640", 640}, {"0", 0}, {"12a", 0}, {"", 0}, {"-5", 0}, {"007", 7}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseCustomSize(c.text), c.value) << c.text;
}

// The rectangle {Top 1, Left 2, Bottom 4, Right 6} keeps pixels from Top and Left up to, but not
// including, Bottom and Right. So (2,1) keeps its colour, while (6,3) and (3,4) lose green and
// blue.
TEST(AOIMath, PreviewKeepsOnlyRedOutsideTheRectangle) {
    QImage picture(8, 6, QImage::Format_RGB888);
    picture.fill(QColor(90, 150, 200));
    MaskOutside(picture, {1, 2, 4, 6});
    struct Probe {
        int x, y;
        QColor want;
    } probes[] = {{2, 1, QColor(90, 150, 200)}, {5, 3, QColor(90, 150, 200)},
                  {1, 1, QColor(90, 0, 0)},     {6, 3, QColor(90, 0, 0)},
                  {3, 0, QColor(90, 0, 0)},     {3, 4, QColor(90, 0, 0)}};
    for (const Probe& p : probes)
        EXPECT_EQ(picture.pixelColor(p.x, p.y), p.want) << p.x << "," << p.y;
}

class CustomRes : public shelltest::ShellTest {};

// A refused width or height shows the message, is replaced by 1 and makes Check return false. OK
// with a refused height leaves the dialog unaccepted. Only valid entries close it and set NewWidth
// and NewHeight.
TEST_F(CustomRes, RefusedEntriesBecomeOneAndKeepTheDialogOpen) {
    TCustomRes dlg(1280, 512);
    EXPECT_EQ(dlg.windowTitle(), "Custom Resolution");
    EXPECT_EQ(dlg.WidthEB->text(), "1280");
    EXPECT_EQ(dlg.HeightEB->text(), "512");
    for (const char* bad : {"0", "12a"}) {
        env_.ui().Expect("Please enter a whole number greater than 0.");
        dlg.WidthEB->setText(bad);
        EXPECT_FALSE(dlg.Check(dlg.WidthEB));
        EXPECT_EQ(dlg.WidthEB->text(), "1");
    }
    env_.ui().Expect("Please enter a whole number greater than 0.");
    dlg.HeightEB->setText("");
    dlg.OKBtnClick();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.HeightEB->text(), "1");

    dlg.WidthEB->setText("640");
    dlg.HeightEB->setText("240");
    dlg.OKBtnClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.NewWidth(), 640);
    EXPECT_EQ(dlg.NewHeight(), 240);
}

} // namespace
