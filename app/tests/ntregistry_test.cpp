// TNTRegistry: key paths, the read-only fallback, typed reads and writes.
#include "UnitNtRegistry.h"

#include <registry/registry.h>
#include <testsupport/folder.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace reg;

namespace {

// Works on a TNTRegistry rooted at HKEY_LOCAL_MACHINE. TearDown closes the key, lifts the key
// protection and restores the file's permissions, so one test's restrictions cannot reach the
// next.
class NtRegistry : public ::testing::Test {
protected:
    void SetUp() override { r_.SetRootKey(HKEY_LOCAL_MACHINE); }
    void TearDown() override {
        r_.CloseKey();
        ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", false);
        if (fs::exists(file_)) fs::permissions(file_, fs::perms::owner_all);
    }
    // Where the current key really is: a marker value written through it, read back by path.
    bool CurrentKeyIs(const char* path) {
        // The marker is written through the object's current key and then deleted by opening the
        // path directly. The check passes only if the marker was found there, and the key is left
        // as it was.
        r_.WriteInteger("marker", 1);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return false;
        const bool found = RegDeleteValueA(k, "marker") == ERROR_SUCCESS;
        RegCloseKey(k);
        return found;
    }

    testsupport::TestFolder folder_{"kavik_ntreg"};
    const fs::path file_ = folder_ / "registry.reg";
    TNTRegistry r_;
};

TEST_F(NtRegistry, RelativeAndAbsolutePathsAndCurrentPath) {
    struct Step {
        const char* key;
        bool create;
        LONG result;
        const char* path;    // CurrentPath afterwards
        const char* keyPath; // where the current key is afterwards
    };
    // In order: a missing key opened without create fails and leaves no key open. A relative name
    // is appended to the current path. A failed open keeps the previous key and path. A leading
    // backslash starts from the root. A trailing backslash, and an empty name created on top of
    // it, lengthen CurrentPath while the key stays the same.
    const Step steps[] = {
        {"SOFTWARE\\Tellan\\KavikII", false, ERROR_FILE_NOT_FOUND, "", nullptr},
        {"SOFTWARE\\Tellan", true, ERROR_SUCCESS, "SOFTWARE\\Tellan", "SOFTWARE\\Tellan"},
        {"KavikII", true, ERROR_SUCCESS, "SOFTWARE\\Tellan\\KavikII", "SOFTWARE\\Tellan\\KavikII"},
        {"Missing", false, ERROR_FILE_NOT_FOUND, "SOFTWARE\\Tellan\\KavikII",
         "SOFTWARE\\Tellan\\KavikII"},
        {"\\SOFTWARE\\Tellan", false, ERROR_SUCCESS, "SOFTWARE\\Tellan", "SOFTWARE\\Tellan"},
        {"KavikII\\", false, ERROR_SUCCESS, "SOFTWARE\\Tellan\\KavikII\\",
         "SOFTWARE\\Tellan\\KavikII"},
        {"", true, ERROR_SUCCESS, "SOFTWARE\\Tellan\\KavikII\\\\", "SOFTWARE\\Tellan\\KavikII"},
        {"\\SOFTWARE", false, ERROR_SUCCESS, "SOFTWARE", "SOFTWARE"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(r_.OpenKey(s.key, s.create), s.result);
        EXPECT_EQ(r_.CurrentPath(), s.path);
        // A null key path marks steps after which no key may be open.
        if (s.keyPath) {
            EXPECT_TRUE(CurrentKeyIs(s.keyPath));
        } else {
            EXPECT_EQ(r_.CurrentKey(), nullptr);
        }
    }
    r_.CloseKey();
    EXPECT_EQ(r_.CurrentKey(), nullptr);
    EXPECT_EQ(r_.CurrentPath(), "");
    // Without an open key a relative path starts at the root.
    EXPECT_EQ(r_.OpenKey("SOFTWARE\\Tellan", false), ERROR_SUCCESS);
    EXPECT_EQ(r_.CurrentPath(), "SOFTWARE\\Tellan");
}

// Without write rights on the key (a protected part of the registry, or a registry file marked
// read-only) the key still opens for reading; creating it does not.
TEST_F(NtRegistry, FallsBackToReadOnlyWithoutWriteRights) {
    // The values are written first, while the key is writable, so the restricted opens have
    // something to read.
    ASSERT_EQ(r_.OpenKey("SOFTWARE\\Tellan\\KavikII", true), ERROR_SUCCESS);
    r_.WriteInteger("DFPS", 2000);
    r_.WriteString("dbpath", "/var/log/kavik");
    r_.CloseKey();

    const fs::path file = file_;
    // Two ways of removing write rights. Each is undone before the next, so they are tested one at
    // a time.
    const std::pair<const char*, std::function<void(bool)>> restrictions[] = {
        {"protected key", [](bool on) { ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", on); }},
        {"read-only file",
         [file](bool on) {
             fs::permissions(file, on ? fs::perms::owner_read
                                      : fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const auto& [what, restrict] : restrictions) {
        SCOPED_TRACE(what);
        restrict(true);
        // Creating needs write rights and fails. A plain open falls back to read-only and
        // succeeds.
        EXPECT_EQ(r_.OpenKey("SOFTWARE\\Tellan\\KavikII", true), ERROR_ACCESS_DENIED);
        ASSERT_EQ(r_.OpenKey("SOFTWARE\\Tellan\\KavikII", false), ERROR_SUCCESS);
        EXPECT_EQ(r_.ReadInteger("DFPS"), 2000);
        EXPECT_EQ(r_.ReadString("dbpath"), "/var/log/kavik");
        // A write through the read-only key must throw. The exception carries both the message and
        // the system error code.
        try {
            r_.WriteInteger("DFPS", 1);
            ADD_FAILURE() << "write through a read-only key succeeded";
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), "Failed to set data for 'DFPS': Access is denied.");
            EXPECT_EQ(e.Code, ERROR_ACCESS_DENIED);
        }
        r_.CloseKey();
        restrict(false);
    }
    // With the rights back the same open is read-write again.
    ASSERT_EQ(r_.OpenKey("SOFTWARE\\Tellan\\KavikII", false), ERROR_SUCCESS);
    r_.WriteInteger("DFPS", 1);
    EXPECT_EQ(r_.ReadInteger("DFPS"), 1);
}

TEST_F(NtRegistry, ReadsRaiseOnMissingOrMistypedValues) {
    ASSERT_EQ(r_.OpenKey("SOFTWARE\\Tellan\\KavikII", true), ERROR_SUCCESS);
    r_.WriteInteger("Neg", -100);
    r_.WriteString("Text", "12");
    r_.WriteString("Empty", "");
    const BYTE two[2] = {1, 2};
    // Writes a two-byte value of type REG_DWORD directly, bypassing TNTRegistry, to produce a
    // DWORD of the wrong size.
    ASSERT_EQ(RegSetValueExA(r_.CurrentKey(), "Short", 0, REG_DWORD, two, 2), ERROR_SUCCESS);
    // Value names are matched without regard to case, and an empty string reads back as empty.
    EXPECT_EQ(r_.ReadInteger("neg"), -100);
    EXPECT_EQ(r_.ReadString("Empty"), "");
    struct Case {
        std::function<void()> read;
        const char* message;
    };
    const Case cases[] = {
        {[&] { r_.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
        {[&] { r_.ReadInteger("Short"); }, "Invalid data type for 'Short'"},
        {[&] { r_.ReadString("Neg"); }, "Invalid data type for 'Neg'"},
        {[&] { r_.ReadInteger("Gone"); },
         "Failed to get data for 'Gone': The system cannot find the file specified."},
        {[&] { r_.ReadString("Gone"); },
         "Failed to get data for 'Gone': The system cannot find the file specified."},
    };
    // Every read in the table must throw with exactly its message. A read that returns instead is
    // reported as a failure.
    for (const Case& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
