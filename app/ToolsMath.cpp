/*
 * Works out, without any window, the texts and numbers the image tools show: calibration and
 * distance strings, checks of typed values, grid line ends and polar radii for a zoom and
 * rotation, a reticle table of numbered points per frame with its CSV text, pixel values by
 * display option, averages and the pixel-peak table's shape. The grid functions share GridTan and
 * Nearest, so GridStep and GridLines agree on the spacing. TReticleTable keeps a frame and point
 * cursor: Add fills the next point and reports a complete frame, and the caller must then call
 * NextFrame.
 */
#include "ToolsMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace {

// The default rounding mode rounds halves to the even neighbour, as the tools' texts expect.
int Nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

bool OnlyOf(const std::string& text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// Succeeds only when strtod used up the whole text and the result is finite, so "", "1.5x", "inf"
// and "nan" are refused; strtod still takes a sign, leading blanks or an exponent.
bool ParseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

} // namespace

// ---- Calibration and distance -----------------------------------------------------------------

std::string CalibrationText(double factor, const std::string& units) {
    return "1 pixel = " + Fixed(factor, 8) + " " + units;
}

std::string MeasureText(double pictureDistance, double calFactor, const std::string& units) {
    return Fixed(pictureDistance * calFactor, 4) + " " + units;
}

double PictureDistance(double x1, double y1, double x2, double y2) {
    return std::hypot(x2 - x1, y2 - y1);
}

// Accepts anything ParseNumber takes, such as "-2" or "1e3", which the OK button check below
// refuses.
TCalDistance CalDistanceTyped(const std::string& text) {
    double v = 0;
    if (ParseNumber(text, v)) return {true, v, "", false, false};
    return {false, 0, "Invalid Value for Calibration Distance : Must be a number", false, false};
}

// The empty check comes first so that "" gets the information box without clearing. Text such as
// "1.2.3" passes the character check but fails the parse and is cleared with the error.
TCalDistance CalDistanceOnOk(const std::string& text) {
    if (text.empty()) return {false, 0, "Please enter the calibration distance.", true, false};
    double v = 0;
    if (!OnlyOf(text, "0123456789.") || !ParseNumber(text, v))
        return {false, 0, "Please enter a number only.", false, true};
    return {true, v, "", false, false};
}

// ---- Grid --------------------------------------------------------------------------------------

std::string NormaliseGridSpacing(const std::string& text) {
    double v = 0;
    // "0", "." and "-5" all become "10"; accepted text is returned as typed, so "05" stays "05".
    if (!OnlyOf(text, "0123456789.") || !ParseNumber(text, v) || v <= 0) return "10";
    return text;
}

double GridSpacingPixels(const std::string& text, double calFactor) {
    double v = 0;
    // For example "5" with a factor of 0.25 gives 20 picture pixels; the negated test also sends a
    // NaN factor to 0.
    if (!ParseNumber(text, v) || v <= 0 || !(calFactor > 0)) return 0;
    return v / calFactor;
}

int WrapGridRotation(const std::string& text) {
    // A lone or misplaced minus is no number either.
    if (text.empty() || !OnlyOf(text, "0123456789-") ||
        text.find('-', 1) != std::string::npos || text == "-")
        return 0;
    // Any negative value wraps to 89, not by adding 90: "-1" and "-45" both give 89, "120" gives
    // 0. Digits beyond the range of long saturate in strtol and so also give 0.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 0) return 89;
    if (v >= 90) return 0;
    return static_cast<int>(v);
}

namespace {
// The angle passes through float before cos and tan are taken. Rotation is expected in 0 .. 89, so
// the cosine stays positive; 0 degrees gives cosine 1 and tangent 0.
double GridTan(int degrees, double& cosine) {
    const float theta = static_cast<float>(degrees * std::numbers::pi / 180.0);
    cosine = std::cos(static_cast<double>(theta));
    return std::tan(static_cast<double>(theta));
}
} // namespace

int GridStep(const TGridView& g) {
    double c = 1;
    GridTan(g.Rotation, c);
    // Lines rotated by theta are s apart across themselves, so along an axis they are s / cos
    // apart: spacing 10, zoom 2, 60 degrees gives 40.
    return Nearest(g.Spacing * g.Zoom / c);
}

