// The main window on a simulated one-board machine in virtual time, for the window tests.
#pragma once

#include "CamInvent.h"
#include "FrameGrabThread.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "fgrabwrapper.h"
#include "mainform_probe.h"
#include "shell_fixture.h"

#include <testsupport/folder.h>
#include <testsupport/frames.h>
#include <testsupport/machine.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace shelltest {

class MainWin : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        Settings.dbon = true;
        Settings.DFPS = 500;
        Settings.DSHUT = 1000;
        Settings.NumSegs = 1;
        SaveSettings();
        testsupport::WriteSensorFormat(dir_, true);
        testsupport::WriteSensorFormat(dir_, false);
        BoardOpen = false;
        BoardLevel = 0;
        CameraInventory = TCamInventory();
    }
    void TearDown() override {
        // A live thread waits for virtual time: it must be gone before the board closes.
        if (form_ && probe_->GrabThread) probe_->GrabThread->Terminate();
        EXPECT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        probe_.reset();
        form_.reset();
        SwitchOff(pc_);
        ShellTest::TearDown();
    }
    void Boot(const hardware::MachineDescription& d) {
        pc_.Boot(d);
        pc_.LoadDriver(); // without boards the driver may refuse to load
    }
    void Open() {
        form_ = std::make_unique<TMasterForm>();
        probe_ = std::make_unique<TMasterFormProbe>(*form_);
    }
    std::string Log() { return testsupport::ReadFile(dir_ / "KavikII.log"); }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    // Writes the inventory and answers the inventory dialog by ticking the given positions.
    void ExpectInventory(std::vector<int> tickPositions) {
        env_.ui().ExpectModal([tickPositions](QDialog& d) {
            auto& inv = dynamic_cast<TCamInvForm&>(d);
            for (int r = 0; r < inv.RowCount(); ++r) {
                QTreeWidgetItem* item = inv.InputGrid2->topLevelItem(r);
                const int pos = item->text(TCamInvForm::ColPosition).toInt();
                if (std::find(tickPositions.begin(), tickPositions.end(), pos) !=
                    tickPositions.end())
                    item->setCheckState(0, Qt::Checked);
            }
            inv.BitBtn5Click();
            return rt::mrOk;
        });
    }
    // A one-board machine, the window, and camera "Live" at position 1 connected from the
    // inventory dialog.
    void StartWithOneCamera() {
        Boot(Machine(1));
        Open();
        Inventory({TCamInvEntry{"Live", 0, 1, 0, 1}});
        ExpectInventory({1});
        form_->ConnectButClick();
    }
    void Inventory(const TCamInventory& inv) {
        CameraInventory = inv;
        SaveInventory();
        CameraInventory = TCamInventory();
    }
    static bool Key(QWidget* target, int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        return QApplication::sendEvent(target, &e) && e.isAccepted();
    }
    TInputGrid& Grid() { return *probe_->InputGrid; }
    // Camera 1 (connected) gets a recording of eight buffers snapped one by one, each holding
    // another frame of the head: trigger in buffer 6, frames -5 .. 2. Returns each buffer as
    // the camera renders it (index = buffer).
    std::vector<QImage> EightBufferRecording() {
        TKavikII& cam = *probe_->CameraTable[0];
        EXPECT_EQ(cam.SetAOI(320, 64), 0);
        cam.BufferCount = 8;
        TMemSegment& s = cam.Segments[0];
        s.StartBuffer = 1;
        s.EndBuffer = 8;
        s.TriggerBuffer = 6;
        s.FirstFrame = -5;
        s.LastFrame = 2;
        s.FirstBuffer = 1;
        s.LastBuffer = 8;
        s.Analysed = 1;
        std::vector<QImage> buffers(9);
        for (int b = 1; b <= 8; ++b) {
            EXPECT_EQ(vdr_goSnap(cam.UnitMask(), b), 0);
            TBitmap24 direct;
            direct.SetSize(cam.ImageWidth, cam.ImageHeight);
            EXPECT_EQ(
                RenderBuffer(cam.UnitMask(), b, false, cam.ImageWidth, cam.ImageHeight, direct), 0);
            buffers[b] = direct.Image;
            for (int earlier = 1; earlier < b; ++earlier)
                EXPECT_NE(buffers[b], buffers[earlier]) << "buffers " << earlier << " and " << b;
        }
        return buffers;
    }
    // StartWithOneCamera, the eight-buffer recording, its row selected and the slider bound.
    std::vector<QImage> BoundRecording() {
        StartWithOneCamera();
        EXPECT_EQ(Status(0), "Ready");
        std::vector<QImage> buffers = EightBufferRecording();
        Grid().Select(0);
        form_->BindSlider(1);
        return buffers;
    }
    // The frame Image1 shows, by the buffer it matches (-1: none).
    int ShownBuffer(const std::vector<QImage>& buffers) {
        for (int b = 1; b < int(buffers.size()); ++b)
            if (probe_->Image1->Picture() == buffers[b]) return b;
        return -1;
    }
    QString Status(int row) { return Grid().Text(row, TInputGrid::ColStatus); }

    testsupport::SimulatedPc pc_;
    std::unique_ptr<TMasterForm> form_;
    std::unique_ptr<TMasterFormProbe> probe_;
};

} // namespace shelltest
