// The automatic download: its folder tree and names, the settings dialog's rules and messages,
// and whole recordings downloaded by the record cycle in virtual time.
#include "AVIClass.h"
#include "AVItools.h"
#include "AutoDownload.h"
#include "AutoDownloadMath.h"
#include "CodecDialog.h"
#include "Com.h"
#include "Pictran.h"
#include "Progress.h"
#include "RawCopy.h"
#include "Save.h"
#include "SaveOut.h"
#include "recording_fixture.h"

#include <avi_probe.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

#include <set>

using namespace shelltest;

namespace {

// ---- names and rules ------------------------------------------------------------------------

TEST(AutoDownloadNames, FoldersAreNumberedFromTheFirstFreeOne) {
    // existing holds the paths the exists callback reports; "session" picks SessionFolder under /d
    // and any other name picks CameraFolder under /s. Session folders take the lowest free number
    // from 1, so with only Session 2 present the answer is Session 1. Camera1 takes its bare name
    // first, then " 2" and " 3". Left is always numbered, fills the gap at 2 and ignores a bare
    // /s/Left.
    struct Case {
        const char* what;
        std::set<std::string> existing;
        std::string expected;
    } cases[] = {
        {"session", {"/d/Session 1", "/d/Session 2"}, "/d/Session 3"},
        {"session", {"/d/Session 2"}, "/d/Session 1"},
        {"Camera1", {}, "/s/Camera1"},
        {"Camera1", {"/s/Camera1"}, "/s/Camera1 2"},
        {"Camera1", {"/s/Camera1", "/s/Camera1 2"}, "/s/Camera1 3"},
        {"Left", {}, "/s/Left 1"},
        {"Left", {"/s/Left 1", "/s/Left 3"}, "/s/Left 2"},
        {"Left", {"/s/Left"}, "/s/Left 1"},
    };
    for (const Case& c : cases) {
        auto exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
        const std::string got = std::string(c.what) == "session" ? SessionFolder("/d", exists)
                                                                 : CameraFolder("/s", c.what, exists);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The segment index counts from 0, so index 15 names folder 16.
    EXPECT_EQ(SegmentFolder("/s/Left 1", 0), "/s/Left 1/Segmemt 1");
    EXPECT_EQ(SegmentFolder("/s/Left 1", 15), "/s/Left 1/Segmemt 16");
}

// With dateTime the name gets the day, the three-letter month, the two-digit year, the hour and
// the minute. Seconds are left out, so 14:05:59 gives "14 05".
TEST(AutoDownloadNames, AVINamesCarryTheDateAndTimeOfSaving) {
    struct Case {
        std::string name;
        bool dateTime;
        rt::DateTime t;
        std::string expected;
    } cases[] = {
        {"shot", true, {2026, 12, 8, 14, 5, 59, 0}, "shot 08 Dec 26 14 05.AVI"},
        {"shot", false, {2026, 12, 8, 14, 5, 0, 0}, "shot.AVI"},
        {"run", true, {2000, 1, 31, 0, 0, 0, 0}, "run 31 Jan 00 00 00.AVI"},
        {"a b", true, {2099, 9, 1, 23, 59, 0, 0}, "a b 01 Sep 99 23 59.AVI"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoAVIName(c.name, c.dateTime, c.t), c.expected);
    // AutoImageType gives the image type each download type uses; AVI and BIN both give 0.
    const std::pair<int, int> types[] = {{AutoAVI, 0}, {AutoTIFF, 2}, {AutoBMP, 1}, {AutoJPEG, 3}, {AutoBIN, 0}};
    for (auto [type, image] : types)
        EXPECT_EQ(AutoImageType(type), image) << type;
}

// WholeMegabytes rounds down: one byte short of 100 MiB counts as 99.
TEST(AutoDownloadNames, FreeSpaceIsCountedInWholeMegabytes) {
    EXPECT_EQ(WholeMegabytes(100ull * 1024 * 1024 - 1), 99);
    EXPECT_EQ(WholeMegabytes(100ull * 1024 * 1024), 100);
    EXPECT_EQ(LowSpaceMessage(99), "There is only 99 MB free on the current disk drive.\r"
                                   "Auto Download, recursive arming and trigger will be cancelled.");
    // A save folder not made yet is measured on the file system it will be made on.
    vfwtest::TempDir dir;
    // SpaceProbeFolder climbs to the nearest existing folder, and an empty path probes the current
    // folder. That is how FreeMegabytes answers for a path not made yet.
    EXPECT_EQ(SpaceProbeFolder(dir.Path() + "/not/yet"), dir.Path());
    EXPECT_EQ(SpaceProbeFolder(""), ".");
    EXPECT_GT(FreeMegabytes(dir.Path() + "/not"), 0);
}

// Range text may be empty, or an optional minus followed by digits. File names refuse '.', '\\'
// and '/' but keep spaces and hyphens.
TEST(AutoDownloadNames, TypingRules) {
    const std::pair<const char*, bool> range[] = {{"", true}, {"-12", true}, {"0", true},
                                                  {"12a", false}, {"1.5", false}, {" 1", false}};
    for (auto [text, ok] : range)
        EXPECT_EQ(RangeTextAllowed(text), ok) << text;
    const std::pair<const char*, bool> names[] = {{"shot", true}, {"my shot-2", true}, {"a.b", false},
                                                  {"a\\b", false}, {"a/b", false}};
    for (auto [text, ok] : names)
        EXPECT_EQ(FileNameAllowed(text), ok) << text;
    struct Number {
        const char* text;
        int value;
        std::string error;
    } numbers[] = {{"12", 12, ""},
                   {"-3", -3, ""},
                   {"", 7, "'' is not a valid integer value"},
                   {"1-2", 7, "'1-2' is not a valid integer value"},
                   {"-", 7, "'-' is not a valid integer value"},
                   {"99999999999", 7, "'99999999999' is not a valid integer value"}};
    // WholeNumber returns an empty string and sets v on success. On failure it returns the message
    // and leaves v at 7, which includes a value past the int range and a lone minus.
    for (const Number& n : numbers) {
        int v = 7;
        EXPECT_EQ(WholeNumber(n.text, v), n.error) << n.text;
        EXPECT_EQ(v, n.value) << n.text;
    }
}

// ---- the settings dialog --------------------------------------------------------------------

class AutoDownDialog : public ShellTest {
protected:
    // Every dialog test starts from this save path, this name and the -10 to 20 frame range, which
    // the opened dialog and the partial store below read back.
    void SetUp() override {
        ShellTest::SetUp();
        CodecSizeOption = true;
        Settings.SavePath = "/data";
        Settings.AutoFilename = "shot";
        Settings.AutoSF = -10;
        Settings.AutoEF = 20;
    }
    // The save-options dialog and CodecSizeOption are globals, so they are reset here to keep one
    // test's choices out of the next.
    void TearDown() override {
        vfw::SetSaveOptionsDialog(nullptr);
        CodecSizeOption = true;
        ShellTest::TearDown();
    }
    static bool Accepted(const TAutoDown& d) { return d.result() == QDialog::Accepted; }
};

TEST_F(AutoDownDialog, OpensWithTheSettingsAndTheCodecSizeOnlyForAVI) {
    struct Case {
        int type;
        bool option;
        bool codecChecked, codecEnabled;
    } cases[] = {
        {AutoAVI, true, true, true},
        {AutoAVI, false, false, true},
        {AutoBIN, true, false, false},
        {AutoTIFF, true, false, false},
    };
    // The codec-size box is ticked only for AVI with CodecSizeOption on; it and the date/time box
    // are enabled only for AVI.
    for (const Case& c : cases) {
        Settings.AutoFileType = c.type;
        Settings.AutoDownload = true;
        Settings.DateTime = true;
        CodecSizeOption = c.option;
        TAutoDown d({});
        EXPECT_EQ(d.windowTitle(), "Automatic Download Settings");
        EXPECT_EQ(d.TypeCB->currentIndex(), c.type);
        EXPECT_EQ(d.CodecSizeCB->isChecked(), c.codecChecked) << c.type;
        EXPECT_EQ(d.CodecSizeCB->isEnabled(), c.codecEnabled) << c.type;
        EXPECT_EQ(d.DateTimeCB->isEnabled(), c.codecEnabled) << c.type;
        EXPECT_EQ(d.StartEdit->text(), "-10");
        EXPECT_EQ(d.EndEdit->text(), "20");
        // The save path is shown with a trailing slash and cannot be typed into.
        EXPECT_EQ(d.PathEdit->text(), "/data/");
        EXPECT_TRUE(d.PathEdit->isReadOnly());
        // The doubled ampersand is Qt's escape for a literal '&' in a button text.
        EXPECT_EQ(d.RecursiveCB->text(), "Recursive Arming && Triggering");
    }
    // The main box switches the groups and their fields together.
    Settings.AutoDownload = false;
    TAutoDown d({});
    for (QWidget* w : std::initializer_list<QWidget*>{d.RangeGB, d.FormatGB, d.NameGB, d.StartEdit, d.EndEdit,
                                                       d.TypeCB, d.NameEdit, d.RecursiveCB})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // click() toggles the main box and emits its signals, so the groups and fields follow it.
    d.AutoCB->click();
    for (QWidget* w : std::initializer_list<QWidget*>{d.RangeGB, d.FormatGB, d.NameGB, d.StartEdit, d.EndEdit,
                                                       d.TypeCB, d.NameEdit, d.RecursiveCB})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // Any type but AVI unchecks and disables the date/time and codec-size boxes.
    d.TypeCB->setCurrentIndex(AutoJPEG);
    d.TypeCBChange();
    EXPECT_FALSE(d.DateTimeCB->isChecked());
    EXPECT_FALSE(d.DateTimeCB->isEnabled());
    EXPECT_FALSE(d.CodecSizeCB->isEnabled());
    d.TypeCB->setCurrentIndex(AutoAVI);
    d.TypeCBChange();
    EXPECT_TRUE(d.DateTimeCB->isEnabled());
    EXPECT_TRUE(d.CodecSizeCB->isEnabled());
}

// Each change handler either keeps the typed text or shows its message and empties the edit. Four
// of the six entries are refused, hence four texts.
TEST_F(AutoDownDialog, WrongKeysAreRefusedWithTheirMessages) {
    TAutoDown d({});
    struct Case {
        QLineEdit* edit;
        void (TAutoDown::*change)();
        const char* text;
        const char* message; // nullptr: taken
    } cases[] = {
        {d.StartEdit, &TAutoDown::StartEditChange, "-12", nullptr},
        {d.StartEdit, &TAutoDown::StartEditChange, "1x", RangeTextMessage},
        {d.EndEdit, &TAutoDown::EndEditChange, "3.", RangeTextMessage},
        {d.NameEdit, &TAutoDown::NameEditChange, "take two", nullptr},
        {d.NameEdit, &TAutoDown::NameEditChange, "take.", FileNameMessage},
        {d.NameEdit, &TAutoDown::NameEditChange, "a\\", FileNameMessage},
    };
    for (const Case& c : cases) {
        if (c.message) env_.ui().Expect(std::string(c.message));
        c.edit->setText(c.text);
        (d.*c.change)();
        EXPECT_EQ(c.edit->text(), c.message ? "" : c.text) << c.text;
    }
    EXPECT_EQ(env_.ui().Texts().size(), 4u);
    EXPECT_EQ(std::string(FileNameMessage), "Please enter a filename with no '.' or '\\'.");

    // OK with an empty name shows this message and leaves the dialog unaccepted.
    env_.ui().Expect(std::string("Please enter a file name."));
    d.NameEdit->clear();
    d.OKBtnClick();
    EXPECT_FALSE(Accepted(d));
}

// Cancelling the codec choice of the second camera leaves the dialog open on BIN; OK then closes
// it with the codec-size option off.
TEST_F(AutoDownDialog, ACancelledCodecChoiceSwitchesToBIN) {
    // Two folders mean two codec choices. The first modal picks MJPG, which stays in
    // Settings.Handler; the second is cancelled. That cancel switches the type to BIN and clears
    // both boxes without closing the dialog. The second OK then asks for no codec, accepts, and
    // turns CodecSizeOption off.
    InstallCodecDialog();
    Settings.AutoDownload = true;
    Settings.AutoFileType = AutoAVI;
    Settings.DateTime = true;
    const std::string folder = dir_.string() + "/";
    TAutoDown d({folder, folder});
    EXPECT_TRUE(d.CodecSizeCB->isChecked());
    env_.ui().ExpectModal([](QDialog& dlg) {
        EXPECT_TRUE(dynamic_cast<TCodecForm&>(dlg).SelectHandler(vfw::mmioFOURCC('M', 'J', 'P', 'G')));
        return int(rt::mrOk);
    });
    env_.ui().ExpectModal([](QDialog&) { return int(rt::mrCancel); });
    d.OKBtnClick();
    EXPECT_FALSE(Accepted(d));
    EXPECT_EQ(d.TypeCB->currentIndex(), AutoBIN);
    EXPECT_FALSE(d.DateTimeCB->isChecked());
    EXPECT_FALSE(d.CodecSizeCB->isChecked());
    EXPECT_EQ(Settings.Handler, int(vfw::mmioFOURCC('M', 'J', 'P', 'G')));
    d.OKBtnClick();
    EXPECT_TRUE(Accepted(d));
    EXPECT_FALSE(CodecSizeOption);
    d.StoreToSettings();
    EXPECT_EQ(Settings.AutoFileType, AutoBIN);
    EXPECT_FALSE(Settings.DateTime);
    // The probe files are gone.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "delme.AVI"));
}

// The settings are taken in the dialog's order; a range entry that is no whole number stops
// there, so what follows keeps its old value.
TEST_F(AutoDownDialog, ARangeThatIsNoNumberKeepsTheLaterSettings) {
    // The recursive box and the start are stored before the end, so AutoFileInc and AutoSF change.
    // The bad end shows its message, and the name and the main box keep their old values until a
    // valid end is given.
    Settings.AutoFileInc = false;
    TAutoDown d({});
    d.RecursiveCB->setChecked(true);
    d.StartEdit->setText("5");
    d.EndEdit->setText("5-");
    d.NameEdit->setText("other");
    d.AutoCB->setChecked(true);
    env_.ui().Expect(std::string("'5-' is not a valid integer value"));
    d.StoreToSettings();
    EXPECT_TRUE(Settings.AutoFileInc);
    EXPECT_EQ(Settings.AutoSF, 5);
    EXPECT_EQ(Settings.AutoEF, 20);
    EXPECT_EQ(Settings.AutoFilename, "shot");
    EXPECT_FALSE(Settings.AutoDownload);

    d.EndEdit->setText("-7");
    d.StoreToSettings();
    EXPECT_EQ(Settings.AutoEF, -7);
    EXPECT_EQ(Settings.AutoFilename, "other");
    EXPECT_TRUE(Settings.AutoDownload);
}

// ---- downloads after a recording ------------------------------------------------------------

class AutoDownloadRecording : public Recording {
protected:
    // Each test saves below its own saves folder, made before any download needs it.
    void SetUp() override {
        Recording::SetUp();
        CodecSizeOption = true;
        saves_ = dir_ / "saves";
        std::filesystem::create_directories(saves_);
    }
    void TearDown() override {
        vfw::SetSaveOptionsDialog(nullptr);
        CodecSizeOption = true;
        Recording::TearDown();
    }
    // The camera on a small area, two segments, auto-increment and the download on.
    void StartTwoSegments(int fileType, bool recursive) {
        // NumSegs and the download settings are set before BuildSegments builds the two segments.
        // The free-space hook records the folder asked about and answers freeMB_, which is 100 by
        // default and passes where 99 is refused below.
        Start();
        ASSERT_EQ(Cam().SetAOI(320, 64), 0);
        Settings.NumSegs = 2;
        Settings.AutoInc = true;
        Settings.AutoDownload = true;
        Settings.AutoFileInc = recursive;
        Settings.AutoFileType = fileType;
        Settings.SavePath = saves_.string();
        form_->BuildSegments();
        P().TRiggerCombo->setCurrentIndex(TriggerCenter);
        P().FreeSpaceMB = [this](const std::string& path) {
            spaceAsked_ = path;
            return freeMB_;
        };
    }
    // Sorting makes the comparison independent of the order in which the directory lists its
    // entries.
    static std::vector<std::string> Names(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path saves_;
    long long freeMB_ = 100;
    std::string spaceAsked_;
};

// Two segments recorded with auto-increment: after the second trigger every segment is saved as
// an AVI into Session 1 / Rec 1 / Segmemt n, named with the date and time, holding frames AutoSF
// .. AutoEF of its own recording; both segments are marked saved and nothing is asked or told.
TEST_F(AutoDownloadRecording, TwoSegmentsAreSavedAsAVIIntoTheSessionTree) {
    StartTwoSegments(AutoAVI, false);
    // With the download off, the dialog opens unticked and the click below turns it on.
    Settings.AutoDownload = false;
    // The operator sets it up with the settings button: full frames for the one camera.
    InstallCodecDialog();
    // The codec modal is queued from inside the settings modal because the settings OK asks for
    // the codec; DIB is chosen.
    env_.ui().ExpectModal([this](QDialog& d) {
        auto& dlg = dynamic_cast<TAutoDown&>(d);
        dlg.AutoCB->click();
        dlg.StartEdit->setText("-5");
        dlg.EndEdit->setText("5");
        dlg.NameEdit->setText("shot");
        dlg.DateTimeCB->setChecked(true);
        env_.ui().ExpectModal([](QDialog& c) {
            EXPECT_TRUE(dynamic_cast<TCodecForm&>(c).SelectHandler(vfw::comptypeDIB));
            return int(rt::mrOk);
        });
        dlg.OKBtnClick();
        return dlg.result() == QDialog::Accepted ? int(rt::mrOk) : int(rt::mrCancel);
    });
    form_->AutoDownloadButClick();
    EXPECT_TRUE(Settings.AutoDownload);
    EXPECT_EQ(Settings.AutoFilename, "shot");
    EXPECT_EQ(Settings.Handler, int(vfw::comptypeDIB));
    // Session 1 already exists, so the download must take Session 2.
    std::filesystem::create_directories(saves_ / "Session 1");
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 2u);
    // The free space is asked for the save path itself.
    EXPECT_EQ(spaceAsked_, saves_.string());
    EXPECT_EQ(Names(saves_), (std::vector<std::string>{"Session 1", "Session 2"}));
    const auto camera = saves_ / "Session 2" / "Rec 1";
    ASSERT_EQ(Names(camera), (std::vector<std::string>{"Segmemt 1", "Segmemt 2"}));
    // The expected stem uses the date and minute of the check; names carry no seconds, so it
    // matches a download made in the same minute.
    const std::string stem = "shot " + DownloadDateText(rt::Now()) + " " + DownloadTimeText(rt::Now());
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto folder = camera / ("Segmemt " + std::to_string(k + 1));
        ASSERT_EQ(Names(folder), (std::vector<std::string>{stem + ".AVI", stem + ".txt"}));
        const std::string avi = (folder / (stem + ".AVI")).string();
        const vfwtest::Probe probe = vfwtest::RunProbe(avi);
        ASSERT_TRUE(probe.ok) << probe.output;
        // Frames -5 to 5 make 11.
        EXPECT_EQ(probe.frames, 11);
        EXPECT_EQ(probe.width, 320); // 320 x 64 raised to codec sizes
        EXPECT_EQ(probe.height, 240);
        TAVIinfo in;
        ASSERT_EQ(in.Open(avi), 0);
        for (int f = 0; f <= 10; ++f) {
            in.CurrentFrame = f;
            // Frame f shows the segment's fired_ entry moved by -5 + f, so frame 0 holds the
            // trigger number less 5.
            ASSERT_EQ(DrawnNumber(in.GetFrame()), fired_[size_t(k)] - 5 + f) << "frame " << f;
        }
        const std::vector<uint8_t> bytes = ReadBytes(folder / (stem + ".txt"));
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("Memory Segment       : " + std::to_string(k + 1) + "\r\n"), std::string::npos);
        EXPECT_NE(text.find("Start Frame          : -5\r\n"), std::string::npos);
        // Analysed 2 marks a saved segment; the cancelled downloads below leave 1.
        EXPECT_EQ(Cam().Segments[size_t(k)].Analysed, 2);
    }
    // Afterwards the camera is Ready with CaptureMode 0, and no message was shown.
    EXPECT_EQ(Status(), "Ready");
    EXPECT_EQ(P().CaptureMode, 0);
    EXPECT_TRUE(env_.ui().Texts().empty());
}

// The download renders its frames as Save As does: with the frame line, the grid and the cross
// hair burnt in, the downloaded AVI and a Save As AVI of the same frames of the same recording
// hold the same pixels.
TEST_F(AutoDownloadRecording, DownloadedFramesAreTheFramesSaveAsWrites) {
    // Finfo 1 and the burn-in tools put the frame line, grid and cross hair on the frames. Frames
    // -2 to 2 give five, so LastFrame is 4.
    Start();
    ASSERT_EQ(Cam().SetAOI(320, 64), 0);
    Settings.AutoDownload = true;
    Settings.AutoFileType = AutoAVI;
    Settings.AutoFilename = "auto";
    Settings.AutoSF = -2;
    Settings.AutoEF = 2;
    Settings.SavePath = saves_.string();
    Settings.Finfo = 1;
    P().FreeSpaceMB = [](const std::string&) { return 100LL; };
    SetBurnInTools(P().Tools);
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 1u);
    const auto downloaded = saves_ / "Session 1" / "Rec 1" / "Segmemt 1" / "auto.AVI";
    ASSERT_TRUE(std::filesystem::exists(downloaded));

