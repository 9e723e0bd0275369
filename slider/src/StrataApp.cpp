// The module's entry points: class objects, unload check and self-registration.
#include "StrataApp.h"

#include "StrataCtrl.h"
#include "StrataPropPage.h"

#include <strata/strata_ids.h>

#include <QApplication>

#include <dlfcn.h>

// Exports unmangled entry points with default visibility, so the loader can find them by name even
// when other symbols are hidden.
#define STRATA_EXPORT extern "C" __attribute__((visibility("default")))

using namespace com;

namespace strata {

// A function-local static builds the module state on first use, so the factories and entry points
// reach it regardless of static initialization order.
CStrataApp& TheApp() {
    static CStrataApp app;
    return app;
}

std::string CStrataApp::ModulePath() const {
    Dl_info info{};
    // dladdr on a function inside this module yields the path of the shared object that holds it.
    // An empty string signals failure, which DllRegisterServer turns into an error.
    if (dladdr(reinterpret_cast<void*>(&TheApp), &info) && info.dli_fname) return info.dli_fname;
    return std::string();
}

namespace {

// One template serves both classes, and needsWidgets_ decides whether creation first requires a
// widget application.
template <class T> class Factory : public IClassFactory {
public:
    explicit Factory(bool needsWidgets) : needsWidgets_(needsWidgets) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IClassFactory*>(this), iid,
                           {IID_IUnknown, IID_IClassFactory}, out);
    }
    // Class objects are static; their references only keep the module loaded.
    ULONG AddRef() override {
        // Each AddRef is matched by a Release that unlocks. The returned counts are constants, not
        // a real count, so callers must not rely on them.
        TheApp().Lock(true);
        return 2;
    }
    ULONG Release() override {
        TheApp().Lock(false);
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        // Checks run in order: null out pointer, aggregation, then the widget-application
        // requirement. *out is nulled first, so every failure leaves it null.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // A control needs the host's widget application on this thread.
        if (needsWidgets_ && !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return E_UNEXPECTED;
        return CreateAndQuery<T>(iid, out);
    }
    HRESULT LockServer(bool lock) override {
        TheApp().Lock(lock);
        return S_OK;
    }

private:
    bool needsWidgets_;
};

// Both factories are built with true, so the property page also requires a widget application.
Factory<CStrataCtrl> gCtrlFactory(true);
Factory<CStrataPropPage> gPageFactory(true);

HRESULT RegisterClass(const CLSID& clsid, const char* progId, const char* typeName,
                      const std::string& path, bool control) {
    const std::string key = "CLSID\\" + StringFromGUID(clsid);
    const std::string lib = StringFromGUID(LIBID_STRATALib);
    HRESULT hr = S_OK;
    // set acts only while hr is still a success, so writing stops at the first failed key and that
    // error is returned.
    auto set = [&](const std::string& k, const char* name, const std::string& v) {
        if (SUCCEEDED(hr)) hr = RegSetClassesString(k, name, v);
    };
    set(key, nullptr, typeName);
    set(key + "\\InprocServer32", nullptr, path);
    set(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    set(key + "\\ProgID", nullptr, progId);
    set(std::string(progId), nullptr, typeName);
    set(std::string(progId) + "\\CLSID", nullptr, StringFromGUID(clsid));
    // Only the control gets the Control, toolbox, MiscStatus, TypeLib and Version keys; the
    // property page gets just its class, server and ProgID entries.
    if (control) {
        set(key + "\\Control", nullptr, "");
        set(key + "\\ToolboxBitmap32", nullptr, path + ", 1");
        set(key + "\\MiscStatus", nullptr, "0");
        set(key + "\\MiscStatus\\1", nullptr, std::to_string(kMiscStatus));
        set(key + "\\TypeLib", nullptr, lib);
        set(key + "\\Version", nullptr, "1.0");
    }
    return hr;
}

HRESULT RegisterTypeLib(const std::string& path) {
    const std::string lib = "TypeLib\\" + StringFromGUID(LIBID_STRATALib);
    HRESULT hr = S_OK;
    auto set = [&](const std::string& k, const char* name, const std::string& v) {
        if (SUCCEEDED(hr)) hr = RegSetClassesString(k, name, v);
    };
    set(lib + "\\1.0", nullptr, "Strata ActiveX Control module");
    set(lib + "\\1.0\\0\\linux", nullptr, path);
    set(lib + "\\1.0\\FLAGS", nullptr, "2");
    // find_last_of returns npos for a path without '/', and npos + 1 wraps to 0, giving an empty
    // directory; for /opt/x/libstrata.so it gives /opt/x/.
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    set(lib + "\\1.0\\HELPDIR", nullptr, dir);
    set(lib + "\\1.0\\HELPFILE", nullptr, "Strata.hlp");
    const std::pair<const IID*, const char*> itfs[] = {{&DIID__DStrata, "_DStrata"},
                                                       {&DIID__DStrataEvents, "_DStrataEvents"}};
    // Both dispatch interfaces are registered against the same type library and version.
    for (const auto& [iid, name] : itfs) {
        const std::string k = "Interface\\" + StringFromGUID(*iid);
        set(k, nullptr, name);
        // Dispatch interfaces are marshalled by the automation proxy.
        set(k + "\\ProxyStubClsid32", nullptr, "{00020420-0000-0000-C000-000000000046}");
        set(k + "\\TypeLib", nullptr, StringFromGUID(LIBID_STRATALib));
        set(k + "\\TypeLib", "Version", "1.0");
    }
    return hr;
}

HRESULT UnregisterAll() {
    HRESULT hr = S_OK;
    // Every tree is deleted even after a failure, and the last error seen is returned, so a
    // partial registration is removed as far as possible.
    for (const std::string& k :
         {"CLSID\\" + StringFromGUID(CLSID_Strata),
          "CLSID\\" + StringFromGUID(CLSID_StrataPropPage), std::string(kProgIdCtrl),
          std::string(kProgIdPropPage), "TypeLib\\" + StringFromGUID(LIBID_STRATALib),
          "Interface\\" + StringFromGUID(DIID__DStrata),
          "Interface\\" + StringFromGUID(DIID__DStrataEvents)}) {
        HRESULT r = RegDeleteClassesTree(k);
        if (FAILED(r)) hr = r;
    }
    return hr;
}

} // namespace
} // namespace strata

