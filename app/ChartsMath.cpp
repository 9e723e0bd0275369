/*
 * Window-free helpers for the pixel charts. These functions read an RGB888 buffer described by
 * TPixels, turn pixels into display-option values through PixelValue, collect them into row or
 * column profiles and rectangle averages, and format the charts' label texts and CSV. Reads
 * outside the buffer yield 0, and out-of-range rows or columns give empty profiles.
 */
#include "ChartsMath.h"

#include "ToolsMath.h"

#include <algorithm>
#include <cstdio>

int OptionValueAt(const TPixels& px, int option, int x, int y) {
    if (!px.Bits || x < 0 || y < 0 || x >= px.Width || y >= px.Height) return 0;
    // Each pixel is 3 bytes and rows are Stride bytes apart. The ptrdiff_t cast keeps y * Stride
    // from overflowing int on large pictures.
    const std::uint8_t* p = px.Bits + static_cast<std::ptrdiff_t>(y) * px.Stride + 3 * x;
    return PixelValue(option, p[0], p[1], p[2]);
}

std::vector<int> RowProfile(const TPixels& px, int option, int y) {
    std::vector<int> out;
    if (y < 0 || y >= px.Height) return out;
    out.reserve(static_cast<std::size_t>(px.Width));
    for (int x = 0; x < px.Width; ++x) out.push_back(OptionValueAt(px, option, x, y));
    return out;
}

std::vector<int> ColumnProfile(const TPixels& px, int option, int x) {
    std::vector<int> out;
    if (x < 0 || x >= px.Width) return out;
    out.reserve(static_cast<std::size_t>(px.Height));
    for (int y = 0; y < px.Height; ++y) out.push_back(OptionValueAt(px, option, x, y));
    return out;
}

// Example: corners (50, 10) and (-5, 30) in a 40 x 20 picture order to (-5, 10, 50, 30) and clamp
// to (0, 10, 39, 19). A rectangle wholly outside the picture can end with Left > Right.
TPixelRect ClampToPicture(int x0, int y0, int x1, int y1, int width, int height) {
    TPixelRect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, width - 1);
    r.Bottom = std::min(r.Bottom, height - 1);
    return r;
}

int AreaAverage(const TPixels& px, int option, const TPixelRect& r) {
    std::vector<int> values;
    // The bounds are clamped again, so an unclamped or inverted rectangle runs zero iterations and
    // hands AverageOf an empty list.
    for (int y = std::max(r.Top, 0); y <= std::min(r.Bottom, px.Height - 1); ++y)
        for (int x = std::max(r.Left, 0); x <= std::min(r.Right, px.Width - 1); ++x)
            values.push_back(OptionValueAt(px, option, x, y));
    return AverageOf(values);
}

std::string PickPositionText(int x, int y) {
    return "x: " + std::to_string(x) + " y: " + std::to_string(y);
}

std::string RangeText(int first, int last) {
    return "From: " + std::to_string(first) + " To: " + std::to_string(last);
}

std::string RangeSubtitle(int first, int last) {
    return "From Frame: " + std::to_string(first) + " To: " + std::to_string(last);
}

std::string AreaPositionText(const TPixelRect& r) {
    return "Tx: " + std::to_string(r.Left) + " Ty: " + std::to_string(r.Top) +
           "Bx: " + std::to_string(r.Right) + " By: " + std::to_string(r.Bottom);
}

std::string ChartCsv(const std::string& xTitle, const std::string& yTitle,
                     const std::vector<int>& labels, const std::vector<double>& values) {
    // Each line ends in CR LF, so the file reads as lines in both Windows and Unix tools.
    std::string s = xTitle + "," + yTitle + "\r\n";
    const std::size_t n = std::min(labels.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        char v[64];
        // Three decimals: label 12 with value 3.5 gives "12,3.500".
        std::snprintf(v, sizeof v, "%.3f", values[i]);
        s += std::to_string(labels[i]) + "," + v + "\r\n";
    }
    return s;
}
