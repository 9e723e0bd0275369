// The record cycle on the simulated machine in virtual time: arm, the ready lamp, the trigger
// by the board's input or the button, the analysis, segments, Stop, and recovery.
#include "AVIClass.h"
#include "AVItools.h"
#include "CodecDialog.h"
#include "Com.h"
#include "Custom.h"
#include "RadioGroup.h"
#include "Save.h"
#include "SaveOut.h"
#include "recording_fixture.h"

#include <avi_probe.h>

#include <QListWidget>

using namespace shelltest;

namespace {

// Frame 0 is the frame exposed when the input fired, for odd and even buffer counts, in every
// segment and for every trigger position; the ring holds that recording's frames in order.
TEST_F(Recording, FrameZeroIsTheFrameOnTheSensorWhenTheInputFired) {
    Start();
    Settings.TOFF = 3;
    ASSERT_EQ(Cam().BufferCount % 2, 1);
    struct Case {
        int numSegs, segment, position;
    } cases[] = {
        {1, 0, TriggerStart}, {1, 0, TriggerCenter}, {1, 0, TriggerEnd}, {1, 0, TriggerCustom},
        {2, 1, TriggerStart}, {2, 0, TriggerCenter}, {2, 1, TriggerEnd}, {2, 1, TriggerCustom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numSegs << " segment(s), segment " << c.segment + 1
                                        << ", position " << c.position);
        if (Settings.NumSegs != c.numSegs) {
            Settings.NumSegs = c.numSegs;
            form_->BuildSegments();
        }
        ASSERT_EQ(Cam().BufferCount % 2, c.numSegs == 1 ? 1 : 0);
        P().SelectSegment(c.segment);
        P().TRiggerCombo->setCurrentIndex(c.position);
        FireInput();
        ViewAndArm();
        EXPECT_EQ(Status(), "RECORDED");
        EXPECT_EQ(P().CaptureMode, 0);
        EXPECT_EQ(form_->VAButImage(), 4);
        EXPECT_EQ(form_->TrigLamp(), 0);
        EXPECT_FALSE(P().ArmLabel->isEnabled());
        EXPECT_FALSE(P().TrigLabel->isEnabled());
        const TMemSegment& s = *P().Segment(1);
        EXPECT_EQ(s.LastFrame, PostTriggerCount(c.position, Cam().BufferCount, 3));
        ASSERT_EQ(fired_.size(), 1u);
        ExpectRecordingAround(fired_[0]);
        // Frame 0 is what the window shows after the analysis.
        EXPECT_EQ(Cam().CurrentFrame, 0);
        EXPECT_EQ(Cam().CurrentBuffer, s.TriggerBuffer);
        // The input reacts to any change: the pulse is over before the next arming.
        rt::Sleep(20);
    }
    EXPECT_NE(Log().find("cam1 Segment 2, Analysed: 1"), std::string::npos);
}

TEST_F(Recording, TheTriggerButtonRecordsAroundTheFrameOfThePress) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    WhenGreenClick(P().TriggerBut);
    ViewAndArm();
    EXPECT_EQ(Status(), "RECORDED");
    ASSERT_EQ(fired_.size(), 1u);
    ExpectRecordingAround(fired_[0]);
}

// Alt+A arms from Stopped as the Arm menu entry does; Alt+T is the trigger button.
TEST_F(Recording, AltAArmsAndAltTTriggers) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    ASSERT_EQ(P().CaptureMode, 0);
    WhenGreen([this] {
        QMetaObject::invokeMethod(
            form_.get(), [this] { EXPECT_TRUE(form_->FormKeyDown(Qt::Key_T, Qt::AltModifier)); },
            Qt::QueuedConnection);
    });
    EXPECT_TRUE(form_->FormKeyDown(Qt::Key_A, Qt::AltModifier));
    EXPECT_EQ(Status(), "RECORDED");
    ASSERT_EQ(fired_.size(), 1u);
    ExpectRecordingAround(fired_[0]);
}

