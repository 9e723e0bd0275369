/*
 * Extends the trackbar with the control's marks and marker dragging, reading the shared
 * StrataState on every use. PosToX, XToPos and MarkRect derive pixel geometry from the trackbar's
 * channel and thumb rectangles each time, so they follow resizes and range changes. Painting lets
 * the trackbar draw first, then adds sub-range, trigger, event and block marks in the band below
 * the thumb. A sub-range marker drag writes subBeg and subEnd into the state as it moves and posts
 * a SubRangeEvent to the owner on release. Tool tips show ValueText for the item under the pointer
 * and hide kAutoPopMs after their last showing.
 */
#include "StrataSlider.h"

#include "StrataMarks.h"

#include <runtime/runtime.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace strata {

namespace {
// How long a tool tip stays up after it was last shown, in milliseconds. Both the mouse-move
// handler and the tip's timer check it.
constexpr uint32_t kAutoPopMs = 300;
} // namespace

// Mouse tracking delivers moves with no button held, which the tool tips need. Each mark bitmap is
// loaded once here; a missing or null image later falls back to the thumb's width and a red fill.
CStrataSlider::CStrataSlider(QWidget* owner, StrataState* state)
    : TrackBar(owner), owner_(owner), st_(state) {
    setObjectName("msctls_trackbar32");
    setMouseTracking(true);
    for (int id : {IDB_SUBBEG, IDB_SUBEND, IDB_TRIGGER, IDB_EVENT, IDB_BLOCK})
        bitmaps_[id] = LoadMarkBitmap(id);
}

// Gives the x of the thumb centre for a position: channel left, plus half the thumb width, plus
// the position's share of (channel width − thumb width). Example: channel 8..108, thumb 8 wide,
// range 0..46, pos 23 gives 8 + 4 + trunc(92 / 46 × 23) = 58. The share is clamped to ±1e6 so the
// int conversion cannot overflow.
int CStrataSlider::PosToX(int64_t pos) const {
    const TbRect ch = ChannelRect(), th = ThumbRect();
    const int tw = th.Width();
    const int64_t span = std::llabs(int64_t(RangeMax()) - RangeMin());
    // A one-position track puts everything at the channel's left end.
    if (span == 0) return ch.left + tw / 2;
    double dx = double(ch.Width() - tw) / double(span) * double(pos - RangeMin());
    dx = std::clamp(std::trunc(dx), -1e6, 1e6);
    return ch.left + tw / 2 + static_cast<int>(dx);
}

// Inverse of PosToX. With the numbers above, x = 58 gives 0 + trunc((58 − 4 − 8) / 2) = 23. The
// result is clamped only to the int32 range, not into the track range, so callers clamp it.
int CStrataSlider::XToPos(int x) const {
    const TbRect ch = ChannelRect(), th = ThumbRect();
    const int tw = th.Width();
    const int64_t span = std::llabs(int64_t(RangeMax()) - RangeMin());
    if (span == 0 || ch.Width() - tw <= 0) return RangeMin();
    double p = double(RangeMin()) +
               std::trunc(double(x - tw / 2 - ch.left) / (double(ch.Width() - tw) / double(span)));
    return static_cast<int>(std::clamp(p, double(INT32_MIN), double(INT32_MAX)));
}

int CStrataSlider::MarkWidth(int id) const {
    auto it = bitmaps_.find(id);
    if (it == bitmaps_.end() || it->second.isNull()) return ThumbRect().Width();
    return it->second.width();
}

// Marks fill the band from just below the thumb to two pixels above the widget's bottom. AlignLeft
// ends the mark at the position, AlignRight starts it there, and AlignCentre loses a pixel for odd
// widths.
TbRect CStrataSlider::MarkRect(int64_t pos, int w, Align align) const {
    const int x = PosToX(pos);
    TbRect r;
    r.top = ThumbRect().bottom + 1;
    r.bottom = height() - 2;
    switch (align) {
    case AlignLeft:
        r.left = x - w, r.right = x;
        break;
    case AlignRight:
        r.left = x, r.right = x + w;
        break;
    case AlignCentre:
        r.left = x - w / 2, r.right = x + w / 2;
        break;
    }
    return r;
}

// Tested in order: begin marker, end marker, thumb, then channel. Where the two markers overlap,
// the begin marker wins, subject to the exception below.
CStrataSlider::Hit CStrataSlider::HitTest(int x, int y) const {
    const TbRect beg = MarkRect(SelStart(), MarkWidth(IDB_SUBBEG), AlignLeft);
    const TbRect end = MarkRect(SelEnd(), MarkWidth(IDB_SUBEND), AlignRight);
    if (beg.Contains(x, y)) {
        // A collapsed sub-range at the left end can only be pulled open to the right.
        if (SelStart() == SelEnd() && SelStart() == RangeMin()) return HitEnd;
        return HitBegin;
    }
    if (end.Contains(x, y)) return HitEnd;
    const TbRect th = ThumbRect();
    if (th.Contains(x, y)) return HitThumb;
    // Any x in the thumb's rows counts as the channel, including the margins beyond the channel's
    // ends.
    if (y >= th.top && y < th.bottom) return HitChannel;
    return HitNothing;
}

