// The image view: a 24-bit picture shown at a zoom factor, with scroll offsets in screen pixels,
// centring when it is smaller than the view, optional scroll bars and an overlay drawn on top.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>

#include <functional>

class QPainter;

class TImageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double MinZoom = 0.1;
    static constexpr double MaxZoom = 20.0;

    explicit TImageView(QWidget* parent = nullptr);

    // The picture is kept as RGB888; other formats are converted.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    // A black picture of that size (at least 1 x 1).
    void SetPictureSize(int width, int height);
    // No picture: only the background shows.
    void Clear();
    bool Empty() const { return picture_.isNull(); }

    double Zoom() const { return zoom_; }
    // Clamped to MinZoom .. MaxZoom; the offsets are clamped to the new extent.
    void SetZoom(double zoom);

    int OffsetX() const { return offsetX_; }
    int OffsetY() const { return offsetY_; }
    // Never negative, never past the last screen pixel of the zoomed picture.
    void SetOffsets(int x, int y);

    bool Centre() const { return centre_; }
    void SetCentre(bool on);
    bool ScrollBars() const { return scrollBars_; }
    void SetScrollBars(bool on);

    QColor Background() const { return background_; }
    void SetBackground(const QColor& colour);

    // Screen position of an image point: round(p * zoom - offset), per axis, relative to the
    // picture's origin (the overlay painter is translated to it).
    QPoint ImageToScreen(QPointF p) const;
    QPointF ScreenToImage(QPoint p) const;
    // Where the picture's origin lies in the viewport (non-zero when centred).
    QPoint Origin() const;

    // Overlay canvas: called after the picture is drawn, with a painter translated to Origin().
    std::function<void(QPainter&)> OnPaint;
    // Mouse wheel over the view: notches (positive away from the user) and the viewport point.
    std::function<void(int notches, QPoint at)> OnWheel;

    // New zoom keeping the image point under viewport point `at` where it is.
    void ZoomAbout(double zoom, QPoint at);
    // The zoom at which the whole picture fits the view (MinZoom .. MaxZoom).
    static double FitWindowFactor(QSize view, QSize picture);

    // A view narrower than the image: the largest zoom in tenths, at most 1.0, at which the image
    // width fits (never below MinZoom). Otherwise the current zoom.
    static double FitZoomFactor(int viewWidth, int imageWidth, double current);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QSize ScaledSize() const;
    void UpdateScrollRange();

    QImage picture_;
    double zoom_ = 1.0;
    int offsetX_ = 0;
    int offsetY_ = 0;
    bool centre_ = true;
    bool scrollBars_ = true;
    QColor background_{Qt::black};
    bool syncing_ = false;
    int wheelRest_ = 0; // eighths of a degree short of a notch
};
