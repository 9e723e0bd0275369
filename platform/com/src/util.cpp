/*
 * Implements dispatch argument reading, outgoing calls and the connection point. Invoke argument
 * arrays hold arguments last-first, so the readers map a call-order index through Slot and coerce
 * with VariantChangeType, while Call and Fire reverse the caller's vector before invoking. The
 * call helpers take ownership of the variants passed in and clear them afterwards. ConnectionPoint
 * holds one reference per advised sink, keyed by cookie, and drops it on Unadvise, UnadviseAll or
 * destruction.
 */
#include "com/util.h"

namespace com {

namespace {

// Argument i in call order lives at the mirrored slot.
const VARIANT* Slot(const DISPPARAMS* p, uint32_t i, uint32_t* slot) {
    // With cArgs 3, call-order index 0 is slot 2 and index 2 is slot 0. An out-of-range index or a
    // missing array gives null, which callers report as DISP_E_PARAMNOTOPTIONAL.
    if (!p || i >= p->cArgs || !p->rgvarg) return nullptr;
    *slot = p->cArgs - 1 - i;
    return &p->rgvarg[*slot];
}

HRESULT Coerce(const DISPPARAMS* p, uint32_t i, VARTYPE vt, VARIANT* out, uint32_t* argErr) {
    uint32_t slot = 0;
    const VARIANT* v = Slot(p, i, &slot);
    if (!v) return DISP_E_PARAMNOTOPTIONAL;
    HRESULT hr = VariantChangeType(out, v, vt);
    if (FAILED(hr)) {
        if (argErr) *argErr = slot;
        // An unsupported variant type is reported as a type mismatch; overflow and other errors
        // pass through unchanged.
        return hr == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : hr;
    }
    return S_OK;
}

} // namespace

HRESULT ArgLong(const DISPPARAMS* p, uint32_t i, int32_t* out, uint32_t* argErr) {
    VARIANT v;
    HRESULT hr = Coerce(p, i, VT_I4, &v, argErr);
    // *out is written only on success.
    if (SUCCEEDED(hr)) *out = v.lVal;
    return hr;
}

HRESULT ArgShort(const DISPPARAMS* p, uint32_t i, int16_t* out, uint32_t* argErr) {
    VARIANT v;
    HRESULT hr = Coerce(p, i, VT_I2, &v, argErr);
    if (SUCCEEDED(hr)) *out = v.iVal;
    return hr;
}

HRESULT ArgBool(const DISPPARAMS* p, uint32_t i, bool* out, uint32_t* argErr) {
    VARIANT v;
    HRESULT hr = Coerce(p, i, VT_BOOL, &v, argErr);
    // Compared against VARIANT_FALSE, so any nonzero value counts as true.
    if (SUCCEEDED(hr)) *out = v.boolVal != VARIANT_FALSE;
    return hr;
}

HRESULT ArgString(const DISPPARAMS* p, uint32_t i, std::string* out, uint32_t* argErr) {
    VARIANT v;
    HRESULT hr = Coerce(p, i, VT_BSTR, &v, argErr);
    if (SUCCEEDED(hr)) {
        // The coerced string is a fresh copy owned here, so it is freed once its bytes, embedded
        // NULs included, are in *out.
        out->assign(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal));
        VariantClear(&v);
    }
    return hr;
}

HRESULT ArgLongRef(const DISPPARAMS* p, uint32_t i, int32_t** out, uint32_t* argErr) {
    uint32_t slot = 0;
    const VARIANT* v = Slot(p, i, &slot);
    if (!v) return DISP_E_PARAMNOTOPTIONAL;
    // No coercion happens here: the pointer refers to the caller's storage, so writes through it
    // return values to the caller.
    if (v->vt != (VT_I4 | VT_BYREF) || !v->plVal) {
        if (argErr) *argErr = slot;
        return DISP_E_TYPEMISMATCH;
    }
    *out = v->plVal;
    return S_OK;
}

