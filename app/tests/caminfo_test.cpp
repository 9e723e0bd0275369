// The camera information dialog: what it shows of a head on the simulated machine, of a silent
// head and of a camera that is not connected; Update and Reset Camera.
#include "CamInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <scripted_ui.h>
#include <testsupport/folder.h>
#include <testsupport/frames.h>
#include <testsupport/machine.h>
#include <testsupport/qt_app.h>

#include <memory>

#include "fgrabwrapper.h"
#include "globals.h"
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "runtime/runtime.h"

namespace {

// Holds the texts of the dialog's eleven value labels, in the order Read fills them, so a test
// compares only the fields it names.
struct Shown {
    QString make, model, pid, temp, serial, version, t1, t2, aoiTL, aoiBR, synch;
};

// Copies every label's text at one moment, so a Shown taken before a click keeps the old values
// after it.
Shown Read(const TCamInfoForm& f) {
    return {f.CamMakeSt->text(),   f.CamModelST->text(),   f.PIDST->text(),  f.TempST->text(),
            f.SerialNumST->text(), f.CamVersionST->text(), f.T1St->text(),   f.T2ST->text(),
            f.AOITLST->text(),     f.AOIBRST->text(),      f.SynchST->text()};
}

// Each head read waits 100 ms: eight status registers and four geometry registers.
constexpr int64_t OneUpdateUs = 12 * 100 * 1000;

// Every test runs under a VirtualRuntime, so rt::NowUs starts at 0 and moves only by simulated
// waits. The elapsed-time checks count head reads this way.
class CamInfo : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::Application();
        // Settings and BoardOpen are shared between tests, so they are reset here. With BoardOpen
        // false no board is open and the head's serial link stays silent, which the tests outside
        // CamInfoOnMachine rely on.
        Settings = TKavikregistry{};
        BoardOpen = false;
    }
    // Built before each test body and destroyed after it, so each test starts its virtual clock
    // and scripted dialogs afresh.
    rt::testing::VirtualRuntime env_;
};

// The rows are found by their place in the grid rather than by object names, so a label moved to
// another cell fails the test.
TEST_F(CamInfo, LabelsAndCaption) {
    TCamInfoForm f;
    EXPECT_EQ(f.windowTitle(), "KavikII Zivi");
    auto* group = f.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Camera Information");
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    ASSERT_NE(grid, nullptr);
    // Each static text sits right of its label; the temperature has its unit after it.
    const std::pair<const char*, QLabel*> rows[] = {{"Make", f.CamMakeSt},
                                                    {"Model", f.CamModelST},
                                                    {"P ID", f.PIDST},
                                                    {"Temperature", f.TempST},
                                                    {"Serial No", f.SerialNumST},
                                                    {"Version", f.CamVersionST},
                                                    {"T1", f.T1St},
                                                    {"T2", f.T2ST},
                                                    {"AOI TL", f.AOITLST},
                                                    {"AOIBR", f.AOIBRST},
                                                    {"Synch", f.SynchST}};
    // For each value label, the widget one column to its left must be the caption; only the
    // temperature row has a third column, which holds the unit.
    for (const auto& [label, value] : rows) {
        const int at = grid->indexOf(value);
        ASSERT_GE(at, 0) << label;
        int row, col, rs, cs;
        grid->getItemPosition(at, &row, &col, &rs, &cs);
        auto* l = qobject_cast<QLabel*>(grid->itemAtPosition(row, col - 1)->widget());
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->text(), label);
        if (value == f.TempST) {
            auto* unit = qobject_cast<QLabel*>(grid->itemAtPosition(row, col + 1)->widget());
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->text(), "°C");
        }
    }
    // The make text is set when the form is built, before any camera is read.
    EXPECT_EQ(f.CamMakeSt->text(), "Norvik Kavik II");
    EXPECT_EQ(f.UpdateCaminfoBut->text(), "Update");
    EXPECT_EQ(f.ResetCamera->text(), "Reset Camera");
}

