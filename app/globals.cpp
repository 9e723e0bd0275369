/*
 * Holds the process-wide settings, loads and saves them as values under one HKEY_LOCAL_MACHINE
 * key, and appends lines to the diagnostic log. Load and save each walk a table that pairs a
 * registry value name with a pointer to the TKavikregistry member of the same name. The variant's
 * alternative decides how the value is read and written: as an integer, as a 0/1 integer, or as a
 * string. A registry exception stops the walk and shows a message box, so fields before the
 * failing entry are updated and those after it keep what they held. WriteLog opens, appends to and
 * closes the file on each call, and throws when any step fails.
 */
#include "globals.h"

#include "UnitNtRegistry.h"

#include <runtime/runtime.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <variant>

// Holds the zero state until LoadSettings runs; a value missing from the registry leaves its field
// as it was.
TKavikregistry Settings;
// Filled during static initialisation, before main runs.
std::string AppDir = reg::AppDir();
std::string BuildText;

// Ends in a backslash; the "Cannot read key" message appends it with no space in between.
const char* const KavikRegistryKey = "SOFTWARE\\Tellan\\KavikII\\";
const char* const LogRule = "*******************************";

namespace {

using Field =
    std::variant<int TKavikregistry::*, bool TKavikregistry::*, std::string TKavikregistry::*>;

// name is both the registry value name and the member's name; field says which member and which of
// the three value kinds it is.
struct Entry {
    const char* name;
    Field field;
};

// Stringizes the member name, so a registry value name can never differ from its field.
#define F(name)                                                                                    \
    Entry {                                                                                        \
#name, &TKavikregistry::name                                                               \
    }

// Load and save walk the values in different orders (Last moves); a failure stops the walk, so
// the order decides which fields are updated.
const Entry kLoadOrder[] = {
    F(WBMode),      F(TMode),        F(TOFF),         F(SyncMode),     F(Finfo),   F(DFPS),
    F(DSHUT),       F(FSIZE),        F(CR),           F(dbon),         F(dbpath),  F(Top),
    F(Bottom),      F(Left),         F(Right),        F(BufferCount),  F(CPri),    F(SStat),
    F(ArmView),     F(AdvDebug),     F(Beta),         F(AutoInc),      F(NumSegs), F(CustomLen),
    F(CustomUnits), F(Last),         F(SavePath),     F(AutoDownload), F(AutoSF),  F(AutoEF),
    F(AutoFileInc), F(AutoFileType), F(AutoFilename), F(Handler),      F(Quality), F(CodecName),
    F(CodecQual),   F(CodecFCC),     F(DefTop),       F(DefBottom),    F(DefLeft), F(DefRight),
    F(DateTime),
};

// Holds the same entries as kLoadOrder, except that Last sits after Beta instead of after
// CustomUnits; each TKavikregistry field appears once in each table.
const Entry kSaveOrder[] = {
    F(WBMode),      F(TMode),        F(TOFF),         F(SyncMode),     F(Finfo),   F(DFPS),
    F(DSHUT),       F(FSIZE),        F(CR),           F(dbon),         F(dbpath),  F(Top),
    F(Bottom),      F(Left),         F(Right),        F(BufferCount),  F(CPri),    F(SStat),
    F(ArmView),     F(AdvDebug),     F(Beta),         F(Last),         F(AutoInc), F(NumSegs),
    F(CustomLen),   F(CustomUnits),  F(SavePath),     F(AutoDownload), F(AutoSF),  F(AutoEF),
    F(AutoFileInc), F(AutoFileType), F(AutoFilename), F(Handler),      F(Quality), F(CodecName),
    F(CodecQual),   F(CodecFCC),     F(DefTop),       F(DefBottom),    F(DefLeft), F(DefRight),
    F(DateTime),
};

#undef F

// Only the lengths are checked; that both tables hold the same names is kept by hand.
static_assert(std::size(kLoadOrder) == std::size(kSaveOrder));

void ShowError(const std::string& text) {
    rt::MessageDlg(text, rt::MsgType::Error, rt::mbOK);
}

} // namespace

void LoadSettings() {
    TNTRegistry registry;
    registry.SetRootKey(reg::HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(KavikRegistryKey, false) != reg::ERROR_SUCCESS) {
        ShowError(std::string("Cannot read key") + KavikRegistryKey);
    } else {
        try {
            for (const Entry& e : kLoadOrder) {
                // A bool is stored as an integer and read back as true for any non-zero value. If
                // a read throws at Last, for example, SavePath and every entry after it keep their
                // earlier values.
                if (auto* i = std::get_if<int TKavikregistry::*>(&e.field))
                    Settings.*(*i) = registry.ReadInteger(e.name);
                else if (auto* b = std::get_if<bool TKavikregistry::*>(&e.field))
                    Settings.*(*b) = registry.ReadInteger(e.name) != 0;
                else
                    Settings.*std::get<std::string TKavikregistry::*>(e.field) =
                        registry.ReadString(e.name);
            }
        } catch (const ERegistryException& e) {
            ShowError(std::string("Unable to read to registry.\r") + e.what());
        }
        // Also after a failed read: a stale Beta above 2 must never reach the AOI rule.
        if (Settings.Beta > 2) Settings.Beta = 0;
    }
    // Runs on both branches, also after the key failed to open.
    registry.CloseKey();
}

void SaveSettings() {
    TNTRegistry registry;
    registry.SetRootKey(reg::HKEY_LOCAL_MACHINE);
    registry.OpenKey(KavikRegistryKey, false); // the program never creates the key
    try {
        for (const Entry& e : kSaveOrder) {
            // Booleans go out as 1 or 0, which the non-zero test on load turns back into the same
            // value.
            if (auto* i = std::get_if<int TKavikregistry::*>(&e.field))
                registry.WriteInteger(e.name, Settings.*(*i));
            else if (auto* b = std::get_if<bool TKavikregistry::*>(&e.field))
                registry.WriteInteger(e.name, Settings.*(*b) ? 1 : 0);
            else
                registry.WriteString(e.name,
                                     Settings.*std::get<std::string TKavikregistry::*>(e.field));
        }
    } catch (const ERegistryException& e) {
        ShowError(std::string("Unable to write to registry.\r") + e.what());
    }
    registry.CloseKey();
}

void WriteLog(const std::string& message) {
    // dbpath is used as given with "/" added, so an empty dbpath gives "/KavikII.log".
    const std::string path = Settings.dbpath + "/" + "KavikII.log";
    std::FILE* f = std::fopen(path.c_str(), "a"); // appends, or creates a missing file
    if (!f)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot open file \"" + path + "\"");
    const std::string line = rt::DateTimeToStr(rt::Now()) + " : " + message + "\n";
    // errno is taken right after fwrite, before fclose can change it.
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    int err = written ? 0 : errno;
    // A close error counts only when the write itself succeeded, so the first failure is the one
    // reported. The file is closed before any throw.
    if (std::fclose(f) != 0 && written) err = errno;
    // A short write that set no errno is reported as EIO rather than as error code 0.
    if (!written || err)
        throw std::system_error(err ? err : EIO, std::generic_category(),
                                "Cannot write file \"" + path + "\"");
}
