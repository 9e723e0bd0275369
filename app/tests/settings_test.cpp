// Settings load/save, start-up and shut-down framing, and the diagnostic log.
#include "Application.h"
#include "MainForm.h"
#include "UnitNtRegistry.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include "hardware/machine.h"

#include <registry/registry.h>
#include <scripted_ui.h>
#include <testsupport/folder.h>
#include <testsupport/frames.h>
#include <testsupport/machine.h>
#include <testsupport/qt_app.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;
using namespace reg;

namespace {

using testsupport::ReadFile;

// The stored names in the order start-up reads them.
const char* const kLoadOrder[] = {
    "WBMode",      "TMode",        "TOFF",         "SyncMode",     "Finfo",   "DFPS",
    "DSHUT",       "FSIZE",        "CR",           "dbon",         "dbpath",  "Top",
    "Bottom",      "Left",         "Right",        "BufferCount",  "CPri",    "SStat",
    "ArmView",     "AdvDebug",     "Beta",         "AutoInc",      "NumSegs", "CustomLen",
    "CustomUnits", "Last",         "SavePath",     "AutoDownload", "AutoSF",  "AutoEF",
    "AutoFileInc", "AutoFileType", "AutoFilename", "Handler",      "Quality", "CodecName",
    "CodecQual",   "CodecFCC",     "DefTop",       "DefBottom",    "DefLeft", "DefRight",
    "DateTime"};

// ... and the order they are saved in.
const char* const kSaveOrder[] = {
    "WBMode",      "TMode",        "TOFF",         "SyncMode",     "Finfo",   "DFPS",
    "DSHUT",       "FSIZE",        "CR",           "dbon",         "dbpath",  "Top",
    "Bottom",      "Left",         "Right",        "BufferCount",  "CPri",    "SStat",
    "ArmView",     "AdvDebug",     "Beta",         "Last",         "AutoInc", "NumSegs",
    "CustomLen",   "CustomUnits",  "SavePath",     "AutoDownload", "AutoSF",  "AutoEF",
    "AutoFileInc", "AutoFileType", "AutoFilename", "Handler",      "Quality", "CodecName",
    "CodecQual",   "CodecFCC",     "DefTop",       "DefBottom",    "DefLeft", "DefRight",
    "DateTime"};

// A field of the record by its stored name, to compare whole records by name.
using FieldRef = std::variant<int*, bool*, std::string*>;
// Each X line compares the requested name with one member's name and returns that member's
// address, so the variant's alternative follows the member's type. An unknown name records a test
// failure and returns a shared static int, so callers still get a valid pointer.
FieldRef Field(TKavikregistry& s, const std::string& n) {
#define X(f)                                                                                       \
    if (n == #f) return &s.f;
    X(WBMode)
    X(TMode)
    X(TOFF)
        X(SyncMode) X(Finfo) X(DFPS) X(DSHUT) X(FSIZE) X(CR) X(dbon) X(dbpath) X(Top) X(Bottom)
            X(Left) X(Right) X(BufferCount) X(DefTop) X(DefBottom) X(DefLeft) X(DefRight) X(CPri)
                X(SStat) X(AdvDebug) X(Beta) X(Last) X(NumSegs) X(AutoInc) X(CustomLen)
                    X(CustomUnits) X(SavePath) X(AutoDownload) X(AutoSF) X(AutoEF) X(AutoFileInc)
                        X(AutoFileType) X(AutoFilename) X(CodecName) X(CodecQual) X(CodecFCC)
                            X(Handler) X(Quality) X(ArmView) X(DateTime)
#undef X
                                ADD_FAILURE()
        << "no field " << n;
    static int dummy;
    return &dummy;
}

class Settings_ : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's application object, so errors from event handlers take its path.
        testsupport::Application<TApplication>();
        // Tests point the log path at dir_/logs, so the folder must exist before any start-up
        // writes there.
        fs::create_directories(dir_ / "logs");
        // The program folder holds a good format file, so the probe's only fault is the boards.
        ::setenv("KAVIK_HOME", folder_.Slashed().c_str(), 1);
        format_ = testsupport::WriteSensorFormat(dir_, true);
        // Settings is the program's shared record. Resetting it here and again in TearDown keeps
        // one test's values from reaching the next.
        Settings = TKavikregistry();
        // A PC without frame-grabber boards: the start-up probe finds none and says so.
        hardware::MachineDescription none = hardware::MachineDescription::Default();
        none.boards.clear();
        pc_.Boot(none);
    }
    void TearDown() override {
        // Stops the simulated PC, lifts the write protection some tests put on the key, and clears
        // the shared record.
        pc_.Shutdown();
        ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", false);
        Settings = TKavikregistry();
    }

