/*
 * Provides a small in-process component runtime: result and GUID text, length-prefixed strings,
 * variants with type coercion, a per-thread apartment count, and class activation through the
 * classes registry. CoCreateInstance asks CoGetClassObject for a factory. CoGetClassObject reads
 * the CLSID's InprocServer32 path and ThreadingModel, has LoadModule open the module once into a
 * process-wide map guarded by a mutex, and calls the module's DllGetClassObject.
 * CoFreeUnusedLibraries later closes cached modules whose DllCanUnloadNow returns S_OK. Activation
 * fails with CO_E_NOTINITIALIZED unless CoInitialize has been called on the calling thread.
 */
#include "com/com.h"

#include <registry/registry.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace com {

// Produces the code as eight uppercase hex digits, a space and a fixed description. Codes without
// a case get "unknown result", so the hex part is what identifies them.
std::string ErrorText(HRESULT hr) {
    const char* what = "unknown result";
    switch (hr) {
    case S_OK:
        what = "success";
        break;
    case S_FALSE:
        what = "success (false)";
        break;
    case E_NOTIMPL:
        what = "not implemented";
        break;
    case E_NOINTERFACE:
        what = "no such interface";
        break;
    case E_POINTER:
        what = "invalid pointer";
        break;
    case E_FAIL:
        what = "unspecified failure";
        break;
    case E_UNEXPECTED:
        what = "unexpected failure";
        break;
    case E_OUTOFMEMORY:
        what = "out of memory";
        break;
    case E_INVALIDARG:
        what = "invalid argument";
        break;
    case CLASS_E_NOAGGREGATION:
        what = "class does not support aggregation";
        break;
    case CLASS_E_CLASSNOTAVAILABLE:
        what = "class not available from this module";
        break;
    case REGDB_E_CLASSNOTREG:
        what = "class not registered";
        break;
    case CO_E_NOTINITIALIZED:
        what = "CoInitialize has not been called";
        break;
    case CO_E_DLLNOTFOUND:
        what = "module could not be loaded";
        break;
    case CO_E_ERRORINDLL:
        what = "module has no valid entry points";
        break;
    case RPC_E_WRONG_THREAD:
        what = "call from the wrong thread";
        break;
    case DISP_E_MEMBERNOTFOUND:
        what = "member not found";
        break;
    case DISP_E_TYPEMISMATCH:
        what = "type mismatch";
        break;
    case DISP_E_UNKNOWNNAME:
        what = "unknown name";
        break;
    case DISP_E_NONAMEDARGS:
        what = "no named arguments";
        break;
    case DISP_E_BADVARTYPE:
        what = "bad variable type";
        break;
    case DISP_E_OVERFLOW:
        what = "overflow";
        break;
    case DISP_E_BADPARAMCOUNT:
        what = "wrong number of parameters";
        break;
    case DISP_E_PARAMNOTOPTIONAL:
        what = "parameter not optional";
        break;
    case CONNECT_E_NOCONNECTION:
        what = "no such connection";
        break;
    case CONNECT_E_CANNOTCONNECT:
        what = "sink does not support the interface";
        break;
    case SELFREG_E_CLASS:
        what = "class registration failed";
        break;
    default:
        break;
    }
    char buf[32];
    // The cast prints a negative failure code as its unsigned bit pattern, always eight digits
    // wide.
    std::snprintf(buf, sizeof buf, "0x%08X ", static_cast<uint32_t>(hr));
    return buf + std::string(what);
}

// Writes the braced 8-4-4-4-12 uppercase form, reading Data1, Data2 and Data3 as whole numbers.
// The 38 characters plus the terminator fit in the 40-byte buffer.
std::string StringFromGUID(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Reverses StringFromGUID. It accepts the 36-character form with or without braces, hex in either
// case, and dashes only at offsets 8, 13, 18 and 23. On any mismatch it returns false and leaves
// *out untouched; a null out only validates.
bool GUIDFromString(const std::string& text, GUID* out) {
    std::string s = text;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36) return false;
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < s.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // With the length fixed at 36 and dashes at fixed offsets, every hex pair lies inside one
        // group. That gives exactly 4+2+2+2+6 = 16 pairs, so s[i + 1] and bytes[n] stay in range.
        int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (n != 16) return false;
    GUID g{};
    // The first three fields are read most significant byte first, as written: text beginning
    // "01234567-89AB" gives Data1 0x01234567 and Data2 0x89AB, while Data4 keeps the byte order of
    // the text.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
              bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    if (out) *out = g;
    return true;
}

