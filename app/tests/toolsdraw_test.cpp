/*
 * Paints the tool overlays onto black RGB images and samples single pixels to check them: grid
 * lines and polar circles, the reticle cross with its name, and the cross hair. Each test calls
 * Gui() before drawing, fills a TToolsState with a colour and settings, draws, and expects that
 * colour on the marked pixels and black between them. Switching a feature off must leave the image
 * equal to a fresh black one.
 */
#include "ToolsState.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

namespace {

// Builds the application on the first call and returns the same one afterwards. argc and argv are
// static because QGuiApplication keeps a reference to argc for its whole life.
QGuiApplication& Gui() {
    static int argc = 1;
    static char name[] = "toolsdraw_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// Format_RGB888 has no alpha channel, so pixelColor reads back opaque colours that compare exactly
// with Qt::red, Qt::green and so on.
QImage Black(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(Qt::black);
    return img;
}

bool Is(const QImage& img, int x, int y, const QColor& c) {
    return img.pixelColor(x, y) == c;
}

TEST(ToolsDraw, GridInPicturePixels) {
    Gui();
    TToolsState s;
    s.GRColour = Qt::red;
    s.GridSpacing = 40;
    struct Case {
        int type, rotation, centreX, centreY;
        std::vector<std::pair<int, int>> on, off;
    } cases[] = {
        // Centre 0, 0 is the picture centre (100, 50): rows 50, 10, 90.
        {GridX, 0, 0, 0, {{5, 50}, {5, 10}, {195, 90}}, {{5, 30}, {5, 70}}},
        {GridY, 0, 0, 0, {{100, 5}, {60, 5}, {180, 95}}, {{80, 5}}},
        // A set centre moves the lines with it.
        {GridX, 0, 30, 20, {{5, 20}, {5, 60}}, {{5, 50}}},
        // 45 degrees: the centre line runs through the centre diagonally.
        {GridX, 45, 0, 0, {{100, 50}, {60, 10}, {140, 90}}, {{60, 50}}},
        // Circles of 40 and 80 about the centre, nothing between them.
        {GridPolar, 0, 0, 0, {{140, 50}, {100, 10}, {180, 50}}, {{120, 50}, {5, 50}}},
    };
    // With spacing 40 and centre offset 0, 0 on a 200 x 100 picture, GridX rows fall at 50, then
    // 50 - 40 = 10 and 50 + 40 = 90. Rows 30 and 70 lie halfway between lines and must stay black.
    for (const Case& c : cases) {
        s.GridType = c.type;
        s.GridRotation = c.rotation;
        s.GridCentreX = c.centreX;
        s.GridCentreY = c.centreY;
        s.GridOn = true;
        // Each case draws on a new image so lines from an earlier case cannot satisfy a later one.
        QImage img = Black(200, 100);
        DrawGrid(img, s);
        for (auto [x, y] : c.on) EXPECT_TRUE(Is(img, x, y, Qt::red)) << c.type << " " << x << "," << y;
        for (auto [x, y] : c.off) EXPECT_TRUE(Is(img, x, y, Qt::black)) << c.type << " " << x << "," << y;
        s.GridOn = false;
        QImage off = Black(200, 100);
        DrawGrid(off, s);
        EXPECT_EQ(off, Black(200, 100));
    }
}

TEST(ToolsDraw, CameraPolarCirclesInRed) {
    Gui();
    TToolsState s;
    s.GridOn = true;
    s.GridType = GridPolar;
    s.GridSpacing = 12.5;
    s.GridCentreX = 60;
    s.GridCentreY = 40;
    QImage img = Black(200, 100);
    // Each radius is k x 12.5 rounded on its own, with halves going to the even neighbour: 12.5
    // gives 12, 25 stays 25, and 37.5 gives 38.
    DrawPolarGrid(img, s);
    // Radii 12, 25, 38 ... about the set centre, in every direction; nothing between them.
    for (int r : {12, 25, 38})
        for (auto [dx, dy] : {std::pair{r, 0}, {-r, 0}, {0, r}, {0, -r}})
            EXPECT_TRUE(Is(img, 60 + dx, 40 + dy, Qt::red)) << r << " " << dx << "," << dy;
    // The radii 6, 18, 24, 31 and 36 lie between circles and must stay black.
    for (int r : {6, 18, 24, 31, 36})
        EXPECT_TRUE(Is(img, 60 + r, 40, Qt::black)) << r;
    // Only the polar grid has them.
    for (auto [on, type] : {std::pair{false, int(GridPolar)}, {true, int(GridX)}}) {
        s.GridOn = on;
        s.GridType = type;
        QImage none = Black(200, 100);
        DrawPolarGrid(none, s);
        EXPECT_EQ(none, Black(200, 100)) << on << " " << type;
    }
}

TEST(ToolsDraw, ReticleOnItsFrameOnlyWhenBurnt) {
    Gui();
    TToolsState s;
    s.RColour = Qt::green;
    s.ReticlePoints = TReticleTable(2, 1);
    s.ReticlePoints.Add(3, 40, 30);
    QImage img = Black(120, 80);
    DrawReticle(img, s, 3);
    // RetBurn is still false, so a point on the drawn frame leaves the picture untouched.
    EXPECT_EQ(img, Black(120, 80)); // "Burn Onto Images" not ticked
    s.RetBurn = true;
    DrawReticle(img, s, 3);
    // The arms reach 5 pixels from the point at 40, 30 in each direction. The diagonal pixel at
    // 44, 26 stays black, so the mark is a plus rather than a box.
    for (auto [x, y] : {std::pair{35, 30}, {45, 30}, {40, 25}, {40, 35}})
        EXPECT_TRUE(Is(img, x, y, Qt::green)) << x << "," << y;
    EXPECT_TRUE(Is(img, 44, 26, Qt::black));
    // The name "P1" is written below right of the cross, in the reticle colour.
    bool named = false;
    // Text pixels need not match the reticle colour exactly, so any clearly green pixel with no
    // red or blue in the box below and right of the cross counts as the name.
    for (int y = 35; y < 55; ++y)
        for (int x = 45; x < 70; ++x) {
            const QColor c = img.pixelColor(x, y);
            named = named || (c.green() > 100 && c.red() == 0 && c.blue() == 0);
        }
    EXPECT_TRUE(named);
    QImage other = Black(120, 80);
    // Frame 4 holds no points, so nothing is drawn even with RetBurn set.
    DrawReticle(other, s, 4);
    EXPECT_EQ(other, Black(120, 80));
}

TEST(ToolsDraw, CrossHairThroughTheMiddle) {
    Gui();
    TToolsState s;
    s.CRColour = Qt::blue;
    QImage img = Black(100, 60);
    // CrossHairOn is false here, so the first draw must change nothing.
    DrawCrossHair(img, s);
    EXPECT_EQ(img, Black(100, 60));
    s.CrossHairOn = true;
    DrawCrossHair(img, s);
    // On a 100 x 60 picture the lines run through column 50 and row 30. Pixels near the edges on
    // those lines are blue, and the pixel at 20, 10 is off both lines and stays black.
    EXPECT_TRUE(Is(img, 50, 3, Qt::blue));
    EXPECT_TRUE(Is(img, 3, 30, Qt::blue));
    EXPECT_TRUE(Is(img, 20, 10, Qt::black));
}

} // namespace
