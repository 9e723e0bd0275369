// TStrata: the host's wrapper of the STRATA frame slider control, in the style of a
// generated control wrapper. It creates the control by class id, activates its window in
// place inside itself, and turns typed calls into dispatch calls and the control's events
// into signals. The application uses it as Strata1.
#pragma once

#include <com/util.h>

#include <QWidget>

#include <cstdint>
#include <string>

class TStrata : public QWidget {
    Q_OBJECT
public:
    // Creates the control (the calling thread becomes its apartment). On failure the wrapper
    // stays an empty widget, CreateResult() tells why, and every call answers a default.
    explicit TStrata(QWidget* parent = nullptr);
    ~TStrata() override;

    bool IsCreated() const { return bool(disp_); }
    com::HRESULT CreateResult() const { return createResult_; }
    // Result of the most recent dispatch call.
    com::HRESULT LastResult() const { return lastResult_; }
    com::IDispatch* Dispatch() const { return disp_.Get(); }
    // The control's own window, for tests and screenshots.
    QWidget* ControlWindow() const;

    // Properties.
    int CurrentFrame();
    void SetCurrentFrame(int v);
    int BegFrame();
    void SetBegFrame(int v);
    int EndFrame();
    void SetEndFrame(int v);
    int SubBegFrame();
    void SetSubBegFrame(int v);
    int SubEndFrame();
    void SetSubEndFrame(int v);
    bool SliderEnable();
    void SetSliderEnable(bool v);
    int PageSize();
    void SetPageSize(int v);
    int SamplingTime();
    void SetSamplingTime(int v);
    int LBtnUpInterval();
    void SetLBtnUpInterval(int v);
    bool ThumbVisible();
    void SetThumbVisible(bool v);
    int FrameRate();
    void SetFrameRate(int v);
    int DisplayType();
    void SetDisplayType(int v);
    int RangeOffset();
    void SetRangeOffset(int v);
    int FrameType();
    void SetFrameType(int v);
    bool ThumToolTip();
    void SetThumToolTip(bool v);

    // Methods.
    bool SetTrigger(int lFrame);
    bool SetFrameRange(int lbegFrame, int lendFrame);
    bool SetSubRange(int lbeg, int lend);
    bool GetRange(int* plbeg, int* plend);
    bool SetCurrent(int lFrame);
    bool GetCurrent(int* plFrame);
    bool SetEventFrameList(const std::string& strEvetFrameList);
    bool SetBlockInfo(short type, const std::string& info);
    void AboutBox();

signals:
    void ChangeFrame(int lFrame);
    void ChangeSubBegFrame(int lFrame);
    void ChangeSubEndFrame(int lFrame);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class EventSink;
    friend class EventSink;

    int GetLong(com::DISPID id);
    bool GetBool(com::DISPID id);
    void Put(com::DISPID id, com::VARIANT v);
    bool Call(com::DISPID id, std::vector<com::VARIANT> args);

    com::ComPtr<com::IDispatch> disp_;
    com::ComPtr<com::IQtInPlaceObject> inPlace_;
    com::ComPtr<com::IConnectionPoint> cp_;
    EventSink* sink_ = nullptr;
    com::DWORD cookie_ = 0;
    com::HRESULT createResult_ = com::S_OK;
    com::HRESULT lastResult_ = com::S_OK;
    bool ownsApartment_ = false;
};