// ---- Strings ----

BSTR SysAllocStringLen(const char* text, uint32_t length) {
    // Block layout is a 4-byte length, the characters, then a NUL. The returned pointer skips the
    // length, so it reads as a C string while SysStringLen still sees embedded NULs. Length 3
    // allocates 8 bytes; null text with a nonzero length gives zeros.
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + length + 1));
    if (!block) return nullptr;
    std::memcpy(block, &length, sizeof length);
    char* s = block + sizeof(uint32_t);
    if (text && length)
        std::memcpy(s, text, length);
    else if (length)
        std::memset(s, 0, length);
    s[length] = '\0';
    return s;
}

// A null input gives a null string, not an empty one.
BSTR SysAllocString(const char* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(std::strlen(text)));
}

void SysFreeString(BSTR s) {
    // Steps back over the length prefix to the malloc'd block, so it must only receive strings
    // made by SysAllocStringLen.
    if (s) std::free(s - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR s) {
    // A null string counts as length zero, so callers treat null and empty alike.
    if (!s) return 0;
    uint32_t n;
    std::memcpy(&n, s - sizeof(uint32_t), sizeof n);
    return n;
}

// ---- Variants ----

void VariantInit(VARIANT* v) {
    // Frees nothing; a variant holding a string must go through VariantClear instead.
    v->vt = VT_EMPTY;
    v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    // Only VT_BSTR owns memory here; by-reference variants point at caller storage and are left
    // alone.
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

namespace {

// Reads a whole decimal number from a string, false on anything else or overflow.
bool ParseWhole(const char* s, uint32_t len, int64_t* out) {
    // Accepts surrounding spaces or tabs and one sign: " -42 " gives -42, while "", "+" and "4 2"
    // fail.
    std::string text(s ? s : "", s ? len : 0);
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    text = text.substr(b, e - b + 1);
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+') i = 1;
    // Allowing at most 18 digits keeps the value below 10^18, under the int64 limit, so strtoll
    // cannot overflow. Range checks for the target type happen in the caller.
    if (i >= text.size() || text.size() - i > 18) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    *out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Works in two stages: the source is read into an int64 or a string, and the target is then built
// in a local variant. dst is written only on success. Because the source is fully read first, dst
// may be the same variant as src.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE vt) {
    if (!dst || !src) return E_POINTER;
    // Read the source as a number or a string.
    int64_t number = 0;
    bool isString = false;
    std::string text;
    switch (src->vt) {
    case VT_I2:
        number = src->iVal;
        break;
    case VT_I4:
        number = src->lVal;
        break;
    case VT_BOOL:
        // Booleans read as -1 and 0, matching VARIANT_TRUE, so true converts to the number -1.
        number = src->boolVal ? -1 : 0;
        break;
    case VT_I2 | VT_BYREF:
        if (!src->piVal) return E_POINTER;
        number = *src->piVal;
        break;
    case VT_I4 | VT_BYREF:
        if (!src->plVal) return E_POINTER;
        number = *src->plVal;
        break;
    case VT_BOOL | VT_BYREF:
        if (!src->pboolVal) return E_POINTER;
        number = *src->pboolVal ? -1 : 0;
        break;
    case VT_BSTR:
        isString = true;
        // The length comes from the prefix, so embedded NULs survive, and a null string reads as
        // empty.
        text.assign(src->bstrVal ? src->bstrVal : "", SysStringLen(src->bstrVal));
        break;
    case VT_EMPTY:
        number = 0;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    VARIANT out;
    switch (vt) {
    case VT_BSTR:
        out.vt = VT_BSTR;
        // Numbers become decimal text, so a boolean true becomes "-1".
        out.bstrVal = isString ? SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))
                               : SysAllocString(std::to_string(number).c_str());
        if (!out.bstrVal) return E_OUTOFMEMORY;
        break;
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
        if (isString) {
            if (text == "True" || text == "true")
                number = -1;
            else if (text == "False" || text == "false")
                number = 0;
            else if (!ParseWhole(text.data(), static_cast<uint32_t>(text.size()), &number))
                return DISP_E_TYPEMISMATCH;
        }
        if (vt == VT_I2) {
            if (number < INT16_MIN || number > INT16_MAX) return DISP_E_OVERFLOW;
            out.vt = VT_I2;
            out.iVal = static_cast<int16_t>(number);
        } else if (vt == VT_I4) {
            if (number < INT32_MIN || number > INT32_MAX) return DISP_E_OVERFLOW;
            out.vt = VT_I4;
            out.lVal = static_cast<int32_t>(number);
        } else {
            out.vt = VT_BOOL;
            // Any nonzero value becomes VARIANT_TRUE, so 5 and "5" both give true.
            out.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE;
        }
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // A separate dst has its previous contents cleared before the result is copied in.
    if (dst != src) VariantClear(dst);
    *dst = out;
    return S_OK;
}

VARIANT MakeLong(int32_t v) {
    VARIANT r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT MakeShort(int16_t v) {
    VARIANT r;
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}
VARIANT MakeBool(bool v) {
    VARIANT r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
VARIANT MakeString(const std::string& v) {
    VARIANT r;
    r.vt = VT_BSTR;
    // If allocation fails, the variant is still VT_BSTR with a null string, which the readers here
    // treat as empty.
    r.bstrVal = SysAllocStringLen(v.data(), static_cast<uint32_t>(v.size()));
    return r;
}
// The variant only borrows v: VariantClear never frees it, and writes through it reach the
// caller's int.
VARIANT MakeLongRef(int32_t* v) {
    VARIANT r;
    r.vt = VT_I4 | VT_BYREF;
    r.plVal = v;
    return r;
}

// ---- Apartments and modules ----

namespace {

// Counts nested CoInitialize calls on this thread; every thread keeps its own count.
thread_local int tApartmentCount = 0;

// The entry points cached for one loaded module. A module without DllCanUnloadNow is never
// unloaded by CoFreeUnusedLibraries.
struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

// Function-local statics are built on first use, so activation from other static initializers
// still finds them.
std::mutex& ModulesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Module>& Modules() {
    static std::map<std::string, Module> m;
    return m;
}

// Under the lock, it returns the cached entry for the exact path string or opens the module once.
// Because a cached path is never reopened, one dlclose in CoFreeUnusedLibraries balances it.
// RTLD_NOW makes unresolved symbols fail here rather than mid-call. A module lacking
// DllGetClassObject is closed and not cached.
HRESULT LoadModule(const std::string& path, Module* out) {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    auto& mods = Modules();
    auto it = mods.find(path);
    if (it != mods.end()) {
        *out = it->second;
        return S_OK;
    }
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return CO_E_DLLNOTFOUND;
    Module m;
    m.handle = h;
    m.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
    if (!m.getClassObject) {
        dlclose(h);
        return CO_E_ERRORINDLL;
    }
    mods[path] = m;
    *out = m;
    return S_OK;
}

} // namespace

HRESULT CoInitialize(void*) {
    // The first call on a thread returns S_OK and nested calls return S_FALSE; each should be
    // paired with CoUninitialize.
    return tApartmentCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Extra calls are ignored, so the count never goes below zero.
    if (tApartmentCount > 0) --tApartmentCount;
}

bool CoIsInitialized() {
    return tApartmentCount > 0;
}

// A null name reads the key's default value. The first query only learns the size and type, and
// only string types are accepted. The stored size counts the terminator, so trailing NULs are
// trimmed: "Apartment" is stored as 10 bytes, read into 11, resized to 10, then trimmed to 9.
bool RegGetClassesString(const std::string& key, const char* name, std::string* value) {
    reg::HKEY k = nullptr;
    if (reg::RegOpenKeyExA(reg::HKEY_CLASSES_ROOT, key.c_str(), 0, reg::KEY_READ, &k) !=
        reg::ERROR_SUCCESS)
        return false;
    reg::DWORD type = 0, cb = 0;
    bool ok = false;
    if (reg::RegQueryValueExA(k, name, nullptr, &type, nullptr, &cb) == reg::ERROR_SUCCESS &&
        (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ)) {
        std::string buf(cb + 1, '\0');
        reg::DWORD cb2 = cb;
        if (reg::RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<reg::BYTE*>(buf.data()),
                                  &cb2) == reg::ERROR_SUCCESS) {
            // The min stops a reported size larger than the buffer from growing it.
            buf.resize(std::min<size_t>(cb2, buf.size()));
            while (!buf.empty() && buf.back() == '\0')
                buf.pop_back();
            if (value) *value = buf;
            ok = true;
        }
    }
    reg::RegCloseKey(k);
    return ok;
}

HRESULT RegSetClassesString(const std::string& key, const char* name, const std::string& value) {
    reg::HKEY k = nullptr;
    reg::DWORD disp = 0;
    // Creates any missing keys along the path. Any failure, here or in the write, is reported as
    // SELFREG_E_CLASS.
    if (reg::RegCreateKeyExA(reg::HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                             reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS, nullptr, &k,
                             &disp) != reg::ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    reg::LONG r = reg::RegSetValueExA(k, name, 0, reg::REG_SZ,
                                      reinterpret_cast<const reg::BYTE*>(value.c_str()),
                                      static_cast<reg::DWORD>(value.size() + 1));
    reg::RegCloseKey(k);
    return r == reg::ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT RegDeleteClassesTree(const std::string& key) {
    reg::LONG r = reg::RegDeleteTreeA(reg::HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already gone counts as success, so unregistering twice is harmless.
    return (r == reg::ERROR_SUCCESS || r == reg::ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}

HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void*, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!CoIsInitialized()) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    // For example "CLSID\{...}\InprocServer32", whose default value is the module path. A missing
    // key, an empty path or any threading model but "Apartment" all give REGDB_E_CLASSNOTREG.
    const std::string key = "CLSID\\" + StringFromGUID(clsid) + "\\InprocServer32";
    std::string path;
    if (!RegGetClassesString(key, nullptr, &path) || path.empty()) return REGDB_E_CLASSNOTREG;
    // Only apartment-threaded classes can live in this single-threaded model.
    std::string model;
    if (!RegGetClassesString(key, "ThreadingModel", &model) || model != "Apartment")
        return REGDB_E_CLASSNOTREG;
    Module m;
    HRESULT hr = LoadModule(path, &m);
    if (FAILED(hr)) return hr;
    // The interface comes back with the module's reference; the caller must release it.
    return m.getClassObject(clsid, iid, out);
}

// The outer pointer goes through unchanged, so the factory decides about aggregation. The factory
// is released after one CreateInstance; the object keeps its own reference.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    auto& mods = Modules();
    for (auto it = mods.begin(); it != mods.end();) {
        // DllCanUnloadNow runs while the map lock is held. erase returns the next entry, which
        // keeps the loop valid while removing.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = mods.erase(it);
        } else {
            ++it;
        }
    }
}

int CoLoadedModuleCount() {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    // Counts only modules currently cached, including ones already asked to unload that said no.
    return static_cast<int>(Modules().size());
}

// Reads the default value of "<progId>\CLSID" and parses it as a GUID; a missing key and
// unparsable text both give REGDB_E_CLASSNOTREG.
HRESULT CLSIDFromProgID(const char* progId, CLSID* out) {
    if (!progId || !out) return E_POINTER;
    std::string text;
    if (!RegGetClassesString(std::string(progId) + "\\CLSID", nullptr, &text))
        return REGDB_E_CLASSNOTREG;
    return GUIDFromString(text, out) ? S_OK : REGDB_E_CLASSNOTREG;
}

} // namespace com
