/*
 * Gives each test its own temporary folder, named from a prefix, the process id and the running
 * test, emptied both when made and when destroyed. It can point the registry at a file inside that
 * folder so no two tests share registry state. Other helpers read a file whole and write a string
 * value under a service key of whichever registry is in use.
 */
#include "testsupport/folder.h"

#include <registry/registry.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Outside a running test, as in SetUpTestSuite, there is no test info and the name falls back to
// "suite".
std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "suite";
    // A slash would otherwise make the folder name a nested path.
    std::replace(name.begin(), name.end(), '/', '_'); // parameterised tests
    return name;
}

} // namespace

TestFolder::TestFolder(const std::string& prefix, bool holdsRegistry)
    : path_(std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(::getpid()) + "-" + TestName())) {
    // Through the error code, a folder that does not exist yet is no failure; one left from an
    // earlier run is wiped first.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
    if (holdsRegistry) reg::UseRegistryFile((path_ / "registry.reg").string());
}

TestFolder::~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void SetServiceValue(const std::string& service, const std::string& name,
                     const std::string& text) {
    reg::HKEY key = nullptr;
    ASSERT_EQ(reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE,
                                   ("System\\CurrentControlSet\\Services\\" + service).c_str(), 0,
                                   nullptr, reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr),
              reg::ERROR_SUCCESS);
    // The size counts the terminating NUL, which REG_SZ data carries.
    reg::RegSetValueExA(key, name.c_str(), 0, reg::REG_SZ,
                        reinterpret_cast<const reg::BYTE*>(text.c_str()),
                        static_cast<reg::DWORD>(text.size() + 1));
    reg::RegCloseKey(key);
}

} // namespace testsupport
