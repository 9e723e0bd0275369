// The record cycle on the simulated machine in virtual time: arm, the ready lamp, the trigger
// by the board's input or the button, the analysis, segments, Stop, and recovery.
#include "CamInvent.h"
#include "Custom.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "PlaybackMath.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "mainform_probe.h"
#include "shell_fixture.h"

#include <testsupport/folder.h>
#include <testsupport/frames.h>

#include "hardware/kavik_head.h"
#include "hardware/scene.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <sstream>
#include <thread>

using namespace shelltest;

namespace {

class Recording : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        Settings.dbon = true;
        Settings.DFPS = 1000;
        Settings.DSHUT = 2000;
        Settings.NumSegs = 1;
        Settings.CustomLen = "10";
        SaveSettings();
        testsupport::WriteSensorFormat(dir_, true);
        testsupport::WriteSensorFormat(dir_, false);
        BoardOpen = false;
        BoardLevel = 0;
        // Waits that let messages run deliver the window's queued events (button presses).
        env_.clock().SetMessagePump([] { QCoreApplication::processEvents(); });
    }
    void TearDown() override {
        if (form_ && P().GrabThread) P().GrabThread->Terminate();
        EXPECT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        form_.reset();
        SwitchOff(pc_);
        ShellTest::TearDown();
    }
    // A one-board machine with a monochrome head, the window, and the camera connected.
    void Start() {
        hardware::MachineDescription d = Machine(1);
        d.boards[0].heads[0].colour = false;
        pc_.Boot(d);
        pc_.LoadDriver();
        form_ = std::make_unique<TMasterForm>();
        CameraInventory = TCamInventory();
        CameraInventory[0] = TCamInvEntry{"Rec", 0, 0, 0, 1};
        SaveInventory();
        CameraInventory = TCamInventory();
        Connect(false);
    }
    void Connect(bool recover) {
        env_.ui().ExpectModal([recover](QDialog& dlg) {
            auto& inv = dynamic_cast<TCamInvForm&>(dlg);
            inv.InputGrid2->topLevelItem(0)->setCheckState(0, Qt::Checked);
            if (recover)
                inv.RecoverBtnClick();
            else
                inv.BitBtn5Click();
            return rt::mrOk;
        });
        form_->ConnectButClick();
        ASSERT_EQ(Status(), "Ready");
        P().InputGrid->Select(0);
    }
    TMasterFormProbe P() { return TMasterFormProbe(*form_); }
    TKavikII& Cam() { return *P().CameraTable[0]; }
    hardware::KavikHead& Head() { return *pc_.Machine().Head(0); }
    QString Status() { return P().InputGrid->Text(0, TInputGrid::ColStatus); }
    int64_t FrameIn(int buffer) {
        const std::filesystem::path path = dir_ / "probe.BIN";
        if (vdr_saveRawBuffers(Cam().UnitMask(), path.c_str(), buffer, buffer, 0, 1, 0, 0) != 0)
            return -2;
        return testsupport::FrameNumberInRawFile(path, vdr_imageXdim(), vdr_imageYdim());
    }
    std::string Log() { return testsupport::ReadFile(dir_ / "KavikII.log"); }

    // Watches the lamp from the machine's time line; each time it turns green `fire` runs and
    // the number of the frame then exposed on the sensor is kept.
    void WhenGreen(std::function<void()> fire) {
        fired_.clear();
        const int generation = ++generation_;
        // A recording that never ends fails the test instead of holding it for ever.
        const int64_t giveUp = env_.clock().NowUs() + 30000000;
        auto check = std::make_shared<std::function<void()>>();
        *check = [this, fire, generation, giveUp, weak = std::weak_ptr<std::function<void()>>(check),
                  was = false]() mutable {
            if (generation != generation_) return; // a later watch took over
            if (env_.clock().NowUs() > giveUp) {
                ADD_FAILURE() << "no end of capture";
                QMetaObject::invokeMethod(P().StopBut, &QPushButton::click, Qt::QueuedConnection);
                return;
            }
            const bool green = form_ && form_->TrigLamp() == 2;
            if (green && !was) {
                fired_.push_back(Head().FrameCount());
                fire();
            }
            was = green;
            if (auto c = weak.lock())
                env_.clock().ScheduleAt(env_.clock().NowUs() + 200, [c] { (*c)(); });
        };
        env_.clock().ScheduleAt(env_.clock().NowUs() + 200, [check] { (*check)(); });
    }
    void FireInput() {
        WhenGreen([this] { pc_.Machine().FireTrigger(3000); });
    }
    // A button press as the operator makes it: through the event loop, not inside the clock.
    void WhenGreenClick(QPushButton* button) {
        WhenGreen([button] {
            EXPECT_TRUE(button->isEnabled());
            QMetaObject::invokeMethod(
                button, [button] { button->click(); }, Qt::QueuedConnection);
        });
    }
    // View, then Arm; returns once the capture has been handled.
    void ViewAndArm() {
        form_->VAButClick();
        ASSERT_EQ(P().CaptureMode, 1);
        form_->VAButClick();
    }
    // Every frame of the segment's recording holds the drawn number trigger + frame.
    void ExpectRecordingAround(int64_t trigger) {
        const TMemSegment& s = *P().Segment(1);
        ASSERT_EQ(s.Analysed, 1);
        EXPECT_EQ(FrameIn(s.TriggerBuffer), trigger);
        for (int f = s.FirstFrame; f <= s.LastFrame; ++f)
            ASSERT_EQ(FrameIn(BufferOfFrame(s, Cam().BufferCount, f)), trigger + f) << "frame " << f;
        EXPECT_EQ(FrameIn(s.FirstBuffer), trigger + s.FirstFrame);
        EXPECT_EQ(FrameIn(s.LastBuffer), trigger + s.LastFrame);
    }

    testsupport::SimulatedPc pc_;
    std::unique_ptr<TMasterForm> form_;
    int generation_ = 0;
    std::vector<int64_t> fired_;
};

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
// handed the recording only after the last segment, and never without auto-increment.
TEST_F(Recording, AutoIncrementArmsTheNextSegmentAndDownloadsAfterTheLast) {
    Start();
    Settings.NumSegs = 2;
    Settings.AutoInc = true;
    Settings.AutoDownload = true;
    Settings.SavePath = dir_.string();
    form_->BuildSegments();
    FireInput();
    ViewAndArm();
    ASSERT_EQ(fired_.size(), 2u);
    EXPECT_EQ(P().MemSegCB->currentIndex(), 1);
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
    EXPECT_EQ(Cam().Segments[1].Analysed, 1);
    EXPECT_EQ(form_->AutoDownloadRequests(), 1);
    EXPECT_EQ(Status(), "RECORDED");
    ExpectRecordingAround(fired_[1]);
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
    auto shown = [this] {
        const QImage p = P().Image1->Picture();
        std::vector<uint8_t> grey(size_t(p.width()) * p.height());
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                grey[size_t(y) * p.width() + x] = p.constScanLine(y)[3 * x];
        return hardware::ReadFrameNumber(grey.data(), p.width(), p.height());
    };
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
