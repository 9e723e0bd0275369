// The save dialogs' rules and the burn-in overlays, without a window.
#include "BurnIn.h"
#include "SaveMath.h"

#include <testsupport/qt_app.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// SizeFieldEntry accepts only plain decimal digits. Leading zeros pass, but signs, dots, spaces
// and values beyond int range get the refusal message. An empty field is not Ok but carries no
// message, so clearing the field after a refusal raises no second message.
TEST(SaveMath, SizeFieldsTakeDigitsOnly) {
    const std::string refused = "Please enter only numerical numbers.";
    const struct {
        const char* text;
        bool ok;
        int value;
        std::string message;
    } cases[] = {
        {"640", true, 640, ""}, {"0640", true, 640, ""}, {"0", true, 0, ""},
        {"64a", false, 0, refused}, {"-5", false, 0, refused}, {"6.5", false, 0, refused},
        {" 64", false, 0, refused}, {"99999999999999999999", false, 0, refused},
        // An emptied field (after the message) is left alone.
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        const TSizeEntry e = SizeFieldEntry(c.text);
        EXPECT_EQ(e.Ok, c.ok) << c.text;
        EXPECT_EQ(e.Message, c.message) << c.text;
        // Value is compared only for accepted text, because the cases give no value for refused
        // text.
        if (c.ok) {
            EXPECT_EQ(e.Value, c.value) << c.text;
        }
    }
}

