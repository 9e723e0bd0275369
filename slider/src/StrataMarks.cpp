#include "StrataMarks.h"

namespace strata {

namespace {

const QRgb kNavy = qRgb(0, 0, 94);
const QRgb kAzure = qRgb(0, 128, 255);
const QRgb kLight = qRgb(232, 232, 216);

// Right-angled triangle with its right angle at the bottom, upright edge on the given side.
QImage SubRangeMarker(bool uprightOnRight) {
    QImage img(8, 16, QImage::Format_RGB32);
    img.fill(kLight);
    for (int y = 0; y < 16; ++y) {
        // Width of the triangle on row y grows from 1 at the top to 8 at the bottom.
        int w = 1 + (y * 7) / 15;
        for (int i = 0; i < w; ++i) {
            int x = uprightOnRight ? 7 - i : i;
            bool edge = i == 0 || y == 15;
            img.setPixel(x, y, edge ? kAzure : kNavy);
        }
    }
    return img;
}

QImage Column(int w, int h, QRgb body, QRgb bottom) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(body);
    for (int x = 0; x < w; ++x)
        img.setPixel(x, h - 1, bottom);
    return img;
}

} // namespace

QImage LoadMarkBitmap(int id) {
    switch (id) {
    case IDB_SUBBEG:
        return SubRangeMarker(true);
    case IDB_SUBEND:
        return SubRangeMarker(false);
    case IDB_TRIGGER:
        return Column(2, 16, qRgb(255, 0, 0), qRgb(128, 0, 0));
    case IDB_EVENT:
        return Column(2, 16, qRgb(255, 255, 0), qRgb(128, 128, 0));
    case IDB_BLOCK: {
        QImage img(2, 8, QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y) {
            img.setPixel(0, y, qRgb(0, 0, 255));
            img.setPixel(1, y, qRgb(128, 128, 128));
        }
        return img;
    }
    default:
        return QImage();
    }
}

} // namespace strata