    // Save As takes the same -2 to 2 range through the marks. The first modal confirms it and the
    // second names the file "asked". VerifyDone checks that every expected dialog and message was
    // used.
    Cam().MarkIn = -2;
    Cam().MarkOut = 2;
    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<TComForm&>(d).OKBtnClick();
        return rt::mrOk;
    });
    env_.ui().ExpectModal([](QDialog& d) {
        auto& save = dynamic_cast<TSvForm&>(d);
        save.FileNameEdit->setText("asked");
        save.SaveBtnClick();
        return rt::mrOk;
    });
    env_.ui().Expect("Save Complete");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();

    TAVIinfo a, b;
    ASSERT_EQ(a.Open(downloaded.string()), 0);
    ASSERT_EQ(b.Open((saves_ / "asked.AVI").string()), 0);
    ASSERT_EQ(a.LastFrame, 4);
    ASSERT_EQ(b.LastFrame, 4);
    // Each of the five frames must match the Save As frame pixel for pixel.
    for (int k = 0; k <= 4; ++k) {
        a.CurrentFrame = b.CurrentFrame = k;
        const QImage frame = a.GetFrame();
        EXPECT_EQ(frame, b.GetFrame()) << k;
        // The overlays are there: the cross hair 5 pixels wide, the grid, the frame line's white.
        EXPECT_EQ(frame.pixel(158, 200), qRgb(0, 255, 0)) << k;
        EXPECT_EQ(frame.pixel(5, 230), qRgb(255, 0, 0)) << k;
        EXPECT_EQ(frame.pixel(10, 11), qRgb(255, 255, 255)) << k;
    }
}

