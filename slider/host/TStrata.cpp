/*
 * Implements the host widget that creates the control in-process by its class id, wires the
 * control's event connection point to a private sink, and activates the control's window in place
 * inside itself. Typed property getters and setters go through GetLong, GetBool and Put, and
 * methods go through Call. Each of these records the HRESULT in lastResult_ and yields 0 or false
 * when the control was never created or the call fails. The sink keeps a raw back-pointer to the
 * widget, which the destructor clears before releasing it, so events that arrive late are answered
 * but dropped. Teardown undoes setup in reverse: unadvise, release the sink, deactivate, release
 * the dispatch pointer, then leave the apartment.
 */
#include "strata/TStrata.h"

#include <strata/strata_ids.h>

#include <QResizeEvent>

using namespace com;
using namespace strata;

// Receives _DStrataEvents and re-emits them as the wrapper's signals.
class TStrata::EventSink : public RefCounted<IDispatch> {
public:
    // Holds the owner without a reference. The owner's destructor calls Detach, so a sink that
    // outlives the widget stops touching it.
    explicit EventSink(TStrata* owner) : owner_(owner) {}
    void Detach() { owner_ = nullptr; }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IDispatch*>(this), iid,
                           {IID_IUnknown, IID_IDispatch, DIID__DStrataEvents}, out);
    }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetIDsOfNames(const IID&, const char**, uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Every event carries one long frame argument, read as argument 0 before the id is checked, so
    // a malformed call fails with ArgLong's error even for an unknown id. After Detach, valid
    // events return S_OK without emitting.
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   uint32_t* argErr) override {
        int32_t frame = 0;
        HRESULT hr = ArgLong(p, 0, &frame, argErr);
        if (FAILED(hr)) return hr;
        if (!owner_) return S_OK;
        switch (id) {
        case DISPID_ChangeFrame:
            emit owner_->ChangeFrame(frame);
            break;
        case DISPID_ChangeSubBegFrame:
            emit owner_->ChangeSubBegFrame(frame);
            break;
        case DISPID_ChangeSubEndFrame:
            emit owner_->ChangeSubEndFrame(frame);
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }

private:
    // The destructor is private, so the sink can end only through Release, never by delete or on
    // the stack.
    ~EventSink() = default;
    TStrata* owner_;
};

TStrata::TStrata(QWidget* parent) : QWidget(parent) {
    // Only a CoInitialize that returns S_OK is balanced by CoUninitialize in the destructor; any
    // other result leaves the apartment alone.
    ownsApartment_ = CoInitialize() == S_OK;
    createResult_ = CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     disp_.PutVoid());
    // Without a dispatch pointer nothing else is set up, and later calls see an empty disp_ and
    // return defaults.
    if (FAILED(createResult_)) return;
    ComPtr<IConnectionPointContainer> cpc;
    if (SUCCEEDED(disp_.As(IID_IConnectionPointContainer, &cpc)) &&
        SUCCEEDED(cpc->FindConnectionPoint(DIID__DStrataEvents, cp_.Put()))) {
        // The widget keeps its own reference to the sink, released in the destructor, whether or
        // not Advise succeeds.
        sink_ = new EventSink(this);
        sink_->AddRef();
        // A zero cookie marks no active connection, so the destructor skips Unadvise.
        if (FAILED(cp_->Advise(sink_, &cookie_))) cookie_ = 0;
    }
    // Event wiring and in-place activation are independent, so either may fail while the other
    // succeeds. The first rectangle uses the widget's size at construction, and resizeEvent keeps
    // it in step afterwards.
    if (SUCCEEDED(disp_.As(IID_IQtInPlaceObject, &inPlace_))) {
        inPlace_->InPlaceActivate(this);
        inPlace_->SetObjectRects(0, 0, width(), height());
    }
}

TStrata::~TStrata() {
    // Unadvise runs before the sink is detached and released, so the connection point drops its
    // reference first. CoUninitialize comes last because all interface pointers are released
    // before it.
    if (cp_ && cookie_) cp_->Unadvise(cookie_);
    if (sink_) {
        sink_->Detach();
        sink_->Release();
    }
    cp_.Reset();
    if (inPlace_) inPlace_->InPlaceDeactivate();
    inPlace_.Reset();
    disp_.Reset();
    if (ownsApartment_) CoUninitialize();
}

QWidget* TStrata::ControlWindow() const {
    QWidget* w = nullptr;
    // Returns null when the control was not activated in place or GetWindow leaves w unset.
    if (inPlace_) inPlace_->GetWindow(&w);
    return w;
}

void TStrata::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (inPlace_) inPlace_->SetObjectRects(0, 0, width(), height());
}

// A failed call and a result that is not VT_I4 both give 0, so a 0 return is ambiguous;
// LastResult() tells them apart.
int TStrata::GetLong(DISPID id) {
    if (!disp_) return 0;
    VARIANT r;
    lastResult_ = GetProperty(disp_.Get(), id, &r);
    int v = 0;
    if (SUCCEEDED(lastResult_) && r.vt == VT_I4) v = r.lVal;
    VariantClear(&r);
    return v;
}

bool TStrata::GetBool(DISPID id) {
    if (!disp_) return false;
    VARIANT r;
    lastResult_ = GetProperty(disp_.Get(), id, &r);
    // Only a VT_BOOL result counts, and any boolVal other than VARIANT_FALSE reads as true.
    bool v = SUCCEEDED(lastResult_) && r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    return v;
}

// Put owns v: with no control it is cleared here, otherwise it is passed to PutProperty.
void TStrata::Put(DISPID id, VARIANT v) {
    if (!disp_) {
        VariantClear(&v);
        return;
    }
    lastResult_ = PutProperty(disp_.Get(), id, v);
}

