/*
 * Exercises the public registry calls against a .reg file in a fresh folder per test, checking
 * both the values returned and the exact file content. Tests that span processes fork children
 * that use the same file; the parent waits for them and reads the results after calling
 * UseRegistryFile. KilledAt uses detail::SetSaveHook, which reports save stages by name such as
 * temp-written and renamed, to end a child at a chosen point of a save. The one test that installs
 * a hook in this process clears it before it ends.
 */
#include "registry/registry.h"

#include "internal.h"

#include <testsupport/folder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace reg;

namespace {

using testsupport::ReadFile;

// Writes the text byte for byte, replacing any existing file, so a test can put a hand-made file
// in place.
void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

// Each test gets its own registry file in a fresh folder.
class Registry : public ::testing::Test {
protected:
    // Gives the owner full permissions on the folder again before the folder member is destroyed.
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }

    // Creates or opens path with full access and expects success. The disposition is not checked,
    // so this serves for new and existing keys alike; on failure the test carries on with nullptr.
    HKEY Create(const char* path, HKEY root = HKEY_LOCAL_MACHINE) {
        HKEY k = nullptr;
        DWORD disp = 0;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &k, &disp),
                  ERROR_SUCCESS);
        return k;
    }
    static LONG SetDword(HKEY k, const char* name, DWORD v) {
        return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // The length includes the terminating zero, which REG_SZ data is stored with.
    static LONG SetText(HKEY k, const char* name, const std::string& v) {
        return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              DWORD(v.size() + 1));
    }
    // Runs change in a child process that dies when its save reaches the stage; true when it
    // died there.
    static bool KilledAt(const std::string& stage, const std::function<void()>& change) {
        // The child installs the hook only in its own process, leaving the parent's hook
        // untouched. _exit skips destructors, so the child does not remove the shared test folder.
        // Exit code 42 means it died at the stage, and 0 means the change completed without
        // reaching it.
        pid_t child = ::fork();
        if (child == 0) {
            detail::SetSaveHook([stage](const char* s) {
                if (stage == s) ::_exit(42);
            });
            change();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 42;
    }
    // Reads into a four-byte buffer and returns -1 when the value exists but is not REG_DWORD, so
    // a type mismatch cannot pass as success.
    static LONG GetDword(HKEY k, const char* name, DWORD* v) {
        DWORD type = 0, cb = 4;
        LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &cb);
        if (r == ERROR_SUCCESS && type != REG_DWORD) return -1;
        return r;
    }

    // dir_ and file_ are initialised from folder_, so folder_ must stay declared before them.
    testsupport::TestFolder folder_{"kavik_reg"};
    const fs::path& dir_ = folder_.Path();
    const fs::path file_ = dir_ / "registry.reg";
};