// With recursive arming the first segment is armed again after the download; images go into the
// segment folders as numbered files.
TEST_F(AutoDownloadRecording, RecursiveArmingRecordsAgainAfterABMPDownload) {
    // Each segment downloads frames -1 to 1 as BMP files.
    StartTwoSegments(AutoBMP, true);
    Settings.AutoFilename = "img";
    Settings.AutoSF = -1;
    Settings.AutoEF = 1;
    int greens = 0;
    // The first two greens fire a trigger. The third comes from the re-arming after the download
    // and stops the run; the click is queued, so it runs after this callback returns.
    WhenGreen([&] {
        if (++greens <= 2) {
            pc_.Machine().FireTrigger(3000);
            return;
        }
        QMetaObject::invokeMethod(P().StopBut, &QPushButton::click, Qt::QueuedConnection);
    });
    ViewAndArm();
    EXPECT_EQ(greens, 3);
    // MemSegCB back on index 0 shows segment 1 was armed again.
    EXPECT_EQ(P().MemSegCB->currentIndex(), 0);
    EXPECT_EQ(Status(), "Ready");
    // The new arming cleared segment 1; segment 2 keeps its saved recording.
    EXPECT_EQ(Cam().Segments[0].Analysed, 0);
    EXPECT_EQ(Cam().Segments[1].Analysed, 2);
    // Each image name comes from PictranFileName with the base, 1, its frame and the digit count
    // RangeDigits gives for -1..1.
    const int digits = RangeDigits(-1, 1);
    for (int k = 0; k < 2; ++k) {
        const auto base = saves_ / "Session 1" / "Rec 1" / ("Segmemt " + std::to_string(k + 1)) / "img";
        for (int f = -1; f <= 1; ++f) {
            const std::string file = PictranFileName(base.string(), 1, f, digits);
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(DrawnNumber(QImage(QString::fromStdString(file))), fired_[size_t(k)] + f) << file;
        }
    }
    EXPECT_TRUE(env_.ui().Texts().empty());
}

