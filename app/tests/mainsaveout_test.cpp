// Save As from the main window on a recording of the simulated machine: the options and save
// dialogs, the overwrite question, AVI and stills read back, cancel, the saved mark, Copy Frame;
// and the two dialogs' own rules.
#include "AVIClass.h"
#include "CodecDialog.h"
#include "Com.h"
#include "Directory.h"
#include "ImageView.h"
#include "PlaybackMath.h"
#include "Progress.h"
#include "RadioGroup.h"
#include "Save.h"
#include "SaveMath.h"
#include "SaveOut.h"
#include "mainwin_fixture.h"
#include "prefs.h"

#include <avi_probe.h>
#include <testsupport/folder.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>

using namespace shelltest;

namespace {

class SaveAs : public MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        CodecSizeOption = true;
    }
    // The recording with marks at -3 and 2 (buffers 3 .. 8); saves go to the test's folder.
    std::vector<QImage> MarkedRecording() {
        std::vector<QImage> buffers = BoundRecording();
        Settings.SavePath = dir_.string();
        TKavikII& cam = *probe_->CameraTable[0];
        cam.MarkIn = -3;
        cam.MarkOut = 2;
        return buffers;
    }
    // The options dialog confirmed on its first page as it comes.
    void ExpectOptions(std::function<void(TComForm&)> fill = nullptr) {
        env_.ui().ExpectModal([fill](QDialog& d) {
            auto& options = dynamic_cast<TComForm&>(d);
            if (fill) fill(options);
            options.OKBtnClick();
            return options.result() == QDialog::Accepted ? rt::mrOk : rt::mrCancel;
        });
    }
    // The save dialog: file type (0-based), name; it checks what the dialog was given.
    void ExpectSaveDialog(int type, const std::string& name, std::string* caption = nullptr) {
        env_.ui().ExpectModal([=](QDialog& d) {
            auto& save = dynamic_cast<TSvForm&>(d);
            if (caption) *caption = save.windowTitle().toStdString();
            save.FilterCombo->setCurrentIndex(type);
            save.FileNameEdit->setText(QString::fromStdString(name));
            save.SaveBtnClick();
            return save.ResultPath.empty() ? rt::mrCancel : rt::mrOk;
        });
    }
    TKavikII& Cam() { return *probe_->CameraTable[0]; }
    std::string File(const std::string& name) { return (dir_ / name).string(); }
};