    // Creates the settings key, as an installation does, and fills it from a record.
    void Install(const TKavikregistry& values) {
        // The key has to exist before SaveSettings runs; Settings is then cleared, so the test
        // starts from defaults and only a load brings the stored values back.
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        Settings = values;
        SaveSettings();
        Settings = TKavikregistry();
    }
    static TKavikregistry Valid(const std::string& logDir) {
        TKavikregistry s;
        // A frame rate of 1000, a shutter of 2000 and a font size of 12, which is kept as stored,
        // with the log path set to logDir; logging itself stays off.
        s.DFPS = 1000;
        s.DSHUT = 2000;
        s.FSIZE = 12;
        s.dbpath = logDir;
        return s;
    }
    static void SetDword(const char* name, DWORD v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, KEY_ALL_ACCESS, &k),
                  ERROR_SUCCESS);
        // Writes exactly four bytes as a REG_DWORD directly, so tests can plant values that
        // SaveSettings itself would never write.
        ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static DWORD GetDword(const char* name) {
        HKEY k = nullptr;
        // ASSERT cannot be used in a function that returns a value, so failures are recorded with
        // EXPECT and v stays 0, which makes the caller's comparison fail as well.
        DWORD v = 0, cb = 4, type = 0;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, KEY_READ, &k),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        RegCloseKey(k);
        return v;
    }
    // The log file that start-up and shut-down append to when logging is on.
    std::string Log() { return ReadFile(dir_ / "logs" / "KavikII.log"); }

    void ExpectNoBoard() {
        // Queues the text of the box that start-up shows when its probe finds no frame-grabber
        // boards.
        env_.ui().Expect("There are No Kavik PCI boards present, please check board installation "
                         "and device drivers.");
    }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"kavik_settings"};
    // dir_ refers into folder_, so it relies on folder_ being declared before it.
    const fs::path& dir_ = folder_.Path();
    // The file behind the simulated registry; a test can write damaged text into it, and error
    // messages name it.
    const fs::path registry_ = dir_ / "registry.reg";
    fs::path format_;
    testsupport::SimulatedPc pc_;
};

// A format file the capture library refuses is named with the library's own words, not taken
// for missing boards.
TEST_F(Settings_, FormatFileFaultsAreShownInTheLibrarysWords) {
    struct Case {
        const char* text; // nullptr: no file
        std::string shown;
    };
    const std::string name = "format file \"" + format_.string() + "\"";
    // The three faults are a missing file, an empty file, and a file whose third line gives a
    // height that is not a number in range.
    const Case cases[] = {
        {nullptr, name + " cannot be opened"},
        {"", name + ": empty file"},
        {"kavik-format 1\nwidth 1280\nheight 10x24\n", name + ": line 3: height must be 2 to 8192"},
    };
    Install(Valid((dir_ / "logs").string()));
    // For each fault, the file is removed and optionally rewritten, then one form is started and
    // closed. BoardLevel must stay 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove(format_);
        if (c.text) std::ofstream(format_) << c.text;
        env_.ui().Expect(c.shown);
        TMasterForm form;
        EXPECT_EQ(BoardLevel, 0);
        form.close();
    }
}