std::vector<TGridLine> GridLines(const TGridView& g) {
    std::vector<TGridLine> lines;
    double c = 1;
    const double t = GridTan(g.Rotation, c);
    const int d = Nearest(g.Spacing * g.Zoom / c);
    const int W = g.Width, H = g.Height;
    const int cx = g.CentreX, cy = g.CentreY;

    if (g.Type == GridX || g.Type == GridXY) {
        // The centre line runs through (cx, cy) with slope t. For cx 100, cy 50, t 0.5 and W 200,
        // its ends are y 0 at the left and 100 at the right.
        const int y0c = Nearest(cy - t * cx);
        const int y1c = Nearest(cy + t * (W - cx));
        lines.push_back({0, y0c, W, y1c});
        // A spacing under half a screen pixel would never leave the view: the centre line only.
        if (d > 0) {
            // A line is added while the line before it still touched the view, so the last one
            // added may lie wholly beyond the edge.
            for (int y0 = y0c, y1 = y1c; y0 >= 0 || y1 >= 0;) {
                y0 -= d;
                y1 -= d;
                lines.push_back({0, y0, W, y1});
            }
            for (int y0 = y0c, y1 = y1c; y0 <= H || y1 <= H;) {
                y0 += d;
                y1 += d;
                lines.push_back({0, y0, W, y1});
            }
        }
    }
    if (g.Type == GridY || g.Type == GridXY) {
        // These ends give direction (-t, 1) against (1, t) for the X lines, so the two families
        // stay at right angles for any rotation.
        const int x0c = Nearest(cx + t * cy);
        const int x1c = Nearest(cx - t * (H - cy));
        lines.push_back({x0c, 0, x1c, H});
        if (d > 0) {
            for (int x0 = x0c, x1 = x1c; x0 >= 0 || x1 >= 0;) {
                x0 -= d;
                x1 -= d;
                lines.push_back({x0, 0, x1, H});
            }
            for (int x0 = x0c, x1 = x1c; x0 <= W || x1 <= W;) {
                x0 += d;
                x1 += d;
                lines.push_back({x0, 0, x1, H});
            }
        }
    }
    return lines;
}

std::vector<int> PolarRadii(const TGridView& g) {
    // The list opens with 1, and k = 0 then adds 0. Spacing 10, zoom 1.5 and a 40 x 100 view give
    // 1, 0, 15, 30. A step of 0 returns only {1}, because the loop would never end.
    std::vector<int> radii{1};
    const int step = Nearest(g.Spacing * g.Zoom);
    if (step <= 0) return radii;
    for (int k = 0;; ++k) {
        const int r = k * step;
        if (r >= g.Width || r >= g.Height) break;
        radii.push_back(r);
    }
    return radii;
}

std::vector<int> CameraPolarRadii(double spacing, int width, int height) {
    std::vector<int> radii;
    const int limit = std::min(width, height);
    if (limit <= 0) return radii;
    // No spacing would give the circle at the centre for ever.
    if (!(spacing > 0)) return {0};
    // Under a pixel apart every radius comes up in turn: list them instead of counting them out.
    if (spacing < 1) {
        for (int r = 0; r < limit; ++r) radii.push_back(r);
        return radii;
    }
    for (int k = 0;; ++k) {
        const double v = k * spacing;
        // The first test is on the unrounded value; rounding can still reach the limit (limit 10,
        // v 9.6 gives 10), hence the second test.
        if (v >= limit) break;
        const int r = Nearest(v);
        if (r >= limit) break;
        radii.push_back(r);
    }
    return radii;
}

int PicturePixel(int screen, int scroll, double zoom) {
    // Screen 100, scroll 20 and zoom 2 give picture pixel 60; a zoom that is not positive gives 0.
    return zoom > 0 ? Nearest((screen + scroll) / zoom) : 0;
}

// ---- Reticle -----------------------------------------------------------------------------------

TReticleTable::TReticleTable(int frames, int pointsPerFrame)
    : records_(static_cast<std::size_t>(std::max(frames, 0)),
               std::vector<TReticlePoint>(static_cast<std::size_t>(std::clamp(pointsPerFrame, 1, 15)))),
      points_(std::clamp(pointsPerFrame, 1, 15)) {}

bool TReticleTable::Add(int frame, int x, int y) {
    // Once NextFrame has moved past the last record, every Add is refused and returns false.
    if (frameIndex_ >= static_cast<int>(records_.size()) || pointIndex_ >= points_) return false;
    TReticlePoint& p = records_[frameIndex_][pointIndex_];
    p.Frame = frame;
    p.X = x;
    p.Y = y;
    char name[16];
    std::snprintf(name, sizeof name, "P%d", pointIndex_ + 1);
    p.Name = name;
    // With 3 points per frame the third Add names "P3", resets the index and returns true. Without
    // NextFrame the next Add overwrites P1 of the same record.
    if (++pointIndex_ < points_) return false;
    pointIndex_ = 0;
    return true;
}

void TReticleTable::NextFrame() {
    // Stops one past the last record, the state in which Add refuses. The point index is left
    // alone because Add has already reset it.
    if (frameIndex_ < static_cast<int>(records_.size())) ++frameIndex_;
}

