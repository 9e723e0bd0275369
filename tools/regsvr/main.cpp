// kavik-regsvr: the platform's server registration for the STRATA control module.
//   kavik-regsvr [--register] [module]   register the module (its DllRegisterServer)
//   kavik-regsvr --unregister [module]   unregister it (its DllUnregisterServer)
//   kavik-regsvr --first-run [module]    register only when the control is not registered
//                                        to an existing module file
#include <strata/strata_ids.h>

#include <com/com.h>
#include <registry/registry.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Exit codes in the manner of the platform's registration tool.
enum { kOk = 0, kBadArgs = 1, kLoadFailed = 3, kNoEntry = 4, kCallFailed = 5 };

int Usage() {
    std::fprintf(stderr,
                 "usage: kavik-regsvr [--register | --unregister | --first-run] [module]\n");
    return kBadArgs;
}

bool Registered() {
    std::string path;
    const std::string key =
        "CLSID\\" + com::StringFromGUID(strata::CLSID_Strata) + "\\InprocServer32";
    if (!com::RegGetClassesString(key, nullptr, &path) || path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

int CallEntry(const std::string& module, const char* entry) {
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "LoadLibrary(\"%s\") failed: %s\n", module.c_str(), dlerror());
        return kLoadFailed;
    }
    using Fn = com::HRESULT (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(h, entry));
    if (!fn) {
        std::fprintf(stderr, "%s was loaded, but the %s entry point was not found.\n",
                     module.c_str(), entry);
        dlclose(h);
        return kNoEntry;
    }
    com::HRESULT hr = fn();
    // The module stays loaded: it may have registered process-wide state with Qt.
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "%s in %s failed.\nReturn code was: %s\n", entry, module.c_str(),
                     com::ErrorText(hr).c_str());
        return kCallFailed;
    }
    std::printf("%s in %s succeeded.\n", entry, module.c_str());
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = "--register";
    std::string module;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--register" || a == "--unregister" || a == "--first-run")
            mode = a;
        else if (a == "-h" || a == "--help")
            return Usage(), kOk;
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else if (module.empty())
            module = a;
        else
            return Usage();
    }
    if (module.empty()) module = STRATA_DEFAULT_MODULE;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(module, ec);
    if (!ec) module = abs.lexically_normal().string();

    // A damaged registry file is reported as such; the module is not even loaded.
    reg::HKEY probe = nullptr;
    reg::LONG r = reg::RegOpenKeyExA(reg::HKEY_CLASSES_ROOT, "CLSID", 0, reg::KEY_READ, &probe);
    if (r == reg::ERROR_SUCCESS) reg::RegCloseKey(probe);
    if (r == reg::ERROR_BADDB) {
        std::fprintf(stderr, "%s\n", reg::ErrorText(r).c_str());
        return kCallFailed;
    }

    if (mode == "--first-run") {
        if (Registered()) return kOk;
        return CallEntry(module, "DllRegisterServer");
    }
    return CallEntry(module, mode == "--unregister" ? "DllUnregisterServer" : "DllRegisterServer");
}
