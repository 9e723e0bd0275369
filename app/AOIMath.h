// Area of interest without a widget: the rectangle dragged on the picture, the sizes the head is
// given for a preset or a custom entry, and the limits every area is held to.
#pragma once

#include <QImage>

#include <string>

// A rectangle in picture coordinates (rows Top..Bottom, columns Left..Right).
struct PictureRect {
    int Top = 0, Left = 0, Bottom = 0, Right = 0;
};

// The rectangle dragged from (x0, y0) to (x1, y1) in screen pixels of the image view, in the
// coordinates of the picture shown at `zoom` with the view scrolled by (hScroll, vScroll) screen
// pixels: the corners are ordered and the rectangle is kept on the picture.
PictureRect SelectionFromDrag(int x0, int y0, int x1, int y1, double zoom, int hScroll,
                              int vScroll, int pictureWidth, int pictureHeight);

// A rectangle no taller than the rows the frame rate allows (it keeps its top), so the head never
// sends more rows than the board's buffers hold.
PictureRect ClampRectToRows(PictureRect rect, int rowsAllowed);

// A centred area of at most the sensor's columns and the rows the frame rate allows.
struct AreaSize {
    int width = 0, height = 0;
};
AreaSize ClampAreaSize(int width, int height, int rowsAllowed);

// The head cannot read out 1024 or 768 columns: it is given 1040 or 770 and the picture is cut
// from the middle of that (CropRender).
int HeadWidthOf(int imageWidth);
bool CutsFromWiderArea(int imageWidth);

// A custom width or height as typed: the number, or 0 when it is not a whole number above 0.
int ParseCustomSize(const std::string& text);

// True when the default AOI's rows fit in the rows the frame rate allows.
bool DefaultAOIFits(int rowsAllowed, int defTop, int defBottom);

// "row,column", as the corner labels show them.
std::string CornerText(int row, int column);

// The area preview: outside the rectangle only the red component of the picture is kept (the
// picture is ANDed with a red mask that is white inside the rectangle).
void MaskOutside(QImage& picture, const PictureRect& r);
