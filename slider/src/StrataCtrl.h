// CStrataCtrl: the frame slider control, an automation object with a window. It answers
// _DStrata by dispatch id, fires _DStrataEvents through its connection point, and hosts its
// CStrataSlider inside the window it creates in the host's widget.
#pragma once

#include "StrataSlider.h"

#include <com/util.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <thread>

namespace strata {

class CStrataCtrl;

// The control's own window: fills the host's site and keeps the slider at its client size.
class CStrataCtrlWnd : public QWidget {
public:
    CStrataCtrlWnd(CStrataCtrl* ctrl, StrataState* state);
    ~CStrataCtrlWnd() override;
    CStrataSlider* slider() const { return slider_; }
    void Detach() { ctrl_ = nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    CStrataCtrl* ctrl_;
    CStrataSlider* slider_;
};

class CStrataCtrl : public com::RefCounted<com::IDispatch, com::IConnectionPointContainer,
                                           com::IQtInPlaceObject> {
public:
    CStrataCtrl();

    // IUnknown
    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    // IDispatch
    com::HRESULT GetTypeInfoCount(uint32_t* count) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, const char** names, uint32_t count,
                               com::LCID lcid, com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excep,
                        uint32_t* argErr) override;
    // IConnectionPointContainer
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** out) override;
    // IQtInPlaceObject
    com::HRESULT InPlaceActivate(QWidget* parent) override;
    com::HRESULT InPlaceDeactivate() override;
    com::HRESULT SetObjectRects(int x, int y, int width, int height) override;
    com::HRESULT GetWindow(QWidget** window) override;
    com::HRESULT GetMiscStatus(com::DWORD* status) override;

    // Window-side entry points.
    void OnHScroll(int code);
    void OnSubRangeMessage(int32_t beg, int32_t end);

private:
    ~CStrataCtrl() override;

    com::HRESULT InvokeProperty(com::DISPID id, uint16_t flags, com::DISPPARAMS* p,
                                com::VARIANT* result, uint32_t* argErr);
    com::HRESULT InvokeMethod(com::DISPID id, com::DISPPARAMS* p, com::VARIANT* result,
                              uint32_t* argErr);

    // The model's rules.
    void SetRange(int32_t beg, int32_t end);
    bool SetSubRange(int32_t beg, int32_t end);
    void SetCurrent(int32_t frame);
    bool SetTrigger(int32_t frame);
    int32_t TrackToFrame(int pos) const;
    int FrameToTrack(int64_t frame) const;
    void FireChangeFrame(int32_t frame);
    void Invalidate();

    std::thread::id apartment_;
    StrataState st_;
    QPointer<CStrataCtrlWnd> wnd_;
    com::ConnectionPoint events_;
    bool modified_ = false;
};

} // namespace strata
