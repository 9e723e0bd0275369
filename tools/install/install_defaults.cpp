/*
 * Writes the program's settings, the driver's service key and the simulated machine's description
 * into the registry, and copies sensor format files into the program's folder. Each setting is a
 * name with an int or string default. WriteKey encodes a list of them and passes it to
 * RegSetValuesA in one call, with firstRun as onlyMissing. Install creates the log and save
 * folders before it touches the registry, so a folder error leaves the registry unchanged. Each
 * entry point prints its problem to stderr and returns non-zero.
 */
#include "install_defaults.h"

#include <registry/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

namespace kavik_install {
namespace {

using namespace reg;

constexpr const char* kKey = "SOFTWARE\\Tellan\\KavikII\\";
constexpr const char* kServiceKey = "System\\CurrentControlSet\\Services\\VIDORDRV";
constexpr const char* kMachineKey = "HARDWARE\\VidorSim";

// Packs four characters with the first in the lowest byte: a string starting with 'A' has 0x41 in
// bits 0 to 7.
constexpr int FourCC(const char (&s)[5]) {
    return int(uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
               uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24);
}

// An int becomes a REG_DWORD and a string a REG_SZ.
struct Default {
    const char* name;
    std::variant<int, std::string> value; // booleans are 0/1
};

// The dbpath and SavePath defaults come from the folders Install has just created.
std::vector<Default> Defaults(const Folders& f) {
    return {
        {"WBMode", 2}, // Daylight
        {"TMode", 1},  // trigger in the centre
        {"TOFF", 0},
        {"SyncMode", 1}, // high during exposure
        {"Finfo", 0},
        {"DFPS", 1000}, // DFPS and DSHUT are divisors: never 0
        {"DSHUT", 1000},
        {"FSIZE", 12},
        {"CR", 0},
        {"dbon", 1},
        {"dbpath", f.log},
        {"Top", 0},
        {"Bottom", 1024},
        {"Left", 0},
        {"Right", 1280},
        {"BufferCount", 0},
        {"CPri", 1}, // Low
        {"SStat", 0},
        {"ArmView", 0},
        {"AdvDebug", 0},
        {"Beta", 0},
        {"Last", 1},
        {"AutoInc", 0},
        {"NumSegs", 1},
        {"CustomLen", std::string("10")},
        {"CustomUnits", 0},
        {"SavePath", f.save},
        {"AutoDownload", 0},
        {"AutoSF", -100},
        {"AutoEF", 100},
        {"AutoFileInc", 0},
        {"AutoFileType", 0}, // AVI
        {"AutoFilename", std::string("Kavik")},
        {"Handler", FourCC("DIB ")},
        {"Quality", 10000},
        {"CodecName", std::string("Full Frames (Uncompressed)")},
        {"CodecQual", 10000},
        {"CodecFCC", FourCC("DIB ")},
        {"DefTop", 0},
        {"DefBottom", 1024},
        {"DefLeft", 0},
        {"DefRight", 1280},
        {"DateTime", 0},
    };
}

std::string Home() {
    const char* h = std::getenv("HOME");
    // HOME unset or empty gives ".", so recordings would then go to "./KavikII".
    return h && *h ? h : ".";
}

// Creates the key under HKEY_LOCAL_MACHINE with the values, in one save so that an installation
// killed part-way leaves the key as it was; with onlyMissing the values there keep theirs.
// 0, or 1 after printing why.
int WriteKey(const char* path, const std::vector<Default>& values, bool onlyMissing) {
    std::vector<RegValue> encoded;
    for (const Default& d : values) {
        RegValue& v = encoded.emplace_back();
        v.name = d.name;
        if (const int* i = std::get_if<int>(&d.value)) {
            // Negative defaults wrap: AutoSF -100 is stored as 4294967196, bytes 9C FF FF FF,
            // least significant first.
            const uint32_t n = uint32_t(*i);
            v.type = REG_DWORD;
            v.data = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
        } else {
            const std::string& s = std::get<std::string>(d.value);
            v.type = REG_SZ;
            v.data.assign(s.begin(), s.end());
            // The terminating NUL is part of REG_SZ data.
            v.data.push_back(0);
        }
    }
    // The values are not written one by one; a failure here is reported with the registry's own
    // error text.
    const LONG r = RegSetValuesA(HKEY_LOCAL_MACHINE, path, encoded, onlyMissing);
    if (r != ERROR_SUCCESS) {
        std::fprintf(stderr, "kavik-install: cannot write %s: %s\n", path, ErrorText(r).c_str());
        return 1;
    }
    return 0;
}

} // namespace

// The log folder is AppDir with "Logs" appended directly, and the save folder goes under the home
// folder.
Folders DefaultFolders() {
    return {AppDir() + "Logs", Home() + "/KavikII"};
}

int Install(bool firstRun, const Folders& folders) {
    // Both folders must exist before any value is written; the first one that cannot be created
    // stops the installation.
    for (const std::string& dir : {folders.log, folders.save}) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "kavik-install: cannot create folder %s: %s\n", dir.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    // Without firstRun every value is overwritten with its default; with it, only absent values
    // are added.
    return WriteKey(kKey, Defaults(folders), firstRun);
}

int InstallMachine(bool firstRun) {
    // The driver's service key: a boot-started kernel driver with 512 MiB of frame memory, on a
    // simulated PC with 1 GiB of RAM (about 800 full frames of 1280 x 1024).
    const std::vector<Default> service = {
        {"Type", 1},
        {"Start", 2},
        {"ErrorControl", 1},
        {"ImagePath", std::string("System32\\drivers\\VIDORDRV.SYS")},
        {"Vidor", std::string(" -IM 524288")},
    };
    const std::vector<Default> machine = {{"MemoryMB", 1024}};
    // The service key goes first. A failure stops there, and the machine key is then not written.
    for (const auto& [path, values] : {std::pair{kServiceKey, &service}, {kMachineKey, &machine}})
        if (const int r = WriteKey(path, *values, firstRun); r != 0) return r;
    return 0;
}

int InstallFormatFiles(const std::string& fromDir, const std::string& appDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failure here is not reported on its own: the directory iterator below resets ec, and a
    // copy into a missing folder then fails and is reported.
    fs::create_directories(appDir, ec);
    int copied = 0;
    // If fromDir cannot be read, the iterator is empty and ec stays set, which is reported after
    // the loop.
    for (const auto& entry : fs::directory_iterator(fromDir, ec)) {
        // Only regular files ending in .fmt are copied, so a README next to them stays behind.
        if (!entry.is_regular_file() || entry.path().extension() != ".fmt") continue;
        const fs::path target = fs::path(appDir) / entry.path().filename();
        // An existing file is never overwritten, whatever it now holds.
        if (fs::exists(target)) continue;
        // On success copy_file clears ec, so a later successful read check is not spoiled by an
        // earlier step.
        if (!fs::copy_file(entry.path(), target, ec)) {
            std::fprintf(stderr, "kavik-install: cannot copy %s to %s: %s\n", entry.path().c_str(),
                         target.c_str(), ec.message().c_str());
            return 1;
        }
        ++copied;
    }
    if (ec) {
        std::fprintf(stderr, "kavik-install: cannot read %s: %s\n", fromDir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    // Nothing is printed when every file was already in place.
    if (copied)
        std::printf("kavik-install: %d format file(s) installed in %s\n", copied, appDir.c_str());
    return 0;
}

} // namespace kavik_install