// Save As AVI of the marked range: the dialog gets the camera's range and marks, the file
// holds frames -3 .. 2 (buffers 3 .. 8) in the corner of codec-sized frames, the text is
// written, the segment is marked saved and the row is "Ready" again.
TEST_F(SaveAs, AviOfTheMarkedRangeReadsBackFrameForFrame) {
    const std::vector<QImage> buffers = MarkedRecording();
    std::string caption;
    ExpectOptions([](TComForm& o) { o.CommentEdit->setText("run 4"); });
    env_.ui().ExpectModal([&](QDialog& d) {
        auto& save = dynamic_cast<TSvForm&>(d);
        caption = save.windowTitle().toStdString();
        EXPECT_EQ(save.StartEdit->text(), "-3");
        EXPECT_EQ(save.EndEdit->text(), "2");
        EXPECT_EQ(save.FilterCombo->count(), 5);
        EXPECT_EQ(save.Folder(), dir_.string());
        save.FileNameEdit->setText("shot.avi");
        save.SaveBtnClick();
        return rt::mrOk;
    });
    env_.ui().Expect("Save Complete");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    EXPECT_EQ(caption, "Save ");
    const vfwtest::Probe probe = vfwtest::RunProbe(File("shot.AVI"));
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.codec, "rawvideo");
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(probe.frames, 6);
    TAVIinfo avi;
    ASSERT_EQ(avi.Open(File("shot.AVI")), 0);
    for (int k = 0; k < 6; ++k) {
        avi.CurrentFrame = k;
        const QImage& frame = avi.GetFrame();
        EXPECT_EQ(frame.copy(0, 0, 320, 64), buffers[size_t(3 + k)]) << k;
        EXPECT_EQ(frame.pixel(100, 200), qRgb(0, 0, 0)) << k;
    }
    const std::string text = testsupport::ReadFile(File("shot.txt"));
    EXPECT_NE(text.find("Memory Segment       : 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Start Frame          : -3\r\nEnd Frame            : 2\r\nComment              : run 4\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Cam().Segments[0].Analysed, 2);
    EXPECT_EQ(Status(0), "Ready");
    EXPECT_EQ(Settings.SavePath, dir_.string());
    EXPECT_NE(Log().find("Adjusted Current Buffer : 8"), std::string::npos);
}

// An existing file: No shows the dialog again, Yes deletes it and saves.
TEST_F(SaveAs, OverwriteQuestionLoopsUntilYes) {
    MarkedRecording();
    std::ofstream(File("s.AVI")) << "old";
    ExpectOptions();
    ExpectSaveDialog(0, "s");
    env_.ui().Expect("s.AVI already exists. Do you want to overwrite it.", rt::mrNo);
    ExpectSaveDialog(0, "s");
    env_.ui().Expect("s.AVI already exists. Do you want to overwrite it.", rt::mrYes);
    env_.ui().Expect("Save Complete");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    EXPECT_EQ(vfwtest::RunProbe(File("s.AVI")).frames, 6);
    const std::vector<rt::testing::RecordedMessage> messages = env_.ui().Messages();
    const auto overwrite = std::find_if(messages.begin(), messages.end(),
                                        [](const rt::testing::RecordedMessage& m) { return m.buttons != rt::mbOK; });
    ASSERT_NE(overwrite, messages.end());
    EXPECT_EQ(overwrite->type, rt::MsgType::Error);
    EXPECT_EQ(overwrite->buttons, unsigned(rt::mbYes | rt::mbNo));
}

// A TIF sequence of frames -3 .. 2 at a smaller output size opens again as one file input.
TEST_F(SaveAs, TifSequenceAtTheOptionsSize) {
    const std::vector<QImage> buffers = MarkedRecording();
    ExpectOptions([](TComForm& o) {
        o.WidthEdit->setText("160");
        o.SizeFieldDone(o.WidthEdit); // the aspect rule sets the height to 32
    });
    ExpectSaveDialog(2, "t");
    env_.ui().Expect("Save complete.");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    TAVIinfo seq;
    ASSERT_EQ(seq.Open(File("t-3.TIF")), 0);
    EXPECT_EQ(seq.FirstFrame, -3);
    EXPECT_EQ(seq.LastFrame, 2);
    for (int f = -3; f <= 2; ++f) {
        seq.CurrentFrame = f;
        EXPECT_EQ(seq.GetFrame(),
                  buffers[size_t(6 + f)].scaled(160, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation))
            << f;
    }
    EXPECT_EQ(Cam().Segments[0].Analysed, 2);
}

// "Cancel Save" on the progress window during an AVI: the frame in hand completes, then the AVI
// and its text are gone and the recording is still unsaved.
TEST_F(SaveAs, CancelSaveLeavesNoFilesAndTheRecordingUnsaved) {
    MarkedRecording();
    // The operator presses "Cancel Save" while the third frame is saved.
    int frames = 0;
    env_.clock().SetMessagePump([&] {
        auto* progress = form_->findChild<TProgForm*>();
        if (progress && ++frames == 3) {
            EXPECT_TRUE(progress->isVisible());
            EXPECT_EQ(progress->windowTitle(), "Save Progress Live Segment 1");
            progress->CancelBtn->click();
        }
    });
    ExpectOptions();
    ExpectSaveDialog(0, "c");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    env_.clock().SetMessagePump(nullptr);
    EXPECT_GE(frames, 3);
    EXPECT_FALSE(std::filesystem::exists(File("c.AVI")));
    EXPECT_FALSE(std::filesystem::exists(File("c.txt")));
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Status(0), "Ready");
    EXPECT_EQ(form_->findChild<TProgForm*>(), nullptr);
}

