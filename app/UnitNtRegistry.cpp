/*
 * Wraps the platform registry calls for TNTRegistry: one root key, at most one open key with its
 * path text, and typed reads and writes on that open key. OpenKey resolves a path against the root
 * or against the open key. It replaces the open key only on success and returns the platform
 * result instead of throwing. The reads and writes throw ERegistryException through Fail or
 * BadType. CloseKey resets the remembered open error, so a read or write made while no key is open
 * reports why the last open failed rather than an invalid handle.
 */
#include "UnitNtRegistry.h"

#include <vector>

using namespace reg;

namespace {

// Used when a value exists but its stored type or size does not fit the read; the code carried is
// always ERROR_INVALID_PARAMETER, not a platform result.
[[noreturn]] void BadType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'", ERROR_INVALID_PARAMETER);
}

} // namespace

// Releases the open handle together with the object.
TNTRegistry::~TNTRegistry() {
    CloseKey();
}

// Throws "what 'name': text". With no key open the platform answers ERROR_INVALID_HANDLE, so that
// code is swapped for openError_, the result of the last failed open, and the message tells why
// there is no key.
void TNTRegistry::Fail(const char* what, const std::string& name, LONG code) const {
    if (!currentKey_ && code == ERROR_INVALID_HANDLE) code = openError_;
    throw ERegistryException(std::string(what) + " '" + name + "': " + ErrorText(code), code);
}

void TNTRegistry::SetRootKey(HKEY root) {
    // Setting the same root keeps the open key. Any other root closes it, since its path was
    // resolved from the old root.
    if (root == rootKey_) return;
    CloseKey();
    rootKey_ = root;
}

LONG TNTRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::string s = key;
    // Only a leading backslash makes the path absolute. An empty key counts as relative, so with a
    // key open it opens that key itself again.
    const bool relative = s.empty() || s[0] != '\\';
    if (!relative) s.erase(0, 1);
    // A relative path falls back to the root when no key is open.
    const bool fromCurrent = relative && currentKey_ != nullptr;
    HKEY base = fromCurrent ? currentKey_ : rootKey_;

    HKEY opened = nullptr;
    LONG result;
    // An empty path is never created, only opened.
    if (canCreate && !s.empty()) {
        DWORD disposition = 0;
        result = RegCreateKeyExA(base, s.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &opened, &disposition);
    } else {
        result = RegOpenKeyExA(base, s.c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                               &opened);
        // An operator without write rights still gets to read.
        if (result != ERROR_SUCCESS) result = RegOpenKeyExA(base, s.c_str(), 0, KEY_READ, &opened);
    }
    // On failure the open key and path stay as they were. The error is remembered only while no
    // key is open, the case in which later reads would get an invalid handle.
    if (result != ERROR_SUCCESS) {
        if (!currentKey_) openError_ = result;
        return result;
    }

    // A relative open joins the paths, e.g. "Software" then "App" gives "Software\App". An
    // absolute open records the path without its leading backslash.
    std::string path = fromCurrent ? currentPath_ + "\\" + s : s;
    // The old handle is closed only after the new one opened, so a failed open leaves it usable.
    if (currentKey_) RegCloseKey(currentKey_);
    currentKey_ = opened;
    currentPath_ = std::move(path);
    return ERROR_SUCCESS;
}

void TNTRegistry::CloseKey() {
    if (currentKey_) RegCloseKey(currentKey_);
    openError_ = ERROR_INVALID_HANDLE;
    currentKey_ = nullptr;
    currentPath_.clear();
}

// The first query asks only for type and size, so a value of another type or length fails in
// BadType before any bytes are read.
int TNTRegistry::ReadInteger(const std::string& name) {
    DWORD type = 0, size = 0;
    LONG r = RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) Fail("Failed to get data for", name, r);
    if (type != REG_DWORD || size != sizeof(DWORD)) BadType(name);
    BYTE data[4] = {};
    size = sizeof data;
    r = RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, data, &size);
    if (r != ERROR_SUCCESS) Fail("Failed to get data for", name, r);
    if (type != REG_DWORD || size != sizeof(DWORD)) BadType(name); // changed meanwhile
    // Bytes are read little-endian: 01 02 00 00 gives 0x201 = 513.
    return int(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
               uint32_t(data[3]) << 24);
}

std::string TNTRegistry::ReadString(const std::string& name) {
    // Repeats until a read fits the value's current size.
    for (;;) {
        DWORD type = 0, size = 0;
        LONG r = RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, nullptr, &size);
        if (r != ERROR_SUCCESS) Fail("Failed to get data for", name, r);
        if (type != REG_SZ && type != REG_EXPAND_SZ) BadType(name);
        // Never a null buffer: that would only ask for the size again, and a value grown
        // meanwhile by another process would then be read from nowhere.
        std::vector<BYTE> data(size + 1);
        r = RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, data.data(), &size);
        // The value grew since the size query, so the loop asks for its new size and allocates
        // again.
        if (r == ERROR_MORE_DATA) continue; // grew between the two calls
        if (r != ERROR_SUCCESS) Fail("Failed to get data for", name, r);
        if (type != REG_SZ && type != REG_EXPAND_SZ) BadType(name);
        // size now holds the number of bytes actually returned, not the buffer's length.
        std::string text(reinterpret_cast<const char*>(data.data()), size);
        // The stored text ends at its terminator, if it has one.
        if (size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
        return text;
    }
}

// Written in the same byte order that ReadInteger reads, so -1 goes out as FF FF FF FF and comes
// back as -1.
void TNTRegistry::WriteInteger(const std::string& name, int value) {
    const uint32_t v = uint32_t(value);
    const BYTE data[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    LONG r = RegSetValueExA(currentKey_, name.c_str(), 0, REG_DWORD, data, sizeof data);
    if (r != ERROR_SUCCESS) Fail("Failed to set data for", name, r);
}

void TNTRegistry::WriteString(const std::string& name, const std::string& value) {
    // The length counts the terminating zero byte as part of the stored data.
    LONG r = RegSetValueExA(currentKey_, name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    if (r != ERROR_SUCCESS) Fail("Failed to set data for", name, r);
}

// Passes no buffers, so only the name's presence is asked. Any failure, including having no key
// open, counts as absent.
bool TNTRegistry::ValueExists(const std::string& name) {
    return RegQueryValueExA(currentKey_, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}