// BIN: one raw copy per camera in its folder, with its recovery header, no segment folders;
// every segment is marked saved.
TEST_F(AutoDownloadRecording, BINSavesOneRawPairPerCamera) {
    StartTwoSegments(AutoBIN, false);
    Settings.AutoFilename = "raw";
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 2u);
    const auto camera = saves_ / "Session 1" / "Rec 1";
    // BIN writes raw.BIN and raw.HDC straight into the camera folder, with no segment folders.
    ASSERT_EQ(Names(camera), (std::vector<std::string>{"raw.BIN", "raw.HDC"}));
    TRawHeader header;
    // CheckRawCopy returns an empty string for a good copy and fills header, whose two segments
    // must carry the camera's trigger buffers.
    ASSERT_EQ(CheckRawCopy((camera / "raw.BIN").string(), header), "");
    ASSERT_EQ(header.Segments.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Cam().Segments[size_t(k)].Analysed, 2);
        EXPECT_EQ(header.Segments[size_t(k)].TriggerBuffer, Cam().Segments[size_t(k)].TriggerBuffer);
    }
    EXPECT_EQ(Status(), "Ready");
    EXPECT_TRUE(env_.ui().Texts().empty());
}

// Cancel Save on the raw copy's progress window: nothing is left, the download ends and nothing
// is armed again.
TEST_F(AutoDownloadRecording, ACancelledBINDownloadLeavesNothingAndDoesNotRearm) {
    StartTwoSegments(AutoBIN, true);
    Settings.AutoFilename = "raw";
    // The filter sees every Show in the application, records each progress window's title and
    // queues a click on its Cancel, so the click lands after the window is shown. Returning false
    // lets the event go on.
    struct CancelOnShow : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (auto* prog = qobject_cast<TProgForm*>(o); prog && e->type() == QEvent::Show) {
                titles.push_back(prog->windowTitle().toStdString());
                QMetaObject::invokeMethod(prog->CancelBtn, &QPushButton::click, Qt::QueuedConnection);
            }
            return false;
        }
        std::vector<std::string> titles;
    } cancel;
    qApp->installEventFilter(&cancel);
    FireInput();
    ViewAndArm();
    qApp->removeEventFilter(&cancel);
    EXPECT_EQ(fired_.size(), 2u);
    // Only one progress window appeared: the raw copy's.
    EXPECT_EQ(cancel.titles, std::vector<std::string>{"Save Progress Rec Binary File"});
    EXPECT_TRUE(Names(saves_ / "Session 1" / "Rec 1").empty());
    // Analysed 1 means recorded but not saved, and MemSegCB still on index 1 shows no new arming.
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Cam().Segments[1].Analysed, 1);
    EXPECT_EQ(P().MemSegCB->currentIndex(), 1);
}

// Below 100 MB nothing is saved and nothing is armed again.
TEST_F(AutoDownloadRecording, LowDiskSpaceCancelsTheDownloadAndTheRearming) {
    StartTwoSegments(AutoAVI, true);
    Settings.AutoFilename = "shot";
    // 99 MB is below the limit, so the message is shown and not even a session folder is made. The
    // status stays RECORDED and the second segment stays selected.
    freeMB_ = 99;
    env_.ui().Expect(LowSpaceMessage(99));
    FireInput();
    ViewAndArm();
    EXPECT_EQ(fired_.size(), 2u);
    EXPECT_TRUE(Names(saves_).empty());
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Cam().Segments[1].Analysed, 1);
    EXPECT_EQ(Status(), "RECORDED");
    EXPECT_EQ(P().MemSegCB->currentIndex(), 1);
}

} // namespace
