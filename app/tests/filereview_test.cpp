// File inputs on the main window: the add-file button, their rows, review with the play
// controls, and the reload of a raw copy of board memory through the same button.
#include "AVIClass.h"
#include "ImageFiles.h"
#include "ImageView.h"
#include "PlaybackMath.h"
#include "Progress.h"
#include "RawCopy.h"
#include "SaveOut.h"
#include "SegmentMath.h"
#include "mainwin_fixture.h"

#include <QFileDialog>
#include <QTimer>
#include <QLineEdit>

#include <filesystem>

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

class FileReview : public MainWin {
protected:
    void TearDown() override {
        FileInputs.clear();
        MainWin::TearDown();
    }
    // Answers the open dialog with `path` and the filter of its kind.
    void ExpectOpen(const fs::path& path, int filter) {
        env_.ui().ExpectModal([path, filter](QDialog& d) {
            auto& dlg = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(dlg.windowTitle(), "Open...");
            dlg.selectNameFilter(dlg.nameFilters().value(filter - 1));
            dlg.selectFile(QString::fromStdString(path.string()));
            return rt::mrOk;
        });
    }
    void Add(const fs::path& path, int filter) {
        ExpectOpen(path, filter);
        form_->AddAVIBtnClick();
    }
    QImage Shown() { return probe_->Image1->Picture(); }
    QString Play() { return probe_->playimage->property("picture").toString(); }
    // A picture of its own for frame n.
    static QImage Still(int n) {
        QImage image(40, 30, QImage::Format_RGB888);
        image.fill(QColor(n * 20 + 60, 255 - n * 10, n * 7 + 9));
        for (int x = 0; x <= n + 5; ++x)
            image.setPixelColor(x, 3, Qt::white);
        return image;
    }
    // An uncompressed AVI of `frames` through the program's own AVI save.
    void WriteAvi(const fs::path& path, const std::vector<QImage>& frames) {
        TSaveRange range;
        range.First = 0;
        range.Last = int(frames.size()) - 1;
        range.Width = frames[0].width();
        range.Height = frames[0].height();
        range.Automatic = true;
        range.CodecSize = false;
        TSaveHooks hooks;
        hooks.Render = [&frames](int n, QImage& bitmap) { bitmap = frames[n]; };
        hooks.Show = [](const QImage&) {};
        hooks.Progress = [](int, int) {};
        hooks.Cancelled = [] { return false; };
        hooks.Log = [](const std::string&) {};
        ASSERT_EQ(SaveAVIRange(range, path.string(), vfw::comptypeDIB, 10000, TInfoTextCamera{}, hooks),
                  TAVISaveResult::Complete);
    }
    TAVIinfo& Input() { return *FileInputs.at(probe_->ReviewIndex); }
};

// A numbered TIF sequence across the sign: its row, the slider bound to it, and stepping, the
// slider and the read-outs on the file side.
TEST_F(FileReview, ATifSequenceIsAddedAndSteppedThrough) {
    Boot(Machine(1));
    Open();
    for (int n = -2; n <= 2; ++n)
        ASSERT_TRUE(SaveTIFF(Still(n), (dir_ / ("s" + std::string(n < 0 ? "-" : "") + "00" +
                                               std::to_string(std::abs(n)) + ".TIF"))
                                           .string()));
    Add(dir_ / "s-002.TIF", 4);
    ASSERT_EQ(Grid().RowCount(), 1);
    QStringList row;
    for (int c = 0; c <= TInputGrid::ColPosition; ++c)
        row << Grid().Text(0, TInputGrid::Column(c));
    EXPECT_EQ(row, QStringList({"s-002.TIF", "TIF", "File", "N/A", "N/A", "0"}));
    EXPECT_EQ(Grid().Selected(), 0);
    EXPECT_TRUE(probe_->FileInputMode);
    EXPECT_FALSE(probe_->VABut->isEnabled());
    EXPECT_FALSE(probe_->TriggerBut->isEnabled());
    EXPECT_EQ(Settings.Last, 4);
    TStrata& slider = *probe_->Strata1;
    EXPECT_EQ(std::vector<int>({slider.BegFrame(), slider.EndFrame(), slider.SubBegFrame(),
                                slider.SubEndFrame(), slider.FrameRate()}),
              std::vector<int>({-2, 2, -2, 2, 1000}));
    EXPECT_EQ(probe_->MarkinEdit->text(), "-2");
    EXPECT_EQ(Shown(), Still(-2));

    for (int n = -1; n <= 2; ++n) {
        form_->StepFButClick();
        ASSERT_EQ(Shown(), Still(n)) << n;
        EXPECT_EQ(slider.CurrentFrame(), n);
    }
    form_->StepFButClick(); // the last frame holds
    EXPECT_EQ(Shown(), Still(2));
    form_->StepBButClick();
    EXPECT_EQ(Shown(), Still(1));
    form_->RewindBtnClick();
    EXPECT_EQ(Shown(), Still(-2));
    form_->StepBButClick(); // so does the first
    EXPECT_EQ(Shown(), Still(-2));
    form_->EndButClick();
    EXPECT_EQ(Shown(), Still(2));

    slider.SetCurrentFrame(-1);
    EXPECT_EQ(Shown(), Still(-1));
    EXPECT_EQ(probe_->CurrentFrameEdit->text(), "-1");
    EXPECT_EQ(probe_->CurMSEdit->text(), "-1.00");
    EXPECT_FLOAT_EQ(Input().ReviewTime, -0.001f);
}