// A null camera and an unconnected camera both return false. Busy being false shows no hourglass
// was left on, and a clock still at 0 shows no read was tried.
TEST_F(CamInfo, NoDialogForAMissingOrUnconnectedCamera) {
    EXPECT_FALSE(TCamInfoForm::ShowFor(nullptr));
    TKavikII cam;
    cam.Connected = false;
    EXPECT_FALSE(TCamInfoForm::ShowFor(&cam));
    EXPECT_FALSE(env_.ui().Busy());
    EXPECT_EQ(rt::NowUs(), 0) << "nothing read";
}

TEST_F(CamInfo, UnconnectedCameraInsideTheDialog) {
    TKavikII cam;
    cam.Connected = false;
    TCamInfoForm f;
    // FormShow on an unconnected camera puts the message into the Model field, leaves the other
    // fields empty and reads nothing.
    f.SetCamera(&cam);
    f.FormShow();
    EXPECT_EQ(f.CamModelST->text(), "Not connected, please connect first.");
    EXPECT_EQ(f.TempST->text(), "");
    EXPECT_EQ(rt::NowUs(), 0);
    // Expect names the message box that the following click has to show.
    env_.ui().Expect("Not connected, please connect first.");
    f.ResetCamera->click();

    // No camera at all: Update does nothing, Reset Camera still answers.
    TCamInfoForm empty;
    empty.UpdateCaminfoBut->click();
    EXPECT_EQ(empty.CamModelST->text(), "");
    env_.ui().Expect("Not connected, please connect first.");
    empty.ResetCamera->click();
}

// No board open: the serial link is silent and every read comes back empty.
TEST_F(CamInfo, SilentHeadShowsEmptyTexts) {
    TKavikII cam;
    cam.Connected = true;
    // A stale model text set beforehand shows that the dialog displays what it reads now, not the
    // old field.
    cam.ModelInfo = "stale";
    TCamInfoForm f;
    f.SetCamera(&cam);
    f.FormShow();
    const Shown s = Read(f);
    EXPECT_EQ(s.make, "Norvik Kavik II");
    EXPECT_EQ(s.model, "");
    EXPECT_EQ(s.pid, "");
    EXPECT_EQ(s.serial, "");
    // Empty replies turn into zero numbers, so the temperature shows "0" and the top-left corner
    // shows "0,0".
    EXPECT_EQ(s.temp, "0");
    EXPECT_EQ(s.aoiTL, "0,0");
    // 2 × OneUpdateUs is 2.4 s of virtual time: two updates, each of twelve reads of 100 ms.
    EXPECT_EQ(rt::NowUs(), 2 * OneUpdateUs) << "opening reads the head twice";
}

// ---- On the simulated machine -------------------------------------------------------------

class CamInfoOnMachine : public CamInfo {
protected:
    // The order matters. The sensor format is written before Open reads it from FormatDir. DFPS
    // and DSHUT are set before the camera is created, because its constructor copies them. The
    // machine boots before Open, and ProbeHead runs only after Open succeeds.
    void SetUp() override {
        CamInfo::SetUp();
        testsupport::WriteSensorFormat(folder_.Path());
        Settings.DFPS = 500;
        Settings.DSHUT = 1000;
        ASSERT_NO_FATAL_FAILURE(pc_.BootWithDriver());
        cam_ = std::make_unique<TKavikII>();
        cam_->FormatDir = folder_.Slashed();
        cam_->CameraNumber = 1;
        ASSERT_EQ(cam_->Open(), 0);
        ASSERT_TRUE(cam_->ProbeHead());
    }
    // Teardown runs in the reverse order: the camera goes before the board is closed and the
    // machine shut down.
    void TearDown() override {
        cam_.reset();
        vdr_Vidorclose();
        BoardOpen = false;
        pc_.Shutdown();
    }
    // The simulated head behind camera number 1.
    hardware::KavikHead& Head() { return *pc_.Machine().Head(0); }

