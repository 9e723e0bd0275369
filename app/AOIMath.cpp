/*
 * Turns a mouse drag on the zoomed, scrolled image view into a picture rectangle, and holds
 * rectangles and area sizes to the sensor and to the rows allowed. It also maps preset widths to
 * the head's readout width, parses typed sizes, and previews an area by masking the picture
 * outside it. Each function stands alone and keeps no state.
 */
#include "AOIMath.h"

#include "RecordSettingsMath.h"
#include "fgrabwrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <QPainter>

PictureRect SelectionFromDrag(int x0, int y0, int x1, int y1, double zoom, int hScroll,
                              int vScroll, int pictureWidth, int pictureHeight) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // A zero, negative or NaN zoom would break the division below, so it falls back to 1.0.
    if (!(zoom > 0)) zoom = 1.0;
    // The scroll offsets are screen pixels of the zoomed picture.
    auto picture = [zoom](int screen, int scroll) {
        // Example: zoom 2, x0 10, hScroll 30 gives (10 + 30) / 2 = column 20. trunc rounds toward
        // zero, and the max with 0 below then clamps any negative result.
        return static_cast<int>(std::trunc((screen + scroll) / zoom));
    };
    PictureRect r;
    r.Top = std::max(0, picture(y0, vScroll));
    r.Left = std::max(0, picture(x0, hScroll));
    r.Bottom = std::min(pictureHeight, picture(y1, vScroll));
    r.Right = std::min(pictureWidth, picture(x1, hScroll));
    // A drag wholly off the picture leaves an empty rectangle, never an inside-out one.
    r.Top = std::min(r.Top, std::max(pictureHeight, 0));
    r.Left = std::min(r.Left, std::max(pictureWidth, 0));
    // Example: a picture 800 wide dragged from column 900 gets Right 800 and Left 800, so the
    // width is 0.
    r.Bottom = std::max(r.Bottom, r.Top);
    r.Right = std::max(r.Right, r.Left);
    return r;
}

PictureRect ClampRectToRows(PictureRect rect, int rowsAllowed) {
    // A negative rowsAllowed counts as 0, so Bottom becomes Top. Bottom is only ever lowered here,
    // never raised.
    rect.Bottom = std::min(rect.Bottom, rect.Top + std::max(rowsAllowed, 0));
    return rect;
}

AreaSize ClampAreaSize(int width, int height, int rowsAllowed) {
    // The row limit is clamped into 0..SensorRows first, so the outer clamp's upper bound is never
    // below its lower bound, which std::clamp requires.
    return {std::clamp(width, 0, SensorColumns),
            std::clamp(height, 0, std::clamp(rowsAllowed, 0, SensorRows))};
}

int HeadWidthOf(int imageWidth) {
    return imageWidth == 1024 ? 1040 : imageWidth == 768 ? 770 : imageWidth;
}

bool CutsFromWiderArea(int imageWidth) {
    return HeadWidthOf(imageWidth) != imageWidth;
}

int ParseCustomSize(const std::string& text) {
    // At most six digits keeps std::atoi within int range.
    if (text.empty() || text.size() > 6 || !IsWholeNumberText(text)) return 0;
    return std::atoi(text.c_str());
}

bool DefaultAOIFits(int rowsAllowed, int defTop, int defBottom) {
    // std::abs makes the check independent of which default bound is larger.
    return rowsAllowed >= std::abs(defBottom - defTop);
}

std::string CornerText(int row, int column) {
    return std::to_string(row) + "," + std::to_string(column);
}

void MaskOutside(QImage& picture, const PictureRect& r) {
    if (picture.isNull()) return;
    // The masking below ANDs three bytes per pixel, which holds only for RGB888.
    if (picture.format() != QImage::Format_RGB888)
        picture = picture.convertToFormat(QImage::Format_RGB888);
    QImage mask(picture.size(), QImage::Format_RGB888);
    mask.fill(Qt::red);
    {
        QPainter p(&mask);
        p.fillRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, Qt::white);
    }
    // Only width times 3 bytes of each row are ANDed, so any row padding is left alone. Red mask
    // bytes keep the first byte and clear the other two; white keeps all three.
    const qsizetype bytes = qsizetype(picture.width()) * 3;
    for (int y = 0; y < picture.height(); ++y) {
        uchar* d = picture.scanLine(y);
        const uchar* m = mask.constScanLine(y);
        for (qsizetype i = 0; i < bytes; ++i)
            d[i] &= m[i];
    }
}
