// Registry wrapper of the application: a root key, the currently open key and its path, and
// typed reads and writes on that key. Reads and writes raise ERegistryException with a readable
// text; OpenKey returns the platform result instead.
#pragma once

#include <registry/registry.h>

#include <stdexcept>
#include <string>

class ERegistryException : public std::runtime_error {
public:
    ERegistryException(const std::string& text, reg::LONG code)
        : std::runtime_error(text), Code(code) {}
    reg::LONG Code;
};

class TNTRegistry {
public:
    TNTRegistry() = default;
    ~TNTRegistry();
    TNTRegistry(const TNTRegistry&) = delete;
    TNTRegistry& operator=(const TNTRegistry&) = delete;

    reg::HKEY RootKey() const { return rootKey_; }
    // Changing the root closes the current key.
    void SetRootKey(reg::HKEY root);
    reg::HKEY CurrentKey() const { return currentKey_; }
    const std::string& CurrentPath() const { return currentPath_; }

    // A path starting with "\" is absolute (from the root), else relative to the open key.
    // Returns ERROR_SUCCESS or the platform's result; on failure the current key is unchanged.
    reg::LONG OpenKey(const std::string& key, bool canCreate);
    void CloseKey();

    int ReadInteger(const std::string& name);
    std::string ReadString(const std::string& name);
    void WriteInteger(const std::string& name, int value);
    void WriteString(const std::string& name, const std::string& value);
    bool ValueExists(const std::string& name);

private:
    [[noreturn]] void Fail(const char* what, const std::string& name, reg::LONG code) const;

    reg::HKEY rootKey_ = reg::HKEY_CURRENT_USER;
    reg::HKEY currentKey_ = nullptr;
    std::string currentPath_;
    // Why no key is open, so a read or write without one says so instead of "invalid handle".
    reg::LONG openError_ = reg::ERROR_INVALID_HANDLE;
};