// Methods report success through a VT_BOOL return value, so an HRESULT success with a non-boolean
// result still gives false. With no control the arguments are cleared here; otherwise they are
// moved to InvokeMethod.
bool TStrata::Call(DISPID id, std::vector<VARIANT> args) {
    if (!disp_) {
        for (auto& v : args)
            VariantClear(&v);
        return false;
    }
    VARIANT r;
    lastResult_ = InvokeMethod(disp_.Get(), id, std::move(args), &r);
    bool ok = SUCCEEDED(lastResult_) && r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    return ok;
}

// Narrows int to the 32-bit long variant used by the control's long properties and arguments.
static VARIANT L(int v) {
    return MakeLong(static_cast<int32_t>(v));
}

int TStrata::CurrentFrame() {
    return GetLong(DISPID_CurrentFrame);
}
void TStrata::SetCurrentFrame(int v) {
    Put(DISPID_CurrentFrame, L(v));
}
int TStrata::BegFrame() {
    return GetLong(DISPID_BegFrame);
}
void TStrata::SetBegFrame(int v) {
    Put(DISPID_BegFrame, L(v));
}
int TStrata::EndFrame() {
    return GetLong(DISPID_EndFrame);
}
void TStrata::SetEndFrame(int v) {
    Put(DISPID_EndFrame, L(v));
}
int TStrata::SubBegFrame() {
    return GetLong(DISPID_SubBegFrame);
}
void TStrata::SetSubBegFrame(int v) {
    Put(DISPID_SubBegFrame, L(v));
}
int TStrata::SubEndFrame() {
    return GetLong(DISPID_SubEndFrame);
}
void TStrata::SetSubEndFrame(int v) {
    Put(DISPID_SubEndFrame, L(v));
}
bool TStrata::SliderEnable() {
    return GetBool(DISPID_SliderEnable);
}
void TStrata::SetSliderEnable(bool v) {
    Put(DISPID_SliderEnable, MakeBool(v));
}
int TStrata::PageSize() {
    return GetLong(DISPID_PageSize);
}
void TStrata::SetPageSize(int v) {
    Put(DISPID_PageSize, L(v));
}
int TStrata::SamplingTime() {
    return GetLong(DISPID_SamplingTime);
}
void TStrata::SetSamplingTime(int v) {
    Put(DISPID_SamplingTime, L(v));
}
int TStrata::LBtnUpInterval() {
    return GetLong(DISPID_LBtnUpInterval);
}
void TStrata::SetLBtnUpInterval(int v) {
    Put(DISPID_LBtnUpInterval, L(v));
}
bool TStrata::ThumbVisible() {
    return GetBool(DISPID_ThumbVisible);
}
void TStrata::SetThumbVisible(bool v) {
    Put(DISPID_ThumbVisible, MakeBool(v));
}
int TStrata::FrameRate() {
    return GetLong(DISPID_FrameRate);
}
void TStrata::SetFrameRate(int v) {
    Put(DISPID_FrameRate, L(v));
}
int TStrata::DisplayType() {
    return GetLong(DISPID_DisplayType);
}
void TStrata::SetDisplayType(int v) {
    Put(DISPID_DisplayType, L(v));
}
int TStrata::RangeOffset() {
    return GetLong(DISPID_RangeOffset);
}
void TStrata::SetRangeOffset(int v) {
    Put(DISPID_RangeOffset, L(v));
}
int TStrata::FrameType() {
    return GetLong(DISPID_FrameType);
}
void TStrata::SetFrameType(int v) {
    Put(DISPID_FrameType, L(v));
}
bool TStrata::ThumToolTip() {
    return GetBool(DISPID_ThumToolTip);
}
void TStrata::SetThumToolTip(bool v) {
    Put(DISPID_ThumToolTip, MakeBool(v));
}

bool TStrata::SetTrigger(int lFrame) {
    return Call(DISPID_SetTrigger, {L(lFrame)});
}
bool TStrata::SetFrameRange(int b, int e) {
    return Call(DISPID_SetFrameRange, {L(b), L(e)});
}
bool TStrata::SetSubRange(int b, int e) {
    return Call(DISPID_SetSubRange, {L(b), L(e)});
}
// The by-reference arguments point at the locals b and e. Each non-null out pointer is written
// even on failure, with 0 unless the call filled it.
bool TStrata::GetRange(int* plbeg, int* plend) {
    int32_t b = 0, e = 0;
    bool ok = Call(DISPID_GetRange, {MakeLongRef(&b), MakeLongRef(&e)});
    if (plbeg) *plbeg = b;
    if (plend) *plend = e;
    return ok;
}
bool TStrata::SetCurrent(int lFrame) {
    return Call(DISPID_SetCurrent, {L(lFrame)});
}
bool TStrata::GetCurrent(int* plFrame) {
    int32_t f = 0;
    bool ok = Call(DISPID_GetCurrent, {MakeLongRef(&f)});
    if (plFrame) *plFrame = f;
    return ok;
}
bool TStrata::SetEventFrameList(const std::string& s) {
    return Call(DISPID_SetEventFrameList, {MakeString(s)});
}
// type is sent as a 16-bit short variant ahead of the text.
bool TStrata::SetBlockInfo(short type, const std::string& info) {
    return Call(DISPID_SetBlockInfo, {MakeShort(type), MakeString(info)});
}
void TStrata::AboutBox() {
    // The boolean result is discarded, but LastResult() still records the call's HRESULT.
    Call(DISPID_AboutBox, {});
}