using namespace strata;

STRATA_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Hands out the static factories through QueryInterface, so an unsupported iid is reported by
    // AnswerQuery; other class ids are refused.
    if (clsid == CLSID_Strata) return gCtrlFactory.QueryInterface(iid, out);
    if (clsid == CLSID_StrataPropPage) return gPageFactory.QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

STRATA_EXPORT HRESULT DllCanUnloadNow() {
    // S_OK only when CanUnload is true; otherwise S_FALSE asks the host to keep the module loaded.
    return TheApp().CanUnload() ? S_OK : S_FALSE;
}

STRATA_EXPORT HRESULT DllRegisterServer() {
    const std::string path = TheApp().ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    // Registers the type library, then the control, then the property page, each only if the step
    // before it succeeded.
    HRESULT hr = RegisterTypeLib(path);
    if (SUCCEEDED(hr)) hr = RegisterClass(CLSID_Strata, kProgIdCtrl, kTypeNameCtrl, path, true);
    if (SUCCEEDED(hr))
        hr = RegisterClass(CLSID_StrataPropPage, kProgIdPropPage, kTypeNamePropPage, path, false);
    // Leave nothing half-registered.
    if (FAILED(hr)) UnregisterAll();
    return hr;
}

STRATA_EXPORT HRESULT DllUnregisterServer() {
    // Removes the same key trees that registration creates, including the ProgID, type-library and
    // interface keys.
    return UnregisterAll();
}
