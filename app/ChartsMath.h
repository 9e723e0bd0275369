// The pixel charts without a window: values of a picture's pixels by display option, row and
// column profiles, row / column / area averages, and the texts and CSV of a chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A 24-bit picture's pixels, three bytes R, G, B each (QImage::Format_RGB888).
struct TPixels {
    const std::uint8_t* Bits = nullptr;
    int Width = 0, Height = 0, Stride = 0;
};

// The display option's value of pixel (x, y); 0 outside the picture.
int OptionValueAt(const TPixels& px, int option, int x, int y);

// Every pixel of row y (or column x) in order.
std::vector<int> RowProfile(const TPixels& px, int option, int y);
std::vector<int> ColumnProfile(const TPixels& px, int option, int x);

// Inclusive rectangle in picture pixels.
struct TPixelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TPixelRect&) const = default;
};
// A dragged rectangle inside a width x height picture: corners ordered, left and top at least
// 0, right and bottom at most the last column and row.
TPixelRect ClampToPicture(int x0, int y0, int x1, int y1, int width, int height);
// Nearest integer of the mean of the rectangle's values, edges included; 0 when it is empty.
int AreaAverage(const TPixels& px, int option, const TPixelRect& r);

// "x: 12 y: 40", "From: -5 To: 2", "From Frame: -5 To: 2",
// "Tx: 1 Ty: 2Bx: 30 By: 40".
std::string PickPositionText(int x, int y);
std::string RangeText(int first, int last);
std::string RangeSubtitle(int first, int last);
std::string AreaPositionText(const TPixelRect& r);

// A chart's points as CSV: the axis titles, then one "label,value" line per point; CR LF.
std::string ChartCsv(const std::string& xTitle, const std::string& yTitle,
                     const std::vector<int>& labels, const std::vector<double>& values);
