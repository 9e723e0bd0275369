// A one-class module for the loader tests: an adder with a "Value" property and an "Add"
// method, with object and lock counts behind DllCanUnloadNow.
#include "com/util.h"

#include <atomic>
#include <cstring>

using namespace com;

namespace {

// Must equal the CLSID the tests register, since DllGetClassObject answers no other.
const CLSID CLSID_Adder = {
    0x5C77B15E, 0x4E1E, 0x4D1B, {0xBF, 0x97, 0x05, 0xD0, 0xB3, 0xEC, 0x64, 0x7C}};
// Live Adder objects, raised in the constructor and lowered in the destructor; together with
// gLocks, the net count of LockServer calls, it decides DllCanUnloadNow.
std::atomic<int> gObjects{0};
std::atomic<int> gLocks{0};

class Adder : public RefCounted<IDispatch> {
public:
    Adder() { ++gObjects; }
    ~Adder() override { --gObjects; }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IDispatch*>(this), iid, {IID_IUnknown, IID_IDispatch}, out);
    }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    // Fills ids for every name, giving DISPID_UNKNOWN to unknown ones, and returns
    // DISP_E_UNKNOWNNAME if any name failed.
    HRESULT GetIDsOfNames(const IID&, const char** names, uint32_t count, LCID,
                          DISPID* ids) override {
        HRESULT hr = S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            if (std::strcmp(names[i], "Value") == 0)
                ids[i] = 1;
            else if (std::strcmp(names[i], "Add") == 0)
                ids[i] = 2;
            else {
                ids[i] = DISPID_UNKNOWN;
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }
    // DISPID 1 is the Value property and 2 the Add method. Flags are tested bit by bit, so a call
    // flagged for both get and put is served as a get. CheckArgs is given the expected count for
    // each kind of call before any argument is read.
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* p, VARIANT* result,
                   EXCEPINFO*, uint32_t* argErr) override {
        HRESULT hr;
        if (id == 1 && (flags & DISPATCH_PROPERTYGET)) {
            if (FAILED(hr = CheckArgs(p, DISPATCH_PROPERTYGET, 0))) return hr;
            if (result) *result = MakeLong(value_);
            return S_OK;
        }
        if (id == 1 && (flags & DISPATCH_PROPERTYPUT)) {
            if (FAILED(hr = CheckArgs(p, DISPATCH_PROPERTYPUT, 1))) return hr;
            return ArgLong(p, 0, &value_, argErr);
        }
        if (id == 2 && (flags & DISPATCH_METHOD)) {
            if (FAILED(hr = CheckArgs(p, DISPATCH_METHOD, 2))) return hr;
            int32_t a = 0, b = 0;
            if (FAILED(hr = ArgLong(p, 0, &a, argErr))) return hr;
            if (FAILED(hr = ArgLong(p, 1, &b, argErr))) return hr;
            if (result) *result = MakeLong(a + b);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    int32_t value_ = 0;
};

// A single static factory whose AddRef and Release return constants, so it is never freed and does
// not count toward gObjects.
class Factory : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        // Aggregation is refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateAndQuery<Adder>(iid, out);
    }
    HRESULT LockServer(bool lock) override {
        gLocks += lock ? 1 : -1;
        return S_OK;
    }
};

Factory gFactory;

} // namespace

// Exported with C linkage and default visibility so the loader can find it by name in the shared
// library.
extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (clsid != CLSID_Adder) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Allows unloading only when no Adder is alive and no lock is held.
    return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE;
}
