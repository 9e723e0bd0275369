/*
 * Scrollable, zoomable viewer for one RGB888 picture. The picture is scaled by zoom_, shifted by
 * offsetX_/offsetY_ in scaled pixels, and placed at Origin, which centres it when it is smaller
 * than the viewport. Scroll-bar ranges are the scaled size minus the viewport size.
 * UpdateScrollRange, SetOffsets and scrollContentsBy keep offsets and scroll-bar values in step;
 * syncing_ stops scrollContentsBy from writing back while the code itself sets the bars. OnPaint
 * draws on top in origin-relative coordinates, and OnWheel, when set, receives whole wheel
 * notches.
 */
#include "ImageView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName("Image1");
    setFrameShape(QFrame::StyledPanel);
    // paintEvent fills every rect it is given, so Qt need not erase the viewport first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    SetScrollBars(true);
    UpdateScrollRange();
}

void TImageView::SetPicture(const QImage& picture) {
    // A null picture stays null; every other picture is stored as RGB888.
    picture_ = picture.isNull() || picture.format() == QImage::Format_RGB888
                   ? picture
                   : picture.convertToFormat(QImage::Format_RGB888);
    UpdateScrollRange();
    viewport()->update();
}

void TImageView::SetPictureSize(int width, int height) {
    // Sizes below 1 become 1, so a zero or negative size gives a 1 x 1 black picture.
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB888);
    img.fill(Qt::black);
    SetPicture(img);
}

void TImageView::Clear() {
    picture_ = QImage();
    offsetX_ = offsetY_ = 0;
    UpdateScrollRange();
    viewport()->update();
}

void TImageView::SetZoom(double zoom) {
    zoom_ = std::clamp(zoom, MinZoom, MaxZoom);
    UpdateScrollRange();
    viewport()->update();
}

void TImageView::SetOffsets(int x, int y) {
    const QSize s = ScaledSize();
    const QSize v = viewport()->size();
    // With a scaled width of 1600 and a viewport of 800, x is kept within 0..800; a picture
    // narrower than the view allows only 0.
    offsetX_ = std::clamp(x, 0, std::max(0, s.width() - v.width()));
    offsetY_ = std::clamp(y, 0, std::max(0, s.height() - v.height()));
    syncing_ = true;
    horizontalScrollBar()->setValue(offsetX_);
    verticalScrollBar()->setValue(offsetY_);
    syncing_ = false;
    viewport()->update();
}

void TImageView::SetCentre(bool on) {
    centre_ = on;
    viewport()->update();
}

void TImageView::SetScrollBars(bool on) {
    scrollBars_ = on;
    const auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
}

void TImageView::SetBackground(const QColor& colour) {
    background_ = colour;
    viewport()->update();
}

QSize TImageView::ScaledSize() const {
    if (picture_.isNull()) return {0, 0};
    // Rounded to nearest: 1001 pixels at zoom 0.5 gives 500.5, which becomes 501.
    return {static_cast<int>(std::lround(picture_.width() * zoom_)),
            static_cast<int>(std::lround(picture_.height() * zoom_))};
}

QPoint TImageView::Origin() const {
    if (!centre_) return {0, 0};
    const QSize s = ScaledSize();
    const QSize v = viewport()->size();
    // A viewport 800 wide with a scaled width of 600 gives x = 100; a wider picture gives 0, and
    // the offsets take over.
    return {std::max(0, (v.width() - s.width()) / 2), std::max(0, (v.height() - s.height()) / 2)};
}

// Origin is not added, so the result is relative to the picture's origin, as in OnPaint's
// translated painter.
QPoint TImageView::ImageToScreen(QPointF p) const {
    return {static_cast<int>(std::lround(p.x() * zoom_ - offsetX_)),
            static_cast<int>(std::lround(p.y() * zoom_ - offsetY_))};
}

QPointF TImageView::ScreenToImage(QPoint p) const {
    return {(p.x() + offsetX_) / zoom_, (p.y() + offsetY_) / zoom_};
}

