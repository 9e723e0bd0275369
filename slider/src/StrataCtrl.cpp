/*
 * Implements the frame slider control: an automation object that binds script names to dispatch
 * ids, keeps the frame model in a StrataState shared with its slider, and fires change events to
 * connected sinks. Property puts and method calls pass through Invoke to InvokeProperty or
 * InvokeMethod, which apply the model rules SetRange, SetSubRange, SetCurrent and SetTrigger;
 * these update st_ and move the track. A track position is a frame minus st_.offset, so ranges
 * that start below zero still fit the track. The window forwards scroll codes to OnHScroll and
 * sub-range events to OnSubRangeMessage, which throttle changes and fire events back to the host.
 * GetIDsOfNames, Invoke and the in-place calls refuse any thread but the one that created the
 * control.
 */
#include "StrataCtrl.h"

#include "StrataApp.h"

#include <strata/strata_ids.h>

#include <runtime/runtime.h>

#include <QDialog>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <strings.h>

using namespace com;

namespace strata {

namespace {

// Saturates a 64-bit value to the int32 range, so 3000000000 becomes 2147483647; used wherever
// adding or removing an offset could leave int32.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One bindable name and its dispatch id; GetIDsOfNames compares against the name ignoring case.
struct Member {
    const char* name;
    DISPID id;
};
// A name missing here gets DISPID_UNKNOWN; an id listed here but outside the ranges Invoke checks
// would bind and then fail with DISP_E_MEMBERNOTFOUND.
const Member kMembers[] = {
    {"CurrentFrame", DISPID_CurrentFrame},
    {"BegFrame", DISPID_BegFrame},
    {"EndFrame", DISPID_EndFrame},
    {"SubBegFrame", DISPID_SubBegFrame},
    {"SubEndFrame", DISPID_SubEndFrame},
    {"SliderEnable", DISPID_SliderEnable},
    {"PageSize", DISPID_PageSize},
    {"SamplingTime", DISPID_SamplingTime},
    {"LBtnUpInterval", DISPID_LBtnUpInterval},
    {"ThumbVisible", DISPID_ThumbVisible},
    {"FrameRate", DISPID_FrameRate},
    {"DisplayType", DISPID_DisplayType},
    {"RangeOffset", DISPID_RangeOffset},
    {"FrameType", DISPID_FrameType},
    {"ThumToolTip", DISPID_ThumToolTip},
    {"SetTrigger", DISPID_SetTrigger},
    {"SetFrameRange", DISPID_SetFrameRange},
    {"SetSubRange", DISPID_SetSubRange},
    {"GetRange", DISPID_GetRange},
    {"SetCurrent", DISPID_SetCurrent},
    {"GetCurrent", DISPID_GetCurrent},
    {"SetEventFrameList", DISPID_SetEventFrameList},
    {"SetBlockInfo", DISPID_SetBlockInfo},
    {"AboutBox", DISPID_AboutBox},
};

// Builds a modal About dialog parented to the control's window and returns only when it has
// closed.
void ShowAboutBox(QWidget* parent) {
    QDialog box(parent);
    box.setWindowTitle("About Strata Control");
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel("Strata Control, Version 1.0", &box));
    // Under test the host's scripted seam answers; a host whose seam this module cannot see
    // (one that does not export it) still gets a real box.
    if (rt::GetClock().IsVirtual())
        rt::ShowModal(box);
    else
        box.exec();
}

} // namespace

// ---- Window ----

CStrataCtrlWnd::CStrataCtrlWnd(CStrataCtrl* ctrl, StrataState* state) : ctrl_(ctrl) {
    // The window keeps the module loaded until it is really gone.
    TheApp().ObjectCreated();
    // The slider gets the same StrataState the control owns, so both read and write one model.
    slider_ = new CStrataSlider(this, state);
    // The track holds the sub-range 0..100 until the host sets a range.
    slider_->SetSelection(0, 100);
    // Scroll notifications reach the control only while ctrl_ is set; the control's destructor
    // calls Detach, so a late scroll never reaches a destroyed control.
    slider_->onScroll = [this](int code, int) {
        if (ctrl_) ctrl_->OnHScroll(code);
    };
}

