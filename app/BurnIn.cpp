/*
 * Draws overlays onto a QImage before it is saved. Each burn function opens its own QPainter, and
 * the grid, reticle and cross-hair functions return early when their tool is off or the image is
 * null. Grid and reticle positions come from the shared tool state and are fitted to the picture.
 * A grid centre beyond the picture is moved to its middle, and reticle marks are scaled from the
 * display size to the requested size.
 */
#include "BurnIn.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {

// Halves go to the even neighbour (the default rounding mode).
int Nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

void DrawLabel(QPainter& p, int x, int y, const QString& text, int pointSize) {
    QFont font = p.font();
    // A point size of zero or less falls back to 8.
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    p.setFont(font);
    // Opaque mode paints the white background behind the text. Transparent mode is then restored
    // so that later drawing on the same painter gets no box.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    // Adding the ascent makes y the top of the text instead of its baseline.
    p.drawText(x, y + QFontMetrics(font).ascent(), text);
    p.setBackgroundMode(Qt::TransparentMode);
}

} // namespace

QPoint SaveGridCentre(int cx, int cy, int width, int height) {
    // Only the far edges are tested: a centre of (700, 300) on a 640 x 480 picture becomes (320,
    // 240).
    if (cx >= width || cy >= height) return {width / 2, height / 2};
    return {cx, cy};
}

std::vector<TGridLine> SaveGridLines(const TToolsState& tools, int width, int height) {
    TGridView g = GridViewOf(tools, width, height);
    const QPoint c = SaveGridCentre(g.CentreX, g.CentreY, width, height);
    g.CentreX = c.x();
    g.CentreY = c.y();
    return GridLines(g);
}

std::vector<int> SaveGridRadii(double spacing, int width, int height) {
    // The leading radius of 1 draws a tiny ring at the centre point itself.
    std::vector<int> radii{1};
    for (int r : CameraPolarRadii(spacing, width, height)) radii.push_back(r);
    return radii;
}

int SaveMarkCoordinate(int value, int display, int requested) {
    if (display <= 0 || requested <= 0) return value;
    // Example: x 320 shown at width 640 and requested at 1280 gives 320 / 0.5 = 640. A zero or
    // negative size leaves the value unchanged.
    return Nearest(value / (double(display) / requested));
}

void BurnGrid(QImage& bitmap, const TToolsState& tools) {
    if (!tools.GridOn || bitmap.isNull()) return;
    QPainter p(&bitmap);
    p.setPen(QPen(QColor(255, 0, 0), 1));
    if (tools.GridType == GridPolar) {
        // Only the centre is taken from the grid view here; the rings come from the spacing.
        const TGridView g = GridViewOf(tools, bitmap.width(), bitmap.height());
        const QPoint c = SaveGridCentre(g.CentreX, g.CentreY, bitmap.width(), bitmap.height());
        p.setBrush(Qt::NoBrush);
        for (int r : SaveGridRadii(tools.GridSpacing, bitmap.width(), bitmap.height()))
            p.drawEllipse(c, r, r);
        return;
    }
    for (const TGridLine& l : SaveGridLines(tools, bitmap.width(), bitmap.height()))
        p.drawLine(l.X0, l.Y0, l.X1, l.Y1);
}

void BurnReticle(QImage& bitmap, const TToolsState& tools, int frame, QSize display, QSize requested) {
    if (!tools.RetBurn || bitmap.isNull()) return;
    QPainter p(&bitmap);
    for (const TReticlePoint& m : tools.ReticlePoints.PointsOf(frame)) {
        const int x = SaveMarkCoordinate(m.X, display.width(), requested.width());
        const int y = SaveMarkCoordinate(m.Y, display.height(), requested.height());
        DrawMarkCross(p, QPoint(x, y), tools.RColour);
        DrawLabel(p, x + 5, y + 5, QString::fromStdString(m.Name), 8);
    }
}

void BurnFrameInfo(QImage& bitmap, const std::string& text, int fontSize) {
    QPainter p(&bitmap);
    p.setPen(Qt::black);
    DrawLabel(p, 10, 10, QString::fromStdString(text), fontSize);
}

void BurnCrossHair(QImage& bitmap, const TToolsState& tools) {
    if (!tools.CrossHairOn || bitmap.isNull()) return;
    QPainter p(&bitmap);
    // Flat caps end the 5-pixel lines exactly at the picture edges instead of extending past them.
    p.setPen(QPen(tools.CRColour, 5, Qt::SolidLine, Qt::FlatCap));
    const int w = bitmap.width(), h = bitmap.height();
    p.drawLine(w / 2, 0, w / 2, h);
    p.drawLine(0, h / 2, w, h / 2);
}