double TImageView::FitZoomFactor(int viewWidth, int imageWidth, double current) {
    // Returns current unchanged when the image fits; otherwise it takes the largest tenth that
    // fits. View 700, image 1000: 10, 9 and 8 tenths are too wide, 7 gives 700, so 0.7. The result
    // is never below 0.1.
    if (viewWidth >= imageWidth) return current;
    int tenths = 10; // whole tenths, so repeated steps do not drift
    while (tenths > 1 && static_cast<double>(imageWidth) * tenths / 10.0 > viewWidth)
        --tenths;
    return tenths / 10.0;
}

void TImageView::UpdateScrollRange() {
    const QSize s = ScaledSize();
    const QSize v = viewport()->size();
    syncing_ = true;
    horizontalScrollBar()->setRange(0, std::max(0, s.width() - v.width()));
    verticalScrollBar()->setRange(0, std::max(0, s.height() - v.height()));
    horizontalScrollBar()->setPageStep(std::max(1, v.width()));
    verticalScrollBar()->setPageStep(std::max(1, v.height()));
    // Offsets are clamped again because a zoom-out or a larger viewport can shrink the range.
    offsetX_ = std::clamp(offsetX_, 0, horizontalScrollBar()->maximum());
    offsetY_ = std::clamp(offsetY_, 0, verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(offsetX_);
    verticalScrollBar()->setValue(offsetY_);
    syncing_ = false;
}

void TImageView::scrollContentsBy(int, int) {
    // Qt calls this when a bar moves; the deltas are ignored and the absolute bar values are read.
    if (syncing_) return;
    offsetX_ = horizontalScrollBar()->value();
    offsetY_ = verticalScrollBar()->value();
    viewport()->update();
}

void TImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void TImageView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.fillRect(event->rect(), background_);
    const QPoint origin = Origin();
    if (!picture_.isNull()) {
        // Only the visible part is scaled: the picture can be far larger than the view.
        const QSize v = viewport()->size();
        const QSize s = ScaledSize();
        // Scaled width 1600, offset 1000, viewport 800: only 600 pixels remain to draw.
        const QRectF target(origin.x(), origin.y(), std::min(s.width() - offsetX_, v.width()),
                            std::min(s.height() - offsetY_, v.height()));
        // The source rectangle is in picture pixels: offset 1000 at zoom 2 starts at picture
        // column 500.
        const QRectF source(offsetX_ / zoom_, offsetY_ / zoom_, target.width() / zoom_,
                            target.height() / zoom_);
        p.drawImage(target, picture_, source);
    }
    if (OnPaint) {
        p.translate(origin);
        OnPaint(p);
    }
}

void TImageView::ZoomAbout(double zoom, QPoint at) {
    // The picture point under at is kept fixed: it is found before the zoom, then the offsets are
    // chosen so that it maps back to at, with the origin recomputed because centring can change.
    const QPointF p = ScreenToImage(at - Origin());
    SetZoom(zoom);
    const QPoint origin = Origin();
    SetOffsets(static_cast<int>(std::lround(p.x() * zoom_)) - (at.x() - origin.x()),
               static_cast<int>(std::lround(p.y() * zoom_)) - (at.y() - origin.y()));
}

double TImageView::FitWindowFactor(QSize view, QSize picture) {
    // Fits both sides: view 800 x 600 and picture 1600 x 900 give min(0.5, 0.667) = 0.5, then
    // clamped to the zoom limits.
    if (picture.width() < 1 || picture.height() < 1) return 1.0;
    const double f = std::min(static_cast<double>(view.width()) / picture.width(),
                              static_cast<double>(view.height()) / picture.height());
    return std::clamp(f, MinZoom, MaxZoom);
}

void TImageView::wheelEvent(QWheelEvent* event) {
    if (!OnWheel) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // angleDelta counts eighths of a degree, 120 to a notch. Small steps add up: three deltas of
    // 40 make one notch. Division truncates toward zero, so -150 gives -1 notch and a rest of -30.
    wheelRest_ += event->angleDelta().y();
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches != 0) OnWheel(notches, event->position().toPoint());
    // The event is accepted even without a full notch, so it does not scroll a parent.
    event->accept();
}