// AspectSize scales value by refOther / refThis and rounds halves to the even integer. So 3 x 4 /
// 8 = 1.5 gives 2, 7 x 4 / 8 = 3.5 gives 4, and 100 x 100 / 300 = 33.33 gives 33. A zero refThis
// returns refOther unchanged.
TEST(SaveMath, AspectRatioKeepsTheReferenceShape) {
    const struct {
        int value, refThis, refOther, other;
    } cases[] = {
        {320, 640, 480, 240}, {640, 640, 480, 480}, {1280, 640, 480, 960},
        {240, 480, 640, 320}, // a new height sets the width
        {100, 300, 100, 33},  // 33.33
        {3, 8, 4, 2},         // 1.5 goes to the even 2
        {5, 8, 4, 2},         // 2.5 goes to the even 2
        {7, 8, 4, 4},         // 3.5 goes to the even 4
        {50, 0, 480, 480},    // no reference: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(AspectSize(c.value, c.refThis, c.refOther), c.other)
            << c.value << " of " << c.refThis << " x " << c.refOther;
}

// RangeFieldEdit cuts the text at a dot, drops any minus after the first character, then clamps to
// [min, max]. So "12.5" gives "12", "1-2" gives "12", "--5" gives "-5", "500" gives "100", and "7"
// with min 10 gives "10". A lone "-" or empty text stays as typed. Changed reports any change, and
// the caret must stay within the new text.
TEST(SaveMath, RangeFieldsCutDotsSecondMinusAndClamp) {
    const struct {
        const char* text;
        int min, max;
        const char* result;
        bool changed;
    } cases[] = {
        {"12.5", -100, 100, "12", true},   {"1-2", -100, 100, "12", true},
        {"-", -100, 100, "-", false},      {"-12", -100, 100, "-12", false},
        {"--5", -100, 100, "-5", true},    {"500", -100, 100, "100", true},
        {"-500", -100, 100, "-100", true}, {"", -100, 100, "", false},
        {"-3.", -10, 10, "-3", true},      {"7", 10, 20, "10", true},
    };
    for (const auto& c : cases) {
        const TRangeEdit e = RangeFieldEdit(c.text, c.min, c.max);
        EXPECT_EQ(e.Text, c.result) << c.text;
        EXPECT_EQ(e.Changed, c.changed) << c.text;
        EXPECT_LE(e.Caret, int(e.Text.size())) << c.text;
    }
    // RangeFieldValue reads a lone "-" as min and clamps numbers into range, so 40 gives 10.
    EXPECT_EQ(RangeFieldValue("-", -10, 10), -10);
    EXPECT_EQ(RangeFieldValue("4", -10, 10), 4);
    EXPECT_EQ(RangeFieldValue("40", -10, 10), 10);
}

// FileListShows matches the mask's extension without regard to case and ignores leading spaces in
// the mask. It always shows folders, and it hides names without an extension under an extension
// mask.
TEST(SaveMath, FileListFilterAndNames) {
    const struct {
        const char* mask;
        const char* name;
        bool folder, shown;
    } cases[] = {
        {"*.*", "a.txt", false, true},   {"*.AVI", "clip.avi", false, true}, {"*.AVI", "clip.AVI", false, true},
        {"*.AVI", "clip.bmp", false, false}, {"*.AVI", "sub", true, true},   {" *.BMP", "s1.bmp", false, true},
        {"*.tif", "noext", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileListShows(c.mask, c.name, c.folder), c.shown) << c.mask << " " << c.name;

    // ParseFilter splits a filter string into (description, mask) pairs. The mask keeps its
    // leading space, which is why FileListShows must tolerate one. The individual filter yields
    // five pairs and the joined filter yields one.
    const auto filters = ParseFilter(IndividualSaveFilter);
    ASSERT_EQ(filters.size(), 5u);
    EXPECT_EQ(filters[1], std::make_pair(std::string("Windows Bitmap (BMP)"), std::string(" *.BMP")));
    EXPECT_EQ(ParseFilter(JoinedSaveFilter).size(), 1u);
    // Save types 1 to 5 follow the filter entries in order, and each type's extension passes its
    // own mask. Types outside 1 to 5 give an empty extension.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(FileListShows(filters[size_t(i - 1)].second, "x" + SaveTypeExtension(i), false)) << i;
    EXPECT_EQ(SaveTypeExtension(0), "");
    EXPECT_EQ(SaveTypeExtension(6), "");
    // SaveImageType knows only the still formats, so .AVI gives 0.
    EXPECT_EQ(SaveImageType(".BMP"), 1);
    EXPECT_EQ(SaveImageType(".TIF"), 2);
    EXPECT_EQ(SaveImageType(".JPG"), 3);
    EXPECT_EQ(SaveImageType(".AVI"), 0);

    // The folder and extension are stripped from /d/shot.AVI, yet a.b yields an empty stem.
    EXPECT_EQ(SelectedFileStem("/d/shot.AVI"), "shot");
    EXPECT_EQ(SelectedFileStem("a.b"), "");
    // In these cases a name with a dot loses its last four characters, so clip.avi becomes clip
    // and my.clip becomes my. A name without a dot is kept whole. ".av", shorter than four, leaves
    // no path at all.
    EXPECT_EQ(SaveDialogPath("/d", "clip.avi"), "/d/clip");
    EXPECT_EQ(SaveDialogPath("/d", "clip"), "/d/clip");
    EXPECT_EQ(SaveDialogPath("/d", "my.clip"), "/d/my.");
    EXPECT_EQ(SaveDialogPath("/d", ".av"), "");
    EXPECT_EQ(OverwriteQuestion("shot.AVI"), "shot.AVI already exists. Do you want to overwrite it.");
}

// NewFolderName tries "New Folder", then appends 1, 2 and so on. It returns the first name the
// predicate reports free, so a gap (1 free while 2 is taken) is reused.
TEST(SaveMath, NewFolderTakesTheFirstFreeName) {
    const struct {
        std::set<std::string> taken;
        const char* name;
    } cases[] = {
        {{}, "New Folder"},
        {{"New Folder"}, "New Folder 1"},
        {{"New Folder", "New Folder 1", "New Folder 2"}, "New Folder 3"},
        {{"New Folder", "New Folder 2"}, "New Folder 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewFolderName([&](const std::string& n) { return c.taken.count(n) > 0; }), c.name);
}

// ---- burn-in ----------------------------------------------------------------------------------

TEST(BurnIn, GridGeometryOnTheSavedPicture) {
    // SaveGridCentre keeps a centre inside the picture and otherwise moves it to width / 2, height
    // / 2. An x of 100 is outside a width of 100, and a 101-wide picture gives 101 / 2 = 50.
    EXPECT_EQ(SaveGridCentre(10, 20, 100, 50), QPoint(10, 20));
    EXPECT_EQ(SaveGridCentre(100, 20, 100, 50), QPoint(50, 25));
    EXPECT_EQ(SaveGridCentre(10, 50, 101, 50), QPoint(50, 25));

    // Radii: 1, then nearest(k d) while below both sides; halves go to the even integer.
    EXPECT_EQ(SaveGridRadii(10, 45, 100), (std::vector<int>{1, 0, 10, 20, 30, 40}));
    // Spacing 2.5 gives 2.5, 5 and 7.5, which round to 2, 5 and 8 with halves going to even; 10 is
    // not below the side of 10. Spacing 0 leaves only the leading 1 and 0.
    EXPECT_EQ(SaveGridRadii(2.5, 10, 10), (std::vector<int>{1, 0, 2, 5, 8}));
    EXPECT_EQ(SaveGridRadii(0, 10, 10), (std::vector<int>{1, 0}));

    // GridX draws horizontal lines GridSpacing apart through the centre row 15. The centre line
    // comes first, and the set includes -5 and 35, which lie just outside the 30-row picture.
    TToolsState g;
    g.GridType = GridX;
    g.GridSpacing = 10;
    g.GridCentreX = 20;
    g.GridCentreY = 15;
    const std::vector<TGridLine> across = SaveGridLines(g, 40, 30);
    ASSERT_FALSE(across.empty());
    EXPECT_EQ(across.front(), (TGridLine{0, 15, 40, 15}));
    std::set<int> ys;
    for (const TGridLine& l : across) ys.insert(l.Y0);
    EXPECT_EQ(ys, (std::set<int>{-5, 5, 15, 25, 35}));
    // At 45 degrees the step is nearest(10 / cos 45) = 14.
    g.GridType = GridY;
    g.GridRotation = 45;
    const std::vector<TGridLine> down = SaveGridLines(g, 40, 30);
    ASSERT_GE(down.size(), 2u);
    // The first rotated line runs from (35, 0) to (5, 30), a 45 degree slope through the centre
    // (20, 15). The next line starts one step of 14 to its left.
    EXPECT_EQ(down.front(), (TGridLine{35, 0, 5, 30}));
    EXPECT_EQ(down[1].X0, 35 - 14);

    // SaveMarkCoordinate scales a screen coordinate by saved size over screen size, so 100 x 320 /
    // 640 = 50, rounding halves to even. It returns the coordinate unchanged when the screen size
    // is 0.
    EXPECT_EQ(SaveMarkCoordinate(100, 640, 320), 50);
    EXPECT_EQ(SaveMarkCoordinate(5, 640, 320), 2); // 2.5 to the even 2
    EXPECT_EQ(SaveMarkCoordinate(7, 640, 320), 4); // 3.5 to the even 4
    EXPECT_EQ(SaveMarkCoordinate(7, 0, 320), 7);
}

// The pictures start black, so any coloured pixel afterwards was drawn by the burn-in.
QImage Black(int w, int h) {
    testsupport::Application(); // text needs the window system

    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::black);
    return image;
}

TEST(BurnIn, DrawnOverlaysLandWhereTheGeometrySays) {
    const QRgb red = qRgb(255, 0, 0), black = qRgb(0, 0, 0);
    TToolsState g;
    g.GridOn = true;
    g.GRColour = Qt::green; // the saved grid is red whatever the screen's colour
    g.GridType = GridXY;
    g.GridSpacing = 10;
    g.GridCentreX = 200; // outside: moved to the middle (20, 15)
    g.GridCentreY = 15;
    QImage grid = Black(40, 30);
    BurnGrid(grid, g);
    // With the centre at (20, 15) and spacing 10, rows 5, 15 and 25 and columns 0, 10, 20 and 30
    // are lines. A point off both, such as (3, 3), stays black.
    for (int y : {5, 15, 25}) EXPECT_EQ(grid.pixel(3, y), red) << y;
    for (int x : {0, 10, 20, 30}) EXPECT_EQ(grid.pixel(x, 3), red) << x;
    EXPECT_EQ(grid.pixel(3, 3), black);
    EXPECT_EQ(grid.pixel(14, 14), black);

    g.GridType = GridPolar;
    g.GridCentreX = 20;
    QImage polar = Black(40, 30);
    BurnGrid(polar, g);
    EXPECT_EQ(polar.pixel(30, 15), red); // radius 10
    EXPECT_EQ(polar.pixel(21, 15), red); // radius 1
    EXPECT_EQ(polar.pixel(25, 15), black);

    // BurnCrossHair leaves the picture untouched while CrossHairOn is false. Once on, its arms run
    // through the centre (20, 15) to the edges, and the vertical arm is five pixels wide, x 18 to
    // 22.
    QImage cross = Black(40, 30);
    TToolsState c;
    BurnCrossHair(cross, c);
    EXPECT_EQ(cross, Black(40, 30)); // off
    c.CrossHairOn = true;
    c.CRColour = Qt::green;
    BurnCrossHair(cross, c);
    for (int dx = -2; dx <= 2; ++dx) EXPECT_EQ(cross.pixel(20 + dx, 2), qRgb(0, 255, 0)) << dx;
    EXPECT_EQ(cross.pixel(23, 2), black);
    EXPECT_EQ(cross.pixel(2, 15), qRgb(0, 255, 0));

    // Reticle: only the marks of this frame with both coordinates set, scaled to the saved size.
    TToolsState r;
    // Frame 7 gets a mark at (40, 40) and one with x 0, which counts as unset. NextFrame then
    // moves on, so the (60, 20) mark belongs to frame 8.
    r.RColour = Qt::blue;
    r.ReticlePoints = TReticleTable(2, 2);
    r.ReticlePoints.Add(7, 40, 40);
    r.ReticlePoints.Add(7, 0, 50);
    r.ReticlePoints.NextFrame();
    r.ReticlePoints.Add(8, 60, 20);
    QImage marks = Black(100, 100);
    // The screen is 200 x 200 and the saved picture 100 x 100, so (40, 40) lands at (20, 20).
    // Pixels five away on each axis belong to its drawn cross.
    BurnReticle(marks, r, 7, QSize(200, 200), QSize(100, 100));
    EXPECT_EQ(marks, Black(100, 100)); // "Burn Onto Images" is off
    r.RetBurn = true;
    BurnReticle(marks, r, 7, QSize(200, 200), QSize(100, 100));
    EXPECT_EQ(marks.pixel(15, 20), qRgb(0, 0, 255));
    EXPECT_EQ(marks.pixel(20, 15), qRgb(0, 0, 255));
    EXPECT_EQ(marks.pixel(30, 10), black); // frame 8's point
    EXPECT_EQ(marks.pixel(0, 20), black);  // the point without x
    // The label sits on white at (x + 5, y + 5).
    EXPECT_EQ(marks.pixel(26, 26), qRgb(255, 255, 255));
}

} // namespace
