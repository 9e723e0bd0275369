// The registry: typed keys and values under the predefined roots, kept in one text file of the
// .reg format and shared by every process of the system (the program, the tools, the driver's
// set-up). The calls keep the names, arguments and results of the platform functions the code
// was written against, so callers port unchanged.
//
// Every change is saved at once (temporary file + rename, under a file lock). A change made by
// another process is picked up on the next call (the file is reloaded when it changed on disk).
// A damaged file is reported (ERROR_BADDB, ErrorText names file and line) and never overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reg {

using LONG = int32_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using REGSAM = uint32_t;

struct HKEY__;
using HKEY = HKEY__*;

// Predefined roots (never closed; RegCloseKey on them succeeds and does nothing).
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t(0x80000003u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;       // the registry file is damaged
constexpr LONG ERROR_KEY_DELETED = 1018; // the handle's key was deleted meanwhile

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* cls, DWORD options,
                     REGSAM sam, void* security, HKEY* result, DWORD* disposition);
// name nullptr or "" is the key's default value. data nullptr asks for type and size only.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY key, const char* name);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// Deletes a key with everything below it (subKey nullptr or "": everything below key).
LONG RegDeleteTreeA(HKEY key, const char* subKey);
// cchName: in, buffer size in characters with the terminator; out, name length without it.
// Sub-keys enumerate in case-insensitive name order.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved = nullptr,
                   char* cls = nullptr, DWORD* cchClass = nullptr, void* lastWriteTime = nullptr);
// Values enumerate in the order they were first set.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* cbData);
LONG RegCloseKey(HKEY key);

// A value for RegSetValuesA.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
// Creates subKey under key when it is missing and sets the values, all in one save: the file
// then holds the key with all of them, or (the save failed or the process died) is as it was.
// With onlyMissing, a value that exists (by name) keeps its type and data. *written (optional)
// receives how many values were added or changed.
LONG RegSetValuesA(HKEY key, const char* subKey, const std::vector<RegValue>& values,
                   bool onlyMissing, DWORD* written = nullptr);

// Readable text for a result; for ERROR_BADDB it names the damaged file, line and fault.
std::string ErrorText(LONG code);

// The program's data folder (rt::AppDir: $KAVIK_HOME, else $XDG_DATA_HOME/kaviklink/, else
// ~/.local/share/kaviklink/); ends in "/".
std::string AppDir();
// $KAVIK_REGISTRY, else AppDir() + "registry.reg".
std::string RegistryFilePath();
// Switches this process to another registry file (tests, tools). Open handles stay valid by path.
void UseRegistryFile(const std::string& path);

// Access model. Writes are denied (ERROR_ACCESS_DENIED when a key is opened or created with
// write access, or written through a handle) for keys at or below a protected path, as for an
// operator without rights on that part of the registry, and for every key when the registry
// file or its folder cannot be written by this process. Protection is per process, e.g.
// ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", true).
void ProtectKey(HKEY root, const std::string& path, bool readOnly);

} // namespace reg
