// A horizontal trackbar in the manner of the platform's common control: a channel with a
// selection range, a fixed-length thumb, no tick marks, keyboard and mouse handling, and
// horizontal-scroll notifications to its owner. Rectangles follow the platform's convention:
// right and bottom are exclusive.
#pragma once

#include <QWidget>

#include <functional>

struct TbRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class QTimer;

class TrackBar : public QWidget {
public:
    // Notification kinds, numbered as the platform numbers them.
    enum ScrollCode {
        TB_LINEUP = 0,
        TB_LINEDOWN = 1,
        TB_PAGEUP = 2,
        TB_PAGEDOWN = 3,
        TB_THUMBPOSITION = 4,
        TB_THUMBTRACK = 5,
        TB_TOP = 6,
        TB_BOTTOM = 7,
        TB_ENDTRACK = 8,
    };

    explicit TrackBar(QWidget* parent = nullptr);

    // Range of track positions (default 0..100); the position is clamped into a new range.
    // The page size follows the range (a fifth of it, at least 1) until set explicitly.
    void SetRange(int minimum, int maximum);
    int RangeMin() const { return min_; }
    int RangeMax() const { return max_; }

    // Moves the thumb (clamped into the range) without a notification.
    void SetPos(int pos);
    int Pos() const { return pos_; }

    // Selection range, stored as given.
    void SetSelection(int start, int end);
    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }

    void SetPageSize(int size);
    int PageSize() const { return pageSize_; }
    void SetLineSize(int size) { lineSize_ = size; }
    int LineSize() const { return lineSize_; }
    // Stored only: no tick marks are drawn.
    void SetTicFreq(int freq) { ticFreq_ = freq; }
    int TicFreq() const { return ticFreq_; }

    // The thumb's length is its height (default 12); its width is length / 2 + 2.
    void SetThumbLength(int length);
    int ThumbLength() const { return thumbLength_; }
    // The platform's no-thumb style.
    void SetNoThumb(bool noThumb);
    bool NoThumb() const { return noThumb_; }

    TbRect ChannelRect() const;
    TbRect ThumbRect() const;

    // Receives every horizontal-scroll notification (kind, thumb position) synchronously.
    std::function<void(int code, int pos)> onScroll;

protected:
    void Notify(int code);
    // Track position under a thumb whose left edge is at x.
    int ThumbLeftToPos(int x) const;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    int min_ = 0, max_ = 100, pos_ = 0;
    int selStart_ = 0, selEnd_ = 0;
    int pageSize_ = 20, lineSize_ = 1, ticFreq_ = 1;
    bool pageSizeSet_ = false;
    int thumbLength_ = 12;
    bool noThumb_ = false;
    bool dragging_ = false;
    int dragOffset_ = 0;
    bool paging_ = false;
    // Paging repeats while the button is held, until the thumb reaches the pointer.
    QTimer* repeat_ = nullptr;
    int pagingX_ = 0;
    bool pagingUp_ = false;
    void PageTowards(int x, bool first);
};