// Balances the count taken in the constructor, so the module only becomes unloadable once the
// window itself is gone, which may come after the control when deleteLater was used.
CStrataCtrlWnd::~CStrataCtrlWnd() {
    TheApp().ObjectDestroyed();
}

// Keeps the slider covering the whole window after every resize.
void CStrataCtrlWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (slider_) slider_->setGeometry(0, 0, width(), height());
}

bool CStrataCtrlWnd::event(QEvent* e) {
    // Marks that one of this window's events is running; the control's destructor checks this
    // before deleting the window.
    WindowEventScope scope;
    // A posted sub-range event carries the new selection bounds in frames; it is consumed here and
    // never passed on to QWidget.
    if (e->type() == static_cast<QEvent::Type>(kSubRangeMessage)) {
        auto* m = static_cast<SubRangeEvent*>(e);
        if (ctrl_) ctrl_->OnSubRangeMessage(m->beg, m->end);
        return true;
    }
    return QWidget::event(e);
}

// ---- Control ----

CStrataCtrl::CStrataCtrl()
    : apartment_(std::this_thread::get_id()),
      events_(static_cast<IDispatch*>(this), DIID__DStrataEvents) {
    TheApp().ObjectCreated();
    // Starts the throttle clock, so the first scroll's sampling interval is measured from
    // creation.
    st_.lastEventTime = rt::TickCount();
    // The window exists for the control's whole life so that its state, which the track
    // holds, is there before and after in-place activation.
    wnd_ = new CStrataCtrlWnd(this, &st_);
    // Default size until a host activates the control and sets its rectangle.
    wnd_->resize(300, 40);
}

CStrataCtrl::~CStrataCtrl() {
    // Disconnects the event sinks before the window is torn down.
    events_.UnadviseAll();
    if (wnd_) {
        // Stops the window from forwarding scroll or sub-range events to this control while it is
        // being destroyed.
        wnd_->Detach();
        wnd_->hide();
        // Removing it from the host's widget tree keeps the host's parent widget from deleting it
        // a second time as a child.
        wnd_->setParent(nullptr);
        // Released from inside one of the window's own events: delete it once that is over.
        if (WindowEventScope::Busy())
            wnd_->deleteLater();
        else
            delete wnd_.data();
    }
    TheApp().ObjectDestroyed();
}

// Each pointer handed out carries its own AddRef; an unknown IID leaves *out null and returns
// E_NOINTERFACE.
HRESULT CStrataCtrl::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__DStrata)
        *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IQtInPlaceObject)
        *out = static_cast<IQtInPlaceObject*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// No type information is offered, so clients can only bind members through GetIDsOfNames.