// The play timer on a 100-frame AVI: it stops at the last frame; a second press loops at the
// marks; the mark buttons do not compare the marks on the file side; the marks stay with the
// input when its row is selected again.
TEST_F(FileReview, PlayStopsAtTheEndLoopsOnASecondPressAndMarksStayWithTheInput) {
    Boot(Machine(1));
    Open();
    std::vector<QImage> frames;
    for (int n = 0; n < 100; ++n)
        frames.push_back(Still(n % 12).copy().transformed(QTransform().rotate(n < 50 ? 0 : 180)));
    WriteAvi(dir_ / "clip.avi", frames);
    Add(dir_ / "clip.avi", 1);
    ASSERT_EQ(Grid().Text(0, TInputGrid::ColType), "AVI");
    ASSERT_EQ(Input().LastFrame, 99);
    TStrata& slider = *probe_->Strata1;

    form_->PlayButClick();
    EXPECT_TRUE(probe_->AVIPlayback->Enabled());
    EXPECT_EQ(Play(), "Playfimage");
    int ticks = 0;
    while (probe_->AVIPlayback->Enabled() && ticks < 200) {
        form_->AVIPlaybackTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 100);
    EXPECT_EQ(Input().CurrentFrame, 99);
    EXPECT_EQ(slider.CurrentFrame(), 99);
    EXPECT_EQ(Shown(), frames[99]);
    EXPECT_EQ(Play(), "noplayimage");

    slider.SetCurrentFrame(10);
    form_->MarkinbutClick();
    slider.SetCurrentFrame(20);
    form_->MarkoutbutClick();
    EXPECT_EQ(Input().MarkIn, 10);
    EXPECT_EQ(Input().MarkOut, 20);
    form_->RewindBtnClick();
    EXPECT_EQ(Input().CurrentFrame, 10);
    form_->PlayButClick();
    form_->PlayButClick();
    EXPECT_TRUE(probe_->PlayLoop);
    EXPECT_EQ(Play(), "loopfImage");
    std::vector<int> seen;
    for (int t = 0; t < 12; ++t) {
        form_->AVIPlaybackTimer();
        seen.push_back(Input().CurrentFrame);
    }
    EXPECT_EQ(seen, std::vector<int>({11, 12, 13, 14, 15, 16, 17, 18, 19, 10, 11, 12}));
    EXPECT_TRUE(probe_->AVIPlayback->Enabled());
    form_->StopButClick();
    EXPECT_FALSE(probe_->AVIPlayback->Enabled());
    EXPECT_EQ(Play(), "noplayimage");
    EXPECT_FALSE(probe_->VABut->isEnabled());

    // The current frame after the mark-out: mark-in takes it all the same.
    slider.SetCurrentFrame(70);
    form_->MarkinbutClick();
    EXPECT_EQ(slider.SubBegFrame(), 70);
    EXPECT_EQ(Input().MarkIn, 70);
    EXPECT_EQ(probe_->MarkinEdit->text(), "70");
    // A typed mark-out is checked as for a camera.
    probe_->Markoutedit->setText("5x");
    form_->MarkouteditClick();
    env_.ui().Expect("Please enter a whole number only.");
    form_->MarkoutbutClick();
    EXPECT_EQ(probe_->Markoutedit->text(), "0000000");
    EXPECT_EQ(Input().MarkOut, 20);

    // Another input and back: the marks come back with the first.
    Add(dir_ / "clip.avi", 1);
    EXPECT_EQ(probe_->ReviewIndex, 1);
    EXPECT_EQ(slider.SubBegFrame(), 0);
    Grid().Select(0);
    EXPECT_EQ(probe_->ReviewIndex, 0);
    EXPECT_EQ(slider.SubBegFrame(), 70);
    EXPECT_EQ(slider.SubEndFrame(), 20);
    EXPECT_EQ(slider.CurrentFrame(), 70);
    EXPECT_EQ(Shown(), frames[70]);

    // Delete Sel frees the input; its slot stays so the other row keeps its position.
    env_.ui().Expect("Delete clip.avi, are you sure?", rt::mrYes);
    form_->delBtnClick();
    EXPECT_EQ(Grid().RowCount(), 1);
    EXPECT_EQ(FileInputs[0], nullptr);
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColPosition), "1");
}