TEST_F(Recording, StopWhileArmedRecordsNothing) {
    Start();
    WhenGreenClick(P().StopBut);
    ViewAndArm();
    EXPECT_EQ(P().CaptureMode, 0);
    EXPECT_EQ(Status(), "Ready");
    EXPECT_EQ(P().Segment(1)->Analysed, 0);
    EXPECT_EQ(form_->TrigLamp(), 0);
    EXPECT_FALSE(P().ArmLabel->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Segments.bin"));
    // Control > View only acts when stopped.
    form_->VAButClick();
    ASSERT_EQ(P().CaptureMode, 1);
    form_->View2Click();
    EXPECT_EQ(P().CaptureMode, 1);
}

// With auto-increment a trigger in segment 1 arms segment 2 at once; the automatic download is
// handed the recording only after the last segment (and saves both), and never without
// auto-increment.
TEST_F(Recording, AutoIncrementArmsTheNextSegmentAndDownloadsAfterTheLast) {
    Start();
    Settings.NumSegs = 2;
    Settings.AutoInc = true;
    Settings.AutoDownload = true;
    Settings.SavePath = dir_.string();
    Settings.AutoFilename = "one";
    P().FreeSpaceMB = [](const std::string&) { return 100LL; };
    form_->BuildSegments();
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 2u);
    EXPECT_EQ(P().MemSegCB->currentIndex(), 1);
    EXPECT_EQ(Cam().Segments[0].Analysed, 2);
    EXPECT_EQ(Cam().Segments[1].Analysed, 2);
    EXPECT_EQ(form_->AutoDownloadRequests(), 1);
    EXPECT_EQ(Status(), "Ready");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Session 1" / "Rec 1" / "Segmemt 2" / "one.AVI"));
    ExpectRecordingAround(fired_[1], 2);
    // The file holds both recordings.
    EXPECT_EQ(ReadBytes(dir_ / "Segments.bin").size(), 12u + 2 * 33);

    rt::Sleep(20);
    Settings.AutoInc = false;
    P().SelectSegment(0);
    FireInput();
    ViewAndArm();
    EXPECT_EQ(fired_.size(), 1u);
    EXPECT_EQ(P().MemSegCB->currentIndex(), 0);
    EXPECT_EQ(form_->AutoDownloadRequests(), 1);
}

} // namespace

namespace {

// A recording played back: stepping from the first to the last frame shows each frame's drawn
// number in turn, frame 0 being the trigger frame; marks at -10 and +10 make a range of 21.
TEST_F(Recording, PlaybackStepsThroughTheRecordedFrames) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(Status(), "RECORDED");
    ASSERT_EQ(fired_.size(), 1u);
    const int64_t trigger = fired_[0];
    const TMemSegment& s = *P().Segment(1);
    ASSERT_LE(s.FirstFrame, -10);
    ASSERT_GE(s.LastFrame, 10);
    auto shown = [this] { return DrawnNumber(P().Image1->Picture()); };
    EXPECT_EQ(shown(), trigger);
    form_->RewindBtnClick();
    for (int f = s.FirstFrame; f <= s.LastFrame; ++f) {
        ASSERT_EQ(Cam().CurrentFrame, f);
        ASSERT_EQ(shown(), trigger + f) << "frame " << f;
        form_->StepFButClick();
    }
    EXPECT_EQ(Cam().CurrentFrame, s.LastFrame);

    P().Strata1->SetCurrentFrame(-10);
    form_->MarkinbutClick();
    P().Strata1->SetCurrentFrame(10);
    form_->MarkoutbutClick();
    EXPECT_EQ(Cam().MarkOut - Cam().MarkIn + 1, 21);
    EXPECT_EQ(P().FileSizeEdit->text().toStdString(),
              FileSizeText(-10, 10, Cam().ImageWidth, Cam().ImageHeight));
}

// View clears the segment's recording. After Stop the play buttons are back, as after any Stop,
// but the slider offers frame 0 alone and nothing plays, steps or saves the buffers of the
// recording that is gone.
TEST_F(Recording, AfterViewAndStopNothingPlaysTheClearedRecording) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(Status(), "RECORDED");
    ASSERT_LT(P().Strata1->BegFrame(), 0);
    ASSERT_GT(P().Strata1->EndFrame(), 0);
    form_->VAButClick();
    ASSERT_EQ(P().CaptureMode, 1);
    EXPECT_EQ(P().Segment(1)->Analysed, 0);
    P().StopBut->click();
    ASSERT_EQ(P().CaptureMode, 0);
    for (const char* name : {"RewindBtn", "StepBBut", "PlayBackBut", "PlayBut", "StepFBut", "EndBut"})
        EXPECT_TRUE(form_->findChild<QPushButton*>(name)->isEnabled()) << name;
    EXPECT_FALSE(form_->findChild<QPushButton*>("DownloadConvertBut")->isEnabled());
    EXPECT_EQ(P().Strata1->BegFrame(), 0);
    EXPECT_EQ(P().Strata1->EndFrame(), 0);
    EXPECT_EQ(P().MarkinEdit->text(), "0000000");
    EXPECT_EQ(Cam().RangeBegin, 0);
    EXPECT_EQ(Cam().MarkOut, 0);

    const QImage shown = P().Image1->Picture();
    const size_t logged = Log().size();
    form_->PlayButClick();
    for (int tick = 0; tick < 5; ++tick) env_.clock().Advance(200'000);
    form_->StepFButClick();
    form_->EndButClick();
    form_->StepBButClick();
    form_->RewindBtnClick();
    EXPECT_EQ(Cam().CurrentFrame, 0);
    EXPECT_EQ(P().CurrentFrameEdit->text(), "0000000");
    EXPECT_EQ(P().Image1->Picture(), shown);
    EXPECT_EQ(Log().find("Showing Current Frame", logged), std::string::npos);
}