HRESULT CheckArgs(const DISPPARAMS* p, uint16_t flags, uint32_t expected) {
    // A static is zero-initialized, so a null p counts as no positional and no named arguments.
    static DISPPARAMS empty;
    if (!p) p = &empty;
    if (p->cArgs != expected) return DISP_E_BADPARAMCOUNT;
    // A put must carry exactly one named argument, DISPID_PROPERTYPUT, beside its value. Methods
    // and gets with named arguments get DISP_E_NONAMEDARGS.
    if (flags & DISPATCH_PROPERTYPUT) {
        if (p->cNamedArgs != 1 || !p->rgdispidNamedArgs ||
            p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
    } else if (p->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    return S_OK;
}

namespace {

HRESULT Call(IDispatch* d, DISPID id, uint16_t flags, std::vector<VARIANT>& args, VARIANT* result) {
    if (!d) return E_POINTER;
    // The reversed copy is shallow; its strings stay valid until args are cleared after Invoke.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS p;
    p.rgvarg = reversed.empty() ? nullptr : reversed.data();
    p.cArgs = static_cast<uint32_t>(reversed.size());
    // put lives on this stack frame, which outlasts the Invoke call that reads it.
    DISPID put = DISPID_PROPERTYPUT;
    if (flags & DISPATCH_PROPERTYPUT) {
        p.rgdispidNamedArgs = &put;
        p.cNamedArgs = 1;
    }
    uint32_t argErr = 0;
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &p, result, nullptr, &argErr);
    // Clears the arguments whether the call succeeded or not, so callers give up any strings they
    // passed. The argument error index is discarded.
    for (auto& v : args)
        VariantClear(&v);
    return hr;
}

} // namespace

HRESULT InvokeMethod(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* result) {
    return Call(d, id, DISPATCH_METHOD, args, result);
}

HRESULT GetProperty(IDispatch* d, DISPID id, VARIANT* result) {
    std::vector<VARIANT> none;
    return Call(d, id, DISPATCH_PROPERTYGET, none, result);
}

HRESULT PutProperty(IDispatch* d, DISPID id, VARIANT value) {
    // The value's string, if any, now belongs to Call and is freed after the put.
    std::vector<VARIANT> one{value};
    return Call(d, id, DISPATCH_PROPERTYPUT, one, nullptr);
}

// ---- ConnectionPoint ----

ConnectionPoint::~ConnectionPoint() {
    UnadviseAll();
}

// Answers only IUnknown and IConnectionPoint. AddRef goes to the container, so a handed-out point
// keeps its owner alive.
HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch* d = nullptr;
    // Prefers the event interface and falls back to IDispatch; the reference from QueryInterface
    // is kept until unadvise. Cookies start at 1 and only grow, so 0 is never valid and map order
    // is advise order.
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&d))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
        return CONNECT_E_CANNOTCONNECT;
    *cookie = nextCookie_++;
    sinks_[*cookie] = d;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    IDispatch* d = it->second;
    sinks_.erase(it);
    // Erasing before Release means a sink destructor that re-enters this point no longer finds
    // itself.
    d->Release();
    return S_OK;
}

void ConnectionPoint::Fire(DISPID id, std::vector<VARIANT> args) {
    // Reversed once into slot order. Each sink gets its own shallow copy, so a handler that
    // rewrites its array cannot change what later sinks see.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Copy the cookies first: a sink may advise or unadvise from inside its handler.
    std::vector<DWORD> cookies;
    for (const auto& [c, d] : sinks_)
        cookies.push_back(c);
    for (DWORD c : cookies) {
        auto it = sinks_.find(c);
        if (it == sinks_.end()) continue;
        IDispatch* d = it->second;
        // The extra reference keeps the sink alive if it unadvises itself inside Invoke.
        d->AddRef();
        std::vector<VARIANT> copy = reversed;
        DISPPARAMS p;
        p.rgvarg = copy.empty() ? nullptr : copy.data();
        p.cArgs = static_cast<uint32_t>(copy.size());
        uint32_t argErr = 0;
        // Sink results and errors are ignored, so one failing sink does not stop the rest.
        d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr);
        d->Release();
    }
    for (auto& v : args)
        VariantClear(&v);
}

void ConnectionPoint::UnadviseAll() {
    // Moving the map out first means a Release that re-enters Advise or Unadvise sees an empty map
    // rather than one being iterated.
    auto sinks = std::move(sinks_);
    sinks_.clear();
    for (auto& [c, d] : sinks)
        d->Release();
}

} // namespace com