// An AVI saved from the frames of a recording is reviewed frame for frame: every step shows the
// recording's picture of that frame, byte for byte.
TEST_F(FileReview, AnAviOfARecordingStepsThroughTheSameFrames) {
    const std::vector<QImage> buffers = BoundRecording();
    TKavikII& cam = *probe_->CameraTable[0];
    const TMemSegment& s = cam.Segments[0];
    std::vector<QImage> recorded; // frames -5 .. 2
    for (int f = s.FirstFrame; f <= s.LastFrame; ++f)
        recorded.push_back(buffers[BufferOfFrame(s, cam.BufferCount, f)]);
    WriteAvi(dir_ / "rec.avi", recorded);
    Add(dir_ / "rec.avi", 1);
    ASSERT_EQ(Grid().RowCount(), 2);
    ASSERT_TRUE(probe_->FileInputMode);
    for (size_t k = 0; k < recorded.size(); ++k) {
        ASSERT_EQ(Shown(), recorded[k]) << "frame " << k;
        form_->StepFButClick();
    }
    // Back on the camera row: the slider spans the camera's recording again, its frame 0 shows
    // and the tools the file review turned off come back.
    form_->StepFButClick();
    Grid().Select(0);
    EXPECT_FALSE(probe_->FileInputMode);
    EXPECT_TRUE(probe_->VABut->isEnabled());
    TStrata& slider = *probe_->Strata1;
    EXPECT_EQ(slider.BegFrame(), s.FirstFrame);
    EXPECT_EQ(slider.EndFrame(), s.LastFrame);
    EXPECT_EQ(slider.CurrentFrame(), 0);
    EXPECT_EQ(Shown(), buffers[BufferOfFrame(s, cam.BufferCount, 0)]);
    EXPECT_TRUE(form_->findChild<QWidget*>("GridGroup")->isEnabled());
    EXPECT_TRUE(form_->findChild<QWidget*>("MeasureGB")->isEnabled());
}

class RawReload : public FileReview {
protected:
    // Closes the window and the board as the end of the program does; the machine stays on.
    void Restart() {
        form_->close();
        probe_.reset();
        form_.reset();
        vdr_Vidorclose();
        BoardOpen = false;
        Open();
    }
    // Board buffer b as the sensor wrote it.
    std::vector<uint8_t> Raw(int b) {
        const std::string probe = (dir_ / "probe.BIN").string();
        EXPECT_EQ(vdr_saveRawBuffers(1, probe.c_str(), b, b, 0, 1, 0, 0), 0);
        std::vector<uint8_t> bytes = ReadBytes(probe);
        fs::remove(probe);
        return bytes;
    }
    QImage Render(int buffer) {
        TKavikII& cam = *probe_->CameraTable[0];
        TBitmap24 b;
        b.SetSize(cam.ImageWidth, cam.ImageHeight);
        EXPECT_EQ(RenderBuffer(cam.UnitMask(), buffer, false, cam.ImageWidth, cam.ImageHeight, b), 0);
        return b.Image;
    }
};

