// Process-wide settings, the program's folder and version text, and the diagnostic log.
#pragma once

#include <string>

// Every persistent option; each field is stored under the value of the same name in
// HKEY_LOCAL_MACHINE "SOFTWARE\Tellan\KavikII\" (integers and booleans as REG_DWORD, booleans
// 0/1, texts as REG_SZ). No defaults of its own: a value missing from the registry keeps the
// zero state.
struct TKavikregistry {
    int WBMode = 0;
    int TMode = 0;
    int TOFF = 0;
    int SyncMode = 0;
    int Finfo = 0;
    int DFPS = 0;
    int DSHUT = 0;
    int FSIZE = 0;
    int CR = 0;
    bool dbon = false;
    std::string dbpath;
    int Top = 0;
    int Bottom = 0;
    int Left = 0;
    int Right = 0;
    int BufferCount = 0;
    int DefTop = 0;
    int DefBottom = 0;
    int DefLeft = 0;
    int DefRight = 0;
    int CPri = 0;
    bool SStat = false;
    int AdvDebug = 0;
    int Beta = 0;
    int Last = 0;
    int NumSegs = 0;
    bool AutoInc = false;
    std::string CustomLen;
    bool CustomUnits = false;
    std::string SavePath;
    bool AutoDownload = false;
    int AutoSF = 0;
    int AutoEF = 0;
    bool AutoFileInc = false;
    int AutoFileType = 0;
    std::string AutoFilename;
    std::string CodecName;
    int CodecQual = 0;
    int CodecFCC = 0;
    int Handler = 0;
    int Quality = 0;
    bool ArmView = false;
    bool DateTime = false;
};

extern TKavikregistry Settings;
// The program's data folder, ending in "/"; files of the program are appended to it.
extern std::string AppDir;
// The program's version, e.g. "2.0.0.0".
extern std::string BuildText;

// The settings key under HKEY_LOCAL_MACHINE.
extern const char* const KavikRegistryKey;
// The line that frames a run in the log.
extern const char* const LogRule;

// Reads every setting; stops at the first missing or mistyped value (message box).
void LoadSettings();
// Writes every setting; stops at the first failure (message box).
void SaveSettings();
// Appends "dd/mm/yyyy hh:nn:ss : message" to KavikII.log in Settings.dbpath. Callers check
// Settings.dbon. Throws std::system_error when the file cannot be opened or written.
void WriteLog(const std::string& message);
