// A test's own folder, and the registry file kept in it.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// <temp>/<prefix>-<pid>-<test name>, made empty and removed with the object; the registry is
// the file registry.reg in it from construction on (unless told otherwise).
class TestFolder {
public:
    explicit TestFolder(const std::string& prefix, bool holdsRegistry = true);
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The folder with a trailing "/", as the program's folders are kept.
    std::string Slashed() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// A whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

// Writes a text value under the service key of <service> (System\CurrentControlSet\Services
// under HKEY_LOCAL_MACHINE), where the kernel hands a driver its options; made if needed.
void SetServiceValue(const std::string& service, const std::string& name,
                     const std::string& text);

} // namespace testsupport