// A raw copy saved, the board overwritten and the program restarted: adding the ".BIN" to the
// empty list connects the camera from the inventory and brings the recording back, frame 0
// the same picture byte for byte, every segment analysed and not yet saved.
TEST_F(RawReload, ASavedCopyComesBackAfterARestart) {
    BoundRecording();
    std::vector<std::vector<uint8_t>> recorded(9);
    for (int b = 1; b <= 8; ++b)
        recorded[b] = Raw(b);
    const fs::path bin = dir_ / "run.BIN";
    ASSERT_TRUE(form_->SaveRawCopyOf(1, bin.string()));
    EXPECT_EQ(probe_->CameraTable[0]->Segments[0].Analysed, 2);
    for (int b = 1; b <= 8; ++b)
        ASSERT_EQ(vdr_goSnap(1, b), 0);
    ASSERT_NE(Raw(6), recorded[6]);

    Add(dir_ / "missing.avi", 1); // an input without frames: no row
    ASSERT_EQ(FileInputs.size(), 1u);
    Restart();
    EXPECT_TRUE(FileInputs.empty()); // the window's close freed it
    ASSERT_EQ(Grid().RowCount(), 0);
    Add(bin, 5);
    EXPECT_EQ(env_.ui().Texts(), std::vector<std::string>{});
    ASSERT_EQ(Grid().RowCount(), 1);
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColName), "Live");
    EXPECT_EQ(Status(0), "Ready");
    TKavikII& cam = *probe_->CameraTable[0];
    EXPECT_EQ(cam.ImageWidth, 320);
    EXPECT_EQ(cam.ImageHeight, 64);
    for (const TMemSegment& s : cam.Segments)
        EXPECT_EQ(s.Analysed, 1);
    EXPECT_EQ(cam.Segments[0].TriggerBuffer, 6);
    EXPECT_EQ(cam.CurrentFrame, 0);
    for (int b = 1; b <= 8; ++b)
        EXPECT_EQ(Raw(b), recorded[b]) << "buffer " << b;
    // Frame 0, the trigger buffer's picture, is what the window shows.
    EXPECT_EQ(Shown(), Render(6));
    EXPECT_EQ(Settings.Last, 5);
    const std::string log = Log();
    for (const char* line : {"Starting Recovery : Connection Phase",
                             "Starting Recovery :Initialising Phase", "Camera Connected : recovered"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Refusals: a copy whose header does not match it, a header of a camera that is not
// connected, and an empty list without the camera inventory. The board keeps its memory.
TEST_F(RawReload, MismatchedCopiesAndMissingCamerasAreRefused) {
    BoundRecording();
    const fs::path bin = dir_ / "run.BIN", hdc = dir_ / "run.HDC";
    ASSERT_TRUE(form_->SaveRawCopyOf(1, bin.string()));
    const std::vector<uint8_t> header = ReadBytes(hdc);
    for (int b = 1; b <= 8; ++b)
        ASSERT_EQ(vdr_goSnap(1, b), 0);
    const std::vector<uint8_t> before = Raw(6);

    std::vector<uint8_t> otherCamera = header;
    otherCamera[0] = 2;
    std::vector<uint8_t> wider = header;
    wider[4] = 0x80; // 640
    wider[5] = 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> hdc;
        std::string text;
    } cases[] = {
        {"another camera", otherCamera,
         "Cannot reload " + bin.string() +
             ": it was saved from camera 2, which is not connected. The board memory was left as "
             "it was."},
        {"lying size", wider,
         "Cannot reload " + bin.string() +
             ": it holds frames of 320 x 64 where its header says 640 x 64. The board memory was "
             "left as it was."},
    };
    for (const Case& c : cases) {
        WriteBytes(hdc, c.hdc);
        env_.ui().Expect(c.text);
        Add(bin, 5);
        EXPECT_EQ(Raw(6), before) << c.what;
        EXPECT_EQ(Grid().RowCount(), 1) << c.what;
    }

    Restart();
    fs::remove(dir_ / "CameraInv.bin");
    WriteBytes(hdc, header);
    env_.ui().Expect("Could not find the camera directory file.");
    Add(bin, 5);
    EXPECT_EQ(Grid().RowCount(), 0);
}

// File > "Save Raw Copy...": a name without its extension gets ".BIN"; "Cancel Save" in the
// progress window, pressed while the copy runs, leaves no file and the recording unsaved.
TEST_F(RawReload, TheMenuSavesACopyAndCancelSaveStopsIt) {
    BoundRecording();
    env_.clock().SetMessagePump([] { QCoreApplication::processEvents(); });
    env_.ui().ExpectModal([this](QDialog& d) {
        auto& dlg = dynamic_cast<QFileDialog&>(d);
        EXPECT_EQ(dlg.acceptMode(), QFileDialog::AcceptSave);
        dlg.selectFile(QString::fromStdString((dir_ / "menu").string()));
        return rt::mrOk;
    });
    form_->SaveRawCopyClick();
    EXPECT_TRUE(fs::exists(dir_ / "menu.BIN"));
    EXPECT_TRUE(fs::exists(dir_ / "menu.HDC"));
    EXPECT_EQ(probe_->CameraTable[0]->Segments[0].Analysed, 2);

    probe_->CameraTable[0]->Segments[0].Analysed = 1;
    QTimer::singleShot(0, form_.get(), [this] {
        auto* progress = form_->findChild<TProgForm*>();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->windowTitle(), "Save Progress");
        ASSERT_TRUE(progress->CancelBtn->isEnabled());
        progress->CancelBtn->click();
    });
    EXPECT_FALSE(form_->SaveRawCopyOf(1, (dir_ / "cancelled.BIN").string()));
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.BIN"));
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.HDC"));
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.BIN.tmp"));
    EXPECT_EQ(probe_->CameraTable[0]->Segments[0].Analysed, 1);
}

} // namespace