HRESULT CStrataCtrl::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CStrataCtrl::GetIDsOfNames(const IID&, const char** names, uint32_t count, LCID,
                                   DISPID* ids) {
    // Every slot of ids gets written, DISPID_UNKNOWN where unresolved; for example {"pagesize",
    // "Foo"} yields {DISPID_PageSize, DISPID_UNKNOWN} and the call returns DISP_E_UNKNOWNNAME.
    if (!names || !ids) return E_POINTER;
    if (std::this_thread::get_id() != apartment_) return RPC_E_WRONG_THREAD;
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        // Only the member name (i == 0) is known; named parameters are not.
        if (i == 0 && names[i])
            for (const auto& m : kMembers)
                if (strcasecmp(m.name, names[i]) == 0) ids[i] = m.id;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CStrataCtrl::Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* p,
                            VARIANT* result, EXCEPINFO*, uint32_t* argErr) {
    if (std::this_thread::get_id() != apartment_) return RPC_E_WRONG_THREAD;
    if (!wnd_) return E_UNEXPECTED;
    // Done before routing, so on a failure further down the caller's result is VT_EMPTY.
    if (result) VariantInit(result);
    // Hold a reference: an event handler may release the host's last one.
    ComPtr<IDispatch> self(this);
    // Relies on the property ids running contiguously from CurrentFrame to ThumToolTip; property
    // ids are dispatched whatever the flags, and InvokeProperty checks them.
    if (id >= DISPID_CurrentFrame && id <= DISPID_ThumToolTip)
        return InvokeProperty(id, flags, p, result, argErr);
    // AboutBox is tested on its own because it lies outside the SetTrigger to SetBlockInfo run;
    // every method id needs DISPATCH_METHOD.
    if ((id >= DISPID_SetTrigger && id <= DISPID_SetBlockInfo) || id == DISPID_AboutBox) {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        return InvokeMethod(id, p, result, argErr);
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CStrataCtrl::InvokeProperty(DISPID id, uint16_t flags, DISPPARAMS* p, VARIANT* result,
                                    uint32_t* argErr) {
    CStrataSlider* tb = wnd_->slider();
    // The three boolean properties read their argument with ArgBool; every other property reads a
    // long.
    const bool isBool =
        id == DISPID_SliderEnable || id == DISPID_ThumbVisible || id == DISPID_ThumToolTip;
    // The put branch is tested first, so a call carrying both put and get flags acts as a put.
    if (flags & DISPATCH_PROPERTYPUT) {
        HRESULT hr = CheckArgs(p, DISPATCH_PROPERTYPUT, 1);
        if (FAILED(hr)) return hr;
        int32_t v = 0;
        bool b = false;
        hr = isBool ? ArgBool(p, 0, &b, argErr) : ArgLong(p, 0, &v, argErr);
        if (FAILED(hr)) return hr;
        switch (id) {
        case DISPID_CurrentFrame:
            SetCurrent(v);
            // Only this property put fires ChangeFrame, reporting the frame after it has been
            // clamped to the range; the SetCurrent method does not fire.
            FireChangeFrame(st_.current);
            break;
        case DISPID_BegFrame:
            // The stored end is kept even when it lies below the new begin; SetRange then treats
            // the range as one frame wide.
            SetRange(v, st_.rangeEnd);
            break;
        case DISPID_EndFrame:
            SetRange(st_.rangeBeg, v);
            break;
        case DISPID_SubBegFrame:
            SetSubRange(v, st_.subEnd);
            // Recording the kept value as last seen means OnSubRangeMessage will not report this
            // change back to the host as a user move.
            st_.lastSubBeg = st_.subBeg;
            break;
        case DISPID_SubEndFrame:
            SetSubRange(st_.subBeg, v);
            st_.lastSubEnd = st_.subEnd;
            break;
        case DISPID_SliderEnable:
            st_.enabled = b;
            tb->setEnabled(b);
            break;
        case DISPID_PageSize:
            st_.pageSize = v;
            // The page size also sets the tick spacing, and OnHScroll uses it as the step at which
            // drag events fire.
            tb->SetTicFreq(v);
            tb->SetPageSize(v);
            break;
        case DISPID_SamplingTime:
            // A negative value is ignored without an error.
            if (v >= 0) st_.samplingTime = v;
            break;
        case DISPID_LBtnUpInterval:
            if (v >= 0) st_.lBtnUpInterval = v;
            break;
        case DISPID_ThumbVisible:
            if (b != st_.thumbVisible) {
                st_.thumbVisible = b;
                tb->SetNoThumb(!b);
            }
            break;
        case DISPID_FrameRate:
            st_.frameRate = v;
            break;
        case DISPID_DisplayType:
            st_.displayType = v;
            break;
        case DISPID_RangeOffset:
            st_.rangeOffset = v;
            // Re-runs the range, sub-range and current rules on their stored values and moves the
            // trigger down by the new offset, so a trigger at 100 with offset 30 ends at 70.
            SetRange(st_.rangeBeg, st_.rangeEnd);
            SetSubRange(st_.subBeg, st_.subEnd);
            SetCurrent(st_.current);
            SetTrigger(Clamp32(int64_t(st_.trigger) - v));
            break;
        case DISPID_FrameType:
            st_.frameType = v;
            break;
        case DISPID_ThumToolTip:
            st_.thumbToolTip = b;
            break;
        }
        // Reached by every put that read its argument, including ignored ones such as a negative
        // SamplingTime, so each marks the control modified and repaints.
        modified_ = true;
        Invalidate();
        return S_OK;
    }
    // A call with only the method flag on a property id is rejected here.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    HRESULT hr = CheckArgs(p, DISPATCH_PROPERTYGET, 0);
    if (FAILED(hr)) return hr;
    // With no result slot, a get succeeds and returns nothing.
    if (!result) return S_OK;
    switch (id) {
    // Read from the thumb's current track position rather than from st_.current.
    case DISPID_CurrentFrame:
        *result = MakeLong(TrackToFrame(tb->Pos()));
        break;
    case DISPID_BegFrame:
        *result = MakeLong(st_.rangeBeg);
        break;
    // Reports at least the begin, matching the one-frame-wide track that SetRange uses when the
    // end is below the begin.
    case DISPID_EndFrame:
        *result = MakeLong(std::max(st_.rangeEnd, st_.rangeBeg));
        break;
    case DISPID_SubBegFrame:
        *result = MakeLong(st_.subBeg);
        break;
    case DISPID_SubEndFrame:
        *result = MakeLong(st_.subEnd);
        break;
    case DISPID_SliderEnable:
        *result = MakeBool(st_.enabled);
        break;
    // Reports the control's own value, so this stays 0 until PageSize is set, while before that
    // the track pages by a fifth of its range by itself.
    case DISPID_PageSize:
        // The control's own value (0 until set), which the track's equals once set; before
        // that the track pages by a fifth of its range on its own.
        *result = MakeLong(st_.pageSize);
        break;
    case DISPID_SamplingTime:
        *result = MakeLong(st_.samplingTime);
        break;
    case DISPID_LBtnUpInterval:
        *result = MakeLong(st_.lBtnUpInterval);
        break;
    case DISPID_ThumbVisible:
        *result = MakeBool(st_.thumbVisible);
        break;
    case DISPID_FrameRate:
        *result = MakeLong(st_.frameRate);
        break;
    case DISPID_DisplayType:
        *result = MakeLong(st_.displayType);
        break;
    case DISPID_RangeOffset:
        *result = MakeLong(st_.rangeOffset);
        break;
    case DISPID_FrameType:
        *result = MakeLong(st_.frameType);
        break;
    case DISPID_ThumToolTip:
        *result = MakeBool(st_.thumbToolTip);
        break;
    }
    return S_OK;
}

HRESULT CStrataCtrl::InvokeMethod(DISPID id, DISPPARAMS* p, VARIANT* result, uint32_t* argErr) {
    // The argument count each method requires; CheckArgs enforces it before any argument is read.
    static const std::pair<DISPID, uint32_t> kArgCounts[] = {
        {DISPID_SetTrigger, 1},        {DISPID_SetFrameRange, 2}, {DISPID_SetSubRange, 2},
        {DISPID_GetRange, 2},          {DISPID_SetCurrent, 1},    {DISPID_GetCurrent, 1},
        {DISPID_SetEventFrameList, 1}, {DISPID_SetBlockInfo, 2},  {DISPID_AboutBox, 0},
    };
    uint32_t expected = 0;
    for (const auto& [mid, n] : kArgCounts)
        if (mid == id) expected = n;
    HRESULT hr = CheckArgs(p, DISPATCH_METHOD, expected);
    if (FAILED(hr)) return hr;

    // The boolean returned in result; it stays true unless a method sets it otherwise.
    bool ok = true;
    int32_t a = 0, b = 0;
    switch (id) {
    case DISPID_SetTrigger:
        if (FAILED(hr = ArgLong(p, 0, &a, argErr))) return hr;
        // Answers whether the new trigger lies inside the range and is therefore shown.
        ok = SetTrigger(a);
        break;
    case DISPID_SetFrameRange:
        if (FAILED(hr = ArgLong(p, 0, &a, argErr)) || FAILED(hr = ArgLong(p, 1, &b, argErr)))
            return hr;
        // Here an end below the begin is raised to the begin, unlike the EndFrame put, which keeps
        // the lower end.
        SetRange(a, std::max(a, b));
        break;
    case DISPID_SetSubRange:
        if (FAILED(hr = ArgLong(p, 0, &a, argErr)) || FAILED(hr = ArgLong(p, 1, &b, argErr)))
            return hr;
        SetSubRange(a, std::max(a, b));
        // Both last-seen bounds copy whatever SetSubRange kept, so later sub-range events are
        // compared against this state.
        st_.lastSubBeg = st_.subBeg;
        st_.lastSubEnd = st_.subEnd;
        break;
    case DISPID_GetRange: {
        int32_t *pb = nullptr, *pe = nullptr;
        // Both arguments must be by-reference longs; the range is written back through the
        // pointers returned.
        if (FAILED(hr = ArgLongRef(p, 0, &pb, argErr)) ||
            FAILED(hr = ArgLongRef(p, 1, &pe, argErr)))
            return hr;
        *pb = st_.rangeBeg;
        *pe = std::max(st_.rangeEnd, st_.rangeBeg);
        break;
    }
    case DISPID_SetCurrent:
        if (FAILED(hr = ArgLong(p, 0, &a, argErr))) return hr;
        SetCurrent(a);
        break;
    case DISPID_GetCurrent: {
        int32_t* pf = nullptr;
        if (FAILED(hr = ArgLongRef(p, 0, &pf, argErr))) return hr;
        *pf = TrackToFrame(wnd_->slider()->Pos());
        break;
    }
    case DISPID_SetEventFrameList: {
        std::string text;
        if (FAILED(hr = ArgString(p, 0, &text, argErr))) return hr;
        // Replaces the event marks, and an empty or all-blank list turns them off and answers
        // false.
        st_.events = ParseEventFrameList(text);
        st_.eventMarksOn = !st_.events.empty();
        ok = st_.eventMarksOn;
        break;
    }
    case DISPID_SetBlockInfo: {
        int16_t type = 0;
        std::string text;
        if (FAILED(hr = ArgShort(p, 0, &type, argErr)) ||
            FAILED(hr = ArgString(p, 1, &text, argErr)))
            return hr;
        // Event marks and block marks exclude each other, so setting block info always clears the
        // events first.
        st_.events.clear();
        st_.eventMarksOn = false;
        BlockInfo info;
        // A parse failure keeps the previous blocks; the block marks show only while some block
        // spans at least one frame.
        if (ParseBlockInfo(type, text, &info)) st_.blocks = std::move(info);
        st_.blockMarksOn = st_.blocks.Known();
        break;
    }
    case DISPID_AboutBox:
        // Returns before the repaint and before result is set, so result stays VT_EMPTY.
        ShowAboutBox(wnd_);
        return S_OK;
    }
    Invalidate();
    if (result) *result = MakeBool(ok);
    return S_OK;
}

// ---- Model rules ----

int32_t CStrataCtrl::TrackToFrame(int pos) const {
    // st_.offset equals the range begin when that is negative, otherwise 0; with range -50..100,
    // track 0 is frame -50 and track 20 is frame -30.
    return Clamp32(int64_t(pos) + st_.offset);
}

// Takes 64 bits so callers can pass a frame that would overflow once the offset is removed; the
// result is clamped.
int CStrataCtrl::FrameToTrack(int64_t frame) const {
    return Clamp32(frame - st_.offset);
}

// The track range is set first, then the current frame and trigger are re-applied against it, and
// last the sub-range is pulled inside it.
void CStrataCtrl::SetRange(int32_t beg, int32_t end) {
    CStrataSlider* tb = wnd_->slider();
    st_.offset = beg < 0 ? beg : 0;
    // A range whose end is below its begin is one frame wide on the track; the end itself is
    // kept, so that setting the begin back restores the range.
    tb->SetRange(FrameToTrack(beg), FrameToTrack(std::max(end, beg)));
    st_.rangeBeg = beg;
    st_.rangeEnd = end;
    SetCurrent(st_.current);
    SetTrigger(st_.trigger);
    int32_t sb = st_.subBeg, se = st_.subEnd;
    // A sub-range bound outside the new range snaps to that range's nearer end; sub-range 10..200
    // in range 0..100 becomes 10..100.
    if (se > end || se < beg) se = end;
    if (sb < beg || sb > end) sb = beg;
    SetSubRange(sb, se);
}

bool CStrataCtrl::SetSubRange(int32_t beg, int32_t end) {
    // Bounds outside the stored range are refused and leave the sub-range unchanged; callers learn
    // this only from the result.
    if (end > st_.rangeEnd || beg < st_.rangeBeg) return false;
    st_.subBeg = beg;
    st_.subEnd = end;
    wnd_->slider()->SetSelection(FrameToTrack(beg), FrameToTrack(end));
    Invalidate();
    return true;
}

void CStrataCtrl::SetCurrent(int32_t frame) {
    // When rangeEnd lies below rangeBeg, the second clamp wins and the frame becomes rangeBeg.
    frame = std::min(frame, st_.rangeEnd);
    frame = std::max(frame, st_.rangeBeg);
    st_.current = frame;
    wnd_->slider()->SetPos(FrameToTrack(frame));
}

bool CStrataCtrl::SetTrigger(int32_t frame) {
    // The trigger is stored even when it lies outside the range and is only hidden, so a later
    // SetRange can bring it back into view.
    st_.trigger = frame;
    st_.triggerShown = frame >= st_.rangeBeg && frame <= st_.rangeEnd;
    Invalidate();
    return st_.triggerShown;
}

void CStrataCtrl::FireChangeFrame(int32_t frame) {
    // Lets OnHScroll skip firing a frame that has already been reported.
    st_.lastReported = frame;
    events_.Fire(DISPID_ChangeFrame, {MakeLong(frame)});
}

void CStrataCtrl::Invalidate() {
    // Does nothing once the window has been deleted, because QPointer then reads as null.
    if (wnd_) wnd_->slider()->update();
}

// Turns a track notification into the current frame and decides whether to fire ChangeFrame: thumb
// drags are thinned by SamplingTime, other steps wait out SamplingTime, and moves fire once they
// cover PageSize frames or PageSize notifications.
void CStrataCtrl::OnHScroll(int code) {
    if (!wnd_) return;
    // Keeps the control alive if a sink releases the host's last reference during an event.
    ComPtr<IDispatch> self(this);
    const uint32_t now = rt::TickCount();
    // Computed in 64 bits so that a large offset cannot overflow before the clamp in SetCurrent's
    // call.
    int64_t frame = int64_t(wnd_->slider()->Pos()) + st_.offset;
    bool thinned = false;
    switch (code) {
    case TrackBar::TB_THUMBPOSITION:
        // A thumb release sleeps for LBtnUpInterval first, then restarts the sampling clock.
        if (st_.lBtnUpInterval > 0) rt::Sleep(uint32_t(st_.lBtnUpInterval));
        st_.lastEventTime = rt::TickCount();
        break;
    case TrackBar::TB_THUMBTRACK:
        // Unsigned subtraction keeps the elapsed count right across a tick-counter wrap; with
        // SamplingTime 50, a drag notification 30 ticks after the last one is thinned.
        if (st_.samplingTime != 0 && now - st_.lastEventTime < uint32_t(st_.samplingTime))
            thinned = true;
        else
            st_.lastEventTime = now;
        break;
    // Home and End go to the range's ends, however far out they lie.
    case TrackBar::TB_TOP:
        frame = st_.rangeBeg;
        break;
    case TrackBar::TB_BOTTOM:
        frame = st_.rangeEnd;
        break;
    default: {
        // Line and page steps are spaced at least SamplingTime apart by sleeping off the rest, for
        // example 20 ticks when 30 of 50 have passed.
        const uint32_t elapsed = now - st_.lastEventTime;
        if (st_.samplingTime > 0 && elapsed < uint32_t(st_.samplingTime))
            rt::Sleep(uint32_t(st_.samplingTime) - elapsed);
        st_.lastEventTime = rt::TickCount();
        break;
    }
    }
    SetCurrent(Clamp32(frame));
    const int32_t f = st_.current;
    // The end of a tracking action always reports the frame, with no thinning.
    if (code == TrackBar::TB_ENDTRACK) {
        FireChangeFrame(f);
        return;
    }
    if (f != st_.prevPos) {
        const int64_t moved = std::llabs(int64_t(f) - st_.prevPos);
        // With PageSize 0 every change of frame qualifies; a thinned drag still moves prevPos and
        // resets the count without firing.
        if (moved >= st_.pageSize || st_.count >= st_.pageSize) {
            if (!thinned) FireChangeFrame(f);
            st_.prevPos = f;
            st_.count = 0;
        }
        // The count goes up on every notification that moves the frame, including the one that
        // just fired, which leaves it at 1.
        ++st_.count;
    } else if (f != st_.lastReported && !thinned) {
        FireChangeFrame(f);
    }
}

// Applies the sub-range that the track reports and fires one event for each bound that differs
// from the last one seen.
void CStrataCtrl::OnSubRangeMessage(int32_t beg, int32_t end) {
    ComPtr<IDispatch> self(this);
    SetSubRange(beg, end);
    const bool begChanged = st_.subBeg != st_.lastSubBeg;
    const bool endChanged = st_.subEnd != st_.lastSubEnd;
    st_.lastSubBeg = st_.subBeg;
    st_.lastSubEnd = st_.subEnd;
    if (begChanged) events_.Fire(DISPID_ChangeSubBegFrame, {MakeLong(st_.subBeg)});
    if (endChanged) events_.Fire(DISPID_ChangeSubEndFrame, {MakeLong(st_.subEnd)});
}

// ---- Connection points and in-place activation ----

HRESULT CStrataCtrl::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the _DStrataEvents connection point exists.
    if (iid != DIID__DStrataEvents) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    // The pointer handed out carries its own reference, which the caller releases.
    events_.AddRef();
    return S_OK;
}

HRESULT CStrataCtrl::InPlaceActivate(QWidget* parent) {
    if (std::this_thread::get_id() != apartment_) return RPC_E_WRONG_THREAD;
    if (!wnd_) return E_UNEXPECTED;
    // With a null parent the window becomes top-level and keeps its current size.
    wnd_->setParent(parent);
    if (parent) wnd_->resize(parent->size());
    wnd_->show();
    return S_OK;
}

// Deactivation keeps the window and the slider's state and only unparents it, so a later
// InPlaceActivate reuses them.
HRESULT CStrataCtrl::InPlaceDeactivate() {
    if (std::this_thread::get_id() != apartment_) return RPC_E_WRONG_THREAD;
    if (!wnd_) return S_OK;
    wnd_->hide();
    wnd_->setParent(nullptr);
    return S_OK;
}

HRESULT CStrataCtrl::SetObjectRects(int x, int y, int width, int height) {
    if (std::this_thread::get_id() != apartment_) return RPC_E_WRONG_THREAD;
    if (!wnd_) return E_UNEXPECTED;
    // Negative sizes are clamped to 0 before they reach the widget.
    wnd_->setGeometry(x, y, std::max(0, width), std::max(0, height));
    return S_OK;
}

HRESULT CStrataCtrl::GetWindow(QWidget** window) {
    if (!window) return E_POINTER;
    *window = wnd_.data();
    // Writes null and returns E_FAIL once the window is gone.
    return wnd_ ? S_OK : E_FAIL;
}

HRESULT CStrataCtrl::GetMiscStatus(DWORD* status) {
    if (!status) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
}

} // namespace strata
