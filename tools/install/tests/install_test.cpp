// The installation writes everything the program reads, and nothing else.
#include "install_defaults.h"

#include "globals.h"

#include <registry/registry.h>
#include <scripted_ui.h>
#include <testsupport/folder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace reg;

namespace {

using testsupport::ReadFile;

// Each test gets its own folder, whose registry.reg is the registry every call here reads and
// writes.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        folders_ = {(dir_ / "home" / "Logs").string(), (dir_ / "home" / "KavikII").string()};
        // Settings is global, so it is reset before and after each test to keep values from
        // leaking between tests.
        Settings = TKavikregistry();
    }
    void TearDown() override { Settings = TKavikregistry(); }
    rt::testing::VirtualRuntime env_; // any message box fails the test
    testsupport::TestFolder folder_{"kavik_install"};
    // A reference into folder_, valid because folder_ is declared and built first.
    const fs::path& dir_ = folder_.Path();
    kavik_install::Folders folders_;
};

TEST_F(Install, WritesEverySettingTheProgramReads) {
    // A first run on an empty registry must still write every value.
    ASSERT_EQ(kavik_install::Install(true, folders_), 0);
    EXPECT_TRUE(fs::is_directory(folders_.log));
    EXPECT_TRUE(fs::is_directory(folders_.save));
    LoadSettings(); // no message: every value exists with its type
    // Checked after LoadSettings, so these are the values as the program reads them, not as they
    // were encoded.
    EXPECT_EQ(Settings.DFPS, 1000);
    EXPECT_EQ(Settings.DSHUT, 1000);
    EXPECT_EQ(Settings.FSIZE, 12);
    EXPECT_EQ(Settings.WBMode, 2);
    EXPECT_EQ(Settings.SyncMode, 1);
    EXPECT_EQ(Settings.dbpath, folders_.log);
    EXPECT_EQ(Settings.SavePath, folders_.save);
    EXPECT_EQ(Settings.NumSegs, 1);
    EXPECT_EQ(Settings.DefRight, 1280);
    EXPECT_EQ(Settings.DefBottom, 1024);
    SaveSettings();
}

