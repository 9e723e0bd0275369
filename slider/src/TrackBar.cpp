/*
 * A trackbar widget that keeps range, position, selection, page and line sizes, and thumb length.
 * ChannelRect and ThumbRect recompute geometry from the widget width and thumb length on each
 * call. Mouse and key input move the position through SetPos, which clamps, and then report
 * through Notify to onScroll. Mouse paging repeats on a timer while the button is held. A finished
 * drag, paging run or key press ends with TB_ENDTRACK on release.
 */
#include "TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kMargin = 8;   // channel inset from the left and right edges
constexpr int kThumbTop = 2; // thumb inset from the top edge

// pos + delta without overflow (the result is clamped into the range afterwards).
int Offset(int pos, int64_t delta) {
    return static_cast<int>(std::clamp<int64_t>(int64_t(pos) + delta, INT32_MIN, INT32_MAX));
}
} // namespace

TrackBar::TrackBar(QWidget* parent) : QWidget(parent) {
    // Strong focus lets keys reach the widget after a click or tab. The minimum height fits the
    // thumb plus 4 pixels (18 by default).
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(kThumbTop + thumbLength_ + 4);
}

// A maximum below the minimum collapses the range to one position. The automatic page size is a
// fifth of the span: 0..46 gives 9, and 0..3 gives 1. The position is clamped again; the selection
// is not.
void TrackBar::SetRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = std::max(minimum, maximum);
    if (!pageSizeSet_) pageSize_ = std::max(1, int((int64_t(max_) - min_) / 5));
    pos_ = std::clamp(pos_, min_, max_);
    update();
}

void TrackBar::SetPos(int pos) {
    pos_ = std::clamp(pos, min_, max_);
    update();
}

void TrackBar::SetSelection(int start, int end) {
    selStart_ = start;
    selEnd_ = end;
    update();
}

void TrackBar::SetPageSize(int size) {
    // Marks the page size as explicit, so later SetRange calls stop recomputing it.
    pageSize_ = size;
    pageSizeSet_ = true;
}

void TrackBar::SetThumbLength(int length) {
    // Thumb length is held at 4 or more.
    thumbLength_ = std::max(4, length);
    update();
}

void TrackBar::SetNoThumb(bool noThumb) {
    noThumb_ = noThumb;
    update();
}

// The channel is 6 pixels high and centred on the thumb: length 12 gives top 5, bottom 11. Right
// never falls left of left, so a narrow widget gives a zero-width channel.
TbRect TrackBar::ChannelRect() const {
    TbRect r;
    r.left = kMargin;
    r.right = std::max(r.left, width() - kMargin);
    r.top = kThumbTop + thumbLength_ / 2 - 3;
    r.bottom = r.top + 6;
    return r;
}

// A 12-long thumb is 8 wide. Its left edge moves across (channel width − thumb width), so at max_
// its right edge meets the channel's right edge.
TbRect TrackBar::ThumbRect() const {
    const TbRect ch = ChannelRect();
    const int tw = thumbLength_ / 2 + 2;
    const int64_t span = std::llabs(int64_t(max_) - min_);
    int left = ch.left;
    if (span != 0)
        left += static_cast<int>(
            std::trunc(double(ch.Width() - tw) / double(span) * double(int64_t(pos_) - min_)));
    return {left, kThumbTop, left + tw, kThumbTop + thumbLength_};
}

// Maps the thumb's left edge, not its centre, back to a position clamped into the range.
int TrackBar::ThumbLeftToPos(int x) const {
    const TbRect ch = ChannelRect();
    const int tw = thumbLength_ / 2 + 2;
    const int64_t span = std::llabs(int64_t(max_) - min_);
    if (span == 0 || ch.Width() - tw <= 0) return min_;
    double p = double(min_) + std::trunc(double(x - ch.left) / (double(ch.Width() - tw) / span));
    return static_cast<int>(std::clamp(p, double(min_), double(max_)));
}

void TrackBar::Notify(int code) {
    // Nothing is reported while onScroll is empty.
    if (onScroll) onScroll(code, pos_);
}

void TrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const TbRect ch = ChannelRect();
    const QRect channel(ch.left, ch.top, ch.Width(), ch.Height());
    p.fillRect(channel, isEnabled() ? Qt::white : palette().window().color());
    p.setPen(QColor(160, 160, 160));
    p.drawLine(channel.topLeft(), channel.topRight());
    p.drawLine(channel.topLeft(), channel.bottomLeft());
    p.setPen(QColor(255, 255, 255));
    p.drawLine(channel.bottomLeft(), channel.bottomRight());
    // Selection highlight between the thumb centres of its two ends.
    if (selEnd_ > selStart_ || (selEnd_ == selStart_ && selStart_ != 0)) {
        const int tw = thumbLength_ / 2 + 2;
        const int64_t span = std::llabs(int64_t(max_) - min_);
        auto xOf = [&](int pos) {
            if (span == 0) return ch.left + tw / 2;
            return ch.left + tw / 2 +
                   static_cast<int>(std::trunc(double(ch.Width() - tw) / double(span) *
                                               double(int64_t(pos) - min_)));
        };
        int a = std::clamp(xOf(selStart_), ch.left, ch.right);
        int b = std::clamp(xOf(selEnd_), ch.left, ch.right);
        if (b > a)
            p.fillRect(QRect(a, ch.top + 1, b - a, ch.Height() - 2),
                       isEnabled() ? QColor(0, 120, 215) : QColor(160, 160, 160));
    }
    if (!noThumb_) {
        const TbRect t = ThumbRect();
        const QRect thumb(t.left, t.top, t.Width(), t.Height());
        p.fillRect(thumb, isEnabled() ? QColor(225, 225, 225) : QColor(240, 240, 240));
        p.setPen(QColor(255, 255, 255));
        p.drawLine(thumb.topLeft(), thumb.topRight());
        p.drawLine(thumb.topLeft(), thumb.bottomLeft());
        p.setPen(isEnabled() ? QColor(64, 64, 64) : QColor(160, 160, 160));
        p.drawLine(thumb.topRight(), thumb.bottomRight());
        p.drawLine(thumb.bottomLeft(), thumb.bottomRight());
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// A thumb click starts a drag and keeps the grab offset, so the thumb does not jump under the
// pointer. Any other left click pages once at once, again after 500 ms, then every 100 ms. The
// timer is created on the first paging only.
void TrackBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    const TbRect t = ThumbRect();
    if (!noThumb_ && t.Contains(x, y)) {
        dragging_ = true;
        dragOffset_ = x - t.left;
        return;
    }
    paging_ = true;
    pagingX_ = x;
    PageTowards(x, true);
    if (!repeat_) {
        repeat_ = new QTimer(this);
        connect(repeat_, &QTimer::timeout, this, [this] {
            repeat_->setInterval(100);
            if (paging_) PageTowards(pagingX_, false);
        });
    }
    repeat_->start(500);
}

// On the first step, the direction depends on whether the pointer is left of the thumb. Any first
// click that is not left of the thumb pages down once.
void TrackBar::PageTowards(int x, bool first) {
    const TbRect t = ThumbRect();
    if (first) pagingUp_ = x < t.left;
    // Repeats keep the first direction and stop once the thumb has reached the pointer.
    if (pagingUp_ && x < t.left) {
        SetPos(Offset(pos_, -int64_t(pageSize_)));
        Notify(TB_PAGEUP);
    } else if (!pagingUp_ && (first || x >= t.right)) {
        SetPos(Offset(pos_, pageSize_));
        Notify(TB_PAGEDOWN);
    }
}

void TrackBar::mouseMoveEvent(QMouseEvent* e) {
    // The pointer's x is kept for the repeats. During a thumb drag, TB_THUMBTRACK is sent only
    // when the position actually changes.
    if (paging_) pagingX_ = e->position().toPoint().x();
    if (!dragging_) return;
    int pos = ThumbLeftToPos(e->position().toPoint().x() - dragOffset_);
    if (pos != pos_) {
        SetPos(pos);
        Notify(TB_THUMBTRACK);
    }
}

void TrackBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // A thumb drag ends with TB_THUMBPOSITION, then TB_ENDTRACK. Paging stops its timer before
    // TB_ENDTRACK.
    if (dragging_) {
        dragging_ = false;
        Notify(TB_THUMBPOSITION);
        Notify(TB_ENDTRACK);
    } else if (paging_) {
        paging_ = false;
        if (repeat_) repeat_->stop();
        Notify(TB_ENDTRACK);
    }
}

// Steps go through Offset and SetPos, so they saturate and then clamp. The notification is sent
// even when the position is already at a limit.
void TrackBar::keyPressEvent(QKeyEvent* e) {
    int code = -1, pos = pos_;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        code = TB_LINEUP, pos = Offset(pos_, -int64_t(lineSize_));
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        code = TB_LINEDOWN, pos = Offset(pos_, lineSize_);
        break;
    case Qt::Key_PageUp:
        code = TB_PAGEUP, pos = Offset(pos_, -int64_t(pageSize_));
        break;
    case Qt::Key_PageDown:
        code = TB_PAGEDOWN, pos = Offset(pos_, pageSize_);
        break;
    case Qt::Key_Home:
        code = TB_TOP, pos = min_;
        break;
    case Qt::Key_End:
        code = TB_BOTTOM, pos = max_;
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    SetPos(pos);
    Notify(code);
}

void TrackBar::keyReleaseEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Auto-repeated releases are ignored, so a held key ends with one TB_ENDTRACK.
        if (!e->isAutoRepeat()) Notify(TB_ENDTRACK);
        break;
    default:
        QWidget::keyReleaseEvent(e);
    }
}