// Start from the position plus the offset. With block marks on and a block holding the position,
// use that block's own frame instead, behind a "number+1: " prefix. frameType 1 scales by
// frameRate / 10000, then rangeOffset is added. A zero frameRate makes both scalings 0.
std::string CStrataSlider::ValueText(int pos) const {
    std::string prefix;
    int64_t value = int64_t(pos) + st_->offset;
    size_t block = 0;
    int32_t frame = 0;
    if (st_->blockMarksOn && st_->blocks.PosToFrame(pos, &block, &frame)) {
        value = frame;
        prefix = std::to_string(int64_t(st_->blocks.blocks[block].number) + 1) + ": ";
    }
    if (st_->frameType == 1) value = st_->frameRate ? value * st_->frameRate / 10000 : 0;
    const int64_t v = value + st_->rangeOffset;
    char buf[48];
    if (st_->displayType == 1 || st_->displayType == 2) {
        // Tenths of milliseconds: seconds, a colon, then ten-thousandths.
        const int64_t t = st_->frameRate ? (10000 / st_->frameRate) * v : 0;
        std::snprintf(buf, sizeof buf, "%+08" PRId64, t);
        const std::string digits(buf);
        std::string text = prefix;
        text.append(digits, 0, 4);
        text.push_back(':');
        text.append(digits, 4, std::string::npos);
        return text;
    }
    std::snprintf(buf, sizeof buf, "%" PRId64, v);
    std::string text = prefix;
    text.append(buf);
    return text;
}

// Built once. The timeout checks the tick count itself and re-arms for whatever time remains, so a
// tip stays up kAutoPopMs from its latest showing.
void CStrataSlider::EnsureToolTip() {
    if (tip_) return;
    tip_ = new QLabel(this, Qt::ToolTip);
    tip_->setObjectName("tooltips_class32");
    tip_->setMargin(2);
    tip_->setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid black; }");
    tipTimer_ = new QTimer(this);
    tipTimer_->setSingleShot(true);
    QObject::connect(tipTimer_, &QTimer::timeout, tip_, [this] {
        if (rt::TickCount() - tipShownAt_ >= kAutoPopMs)
            tip_->hide();
        else
            tipTimer_->start(int(kAutoPopMs - (rt::TickCount() - tipShownAt_)));
    });
}

// The tip is placed 20 pixels below the pointer in screen coordinates. Each call restamps the time
// and restarts the timer.
void CStrataSlider::ShowToolTip(const std::string& text, const QPoint& at) {
    EnsureToolTip();
    tip_->setText(QString::fromStdString(text));
    tip_->adjustSize();
    tip_->move(mapToGlobal(at) + QPoint(0, 20));
    tip_->show();
    tipShownAt_ = rt::TickCount();
    tipTimer_->start(int(kAutoPopMs));
}

void CStrataSlider::DrawMark(QPainter& p, int id, int64_t pos, Align align, bool topQuarter) {
    const QImage& img = bitmaps_[id];
    TbRect r = MarkRect(pos, MarkWidth(id), align);
    // Block marks keep only the top quarter of the band.
    if (topQuarter) r.bottom = r.top + r.Height() / 4;
    const QRect target(r.left, r.top, r.Width(), r.Height());
    if (target.width() <= 0 || target.height() <= 0) return;
    if (img.isNull())
        p.fillRect(target, Qt::red);
    else
        p.drawImage(target, img);
}

bool CStrataSlider::event(QEvent* e) {
    // Keeps WindowEventScope::Busy() true for the whole handling of this event, including the
    // overrides below.
    WindowEventScope scope;
    return TrackBar::event(e);
}