TEST_F(Install, FirstRunLeavesAnExistingKeyAndOtherKeysAlone) {
    // A key of another program that no installation may touch.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD v = 7;
    ASSERT_EQ(RegSetValueExA(k, "Keep", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(kavik_install::Install(true, folders_), 0);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // A value changed after installation, as an operator would change it.
    v = 4000;
    ASSERT_EQ(RegSetValueExA(k, "DFPS", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The file's bytes before a second first run, to prove that run writes nothing at all.
    const std::string before = ReadFile(dir_ / "registry.reg");
    ASSERT_EQ(kavik_install::Install(true, folders_), 0);
    // Every value exists, so a first run leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFile(dir_ / "registry.reg"), before);

    // Without --first-run the defaults are written again; the other key stays.
    ASSERT_EQ(kavik_install::Install(false, folders_), 0);
    // The run without --first-run has put the default 4000 back to 1000.
    LoadSettings();
    EXPECT_EQ(Settings.DFPS, 1000);
    // Even the full rewrite leaves the other key with its 7.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD cb = 4;
    EXPECT_EQ(RegQueryValueExA(k, "Keep", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    RegCloseKey(k);
}

// An installation killed part-way used to leave a key with some of its values, which a first
// run then skipped: it now completes the key and keeps the values that are there.
TEST_F(Install, FirstRunCompletesAnIncompleteKey) {
    // A key holding only DFPS and SavePath, both with non-default values.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD v = 4000;
    ASSERT_EQ(RegSetValueExA(k, "DFPS", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    const char path[] = "/elsewhere";
    ASSERT_EQ(
        RegSetValueExA(k, "SavePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
        ERROR_SUCCESS);
    RegCloseKey(k);
    // The first run adds only the absent values, so the two present ones keep their values.
    ASSERT_EQ(kavik_install::Install(true, folders_), 0);
    LoadSettings(); // no message: every value exists with its type
    EXPECT_EQ(Settings.DFPS, 4000);
    EXPECT_EQ(Settings.SavePath, "/elsewhere");
    // These were missing and now hold their defaults, dbpath pointing at the test's log folder.
    EXPECT_EQ(Settings.DSHUT, 1000);
    EXPECT_EQ(Settings.FSIZE, 12);
    EXPECT_EQ(Settings.dbpath, folders_.log);
}

TEST_F(Install, DamagedRegistryIsReportedAndLeftAsItIs) {
    // A registry file whose second line opens a section that is never closed.
    const std::string damaged = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X\n";
    std::ofstream(dir_ / "registry.reg") << damaged;
    ::testing::internal::CaptureStderr();
    // Install must fail instead of overwriting the file.
    EXPECT_NE(kavik_install::Install(true, folders_), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The report names the line where the damage is.
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    // The damaged file stays exactly as it was found.
    EXPECT_EQ(ReadFile(dir_ / "registry.reg"), damaged);
}

} // namespace

namespace {

TEST_F(Install, FormatFilesAreCopiedOnlyWhenMissing) {
    const fs::path from = dir_ / "formats";
    const fs::path app = dir_ / "app";
    fs::create_directories(from);
    fs::create_directories(app);
    std::ofstream(from / "ColKavikSlave.fmt") << "colour\n";
    std::ofstream(from / "MonKavikSlave.fmt") << "mono\n";
    std::ofstream(from / "README") << "not a format\n";
    // A file already in the target that must survive the copy.
    std::ofstream(app / "MonKavikSlave.fmt") << "tuned by the operator\n";

    // The trailing slash on the target folder makes no difference to the joined paths.
    ASSERT_EQ(kavik_install::InstallFormatFiles(from.string(), app.string() + "/"), 0);
    EXPECT_EQ(ReadFile(app / "ColKavikSlave.fmt"), "colour\n");
    EXPECT_EQ(ReadFile(app / "MonKavikSlave.fmt"), "tuned by the operator\n");
    EXPECT_FALSE(fs::exists(app / "README"));
    // A source folder that does not exist is reported as an error, not taken as having no files.
    EXPECT_NE(kavik_install::InstallFormatFiles((dir_ / "missing").string(), app.string()), 0);
}

} // namespace

namespace {

// Separate markers tell a missing key from a missing or non-string value, so a failed check shows
// which it was.
std::string ReadSz(const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    // Zeroed, so a value that fills the buffer without a NUL is not read past its end.
    char buf[256] = {};
    DWORD type = 0, cb = sizeof buf;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
}

TEST_F(Install, DriverServiceAndMachineKeysAreWrittenOnceAndKeptOnFirstRun) {
    const char* service = "System\\CurrentControlSet\\Services\\VIDORDRV";
    // A first run on an empty registry writes the service key with its frame-memory option.
    ASSERT_EQ(kavik_install::InstallMachine(true), 0);
    EXPECT_EQ(ReadSz(service, "Vidor"), " -IM 524288");

    // An administrator's own options survive a later first-run installation.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, service, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // An administrator's own value, smaller than the default.
    const char own[] = " -IM 8192";
    ASSERT_EQ(
        RegSetValueExA(key, "Vidor", 0, REG_SZ, reinterpret_cast<const BYTE*>(own), sizeof own),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // A first run keeps the value that is already there.
    ASSERT_EQ(kavik_install::InstallMachine(true), 0);
    EXPECT_EQ(ReadSz(service, "Vidor"), " -IM 8192");
    // Without firstRun the default is written again.
    ASSERT_EQ(kavik_install::InstallMachine(false), 0);
    EXPECT_EQ(ReadSz(service, "Vidor"), " -IM 524288");
}

} // namespace
