// The main window recording on a one-board machine with a monochrome head in virtual time:
// arming, the ready lamp watched from the machine's time line, the trigger input or a button
// pressed when it turns green, and the frame numbers the head drew read back from the board.
#pragma once

#include "CamInvent.h"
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

namespace shelltest {

// The number the head drew into a picture of a monochrome recording (shown or saved).
inline int64_t DrawnNumber(const QImage& image) {
    const QImage p = image.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> grey(size_t(p.width()) * p.height());
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            grey[size_t(y) * p.width() + x] = p.constScanLine(y)[3 * x];
    return hardware::ReadFrameNumber(grey.data(), p.width(), p.height());
}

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
    // A machine with a board and a monochrome head per camera, the window, and the cameras
    // connected: "Rec", and "Rec 2" as its slave on the second board.
    void Start(int cameras = 1) {
        hardware::MachineDescription d = Machine(cameras);
        for (auto& board : d.boards)
            board.heads[0].colour = false;
        pc_.Boot(d);
        pc_.LoadDriver();
        form_ = std::make_unique<TMasterForm>();
        CameraInventory = TCamInventory();
        CameraInventory[0] = TCamInvEntry{"Rec", 0, 0, 0, 1};
        if (cameras > 1) CameraInventory[1] = TCamInvEntry{"Rec 2", 1, 0, 0, 1};
        SaveInventory();
        CameraInventory = TCamInventory();
        Connect(false);
    }
    void Connect(bool recover) {
        env_.ui().ExpectModal([recover](QDialog& dlg) {
            auto& inv = dynamic_cast<TCamInvForm&>(dlg);
            for (int r = 0; r < inv.InputGrid2->topLevelItemCount(); ++r)
                inv.InputGrid2->topLevelItem(r)->setCheckState(0, Qt::Checked);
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
    // Every frame of the segment's recording holds the drawn number trigger + frame; analysed
    // is 1 while it is unsaved, 2 once saved.
    void ExpectRecordingAround(int64_t trigger, int analysed = 1) {
        const TMemSegment& s = *P().Segment(1);
        ASSERT_EQ(s.Analysed, analysed);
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

} // namespace shelltest