// A save the codec cannot finish keeps what was written, says so in its text, and leaves the
// recording unsaved.
TEST_F(SaveAs, AviCutShortIsNotMarkedSaved) {
    MarkedRecording();
    Settings.CodecFCC = int(vfw::mmioFOURCC('Z', 'Z', 'Z', 'Z'));
    Settings.CodecQual = 5000;
    ExpectOptions();
    ExpectSaveDialog(0, "z");
    env_.ui().Expect("Create : AVIERR_NOCOMPRESSOR");
    env_.ui().Expect("Adding : Unknown Error FFFFFFFB");
    env_.ui().Expect("The resolution is not compatable with the chosen Video Codec, please choose another!",
                     rt::mrCancel);
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    EXPECT_NE(testsupport::ReadFile(File("z.txt")).find("Save incomplete      : 0 of 6 frames\r\n"),
              std::string::npos);
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Status(0), "Ready");
}

// The ".BIN" type saves the raw copy of board memory with its header.
TEST_F(SaveAs, BinTypeSavesTheRawCopy) {
    MarkedRecording();
    ExpectOptions();
    ExpectSaveDialog(4, "raw");
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    EXPECT_TRUE(std::filesystem::exists(File("raw.BIN")));
    EXPECT_TRUE(std::filesystem::exists(File("raw.HDC")));
    EXPECT_EQ(Cam().Segments[0].Analysed, 2);
    EXPECT_EQ(Status(0), "Ready");
}

// Cancelled dialogs save nothing and leave the recording as it was.
TEST_F(SaveAs, CancelledDialogsSaveNothing) {
    MarkedRecording();
    env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
    form_->DownloadConvertBut1Click();
    ExpectOptions();
    env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
    form_->DownloadConvertBut1Click();
    env_.ui().VerifyDone();
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Status(0), "Ready");
}

// The burn-in overlays on a saved frame: cross hair and grid from the tools, the frame line.
TEST_F(SaveAs, BurnInOverlaysOnTheSavedFrame) {
    const std::vector<QImage> buffers = MarkedRecording();
    TToolsState& t = probe_->Tools;
    SetBurnInTools(t);
    QImage frame(320, 240, QImage::Format_RGB888);
    frame.fill(Qt::black);
    form_->RenderSaveFrame(Cam(), frame, 0, 0, 320, 64, true);
    EXPECT_EQ(frame.pixel(160, 200), qRgb(0, 255, 0)); // cross hair down the middle of the frame
    EXPECT_EQ(frame.pixel(50, 120), qRgb(0, 255, 0));  // and across it
    for (int y : {10, 30, 50, 70, 230}) EXPECT_EQ(frame.pixel(5, y), qRgb(255, 0, 0)) << y;
    EXPECT_EQ(frame.pixel(5, 200), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(300, 20), buffers[6].pixel(300, 20));
    EXPECT_EQ(Cam().CurrentBuffer, 6);

    Settings.Finfo = 1;
    t = TToolsState();
    frame.fill(Qt::black);
    form_->RenderSaveFrame(Cam(), frame, -1, 0, 320, 64, false);
    EXPECT_EQ(Cam().InfoText.rfind("FRAME : " + FrameNumberText(-1) + " ", 0), 0u) << Cam().InfoText;
    EXPECT_EQ(frame.pixel(10, 11), qRgb(255, 255, 255)); // the line's white background
    EXPECT_EQ(Cam().CurrentBuffer, 5);
}

// Copy Frame (and Ctrl+C) puts the current camera's picture on the clipboard.
TEST_F(SaveAs, CopyFrameToTheClipboard) {
    MarkedRecording();
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(Key(form_.get(), Qt::Key_C, Qt::ControlModifier));
    QImage expected;
    {
        std::lock_guard lock(Cam().Bitmap.CanvasLock);
        expected = Cam().Bitmap.Image.copy();
    }
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888), expected);
}

// ---- the dialogs ------------------------------------------------------------------------------