void TReticleTable::PreviousFrame() {
    // Clamps at the first record and restarts from P1, so the earlier points of that record get
    // overwritten.
    frameIndex_ = std::max(frameIndex_ - 1, 0);
    pointIndex_ = 0;
}

void TReticleTable::ClearLast() {
    if (records_.empty() || frameIndex_ >= static_cast<int>(records_.size())) return;
    // At point index 0 this empties the first point of the current record, not the last point of
    // the record before. The Name is kept.
    pointIndex_ = std::max(pointIndex_ - 1, 0);
    TReticlePoint& p = records_[frameIndex_][pointIndex_];
    p.Frame = p.X = p.Y = 0;
}

std::vector<TReticlePoint> TReticleTable::PointsOf(int frame) const {
    std::vector<TReticlePoint> out;
    // Scans every record, not only the current one, so all points stored under this frame number
    // appear. Emptied points drop out because X or Y is 0, and so does a point on row or column 0.
    for (const auto& record : records_)
        for (const TReticlePoint& p : record)
            if (p.Frame == frame && p.X != 0 && p.Y != 0) out.push_back(p);
    return out;
}

std::string ReticleFileText(const TReticleTable& table, const std::string& date,
                            const std::string& time, const std::string& calibration,
                            int frameRate) {
    std::string s;
    auto line = [&s](const std::string& l) { s += l + "\r\n"; };
    line("Kavik II : Reticle data");
    line("Date : " + date);
    line("Time : " + time);
    line("Calibration : " + calibration);
    line("Live Image");
    line("Frame No, Time, X - pixel,Y - pixel, Name");
    for (const auto& record : table.Records())
        for (const TReticlePoint& p : record) {
            // Skips points still empty or cleared; a point of frame 0 with both coordinates set is
            // still written.
            if (p.Frame == 0 && (p.X == 0 || p.Y == 0)) continue;
            // Frame 25 at 500 fps gives "50.00" ms; a frame rate that is not positive gives 0.
            const double ms = frameRate > 0 ? p.Frame * 1000.0 / frameRate : 0.0;
            line(std::to_string(p.Frame) + " , " + Fixed(ms, 2) + " , " + std::to_string(p.X) +
                 " , " + std::to_string(p.Y) + " , " + p.Name);
        }
    return s;
}

// ---- Pixel values and averages -----------------------------------------------------------------

int PixelValue(int option, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    switch (option) {
    case 0: return r;
    case 1: return g;
    case 2: return b;
    // The channels are promoted to int, so the sum cannot overflow; the division truncates, so
    // (255 + 255 + 254) / 3 gives 254.
    case 3: return (r + g + b) / 3;
    // Any option outside 0 .. 3 takes this branch. The weights add up to 1, so white stays 255.
    default: return Nearest(0.299 * r + 0.587 * g + 0.114 * b);
    }
}

std::string DisplayOptionSubtitle(int option) {
    switch (option) {
    case 0: return "For the Red Chanel";
    case 1: return "For the Green Chanel";
    case 2: return "For the Blue Chanel";
    case 3: return "For All Chanels Divided By 3";
    default: return "For All Chanels Applying Intensity Formula";
    }
}

std::uint32_t DisplayOptionColour(int option) {
    switch (option) {
    case 0: return 0xFF0000;
    case 1: return 0x008000;
    case 2: return 0x0000FF;
    default: return 0x000000;
    }
}

int AverageOf(const std::vector<int>& values) {
    if (values.empty()) return 0;
    long long sum = 0;
    // The long long sum keeps large areas from overflowing. {2, 3} averages 2.5, which rounds to 2
    // (halves go to even).
    for (int v : values) sum += v;
    return Nearest(static_cast<double>(sum) / static_cast<double>(values.size()));
}

// ---- Pixel peak --------------------------------------------------------------------------------

TPeakTable PixelPeakTable(bool wholeImage, int areaSize, int width, int height) {
    // The extra column and row hold the headers.
    const TPeakTable whole{width + 1, height + 1, true, true};
    if (wholeImage) return whole;
    const bool large = areaSize >= 51;
    const int half = large ? 25 : 5;
    // The area table is used only when the picture is wider and taller than the area: a 40 x 40
    // picture with area 51 gets a 41 x 41 table with scroll bars.
    if (width > 2 * half && height > 2 * half)
        return {areaSize + 1, areaSize + 1, large, false};
    return {width + 1, height + 1, large, true};
}

TPeakArea PixelPeakArea(int x, int y, int areaSize) {
    // Area 11 at (100, 100) spans 95 .. 105 in each direction. The square is not clipped to the
    // picture.
    const int half = areaSize >= 51 ? 25 : 5;
    return {x - half, y - half, x + half, y + half};
}
