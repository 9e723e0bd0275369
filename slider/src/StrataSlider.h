// CStrataSlider: the trackbar inside the control, with the sub-range markers, trigger,
// event and block marks drawn over it, marker dragging, and tool tips.
#pragma once

#include "StrataModel.h"
#include "TrackBar.h"

#include <QEvent>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <map>
#include <vector>

class QLabel;
class QTimer;

namespace strata {

// The control's state (defaults after creation); the control owns it, the slider reads it
// for drawing and writes the sub-range while a marker is dragged.
struct StrataState {
    int32_t rangeBeg = 0, rangeEnd = 0, offset = 0;
    int32_t subBeg = 0, subEnd = 0;
    int32_t current = 0;
    int32_t trigger = 0;
    bool triggerShown = false;
    int32_t lastReported = 0, lastSubBeg = 0, lastSubEnd = 100;
    int32_t prevPos = 0, count = 0;
    uint32_t lastEventTime = 0;
    bool enabled = true, thumbVisible = true, thumbToolTip = false;
    int32_t pageSize = 0, samplingTime = 0, lBtnUpInterval = 0;
    int32_t frameRate = 500, displayType = 1, rangeOffset = 0, frameType = 0;
    std::vector<int32_t> events;
    bool eventMarksOn = false;
    BlockInfo blocks;
    bool blockMarksOn = false;
};

// The private message the slider posts to the control when a marker drag ends (the first
// user message plus one); it carries the new sub-range.
constexpr int kSubRangeMessage = 1025;
class SubRangeEvent : public QEvent {
public:
    SubRangeEvent(int32_t beg, int32_t end)
        : QEvent(static_cast<QEvent::Type>(kSubRangeMessage)), beg(beg), end(end) {}
    int32_t beg, end;
};

// Counts window events being handled anywhere in the module, so that a control released by
// its host from inside one of its own events defers deleting its window.
class WindowEventScope {
public:
    WindowEventScope() { ++depth_; }
    ~WindowEventScope() { --depth_; }
    static bool Busy() { return depth_ > 0; }

private:
    static inline int depth_ = 0;
};

class CStrataSlider : public TrackBar {
public:
    enum Hit { HitNothing, HitBegin, HitEnd, HitThumb, HitChannel };
    enum Align { AlignLeft, AlignRight, AlignCentre };

    // owner receives the private message; state is the control's.
    CStrataSlider(QWidget* owner, StrataState* state);

    // Geometry, taken from the trackbar on every use.
    int PosToX(int64_t pos) const;
    int XToPos(int x) const;
    TbRect MarkRect(int64_t pos, int width, Align align) const;
    Hit HitTest(int x, int y) const;
    // The tool-tip text for a track position.
    std::string ValueText(int pos) const;
    // The tool-tip window ("tooltips_class32"); null until the first paint or size.
    QLabel* ToolTipWindow() const { return tip_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void EnsureToolTip();
    void ShowToolTip(const std::string& text, const QPoint& at);
    void DrawMark(QPainter& p, int id, int64_t pos, Align align, bool topQuarter = false);
    int MarkWidth(int id) const;

    QWidget* owner_;
    StrataState* st_;
    std::map<int, QImage> bitmaps_;
    Hit dragging_ = HitNothing;
    QLabel* tip_ = nullptr;
    QTimer* tipTimer_ = nullptr;
    uint32_t tipShownAt_ = 0;
};

} // namespace strata