TEST_F(Registry, CreateSetQueryCloseAndPersist) {
    // The trailing backslash is tolerated, and each missing parent gets its own empty section in
    // the file.
    HKEY k = Create("SOFTWARE\\Tellan\\KavikII\\");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(SetDword(k, "FSIZE", 12), ERROR_SUCCESS);
    EXPECT_EQ(SetText(k, "dbpath", "/tmp/log"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A handle that has already been closed is no longer valid.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);

    const std::string text = ReadFile(file_);
    EXPECT_EQ(text, "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan]\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan\\KavikII]\n"
                    "\"FSIZE\"=dword:0000000c\n"
                    "\"dbpath\"=\"/tmp/log\"\n\n");

    UseRegistryFile(file_.string()); // forget memory, read the file again
    // Reopening with different letter case finds the key, because names fold ASCII case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TELLAN\\kavikii", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, "fsize", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 12u);
    char buf[64];
    // A 3-byte buffer is too small, so the call reports the size needed: 8 characters of /tmp/log
    // plus the terminator, which is 9.
    DWORD type = 0, cb = 3;
    EXPECT_EQ(RegQueryValueExA(k, "DBPATH", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_MORE_DATA);
    EXPECT_EQ(cb, 9u);
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, "DBPATH", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buf, "/tmp/log");
    EXPECT_EQ(RegQueryValueExA(k, "missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // A read-only handle cannot write.
    EXPECT_EQ(SetDword(k, "FSIZE", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
}

TEST_F(Registry, OpenMissingAndInvalidHandles) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    EXPECT_FALSE(fs::exists(file_)); // reading never creates the file
    DWORD v;
    // A handle value that the registry never returned is rejected.
    EXPECT_EQ(GetDword(reinterpret_cast<HKEY>(uintptr_t(0x1234567)), "x", &v),
              ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EveryValueTypeAndAwkwardNamesRoundTrip) {
    // The key name holds a quote and non-ASCII letters. The later reopen changes only the ASCII
    // case, so the rest must match byte for byte.
    HKEY k = Create("SOFTWARE\\Quo\"te\\Ünïcödé ключ");
    struct Case {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // One case per value type or awkward name. Data that is not plain text, such as REG_EXPAND_SZ,
    // REG_MULTI_SZ or the empty binary, must come back byte for byte through the hex form.
    const std::vector<Case> cases = {
        {"", REG_SZ, {'d', 'e', 'f', 0}},
        {"plain", REG_SZ, {'a', 0}},
        {"quote \"and\" back\\slash\\", REG_SZ, {'C', ':', '\\', '"', 'x', '"', '\\', 0}},
        {"ünïcödé 名前", REG_SZ, {0xe5, 0x90, 0x8d, 0xc3, 0xa9, 0}},
        {"expand", REG_EXPAND_SZ, {'%', 'H', '%', 0}},
        {"binary", REG_BINARY, {0, 1, 2, 0xfe, 0xff}},
        {"empty binary", REG_BINARY, {}},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"big endian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {"multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"none", REG_NONE, {7}},
        {"text with line\nbreak in data", REG_SZ, {'a', '\r', '\n', 'b', 0}},
    };
    // Names with line breaks cannot live in a line-based file.
    EXPECT_EQ(RegSetValueExA(k, "bad\nname", 0, REG_SZ, cases[0].data.data(), 4),
              ERROR_INVALID_PARAMETER);
    for (const auto& c : cases) {
        // After its rejection has been checked, the case whose name holds a line break is skipped
        // here and in the check below.
        if (c.name.find('\n') != std::string::npos) continue;
        ASSERT_EQ(RegSetValueExA(k, c.name.c_str(), 0, c.type, c.data.data(), DWORD(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    }
    RegCloseKey(k);

    UseRegistryFile(file_.string());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\QUO\"TE\\Ünïcödé ключ", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    // Values are enumerated by index in the order they were first set, so the index follows the
    // case list.
    DWORD index = 0;
    for (const auto& c : cases) {
        if (c.name.find('\n') != std::string::npos) continue;
        char name[256];
        DWORD cch = sizeof name, type = 0, cb = 64;
        BYTE data[64];
        ASSERT_EQ(RegEnumValueA(k, index++, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name, cch), c.name);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(std::vector<BYTE>(data, data + cb), c.data) << c.name;
    }
    char name[8];
    DWORD cch = sizeof name;
    // Asking for the index one past the last value ends the enumeration.
    EXPECT_EQ(RegEnumValueA(k, index, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

TEST_F(Registry, DamagedFileIsReportedWithLineAndNeverOverwritten) {
    // The dbpath value holds a backslash followed by t, which is not an allowed escape, so parsing
    // stops at that line and its number must appear in the message.
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan\\KavikII]\n"
                                "\"FSIZE\"=dword:0000000c\n"
                                "\"dbpath\"=\"C:\\temp\"\n";
    WriteFile(file_, damaged);
    HKEY k = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, KEY_READ, &k),
              ERROR_BADDB);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = ErrorText(ERROR_BADDB);
    for (const std::string& s : {err, text}) {
        EXPECT_NE(s.find(file_.string()), std::string::npos) << s;
        EXPECT_NE(s.find("line 5"), std::string::npos) << s;
        EXPECT_NE(s.find("escape"), std::string::npos) << s;
    }
    // A damaged file also blocks writes, and its bytes stay as written.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(ReadFile(file_), damaged);

    // Once repaired (by hand or another process) it is used again.
    WriteFile(file_, "Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan\\KavikII]\n"
                     "\"FSIZE\"=dword:0000000d\n");
    // No UseRegistryFile call here: the next open reads the repaired file on its own.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, "FSIZE", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 13u);
    RegCloseKey(k);
}

TEST_F(Registry, SeesChangesMadeByAnotherProcess) {
    HKEY k = Create("SOFTWARE\\Tellan\\KavikII");
    ASSERT_EQ(SetDword(k, "DFPS", 1000), ERROR_SUCCESS);
    // The child inherits the parent's state through fork, changes one value, adds another, and
    // reports through its exit code.
    pid_t child = ::fork();
    if (child == 0) {
        HKEY c = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, KEY_ALL_ACCESS, &c);
        DWORD v = 2000;
        LONG r = RegSetValueExA(c, "DFPS", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        r |= RegSetValueExA(c, "Other", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        ::_exit(r == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DWORD v = 0;
    // The parent's handle, opened before the child wrote, sees the child's value.
    EXPECT_EQ(GetDword(k, "DFPS", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2000u);
    // Our next change merges onto the other process's content instead of clobbering it.
    ASSERT_EQ(SetDword(k, "Mine", 1), ERROR_SUCCESS);
    UseRegistryFile(file_.string());
    EXPECT_EQ(GetDword(k, "Other", &v), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(k, "Mine", &v), ERROR_SUCCESS);
    RegCloseKey(k);
}

// Writers in several processes and threads at once: the file lock and the reload on change
// make every write land; none is lost to another writer's older copy.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
    // The shared key is created before any writer starts, so writers only open it.
    RegCloseKey(Create("SOFTWARE\\Shared"));
    constexpr int kProcesses = 2, kThreads = 2, kValues = 15;
    // Each writer sets kValues values under its own prefix. Two processes and two threads give 60
    // distinct values, all checked after a reload.
    auto writer = [](const std::string& prefix) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &k) != 0)
            return false;
        bool ok = true;
        for (DWORD i = 0; i < kValues; ++i)
            ok &= SetDword(k, (prefix + std::to_string(i)).c_str(), i) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = ::fork();
        if (child == 0) ::_exit(writer("p" + std::to_string(p) + "_") ? 0 : 1);
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { ok = writer("t" + std::to_string(t) + "_") && ok; });
    for (auto& t : threads)
        t.join();
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(ok);
    UseRegistryFile(file_.string());
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    for (const char* who : {"p0_", "p1_", "t0_", "t1_"})
        for (DWORD i = 0; i < kValues; ++i) {
            // 99 is a sentinel that no written value uses.
            DWORD v = 99;
            EXPECT_EQ(GetDword(k, (who + std::to_string(i)).c_str(), &v), ERROR_SUCCESS)
                << who << i;
            EXPECT_EQ(v, i);
        }
    RegCloseKey(k);
}

// A crash between writing the temporary file and the rename leaves the old content; a crash
// right after the rename leaves the new content; never a mix.
TEST_F(Registry, InterruptedSaveLeavesOldOrNewContent) {
    HKEY k = Create("SOFTWARE\\Tellan\\KavikII");
    ASSERT_EQ(SetDword(k, "FSIZE", 12), ERROR_SUCCESS);
    const std::string before = ReadFile(file_);
    // At temp-written the file must still hold the earlier content with FSIZE 12; at renamed the
    // new value 30 must be in place.
    for (const char* stage : {"temp-written", "renamed"}) {
        const std::string crashAt = stage;
        // Through fork the child inherits k, so it writes through the parent's open handle.
        ASSERT_TRUE(KilledAt(crashAt, [k] {
            DWORD v = 30;
            RegSetValueExA(k, "FSIZE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        }));
        UseRegistryFile(file_.string());
        DWORD v = 0;
        ASSERT_EQ(GetDword(k, "FSIZE", &v), ERROR_SUCCESS);
        if (crashAt == "temp-written") {
            EXPECT_EQ(ReadFile(file_), before);
            EXPECT_EQ(v, 12u);
        } else {
            EXPECT_EQ(v, 30u);
        }
    }
    // A leftover temporary file does not disturb the next save.
    ASSERT_EQ(SetDword(k, "FSIZE", 14), ERROR_SUCCESS);
    UseRegistryFile(file_.string());
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, "FSIZE", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 14u);
    RegCloseKey(k);
}

// A set of values goes into the file in one save: all of them, or (killed before the save
// completes) none; onlyMissing fills in what is absent and leaves the rest as it is.
TEST_F(Registry, ValuesSetTogetherInOneSave) {
    const char* path = "SOFTWARE\\Tellan\\KavikII";
    const std::vector<RegValue> values = {
        {"DFPS", REG_DWORD, {0xE8, 0x03, 0, 0}},
        {"SavePath", REG_SZ, {'/', 't', 0}},
        {"FSIZE", REG_DWORD, {12, 0, 0, 0}},
    };
    // Killed once the new file is written but before it replaces the old: nothing of it shows.
    const std::string empty = ReadFile(file_);
    // Killed before the rename, not even the key appears, so the group's key is created in the
    // same save as its values.
    ASSERT_TRUE(
        KilledAt("temp-written", [&] { RegSetValuesA(HKEY_LOCAL_MACHINE, path, values, false); }));
    UseRegistryFile(file_.string());
    EXPECT_EQ(ReadFile(file_), empty);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

    int saves = 0;
    // Counts completed saves by their renamed stage. The hook captures saves by reference, which
    // is why it is cleared before the test ends.
    detail::SetSaveHook([&saves](const char* s) { saves += std::string(s) == "renamed"; });
    DWORD written = 0;
    // With onlyMissing true and nothing stored yet, all three values are written in a single save.
    ASSERT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, path, values, true, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(saves, 1);

    // An operator's value and a lost one: only the lost one comes back.
    k = Create(path);
    ASSERT_EQ(SetDword(k, "DFPS", 4000), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(k, "FSIZE"), ERROR_SUCCESS);
    saves = 0;
    // Only FSIZE was missing, so written is 1 and the operator's DFPS of 4000 stays.
    ASSERT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, path, values, true, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(saves, 1);
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, "DFPS", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 4000u);
    EXPECT_EQ(GetDword(k, "FSIZE", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 12u);

    // Nothing missing: no save at all. Without onlyMissing every value is set again.
    saves = 0;
    ASSERT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, path, values, true, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(saves, 0);
    // Without onlyMissing, written is 1: only DFPS differs from the given data, so it is set back
    // to 1000, while the other two already match.
    ASSERT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, path, values, false, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(GetDword(k, "DFPS", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1000u);
    detail::SetSaveHook(nullptr);

    // A name with a line break makes the whole call fail.
    EXPECT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, path, {{"bad\nname", REG_DWORD, {}}}, false),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
}

TEST_F(Registry, ReadOnlyFileAndProtectedKeysRefuseWriteAccess) {
    HKEY k = Create("SOFTWARE\\Tellan\\KavikII");
    ASSERT_EQ(SetDword(k, "FSIZE", 12), ERROR_SUCCESS);
    RegCloseKey(k);

    struct Case {
        const char* what;
        std::function<void(bool)> restrict;
    };
    const fs::path file = file_;
    // Each case turns one restriction on or off, and the loop lifts it at the end of each pass so
    // the next case starts writable. ProtectKey on the lower-case parent path also covers its
    // sub-key.
    const Case cases[] = {
        {"file marked read-only",
         [file](bool on) {
             fs::permissions(file, on ? fs::perms::owner_read
                                      : fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"protected key", [](bool on) { ProtectKey(HKEY_LOCAL_MACHINE, "software\\tellan", on); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.restrict(true);
        const std::string before = ReadFile(file_);
        // Write access is refused at open, at create and for a group set, while read access still
        // works and the file keeps its bytes.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0,
                                KEY_READ | KEY_SET_VALUE, &k),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII\\Sub", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegSetValuesA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII",
                                {{"FSIZE", REG_DWORD, {1, 0, 0, 0}}}, false),
                  ERROR_ACCESS_DENIED);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan\\KavikII", 0, KEY_READ, &k),
                  ERROR_SUCCESS);
        DWORD v = 0;
        EXPECT_EQ(GetDword(k, "FSIZE", &v), ERROR_SUCCESS);
        EXPECT_EQ(v, 12u);
        RegCloseKey(k);
        EXPECT_EQ(ReadFile(file_), before);
        c.restrict(false);
    }
}

TEST_F(Registry, EnumerateAndDeleteKeys) {
    // Creating {C} with a sub-key path also creates {C}. Enumeration follows folded names, so {a}
    // comes before {B} even though a sorts after B in plain byte order.
    HKEY root = Create("SOFTWARE\\Classes\\CLSID", HKEY_CLASSES_ROOT);
    for (const char* n : {"{B}", "{a}", "{C}\\InprocServer32"})
        RegCloseKey(Create(n, root));
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD cch = sizeof name;
        LONG r = RegEnumKeyExA(root, i, name, &cch);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        names.emplace_back(name, cch);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"{a}", "{B}", "{C}"}));
    char tiny[2];
    DWORD cch = sizeof tiny;
    // A two-byte buffer cannot hold {a} with its terminator.
    EXPECT_EQ(RegEnumKeyExA(root, 0, tiny, &cch), ERROR_MORE_DATA);

    // RegDeleteKeyA only removes a key without sub-keys, while RegDeleteTreeA removes the whole
    // subtree; names match without regard to case here too.
    EXPECT_EQ(RegDeleteKeyA(root, "{c}"), ERROR_ACCESS_DENIED); // has a sub-key
    EXPECT_EQ(RegDeleteTreeA(root, "{c}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(root, "{A}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(root, "{A}"), ERROR_FILE_NOT_FOUND);
    // A handle opened before its key is deleted reports ERROR_KEY_DELETED on later writes.
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root, "{b}", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(root, "{B}"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(b, "x", 1), ERROR_KEY_DELETED);
    RegCloseKey(b);
    RegCloseKey(root);
}

} // namespace