// A new run of the program finds the recording in board memory and Segments.bin.
TEST_F(Recording, RecoverDataFromBufferBringsTheRecordingBack) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 1u);
    const TMemSegment recorded = *P().Segment(1);
    ASSERT_EQ(recorded.Analysed, 1);

    // The program ends; the machine and its memory stay.
    form_->close();
    form_.reset();
    vdr_Vidorclose();
    BoardOpen = false;
    form_ = std::make_unique<TMasterForm>();
    Connect(true);
    const TMemSegment& s = *P().Segment(1);
    EXPECT_EQ(s.Analysed, 1);
    EXPECT_EQ(s.TriggerBuffer, recorded.TriggerBuffer);
    EXPECT_EQ(s.FirstFrame, recorded.FirstFrame);
    EXPECT_EQ(s.LastFrame, recorded.LastFrame);
    EXPECT_EQ(Cam().CurrentFrame, 0);
    EXPECT_EQ(Cam().CurrentBuffer, recorded.TriggerBuffer);
    // The mark edits say what a save would take: the whole recording.
    EXPECT_EQ(P().MarkinEdit->text().toInt(), recorded.FirstFrame);
    EXPECT_EQ(P().Markoutedit->text().toInt(), recorded.LastFrame);
    ExpectRecordingAround(fired_[0]);
}

// Rate and area set on a live camera reach the recording: 2000 frames/s and 640 x 240.
TEST_F(Recording, RateAndAreaSetWhileLiveReachTheRecording) {
    Start();
    form_->VAButClick();
    ASSERT_EQ(P().CaptureMode, 1);
    auto* rate = form_->findChild<QComboBox*>("FrameRateCombo");
    rate->setCurrentIndex(rate->findText("2000"));
    form_->FrameRateComboChange(rate);
    // View comes back by itself 1600 ms later.
    ASSERT_TRUE(PumpUntil([&] { return P().GrabThread != nullptr; }));
    env_.ui().ExpectModal([](QDialog& d) {
        auto& dlg = dynamic_cast<TCustomRes&>(d);
        dlg.WidthEB->setText("640");
        dlg.HeightEB->setText("240");
        return rt::mrOk;
    });
    auto* presets = form_->findChild<QComboBox*>("preCB");
    presets->setCurrentIndex(presets->findText("Custom"));
    form_->preCBChange();
    ASSERT_TRUE(PumpUntil([&] { return P().GrabThread != nullptr; }));
    EXPECT_EQ(Head().PeriodUs(), 500u);
    EXPECT_EQ(P().ImSize->text(), "640 x 240");

    FireInput();
    form_->VAButClick();
    EXPECT_EQ(Status(), "RECORDED");
    EXPECT_EQ(vdr_imageXdim(), 640);
    EXPECT_EQ(vdr_imageYdim(), 240);
    ASSERT_EQ(fired_.size(), 1u);
    ExpectRecordingAround(fired_[0]);
    EXPECT_EQ(Head().PeriodUs(), 500u);
}

} // namespace

