/*
 * Paints the label itself so that a disabled parent group cannot grey it: a pixmap is drawn
 * unchanged, and text takes the lit colour or grey from the label's own state.
 */
#include "Indicator.h"

#include <QPainter>
#include <QStyle>

TIndicator::TIndicator(const QString& text, const QColor& lit, QWidget* parent)
    : QLabel(text, parent), lit_(lit) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void TIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap picture = pixmap();
    if (!picture.isNull()) {
        // Drawn as it is: the lamp's colour is the message.
        style()->drawItemPixmap(&p, contentsRect(), Qt::AlignCenter, picture);
        return;
    }
    // WA_ForceDisabled is set only by the label's own setEnabled(false), so a disabled parent does
    // not dim it.
    p.setPen(Lit() ? lit_ : QColor(0xaa, 0xaa, 0xaa));
    p.drawText(contentsRect(), int(alignment()), text());
}

void Light(QLabel* label, bool on) {
    label->setEnabled(on);
    label->update();
}
