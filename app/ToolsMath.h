// The image tools without a window: calibration and distance texts, the grid's lines at a zoom
// and rotation, the reticle's point table and file, the pixel values the charts use, the
// row / column / area averages and the pixel-peak table's shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Calibration and distance -----------------------------------------------------------------

// "1 pixel = 0.25000000 mm".
std::string CalibrationText(double factor, const std::string& units);
// A measured distance in calibrated units: "20.0000 mm".
std::string MeasureText(double pictureDistance, double calFactor, const std::string& units);
double PictureDistance(double x1, double y1, double x2, double y2);

// The calibration dialog's distance edit. Typing: a number gives the factor, else the error.
struct TCalDistance {
    bool Ok;
    double Value;
    std::string Message; // shown when !Ok
    bool Information;    // information box (else error)
    bool ClearEdit;      // the edit is emptied after the message
};
TCalDistance CalDistanceTyped(const std::string& text);
// The dialog's OK button: empty, or characters other than digits and ".", are refused.
TCalDistance CalDistanceOnOk(const std::string& text);

// ---- Grid --------------------------------------------------------------------------------------

enum TGridType { GridX = 0, GridY = 1, GridXY = 2, GridPolar = 3 };

// FreqSpin on Enter: anything but digits and "." or a value of 0 becomes "10".
std::string NormaliseGridSpacing(const std::string& text);
// Picture pixels between grid lines for a FreqSpin text in calibrated units; 0 (no grid) for a
// text that is no positive number or a factor that is not positive.
double GridSpacingPixels(const std::string& text, double calFactor);
// rotategridspin: anything but digits and "-" becomes 0; below 0 wraps to 89, 90 or more to 0.
int WrapGridRotation(const std::string& text);

struct TGridLine {
    int X0, Y0, X1, Y1;
    bool operator==(const TGridLine&) const = default;
};

struct TGridView {
    int Type = GridX;
    double Spacing = 0;   // picture pixels between lines (FreqSpin / CalFactor)
    double Zoom = 1;
    int Rotation = 0;     // degrees, 0 .. 89
    int CentreX = 0, CentreY = 0; // screen position of the grid centre
    int Width = 0, Height = 0;    // picture view in screen pixels
};

// Screen pixels between lines: [s x zoom / cos(theta)].
int GridStep(const TGridView& g);
// The straight lines of types X, Y and X and Y, the centre line of each direction first.
std::vector<TGridLine> GridLines(const TGridView& g);
// Radii of the polar grid's circles: 1, then k x [s x zoom] while below both W and H.
std::vector<int> PolarRadii(const TGridView& g);
// Radii of the camera's own red polar circles, in picture pixels: [k x spacing] for k = 0, 1, 2 ...
// while below both width and height, each radius once.
std::vector<int> CameraPolarRadii(double spacing, int width, int height);
// The grid centre in picture pixels for a press at a screen point.
int PicturePixel(int screen, int scroll, double zoom);

// ---- Reticle -----------------------------------------------------------------------------------

struct TReticlePoint {
    int Frame = 0;
    int X = 0, Y = 0;
    std::string Name;
};

// BufferCount frame records of RetNumP points each; a press stores the next point and moves on.
class TReticleTable {
public:
    TReticleTable() = default;
    TReticleTable(int frames, int pointsPerFrame);

    int PointsPerFrame() const { return points_; }
    int FrameIndex() const { return frameIndex_; }
    int PointIndex() const { return pointIndex_; }
    bool Empty() const { return records_.empty(); }
    const std::vector<std::vector<TReticlePoint>>& Records() const { return records_; }

    // Stores point "P<n>" for `frame` at picture (x, y). True when the frame's points are
    // complete (the point index went back to 0): the caller steps to the next frame.
    bool Add(int frame, int x, int y);
    // The frame's points are complete and the recording went on: the next record takes them.
    void NextFrame();
    // Stepped back a frame: the record before takes the frame's points again, from the first.
    void PreviousFrame();
    // "Clear points": the last point is emptied and taken again.
    void ClearLast();
    // The points of `frame` that are drawn (x and y both non-zero).
    std::vector<TReticlePoint> PointsOf(int frame) const;

private:
    std::vector<std::vector<TReticlePoint>> records_;
    int points_ = 1;
    int frameIndex_ = 0;
    int pointIndex_ = 0;
};

// The ".csv" file's text, lines ended by CR LF.
std::string ReticleFileText(const TReticleTable& table, const std::string& date,
                            const std::string& time, const std::string& calibration,
                            int frameRate);

// ---- Pixel values and averages -----------------------------------------------------------------

// "Display Options For All Tools": 0 red, 1 green, 2 blue, 3 (R+G+B)/3, 4 the weighted intensity.
int PixelValue(int option, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// "For the Red Chanel" and so on.
std::string DisplayOptionSubtitle(int option);
// The chart line's colour for an option, as 0xRRGGBB.
std::uint32_t DisplayOptionColour(int option);

// Averages of a row, a column or an area of option values: the nearest integer of the mean.
int AverageOf(const std::vector<int>& values);

// ---- Pixel peak --------------------------------------------------------------------------------

struct TPeakTable {
    int Columns, Rows; // cells including the header row and column
    bool ScrollBars;
    bool WholePicture;
};
// areaSize 11 or 51; wholeImage: "Whole Image Size".
TPeakTable PixelPeakTable(bool wholeImage, int areaSize, int width, int height);

struct TPeakArea {
    int Left, Top, Right, Bottom; // inclusive
};
// The square of the table's size about a clicked pixel.
TPeakArea PixelPeakArea(int x, int y, int areaSize);
