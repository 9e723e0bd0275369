// Helpers for writing and using components: a smart pointer, argument readers for Invoke,
// and a ready-made connection point that fires dispatch events to its sinks.
#pragma once

#include "com/com.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace com {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p, bool addRef = true) : p_(p) {
        if (p_ && addRef) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) {
        std::swap(p_, o.p_);
        return *this;
    }
    void Reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases the held pointer first.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    template <class U> HRESULT As(const IID& iid, ComPtr<U>* out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out->PutVoid());
    }

private:
    T* p_ = nullptr;
};

// The reference count of a component made with new and used only through its interfaces: it
// starts at none, and the release of the last reference deletes it.
template <class... Interfaces> class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    ~RefCounted() override = default;

private:
    std::atomic<ULONG> refs_{0};
};

// QueryInterface of a component that answers the interfaces `iids` with one pointer, `self`
// (cast to the interface they share): hands it out with a reference taken.
template <class I>
HRESULT AnswerQuery(I* self, const IID& iid, std::initializer_list<IID> iids, void** out) {
    if (!out) return E_POINTER;
    for (const IID& known : iids)
        if (iid == known) {
            *out = self;
            self->AddRef();
            return S_OK;
        }
    *out = nullptr;
    return E_NOINTERFACE;
}

// What a class factory makes: a new T, handing out its interface iid; the object goes again at
// once when it does not answer iid.
template <class T> HRESULT CreateAndQuery(const IID& iid, void** out) {
    T* obj = new T;
    obj->AddRef();
    const HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

// Argument i of a call, counted in call order (0 = first), read with coercion. Each returns
// S_OK or the dispatch error to hand back, and sets *argErr to the argument's slot on a type
// error.
HRESULT ArgLong(const DISPPARAMS* p, uint32_t i, int32_t* out, uint32_t* argErr);
HRESULT ArgShort(const DISPPARAMS* p, uint32_t i, int16_t* out, uint32_t* argErr);
HRESULT ArgBool(const DISPPARAMS* p, uint32_t i, bool* out, uint32_t* argErr);
HRESULT ArgString(const DISPPARAMS* p, uint32_t i, std::string* out, uint32_t* argErr);
// A long passed by reference (VT_I4 | VT_BYREF) exactly.
HRESULT ArgLongRef(const DISPPARAMS* p, uint32_t i, int32_t** out, uint32_t* argErr);
// Checks the shape of a call: the argument count, and for a property put the single named
// argument DISPID_PROPERTYPUT.
HRESULT CheckArgs(const DISPPARAMS* p, uint16_t flags, uint32_t expected);

// Calls a method on a dispatch interface with arguments in call order.
HRESULT InvokeMethod(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* result);
HRESULT GetProperty(IDispatch* d, DISPID id, VARIANT* result);
HRESULT PutProperty(IDispatch* d, DISPID id, VARIANT value);

// One outgoing dispatch interface of a connectable object. Events are fired synchronously to
// every advised sink in the order they were advised.
class ConnectionPoint : public IConnectionPoint {
public:
    // container is the owning object (not reference-counted by the point: it lives inside it).
    ConnectionPoint(IUnknown* container, const IID& iid) : container_(container), iid_(iid) {}
    ~ConnectionPoint() override;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    // Invokes the event on every sink; a sink that unadvises during the call is skipped after.
    void Fire(DISPID id, std::vector<VARIANT> args);
    // Drops every sink (the container is going away).
    void UnadviseAll();
    size_t SinkCount() const { return sinks_.size(); }

private:
    IUnknown* container_;
    IID iid_;
    DWORD nextCookie_ = 1;
    std::map<DWORD, IDispatch*> sinks_;
};

} // namespace com
