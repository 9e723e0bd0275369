// What a bench that drives the main window sets up before the window exists: a private home
// folder with its registry, the sensor format files the board opens with, the slider module
// registered by its path, and fresh settings; and the load it ran under.
#pragma once

#include "globals.h"

#include <com/com.h>
#include <registry/registry.h>
#include <strata/strata_ids.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench {

// Returns the folder (temp/<prefix><pid>); the caller sets Settings' fields and saves them.
inline std::filesystem::path PrepareWindowHome(const std::string& prefix, const char* strataModule) {
    namespace fs = std::filesystem;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string home = dir.string() + "/";
    ::setenv("KAVIK_HOME", home.c_str(), 1);
    reg::UseRegistryFile(home + "registry.reg");
    // The window probes the board with the colour format; a monochrome head opens with its own.
    for (const char* name : {"ColKavikSlave.fmt", "MonKavikSlave.fmt"})
        std::ofstream(dir / name) << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa "
                                  << (name[0] == 'C' ? "RGGB" : "none") << "\n";
    const std::string key =
        "CLSID\\" + com::StringFromGUID(strata::CLSID_Strata) + "\\InprocServer32";
    com::RegSetClassesString(key, nullptr, strataModule);
    com::RegSetClassesString(key, "ThreadingModel", "Apartment");
    reg::HKEY k = nullptr;
    reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, nullptr, 0,
                         reg::KEY_ALL_ACCESS, nullptr, &k, nullptr);
    reg::RegCloseKey(k);
    Settings = TKavikregistry();
    Settings.dbpath = dir.string();
    return dir;
}

// The one-minute load average.
inline std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

} // namespace bench
