// A small in-process component object model: GUIDs, reference-counted interfaces, class
// factories, creation by class id through the registry and dlopen'ed modules, automation
// (dispatch by numbered ids over a variant subset), connection points for event sinks, and
// in-place activation of a control's window inside a host QWidget.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010E);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Readable text for a result ("0x80040154 class not registered").
std::string ErrorText(HRESULT hr);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string StringFromGUID(const GUID& g);
// Accepts the form above (braces optional, any case); false on anything else.
bool GUIDFromString(const std::string& text, GUID* out);

// The standard interface ids. Inline constants: a module and its host each see the same
// values without sharing a definition.
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// Ids of this layer's Qt-hosting interfaces.
inline constexpr IID IID_IQtInPlaceObject = {
    0xDF3BE091, 0xB5AB, 0x431E, {0xB7, 0xD0, 0x1A, 0x57, 0x8B, 0xA2, 0x09, 0x2F}};
inline constexpr IID IID_IQtPropertyPage = {
    0xA6BD5CA7, 0x4E59, 0x43D2, {0x9F, 0x4B, 0x1E, 0xDC, 0xEB, 0xA2, 0x2A, 0xCB}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// ---- Automation strings and variants ----

// A length-prefixed, NUL-terminated UTF-8 string owned by whoever receives it; the only kind
// of memory that crosses a component boundary.
using BSTR = char*;
BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, uint32_t length);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_BYREF = 0x4000,
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        int32_t lVal;
        int16_t iVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        int32_t* plVal;
        int16_t* piVal;
        VARIANT_BOOL* pboolVal;
    };
    VARIANT() : lVal(0) {}
};
void VariantInit(VARIANT* v);
// Frees a held string and empties the variant.
HRESULT VariantClear(VARIANT* v);
// Converts between the supported types (by-reference sources are read through); a string
// converts to a number only when it is a whole decimal number in range.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE vt);

// Convenience constructors (the string one allocates).
VARIANT MakeLong(int32_t v);
VARIANT MakeShort(int16_t v);
VARIANT MakeBool(bool v);
VARIANT MakeString(const std::string& v);
VARIANT MakeLongRef(int32_t* v);

// ---- Dispatch ----

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_ABOUTBOX = -552;
enum : uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

// Arguments in reverse order, as the platform passes them: rgvarg[cArgs - 1] is the first.
struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    uint32_t cArgs = 0;
    uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
    uint16_t wCode = 0;
    std::string source;
    std::string description;
    HRESULT scode = S_OK;
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, const char** names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, uint32_t* argErr) = 0;
};

// ---- Connection points ----

class IConnectionPoint;

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    // The sink must answer the outgoing interface (or IDispatch); cookies start at 1.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// ---- Hosting a control's window in Qt ----

// OLE status flags a control registers under MiscStatus.
enum : DWORD {
    OLEMISC_RECOMPOSEONRESIZE = 0x1,
    OLEMISC_CANTLINKINSIDE = 0x10,
    OLEMISC_INSIDEOUT = 0x80,
    OLEMISC_ACTIVATEWHENVISIBLE = 0x100,
    OLEMISC_SETCLIENTSITEFIRST = 0x20000,
};

class IQtInPlaceObject : public IUnknown {
public:
    // Creates the control's window as a child of parent (once).
    virtual HRESULT InPlaceActivate(QWidget* parent) = 0;
    // Destroys the control's window.
    virtual HRESULT InPlaceDeactivate() = 0;
    // Places the window in the parent's client coordinates.
    virtual HRESULT SetObjectRects(int x, int y, int width, int height) = 0;
    virtual HRESULT GetWindow(QWidget** window) = 0;
    virtual HRESULT GetMiscStatus(DWORD* status) = 0;
};

class IQtPropertyPage : public IUnknown {
public:
    virtual HRESULT GetCaption(BSTR* caption) = 0;
    // Creates the page's widget as a child of parent; the parent owns it.
    virtual HRESULT CreatePage(QWidget* parent, QWidget** page) = 0;
};

// ---- Runtime ----

enum : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    COINIT_APARTMENTTHREADED = 0x2,
};

// Enters the calling thread into a single-threaded apartment (counted).
HRESULT CoInitialize(void* reserved = nullptr);
void CoUninitialize();
bool CoIsInitialized();

// Looks the class up under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, loads the named
// module once, and asks its DllGetClassObject.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void* reserved, const IID& iid,
                         void** out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** out);
// Unloads every loaded module whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// Number of modules currently loaded (for diagnostics and tests).
int CoLoadedModuleCount();

// Class id of a program id (HKEY_CLASSES_ROOT\<progid>\CLSID).
HRESULT CLSIDFromProgID(const char* progId, CLSID* out);

// Module entry points, as a module exports them.
using DllGetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// Registry helpers for a module's self-registration.
// Sets the default (or named) string value of HKEY_CLASSES_ROOT\<key>, creating the key.
HRESULT RegSetClassesString(const std::string& key, const char* name, const std::string& value);
// Deletes HKEY_CLASSES_ROOT\<key> with everything below it (missing keys are fine).
HRESULT RegDeleteClassesTree(const std::string& key);
// Reads a string value of HKEY_CLASSES_ROOT\<key>; false when missing.
bool RegGetClassesString(const std::string& key, const char* name, std::string* value);

} // namespace com