// Marks are drawn over the finished trackbar. Stored frames become positions by subtracting the
// offset.
void CStrataSlider::paintEvent(QPaintEvent* event) {
    TrackBar::paintEvent(event);
    EnsureToolTip();
    QPainter p(this);
    DrawMark(p, IDB_SUBBEG, SelStart(), AlignLeft);
    DrawMark(p, IDB_SUBEND, SelEnd(), AlignRight);
    const int64_t off = st_->offset;
    const bool blocks = st_->blockMarksOn && st_->blocks.Known();
    if (!blocks) {
        if (st_->triggerShown && st_->blocks.type != 2)
            DrawMark(p, IDB_TRIGGER, int64_t(st_->trigger) - off, AlignCentre);
    } else {
        // Each block's own frame 0, found by walking the blocks once (numbers may repeat).
        int64_t start = 0;
        for (const auto& b : st_->blocks.blocks) {
            // A block holds its frame 0 when first ≤ 0 ≤ last; that frame sits at the block's
            // start − first. Example: after a 20-position block, a block −3..4 puts frame 0 at 23.
            if (b.Length() > 0 && b.first <= 0 && b.last >= 0)
                DrawMark(p, IDB_TRIGGER, start - b.first, AlignCentre);
            start += b.Length();
        }
    }
    if (st_->eventMarksOn) {
        // Only events inside rangeBeg..rangeEnd are drawn.
        for (int32_t f : st_->events)
            if (f >= st_->rangeBeg && f <= st_->rangeEnd)
                DrawMark(p, IDB_EVENT, int64_t(f) - off, AlignCentre);
    }
    // An end mark goes at each block's last position, its cumulative length − 1. Blocks of 20 and
    // 5 give marks at 19 and 24; a mark at or past RangeMax is skipped.
    if (blocks) {
        int64_t end = 0;
        for (const Block& b : st_->blocks.blocks) {
            if (b.Length() == 0) continue;
            end += b.Length();
            if (end - 1 < RangeMax()) DrawMark(p, IDB_BLOCK, end - 1, AlignCentre, true);
        }
    }
}

void CStrataSlider::resizeEvent(QResizeEvent* event) {
    TrackBar::resizeEvent(event);
    // The thumb length goes back to 12 after every resize.
    SetThumbLength(12);
    EnsureToolTip();
}

void CStrataSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return TrackBar::mousePressEvent(e);
    const QPoint pt = e->position().toPoint();
    // Hits on a marker start a marker drag, and a hit in the channel jumps. Thumb hits and clicks
    // outside those areas go to the trackbar, which drags the thumb or pages.
    switch (HitTest(pt.x(), pt.y())) {
    case HitBegin:
    case HitEnd:
        dragging_ = HitTest(pt.x(), pt.y());
        if (isVisible()) grabMouse();
        return;
    case HitChannel:
        // Jump straight to the clicked frame and report it at once.
        setFocus(Qt::MouseFocusReason);
        SetPos(XToPos(pt.x()));
        Notify(TB_ENDTRACK);
        return;
    default:
        TrackBar::mousePressEvent(e);
    }
}

void CStrataSlider::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (dragging_ == HitBegin) {
        // The begin marker stays between RangeMin and the end marker. Example: RangeMin 0, SelEnd
        // 30, pointer at 45 gives beg 30; with offset 100, subBeg becomes 130.
        int beg = std::clamp(XToPos(pt.x()), RangeMin(), std::max(RangeMin(), SelEnd()));
        st_->subBeg = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(beg) + st_->offset, INT32_MIN, INT32_MAX));
        SetSelection(beg, SelEnd());
        repaint();
    } else if (dragging_ == HitEnd) {
        int end = std::clamp(XToPos(pt.x()), std::min(SelStart(), RangeMax()), RangeMax());
        st_->subEnd = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(end) + st_->offset, INT32_MIN, INT32_MAX));
        SetSelection(SelStart(), end);
        repaint();
    }
    // Tool tip: gone once its time is up, then the value of the item under the pointer.
    if (tip_ && tip_->isVisible() && rt::TickCount() - tipShownAt_ >= kAutoPopMs) tip_->hide();
    // During a drag, the tip follows the dragged marker even after the pointer leaves it.
    Hit hit = dragging_ != HitNothing ? dragging_ : HitTest(pt.x(), pt.y());
    if (hit == HitBegin)
        ShowToolTip(ValueText(SelStart()), pt);
    else if (hit == HitEnd)
        ShowToolTip(ValueText(SelEnd()), pt);
    else if (hit == HitThumb && st_->thumbToolTip)
        ShowToolTip(ValueText(Pos()), pt);
    // The trackbar sees moves only when no marker is dragged, so its thumb drag and paging stay
    // apart from marker drags.
    if (dragging_ == HitNothing) TrackBar::mouseMoveEvent(e);
}

void CStrataSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (dragging_ != HitNothing && e->button() == Qt::LeftButton) {
        dragging_ = HitNothing;
        if (isVisible()) releaseMouse();
        const int32_t beg = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(SelStart()) + st_->offset, INT32_MIN, INT32_MAX));
        const int32_t end = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(SelEnd()) + st_->offset, INT32_MIN, INT32_MAX));
        st_->subBeg = beg;
        st_->subEnd = end;
        // The new sub-range is posted rather than sent, so the owner handles it from the event
        // loop after this release returns.
        QCoreApplication::postEvent(owner_, new SubRangeEvent(beg, end));
        return;
    }
    TrackBar::mouseReleaseEvent(e);
}

} // namespace strata