TEST_F(Settings_, FirstRunWithoutKeyReportsReadThenWriteAndRaisesFontSize) {
    // Without the key, the read fails first. The save that follows reports only WBMode, the first
    // field it writes. The no-board box comes last, making three boxes in all.
    env_.ui().Expect("Cannot read keySOFTWARE\\Tellan\\KavikII\\");
    env_.ui().Expect("Unable to write to registry.\rFailed to set data for 'WBMode': "
                     "The system cannot find the file specified.");
    ExpectNoBoard();
    TMasterForm form;
    // FSIZE reads 10 even with nothing stored, while the other fields keep their defaults.
    EXPECT_EQ(Settings.FSIZE, 10);
    EXPECT_EQ(Settings.DFPS, 0);
    EXPECT_EQ(Settings.dbpath, "");
    EXPECT_EQ(env_.ui().Texts().size(), 3u);
    // The program never creates its key.
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(Settings_, DamagedRegistryIsNamedAndLeftAlone) {
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan\\KavikII]\n"
                                "\"FSIZE\"=dword:0000000c\n"
                                "\"DFPS\"=dword:1000x\n";
    // The fifth line of the backing file holds a dword that cannot be parsed, so the write error
    // reports the database as corrupt at that line.
    std::ofstream(registry_) << damaged;
    env_.ui().Expect("Cannot read keySOFTWARE\\Tellan\\KavikII\\");
    env_.ui().Expect("Unable to write to registry.\rFailed to set data for 'WBMode': "
                     "The configuration registry database is corrupt. " +
                     registry_.string() + ", line 5: bad dword '1000x'");
    ExpectNoBoard();
    ::testing::internal::CaptureStderr();
    // Standard error is captured and discarded while the form starts.
    TMasterForm form;
    ::testing::internal::GetCapturedStderr();
    // Neither the failed read nor the failed write changes the damaged file.
    EXPECT_EQ(ReadFile(registry_), damaged);
}

TEST_F(Settings_, StartUpRaisesSmallFontSizeAndDropsUnknownBeta) {
    // A stored font size of 4 is raised to 10, and a Beta of 5 drops to 0.
    TKavikregistry stored = Valid((dir_ / "logs").string());
    stored.FSIZE = 4;
    stored.Beta = 5;
    Install(stored);
    ExpectNoBoard();
    {
        TMasterForm form;
        EXPECT_EQ(Settings.FSIZE, 10);
        EXPECT_EQ(Settings.Beta, 0);
        // Written back during start-up, not only at close.
        EXPECT_EQ(GetDword("FSIZE"), 10u);
        EXPECT_EQ(GetDword("Beta"), 0u);
    }
    for (int beta : {0, 2}) { // the values the dialog writes stay
        // Beta values of 0 and 2, written directly to the key, survive a plain load unchanged.
        SetDword("Beta", DWORD(beta));
        LoadSettings();
        EXPECT_EQ(Settings.Beta, beta);
    }
}

TEST_F(Settings_, BooleansAreReadAsNonZeroAndSavedAsOne) {
    Install(Valid((dir_ / "logs").string()));
    // Any nonzero DWORD loads as true, including all bits set, and saving writes 1 back.
    SetDword("AutoInc", 7);
    SetDword("ArmView", 0xffffffffu);
    LoadSettings();
    EXPECT_TRUE(Settings.AutoInc);
    EXPECT_TRUE(Settings.ArmView);
    // SStat was never set, so it stays false.
    EXPECT_FALSE(Settings.SStat);
    SaveSettings();
    EXPECT_EQ(GetDword("AutoInc"), 1u);
    EXPECT_EQ(GetDword("ArmView"), 1u);
}