namespace {

// A saved AVI as ffprobe sees it: codec, size, 25 frames per second and the frame count.
void ExpectProbe(const std::string& path, const char* codec, int width, int height, int frames) {
    const vfwtest::Probe probe = vfwtest::RunProbe(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.codec, codec);
    EXPECT_EQ(probe.width, width);
    EXPECT_EQ(probe.height, height);
    EXPECT_EQ(probe.rate, "25/1");
    EXPECT_EQ(probe.frames, frames);
}

// A recording saved from the window with Save As over the marked range -3 .. 3: as an
// uncompressed AVI, an FFV1 AVI and a TIF sequence, each read back frame by frame with the
// head's drawn frame numbers consecutive from the trigger frame's.
TEST_F(Recording, SaveAsWritesTheMarkedFramesInOrder) {
    Start();
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 1u);
    const int64_t trigger = fired_[0];
    P().Strata1->SetCurrentFrame(-3);
    form_->MarkinbutClick();
    P().Strata1->SetCurrentFrame(3);
    form_->MarkoutbutClick();
    Settings.SavePath = dir_.string();
    CodecSizeOption = true;
    const int w = Cam().ImageWidth, h = Cam().ImageHeight;
    auto saveAs = [this](int type, const char* name, const char* done) {
        env_.ui().ExpectModal([](QDialog& d) {
            auto& options = dynamic_cast<TComForm&>(d);
            options.OKBtnClick();
            return rt::mrOk;
        });
        env_.ui().ExpectModal([type, name](QDialog& d) {
            auto& save = dynamic_cast<TSvForm&>(d);
            save.FilterCombo->setCurrentIndex(type);
            save.FileNameEdit->setText(name);
            save.SaveBtnClick();
            return rt::mrOk;
        });
        env_.ui().Expect(done);
        form_->DownloadConvertBut1Click();
        env_.ui().VerifyDone();
    };
    const struct {
        const char* name;
        vfw::DWORD handler;
        const char* codec;
    } avis[] = {{"raw", vfw::comptypeDIB, "rawvideo"}, {"lossless", vfw::mmioFOURCC('F', 'F', 'V', '1'), "ffv1"}};
    for (const auto& a : avis) {
        SCOPED_TRACE(a.name);
        Settings.CodecFCC = int(a.handler);
        Settings.CodecQual = 10000;
        saveAs(0, a.name, "Save Complete");
        const std::string path = (dir_ / (std::string(a.name) + ".AVI")).string();
        ExpectProbe(path, a.codec, w, h, 7);
        TAVIinfo avi;
        ASSERT_EQ(avi.Open(path), 0);
        ASSERT_EQ(avi.LastFrame, 6);
        for (int k = 0; k <= 6; ++k) {
            avi.CurrentFrame = k;
            EXPECT_EQ(DrawnNumber(avi.GetFrame()), trigger - 3 + k) << k;
        }
    }
    saveAs(2, "seq", "Save complete.");
    TAVIinfo seq;
    ASSERT_EQ(seq.Open((dir_ / "seq-3.TIF").string()), 0);
    EXPECT_EQ(seq.FirstFrame, -3);
    EXPECT_EQ(seq.LastFrame, 3);
    for (int f = -3; f <= 3; ++f) {
        seq.CurrentFrame = f;
        EXPECT_EQ(DrawnNumber(seq.GetFrame()), trigger + f) << f;
    }
    EXPECT_EQ(P().Segment(1)->Analysed, 2);
}

