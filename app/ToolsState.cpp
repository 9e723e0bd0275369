/*
 * Paints the tool overlays straight into a picture: the grid as lines or circles, the camera's red
 * polar circles, reticle crosses with their names, and a centred cross hair. Each function returns
 * without painting when its switch in TToolsState is off or the picture is null. The geometry
 * comes from ToolsMath at zoom 1, so screen and picture pixels are the same.
 */
#include "ToolsState.h"

#include <QFont>
#include <QImage>
#include <QPainter>

TGridView GridViewOf(const TToolsState& s, int width, int height) {
    TGridView g;
    g.Type = s.GridType;
    g.Spacing = s.GridSpacing;
    g.Zoom = 1;
    g.Rotation = s.GridRotation;
    // Both centre coordinates at 0 mean no centre was chosen and the picture's middle is used, so
    // 640 x 480 gives (320, 240). A centre really set at (0, 0) is read the same way.
    const bool centred = s.GridCentreX == 0 && s.GridCentreY == 0;
    g.CentreX = centred ? width / 2 : s.GridCentreX;
    g.CentreY = centred ? height / 2 : s.GridCentreY;
    g.Width = width;
    g.Height = height;
    return g;
}

void DrawGrid(QImage& picture, const TToolsState& s) {
    if (!s.GridOn || s.GridSpacing <= 0 || picture.isNull()) return;
    const TGridView g = GridViewOf(s, picture.width(), picture.height());
    QPainter p(&picture);
    p.setPen(QPen(s.GRColour, 1));
    p.setBrush(Qt::NoBrush);
    if (g.Type == GridPolar) {
        for (int r : PolarRadii(g))
            p.drawEllipse(QPoint(g.CentreX, g.CentreY), r, r);
        return;
    }
    for (const TGridLine& l : GridLines(g))
        p.drawLine(l.X0, l.Y0, l.X1, l.Y1);
}

void DrawPolarGrid(QImage& picture, const TToolsState& s) {
    if (!s.GridOn || s.GridType != GridPolar || s.GridSpacing <= 0 || picture.isNull()) return;
    const TGridView g = GridViewOf(s, picture.width(), picture.height());
    QPainter p(&picture);
    p.setPen(QPen(QColor(255, 0, 0), 1));
    p.setBrush(Qt::NoBrush);
    for (int r : CameraPolarRadii(g.Spacing, g.Width, g.Height))
        if (r > 0) // the centre itself is no circle
            p.drawEllipse(QPoint(g.CentreX, g.CentreY), r, r);
}

void DrawMarkCross(QPainter& p, const QPoint& at, const QColor& colour) {
    p.setPen(QPen(colour, 1, Qt::SolidLine));
    // Each arm reaches 5 pixels either side, so the cross is 11 pixels across.
    p.drawLine(at.x() - 5, at.y(), at.x() + 5, at.y());
    p.drawLine(at.x(), at.y() - 5, at.x(), at.y() + 5);
}

void DrawReticle(QImage& picture, const TToolsState& s, int frame) {
    if (!s.RetBurn || picture.isNull()) return;
    const std::vector<TReticlePoint> points = s.ReticlePoints.PointsOf(frame);
    if (points.empty()) return;
    QPainter p(&picture);
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    for (const TReticlePoint& pt : points) {
        DrawMarkCross(p, QPoint(pt.X, pt.Y), s.RColour);
        // The name's top left at (+5, +5) from the cross.
        p.drawText(QRect(pt.X + 5, pt.Y + 5, 200, 40), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(pt.Name));
    }
}

void DrawCrossHair(QImage& picture, const TToolsState& s) {
    if (!s.CrossHairOn || picture.isNull()) return;
    DrawCrossHairBars(picture, s.CRColour.rgb(), 2);
}

void DrawCrossHairBars(QImage& img, QRgb colour, int penWidth) {
    // Converting makes each pixel three bytes in R, G, B order, which put writes directly; a
    // picture in another format is replaced by the converted copy.
    if (img.format() != QImage::Format_RGB888) img = img.convertToFormat(QImage::Format_RGB888);
    const int w = img.width(), h = img.height();
    const uint8_t rgb[3] = {uint8_t(qRed(colour)), uint8_t(qGreen(colour)), uint8_t(qBlue(colour))};
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = img.scanLine(y) + 3 * x;
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
    };
    // Centres the band on the middle: a width of 2 gives offsets -1 and 0. Pixels outside the
    // picture are skipped by put.
    const int first = -(penWidth / 2);
    for (int d = first; d < first + penWidth; ++d) {
        for (int y = 0; y < h; ++y)
            put(w / 2 + d, y);
        for (int x = 0; x < w; ++x)
            put(x, h / 2 + d);
    }
}