    testsupport::TestFolder folder_{"kavik-caminfo"};
    testsupport::SimulatedPc pc_;
    std::unique_ptr<TKavikII> cam_;
};

// 1000 fps and 1/2000 s give a 1000 µs frame period and a 500 µs exposure, so T1 and T2 both read
// 500. SetAOI(640, 302) centres the area at left 320 and top 362 (512 − 151 = 361, raised to
// even). The bottom-right corner is therefore 362 + 302 = 664 and 320 + 640 = 960.
TEST_F(CamInfoOnMachine, ShowsTheHeadsIdentityAndStateThenUpdatesAndResets) {
    // Settings made since the connection show up in the dialog.
    cam_->FrameRate = 1000;
    cam_->Shutter = 2000;
    cam_->ApplyTimers();
    ASSERT_EQ(cam_->SetAOI(640, 302), 0);
    cam_->SetSyncMode(1); // "High During Exposure", register code 1
    // Gives the head 100 ms of virtual time before the dialog reads it.
    rt::Sleep(100);
    // Both fields are cleared so that the values checked after the dialog closes can only come
    // from the dialog's own reads.
    cam_->Temperature = 0;
    cam_->ModelInfo.clear();

    // Taken just before ShowFor, so the time measured inside the modal callback counts only the
    // opening reads.
    const int64_t start = rt::NowUs();
    bool shown = false;
    // The callback runs while the dialog is modal, in place of a user; its return value closes the
    // dialog.
    env_.ui().ExpectModal([&](QDialog& d) {
        auto& f = dynamic_cast<TCamInfoForm&>(d);
        shown = true;
        EXPECT_EQ(rt::NowUs() - start, 2 * OneUpdateUs) << "the head is read twice on opening";
        EXPECT_EQ(f.CameraNumber(), 1);
        const Shown s = Read(f);
        EXPECT_EQ(s.make, "Norvik Kavik II");
        EXPECT_EQ(s.model, "KAVIK II C");
        EXPECT_EQ(s.pid, "KII-1280C-500");
        EXPECT_EQ(s.temp, "38");
        EXPECT_EQ(s.serial, QString::fromStdString(Head().SerialNumberText()));
        // The version register is shown as a decimal number.
        EXPECT_EQ(s.version, QString::number(0x020105));
        EXPECT_EQ(s.t1, "500");
        EXPECT_EQ(s.t2, "500");
        EXPECT_EQ(s.aoiTL, "362,320");
        EXPECT_EQ(s.aoiBR, "664,960");
        EXPECT_EQ(s.synch, "1");
        EXPECT_FALSE(env_.ui().Busy());

        // Update reads the head again: a change made meanwhile shows.
        cam_->SetSyncMode(2); // "Always On (High)", register code 4
        rt::Sleep(100);
        const int64_t before = rt::NowUs();
        f.UpdateCaminfoBut->click();
        EXPECT_EQ(rt::NowUs() - before, OneUpdateUs);
        // The dialog shows the head's register code 4, not the setting 2 that produced it.
        EXPECT_EQ(f.SynchST->text(), "4");
        EXPECT_EQ(f.TempST->text(), "38");

        // Reset Camera: a second of hourglass and nothing sent to the head.
        const uint32_t t1 = Head().Timer1();
        const int mode = Head().Mode();
        const int64_t reset = rt::NowUs();
        f.ResetCamera->click();
        EXPECT_EQ(rt::NowUs() - reset, 1000 * 1000);
        EXPECT_EQ(Head().Timer1(), t1);
        EXPECT_EQ(Head().Mode(), mode);
        EXPECT_FALSE(env_.ui().Busy());
        return rt::mrOk;
    });
    // ShowFor returns only after the scripted callback has closed the dialog, so shown is already
    // set.
    EXPECT_TRUE(TCamInfoForm::ShowFor(cam_.get()));
    EXPECT_TRUE(shown);
    // The dialog's reads write into the camera object itself.
    EXPECT_EQ(cam_->Temperature, 38);
}

} // namespace