// Two cameras recorded together and saved joined from the window: the options dialog's joined
// page, the save dialog, the codec dialog; one picture above the other, then side by side,
// each half holding its own camera's frames of the range in order.
TEST_F(Recording, JoinedSaveOfTwoCamerasPutsBothPicturesInEveryFrame) {
    Start(2);
    ASSERT_TRUE(P().CameraTable[1]);
    ASSERT_EQ(P().InputGrid->Text(1, TInputGrid::ColStatus), "Ready");
    P().InputGrid->Select(0);
    P().TRiggerCombo->setCurrentIndex(TriggerCenter);
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 1u);
    int64_t trigger[2];
    for (int i = 0; i < 2; ++i) {
        const TMemSegment& s = *P().Segment(i + 1);
        ASSERT_EQ(s.Analysed, 1) << "camera " << i;
        ASSERT_LE(s.FirstFrame, -3);
        ASSERT_GE(s.LastFrame, 3);
        const TKavikII& cam = *P().CameraTable[size_t(i)];
        TBitmap24 picture;
        picture.SetSize(cam.ImageWidth, cam.ImageHeight);
        ASSERT_EQ(RenderBuffer(cam.UnitMask(), s.TriggerBuffer, false, cam.ImageWidth, cam.ImageHeight, picture), 0);
        trigger[i] = DrawnNumber(picture.Image);
    }
    // The save dialog's range is the second camera's: recorded with the first row selected, it
    // still spans the second camera's whole recording.
    for (int i = 0; i < 2; ++i) {
        const TKavikII& cam = *P().CameraTable[size_t(i)];
        const TMemSegment& s = *P().Segment(i + 1);
        EXPECT_EQ(cam.RangeBegin, s.FirstFrame) << "camera " << i;
        EXPECT_EQ(cam.RangeEnd, s.LastFrame) << "camera " << i;
        EXPECT_EQ(cam.MarkIn, s.FirstFrame) << "camera " << i;
        EXPECT_EQ(cam.MarkOut, s.LastFrame) << "camera " << i;
    }
    InstallCodecDialog();
    Settings.SavePath = dir_.string();
    CodecSizeOption = true;
    const int w = Cam().ImageWidth, h = Cam().ImageHeight;
    const struct {
        const char* name;
        int orientation; // 0 horizontal, 1 vertical
        vfw::DWORD handler;
        const char* codec;
    } saves[] = {{"above", 1, vfw::comptypeDIB, "rawvideo"},
                 {"beside", 0, vfw::mmioFOURCC('F', 'F', 'V', '1'), "ffv1"}};
    for (const auto& j : saves) {
        SCOPED_TRACE(j.name);
        env_.ui().ExpectModal([&](QDialog& d) {
            auto& options = dynamic_cast<TComForm&>(d);
            options.OptionsRadio->SetItemIndex(1);
            options.OKBtnClick();
            EXPECT_EQ(options.result(), 0); // on to the joined page
            EXPECT_EQ(options.CameraList->count(), 2);
            for (int i = 0; i < options.CameraList->count(); ++i)
                options.CameraList->item(i)->setCheckState(Qt::Checked);
            options.OrientationRadio->SetItemIndex(j.orientation);
            options.JoinOKBtnClick();
            return options.result() == QDialog::Accepted ? rt::mrOk : rt::mrCancel;
        });
        std::string caption;
        env_.ui().ExpectModal([&](QDialog& d) {
            auto& save = dynamic_cast<TSvForm&>(d);
            caption = save.windowTitle().toStdString();
            save.FileNameEdit->setText(j.name);
            save.StartEdit->setText("-3");
            save.EndEdit->setText("3");
            save.SaveBtnClick();
            return rt::mrOk;
        });
        vfw::DWORD offered = 0;
        env_.ui().ExpectModal([&](QDialog& d) {
            auto& codec = dynamic_cast<TCodecForm&>(d);
            vfw::AVICOMPRESSOPTIONS o{};
            codec.StoreTo(o);
            offered = o.fccHandler;
            EXPECT_TRUE(codec.SelectHandler(j.handler));
            return rt::mrOk;
        });
        env_.ui().Expect("Save Complete");
        form_->DownloadConvertBut1Click();
        env_.ui().VerifyDone();
        EXPECT_EQ(caption, "Save Rec and Rec 2");
        EXPECT_EQ(offered, vfw::comptypeDIB);

        const std::string path = (dir_ / (std::string(j.name) + ".AVI")).string();
        const bool vertical = j.orientation == 1;
        ExpectProbe(path, j.codec, CodecWidth(w) * (vertical ? 1 : 2), CodecHeight(h) * (vertical ? 2 : 1), 7);
        TAVIinfo avi;
        ASSERT_EQ(avi.Open(path), 0);
        ASSERT_EQ(avi.LastFrame, 6);
        for (int k = 0; k <= 6; ++k) {
            avi.CurrentFrame = k;
            const QImage& frame = avi.GetFrame();
            // The second picture sits next to the first by the requested size.
            const QImage second = vertical ? frame.copy(0, h, w, h) : frame.copy(w, 0, w, h);
            EXPECT_EQ(DrawnNumber(frame.copy(0, 0, w, h)), trigger[0] - 3 + k) << k;
            EXPECT_EQ(DrawnNumber(second), trigger[1] - 3 + k) << k;
        }
        const std::string text = testsupport::ReadFile(dir_ / (std::string(j.name) + ".txt"));
        EXPECT_EQ(text.rfind("Norvik Kavik Zivi Combined Save\r\n", 0), 0u) << text;
    }
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(P().InputGrid->Text(row, TInputGrid::ColStatus), "Ready");
    vfw::SetSaveOptionsDialog(nullptr);
}

} // namespace
