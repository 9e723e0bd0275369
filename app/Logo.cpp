/*
 * Paints the logo into a black pixmap. Every length is scaled from one unit, a tenth of the
 * height, so the drawing keeps its proportions at any height; the width only changes how much room
 * the text gets.
 */
#include "Logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap KavikLogo(int width, int height) {
    QPixmap pm(width, height);
    pm.fill(Qt::black);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // Camera body with its lens, on the left third.
    const qreal unit = height / 10.0;
    // Height 100 gives a unit of 10 and a body at (10, 30) of size 40 x 32. Its right edge is at
    // 50, so the lens centre falls at (59, 46).
    const QRectF body(unit, 3 * unit, 4 * unit, 3.2 * unit);
    QLinearGradient metal(body.topLeft(), body.bottomLeft());
    metal.setColorAt(0, QColor(110, 118, 130));
    metal.setColorAt(1, QColor(40, 44, 52));
    p.setPen(QPen(QColor(170, 178, 190), 1.5));
    p.setBrush(metal);
    p.drawRoundedRect(body, unit * 0.4, unit * 0.4);
    const QPointF lensCentre(body.right() + unit * 0.9, body.center().y());
    p.setBrush(QColor(20, 22, 28));
    // A dark ring of 1.3 units is drawn under a glass disc of 0.85 units. The pen is turned off
    // for the glass, so it has no outline.
    p.drawEllipse(lensCentre, unit * 1.3, unit * 1.3);
    QRadialGradient glass(lensCentre, unit * 0.9);
    glass.setColorAt(0, QColor(90, 160, 255));
    glass.setColorAt(1, QColor(10, 30, 80));
    p.setBrush(glass);
    p.setPen(Qt::NoPen);
    p.drawEllipse(lensCentre, unit * 0.85, unit * 0.85);

    // Speed streaks behind the body.
    p.setPen(QPen(QColor(255, 170, 0), unit * 0.18, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // With a unit of 10 the streaks sit at y 38, 46 and 54 and run from x 1 to x 7.5, ending
        // short of the body.
        const qreal y = body.top() + unit * (0.8 + i * 0.8);
        p.drawLine(QPointF(unit * 0.1, y), QPointF(body.left() - unit * 0.25, y));
    }

    // Name and subtitle on the right.
    QFont big("Sans", 1);
    big.setPixelSize(static_cast<int>(unit * 1.9));
    big.setBold(true);
    p.setFont(big);
    p.setPen(Qt::white);
    // The text starts 1.9 units right of the lens centre. A width of 300 and a unit of 10 give a
    // rectangle from x 78 that is 219 wide.
    const QRectF text(lensCentre.x() + unit * 1.9, unit * 2.2, width - lensCentre.x() - unit * 2.2,
                      unit * 2.6);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, "KavikII Zivi");
    QFont small("Sans", 1);
    small.setPixelSize(static_cast<int>(unit * 0.75));
    p.setFont(small);
    p.setPen(QColor(255, 170, 0));
    p.drawText(QRectF(text.left(), text.bottom(), text.width(), unit * 1.2),
               Qt::AlignLeft | Qt::AlignVCenter, "Norvik high-speed imaging");
    return pm;
}