TEST_F(Settings_, SaveWritesEveryFieldInItsOrderWithItsType) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // Quotes, backslashes, non-ASCII text and a negative number must survive the round trip
    // through the registry.
    Settings.dbpath = "C:\\a \"quoted\" ünïcödé path";
    Settings.AutoSF = -100;
    SaveSettings();
    // Values enumerate in the order first set, so an empty key shows the save order.
    for (DWORD i = 0; i < std::size(kSaveOrder); ++i) {
        char name[64];
        DWORD cch = sizeof name, type = 0;
        ASSERT_EQ(RegEnumValueA(k, i, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, kSaveOrder[i]);
        // The record member's type chooses the expected registry type: text members are stored as
        // REG_SZ, and int and bool members as REG_DWORD.
        const bool text = std::holds_alternative<std::string*>(Field(Settings, name));
        EXPECT_EQ(type, text ? REG_SZ : REG_DWORD) << name;
    }
    char name[64];
    DWORD cch = sizeof name;
    // One index past the list must find nothing, which shows the save writes no extra values.
    EXPECT_EQ(RegEnumValueA(k, DWORD(std::size(kSaveOrder)), name, &cch, nullptr, nullptr, nullptr,
                            nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
    Settings = TKavikregistry();
    LoadSettings();
    EXPECT_EQ(Settings.dbpath, "C:\\a \"quoted\" ünïcödé path");
    EXPECT_EQ(Settings.AutoSF, -100);
}

// A missing or mistyped value stops the load there: earlier fields take the stored values,
// later ones keep what they held.
struct BrokenValue {
    // The name of the value to break, how to break it, and the box text the load must show.
    const char* name;
    bool remove; // else stored with the wrong type
    const char* message;
};

class SettingsBroken : public Settings_, public ::testing::WithParamInterface<BrokenValue> {};

TEST_P(SettingsBroken, StopsReadingAtTheBrokenValue) {
    const BrokenValue& c = GetParam();
    // Stored: every field distinct from the in-memory "old" record.
    TKavikregistry stored, old;
    // n counts fields in load order, so every int gets a distinct value: 100 + n in stored and -n
    // in old. Booleans and texts differ in the same way, so every field shows which record it came
    // from.
    int n = 0;
    for (const char* name : kLoadOrder) {
        ++n;
        std::visit(
            [&](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                auto* o = std::get<T*>(Field(old, name));
                if constexpr (std::is_same_v<T, int>) {
                    *p = 100 + n;
                    *o = -n;
                } else if constexpr (std::is_same_v<T, bool>) {
                    *p = true;
                    *o = false;
                } else {
                    *p = std::string("new ") + name;
                    *o = std::string("old ") + name;
                }
            },
            Field(stored, name));
    }
    stored.Beta = 2; // keep the Beta rule out of this test
    old.Beta = 1;
    Install(stored);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // Breaks the value either by removing it or by giving it the other type. Text fields get a
    // DWORD, and number and flag fields get a REG_SZ "1", whose two bytes include the closing NUL.
    if (c.remove) {
        ASSERT_EQ(RegDeleteValueA(k, c.name), ERROR_SUCCESS);
    } else if (std::holds_alternative<std::string*>(Field(stored, c.name))) {
        DWORD v = 1;
        ASSERT_EQ(RegSetValueExA(k, c.name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_SUCCESS);
    } else {
        ASSERT_EQ(RegSetValueExA(k, c.name, 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
                  ERROR_SUCCESS);
    }
    RegCloseKey(k);

    // Settings starts as old, so fields the load never reaches can be told apart from fields it
    // read.
    Settings = old;
    env_.ui().Expect(c.message);
    LoadSettings();
    bool reached = false;
    for (const char* name : kLoadOrder) {
        // reached turns true at the broken name and stays true, so that field and every later one
        // in load order must still hold the old value.
        reached |= std::string(name) == c.name;
        const TKavikregistry& want = reached ? old : stored;
        std::visit(
            [&](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                EXPECT_EQ(*p, *std::get<T*>(Field(const_cast<TKavikregistry&>(want), name)))
                    << name << (reached ? " should keep its old value" : " should be read");
            },
            Field(Settings, name));
    }
}

// The cases cover the first field, a text field, a flag field, Last (which is read later in the
// order than it is saved), and the final field. Each test is named after its field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBroken,
    ::testing::Values(
        BrokenValue{"WBMode", true,
                    "Unable to read to registry.\rFailed to get data for 'WBMode': "
                    "The system cannot find the file specified."},
        BrokenValue{"dbpath", false, "Unable to read to registry.\rInvalid data type for 'dbpath'"},
        BrokenValue{"SStat", false, "Unable to read to registry.\rInvalid data type for 'SStat'"},
        BrokenValue{"Last", true,
                    "Unable to read to registry.\rFailed to get data for 'Last': "
                    "The system cannot find the file specified."},
        BrokenValue{"DateTime", false,
                    "Unable to read to registry.\rInvalid data type for 'DateTime'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings_, WritesThatAreRefusedAreReportedOnce) {
    Install(Valid((dir_ / "logs").string()));
    ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", true);
    // The key opens read-only, so loading works and the first write fails.
    LoadSettings();
    EXPECT_EQ(Settings.DSHUT, 2000);
    // One box covers the whole refused save, and it names only the first field, WBMode.
    env_.ui().Expect("Unable to write to registry.\rFailed to set data for 'WBMode': "
                     "Access is denied.");
    SaveSettings();
}

// A close that cannot save must still end: the window shows the failure once and closes; a
// close on a termination signal puts it on standard error and in the log, with no box to wait on.
class SettingsReadOnlyClose : public Settings_ {
protected:
    // The same message as the box, with a space in place of the carriage return, as it appears on
    // standard error and in the log.
    static constexpr const char* kRefused =
        "Unable to write to registry. Failed to set data for 'WBMode': Access is denied.";
    // The form starts while the key is still writable, so start-up's own write-back succeeds and
    // only the close meets the protection. Logging is turned on so the close can be read back from
    // the log.
    TMasterForm& StartThenProtect() {
        TKavikregistry stored = Valid((dir_ / "logs").string());
        stored.dbon = true;
        Install(stored);
        ExpectNoBoard();
        form_ = std::make_unique<TMasterForm>();
        ProtectKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellan", true);
        return *form_;
    }
    std::string LogTail() {
        // find gives the position of "Write Reg" after that line's timestamp, so the tail begins
        // with the bare text. A log without that line is returned whole.
        const std::string log = Log();
        const auto at = log.find("Write Reg\n");
        return at == std::string::npos ? log : log.substr(at);
    }
    void TearDown() override {
        // The form must be destroyed before the base TearDown shuts the PC down and lifts the key
        // protection.
        form_.reset();
        Settings_::TearDown();
    }
    std::unique_ptr<TMasterForm> form_;
};

TEST_F(SettingsReadOnlyClose, FromTheWindowShowsItOnceAndCloses) {
    TMasterForm& form = StartThenProtect();
    env_.ui().Expect("Unable to write to registry.\rFailed to set data for 'WBMode': "
                     "Access is denied.");
    // Two boxes in all: the start-up's no-board box and one refusal. The log records the save
    // attempt and the close, but not the refusal.
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.close()); // a second close shows nothing more
    EXPECT_EQ(env_.ui().Texts().size(), 2u);
    EXPECT_EQ(LogTail(), "Write Reg\n"
                         "15/01/2026 09:30:02 : Kavik Zivi II Closed\n"
                         "15/01/2026 09:30:02 : *******************************\n");
}

TEST_F(SettingsReadOnlyClose, OnASignalGoesToStandardErrorAndTheLog) {
    TMasterForm& form = StartThenProtect();
    ::testing::internal::CaptureStderr();
    // CloseUnattended shows no box. The refusal goes once to standard error, and into the log
    // before the closing lines.
    form.CloseUnattended();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(kRefused) + "\n");
    EXPECT_EQ(env_.ui().Texts().size(), 1u); // only the start-up's no-board box
    EXPECT_EQ(LogTail(), "Write Reg\n"
                         "15/01/2026 09:30:02 : " + std::string(kRefused) + "\n"
                         "15/01/2026 09:30:02 : Kavik Zivi II Closed\n"
                         "15/01/2026 09:30:02 : *******************************\n");
}

TEST_F(Settings_, LogFramesTheRunInOrder) {
    TKavikregistry stored = Valid((dir_ / "logs").string());
    stored.dbon = true;
    Install(stored);
    {
        // A line already in the log must be kept, because the run appends to the file.
        std::ofstream(dir_ / "logs" / "KavikII.log") << "earlier line\n";
        ExpectNoBoard();
        TMasterForm form;
        // The clock moves on while the form is open, so the closing lines carry a later time than
        // the opening ones.
        env_.clock().Advance(61'000'000);
        form.close();
    }
    EXPECT_EQ(Log(), "earlier line\n"
                     "15/01/2026 09:30:01 : *******************************\n"
                     "15/01/2026 09:30:01 : Kavik Zivi II Started\n"
                     "15/01/2026 09:30:01 : Build: 2.0.0.0\n"
                     "15/01/2026 09:30:01 : Opening PCI Board\n"
                     "15/01/2026 09:31:03 : Write Reg\n"
                     "15/01/2026 09:31:03 : Kavik Zivi II Closed\n"
                     "15/01/2026 09:31:03 : *******************************\n");
    // BuildText holds the same build number the log line shows.
    EXPECT_EQ(BuildText, "2.0.0.0");
}

TEST_F(Settings_, LogOffTouchesNoFile) {
    // Valid leaves logging off, so a full start and close must leave the log folder empty.
    Install(Valid((dir_ / "logs").string()));
    ExpectNoBoard();
    {
        TMasterForm form;
        form.close();
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
}

TEST_F(Settings_, UnwritableLogFolderIsShownNotFatal) {
    // A plain file stands where the log folder should be, so KavikII.log cannot be created inside
    // it.
    std::ofstream(dir_ / "not a folder") << "x";
    TKavikregistry stored = Valid((dir_ / "not a folder").string());
    stored.dbon = true;
    Install(stored);
    // Install cleared Settings, so the path is set again for the direct WriteLog call.
    Settings.dbpath = (dir_ / "not a folder").string();
    EXPECT_THROW(
        {
            try {
                WriteLog("x");
            } catch (const std::system_error& e) {
                // The error names the log file and carries not_a_directory; rethrowing it lets
                // EXPECT_THROW see the exception.
                EXPECT_NE(std::string(e.what()).find("KavikII.log"), std::string::npos);
                EXPECT_EQ(e.code(), std::errc::not_a_directory);
                throw;
            }
        },
        std::system_error);

    env_.ui().Expect(std::nullopt); // start-up logging fails
    env_.ui().Expect(std::nullopt); // shut-down logging fails
    {
        TMasterForm form;
        form.close();
    }
    // Whatever else the two boxes say, each must name the log file, and the form still starts and
    // closes.
    const auto texts = env_.ui().Texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const auto& t : texts)
        EXPECT_NE(t.find("KavikII.log"), std::string::npos) << t;
}

TEST_F(Settings_, ErrorsEscapingEventHandlersAreShown) {
    // Any event sent to this object throws, so the exception escapes the handler.
    struct Thrower : QObject {
        bool event(QEvent*) override { throw std::runtime_error("boom"); }
    } thrower;
    // The application object created in SetUp catches the exception and shows its text, and
    // sendEvent reports the event as not handled.
    env_.ui().Expect("boom");
    QEvent e(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &e));
}

} // namespace