TEST_F(SaveAs, OptionsDialogRules) {
    TComForm o;
    o.SetSize(640, 480);
    // Size fields: digits only; the aspect rule follows the reference size.
    o.WidthEdit->setText("320");
    o.SizeFieldDone(o.WidthEdit);
    EXPECT_EQ(o.HeightEdit->text(), "240");
    EXPECT_EQ(o.OutHeight, 240);
    o.HeightEdit->setText("120");
    o.SizeFieldDone(o.HeightEdit);
    EXPECT_EQ(o.WidthEdit->text(), "160");
    env_.ui().Expect("Please enter only numerical numbers.");
    o.WidthEdit->setText("1e3");
    o.SizeFieldDone(o.WidthEdit);
    EXPECT_EQ(o.WidthEdit->text(), "");
    EXPECT_EQ(o.OutWidth, 160);
    o.AspectCheck->setChecked(false);
    o.WidthEdit->setText("0100");
    o.SizeFieldDone(o.WidthEdit);
    EXPECT_EQ(o.WidthEdit->text(), "100");
    EXPECT_EQ(o.HeightEdit->text(), "120");

    // Joined: the size group is off; OK goes to the camera page, which wants exactly two.
    o.OptionsRadio->SetItemIndex(1);
    EXPECT_FALSE(o.WidthEdit->isEnabled());
    for (const char* name : {"A", "B", "C"}) o.AddCamera(name);
    o.OKBtnClick();
    EXPECT_EQ(o.Pages->currentIndex(), 1);
    EXPECT_TRUE(o.Joined);
    EXPECT_EQ(o.result(), 0);
    for (int i = 0; i < 3; ++i) o.CameraList->item(i)->setCheckState(Qt::Checked);
    env_.ui().Expect("Please select 2 to combine");
    o.JoinOKBtnClick();
    EXPECT_EQ(o.result(), 0);
    o.CameraList->item(1)->setCheckState(Qt::Unchecked);
    o.OrientationRadio->SetItemIndex(1);
    o.JoinWidthEdit->setText("320");
    o.SizeFieldDone(o.JoinWidthEdit);
    o.JoinOKBtnClick();
    env_.ui().VerifyDone();
    EXPECT_EQ(o.result(), int(QDialog::Accepted));
    EXPECT_EQ(o.FirstName, "A");
    EXPECT_EQ(o.SecondName, "C");
    EXPECT_EQ(o.Orientation, 1);
    EXPECT_EQ(o.OutWidth, 320);
    EXPECT_EQ(o.OutHeight, 240);
}

TEST_F(SaveAs, SaveDialogFoldersFilterNamesAndRange) {
    TSvForm s;
    s.SetFilter(IndividualSaveFilter);
    s.SetRange(-5, 2, -3, 2);
    std::filesystem::create_directories(dir_ / "sub");
    for (const char* name : {"a.AVI", "b.bmp", "c.txt"}) std::ofstream(dir_ / name) << "x";
    Settings.SavePath = dir_.string();
    s.FormShow();
    EXPECT_EQ(s.Folder(), dir_.string());
    EXPECT_TRUE(s.ResultPath.empty());
    auto listed = [&s] {
        std::vector<std::string> names;
        for (int i = 0; i < s.FileList->count(); ++i) names.push_back(s.FileList->item(i)->text().toStdString());
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"sub", "a.AVI"}));
    s.FilterCombo->setCurrentIndex(1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"sub", "b.bmp"}));

    // New Folder, then New Folder 1.
    s.NewFolderBtnClick();
    s.NewFolderBtnClick();
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "New Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "New Folder 1"));
    EXPECT_EQ(listed().size(), 4u);
    // Into a folder and back up.
    s.Navigate((dir_ / "sub").string());
    EXPECT_EQ(s.FileList->count(), 0);
    s.UpBtnClick();
    EXPECT_EQ(s.Folder(), dir_.string());

    // Picking a file names the save after it; Save needs a name.
    EXPECT_FALSE(s.SaveBtn->isEnabled());
    s.FileList->itemClicked(s.FileList->findItems("b.bmp", Qt::MatchExactly).front());
    EXPECT_EQ(s.FileNameEdit->text(), "b");
    EXPECT_TRUE(s.SaveBtn->isEnabled());
    s.FileNameEdit->setText("clip.avi");
    s.SaveBtnClick();
    EXPECT_EQ(s.ResultPath, (dir_ / "clip").string());

    // The range fields' editing rules and limits.
    const struct {
        const char* typed;
        const char* shown;
        int value;
    } edits[] = {{"1.5", "1", 1}, {"1-2", "2", 2}, {"-", "-", -5}, {"-9", "-5", -5}, {"12", "2", 2}};
    for (const auto& e : edits) {
        s.StartEdit->setText(e.typed);
        s.RangeFieldChanged(s.StartEdit);
        EXPECT_EQ(s.StartEdit->text(), e.shown) << e.typed;
        EXPECT_EQ(s.SaveStart(), e.value) << e.typed;
    }

    // The codec-size box takes effect at once.
    s.CodecSizeCheck->setChecked(false);
    EXPECT_FALSE(CodecSizeOption);
    s.CodecSizeCheck->setChecked(true);
    EXPECT_TRUE(CodecSizeOption);
}

TEST_F(SaveAs, CompressionSettingsFromTheCodecDialog) {
    InstallCodecDialog();
    Settings.CodecName = "old";
    Settings.CodecQual = 7500;
    Settings.SavePath = dir_.string();
    TSvForm s;
    s.FormShow();
    EXPECT_EQ(s.CodecNameEdit->text(), "old");
    EXPECT_EQ(s.CodecQualEdit->text(), "75");
    env_.ui().ExpectModal([](QDialog& d) {
        auto& codec = dynamic_cast<TCodecForm&>(d);
        EXPECT_TRUE(codec.SelectHandler(vfw::comptypeDIB));
        return rt::mrOk;
    });
    s.SettingsBtnClick();
    env_.ui().VerifyDone();
    EXPECT_EQ(s.CodecNameEdit->text(), "Full Frames (Uncompressed)");
    EXPECT_EQ(Settings.CodecFCC, int(vfw::comptypeDIB));
    EXPECT_EQ(s.CodecQualEdit->text(), QString::number(Settings.CodecQual / 100));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "PPDelMe.avi"));
    vfw::SetSaveOptionsDialog(nullptr);
}

// The preferences' folder picker: captioned by the caller, opened on the current folder, its
// choice taken on OK; a folder that is gone is not pre-selected, Cancel changes nothing.
TEST_F(SaveAs, FolderPickerOfThePreferences) {
    std::filesystem::create_directories(dir_ / "pick");
    Settings.SavePath = dir_.string();
    TPrefsForm f(Qt::black);
    QPushButton* browse = f.findChild<QPushButton*>("saveBrowse");
    ASSERT_NE(browse, nullptr);
    env_.ui().ExpectModal([&](QDialog& d) {
        auto& picker = dynamic_cast<TDirectoryForm&>(d);
        EXPECT_EQ(picker.windowTitle(), "Defualt Save Path...");
        EXPECT_EQ(picker.SelectedFolder(), dir_.string());
        picker.SelectFolder((dir_ / "pick").string());
        return rt::mrOk;
    });
    browse->click();
    EXPECT_EQ(f.savepath->text().toStdString(), (dir_ / "pick").string());

    f.savepath->setText("/no/such/folder");
    env_.ui().ExpectModal([](QDialog& d) {
        EXPECT_EQ(dynamic_cast<TDirectoryForm&>(d).SelectedFolder(), "");
        return rt::mrOk;
    });
    browse->click();
    EXPECT_EQ(f.savepath->text(), "/no/such/folder");
    f.savepath->setText(QString::fromStdString(dir_.string()));
    env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
    browse->click();
    env_.ui().VerifyDone();
    EXPECT_EQ(f.savepath->text().toStdString(), dir_.string());
}

} // namespace
