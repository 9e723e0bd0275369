// The record cycle of the main window: View, Arm, the trigger, Stop, the lamps and labels, and
// the hand-over of a finished capture to playback and the automatic download.
#include "FormTimer.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "Indicator.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Polls of the captured buffer before the go-live sequence is started again, and how often it
// is started before arming gives up.
constexpr long kGoLivePolls = 50000000;
constexpr int kGoLiveAttempts = 3;
// A board that has not moved for this long after going live is not going to.
constexpr int64_t kGoLiveWaitUs = 2000000;

const char* const NoCaptureText =
    "The board did not start capturing after three attempts. Arming has been cancelled; "
    "check the camera and press Stop before arming again.";

// One pass of a busy wait. Window messages run when asked; in virtual time the clock moves a
// little, as it would while a real processor spins.
void Pass(bool messages) {
    if (messages) rt::ProcessMessages();
    if (rt::GetClock().IsVirtual()) rt::SleepUs(50);
}

QPixmap Disc(const QColor& colour) {
    QPixmap p(18, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(colour);
    g.drawEllipse(1, 1, 16, 16);
    return p;
}

const char* const PlayButtons[] = {"RewindBtn", "StepBBut", "PlayBackBut",
                                   "PlayBut",   "StepFBut", "EndBut"};

} // namespace

void TMasterForm::EnableNamed(std::initializer_list<const char*> names, bool enable) {
    for (const char* name : names)
        if (auto* w = findChild<QWidget*>(name)) w->setEnabled(enable);
}

void TMasterForm::BuildRecord() {
    // Stop and Trigger stay usable while armed, when the camera controls are off.
    auto* buttons = new QWidget(centralWidget());
    buttons->setObjectName("RecordButtons");
    TriggerBut = NewButton("Trigger", "TriggerBut", buttons, &TMasterForm::TriggerButClick);
    TriggerBut->setToolTip("Trigger");
    ArmLabel = new TIndicator("ARM", QColor(0xcc, 0, 0), CamVidConGB);
    ArmLabel->setObjectName("ArmLabel");
    TrigLabel = new TIndicator("TRIG", QColor(0xcc, 0, 0), CamVidConGB);
    TrigLabel->setObjectName("TrigLabel");
    for (QLabel* l : {ArmLabel, TrigLabel})
        l->setEnabled(false);
    TrigImage = new TIndicator("", QColor(), CamVidConGB);
    TrigImage->setObjectName("TrigImage");
    TrigImage->setFixedSize(18, 18);
    auto* row = qobject_cast<QHBoxLayout*>(CamVidConGB->layout());
    const int at = row->indexOf(ViewLabel) + 1;
    row->insertWidget(at, TrigImage);
    row->insertWidget(at, TrigLabel);
    row->insertWidget(at, ArmLabel);
    row->removeWidget(StopBut);
    StopBut->setParent(buttons);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(StopBut);
    buttonRow->addWidget(TriggerBut);
    buttonRow->addStretch();
    ControlColumn->addWidget(buttons);
    SetVAButImage(4);

    ArmDelay = new TFormTimer(1000, this);
    ArmDelay->OnTimer = [this] { ArmDelayTimer(); };
    Delay = new TFormTimer(1600, this);
    Delay->OnTimer = [this] { DelayTimer(); };

    Arm1 = ControlMenu->addAction("Arm");
    connect(Arm1, &QAction::triggered, this, &TMasterForm::Arm1Click);
    Trigger1 = ControlMenu->addAction("Trigger");
    connect(Trigger1, &QAction::triggered, this, &TMasterForm::Trigger1Click);
    // As the menu entries: they reach the handlers while the buttons are disabled.
    AddFormKey(Qt::Key_T, Qt::AltModifier, false, [this] { Trigger1Click(); });
    AddFormKey(Qt::Key_A, Qt::AltModifier, false, [this] { Arm1Click(); });
}

void TMasterForm::SetVAButImage(int index) {
    vaImage_ = index;
    const QColor colour = index == 0 ? QColor(0, 170, 0) : index == 3 ? QColor(210, 0, 0) : Qt::gray;
    VABut->setIcon(Disc(colour));
}

void TMasterForm::SetLamp(int lamp) {
    lamp_ = lamp;
    if (lamp == 0) {
        TrigImage->clear();
        TrigImage->setToolTip("");
        return;
    }
    TrigImage->setPixmap(Disc(lamp == 1 ? QColor(220, 0, 0) : QColor(0, 200, 0)));
    TrigImage->setToolTip(
        "Red: not ready to be triggered. Green: means ready to be triggered");
}

void TMasterForm::EnableTools(bool enable, int cameraControlsToo) {
    EnableNamed({"PixPeakGB", "PixValGB", "GridGroup", "MeasureGB", "Calibrate", "CamVidConGB",
                 "SaveOutGB", "RecInfoGB", "RecGroupBox", "AOIGroup", "sizeradio", "ZoomGB",
                 "ImgQuality", "Measure", "PixelAnalysis", "ZoomInBut", "ZoomOutBut", "NoZoomBut",
                 "MeasuringSpeed", "CalibrateSpeed", "ReticleSpeed"},
                enable);
    if (cameraControlsToo == 1)
        EnableNamed({"CamVidConGB", "VABut", "ZoomGB", "ZoomInBut", "ZoomOutBut"}, !enable);
}

// ---- View / Arm -----------------------------------------------------------------------------

void TMasterForm::VAButClick() {
    Log("VA Clicked");
    if (!AnyCameraConnected()) return;
    if (CaptureMode == 1) {
        ArmCameras();
        return;
    }
    if (CaptureMode == 2) {
        // The wait already running handles the end of this capture; a second one inside it
        // would handle it twice.
        if (!waiting_) {
            ArmCancelled = false;
            triggered();
        }
        return;
    }
    const int focused = InputGrid->Selected();
    // Without a connected camera on the focused row the form stays as it is: no row shows
    // "VIEW" while nothing is live.
    if (focused < 0 || !ConnectedCamera(focused)) return;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        if (r.Row == focused) {
            TKavikII* cam = r.Camera;
            const int n = r.Position;
            Log("Setting View Mode");
            if (TMemSegment* s = CurrentSegment(n)) s->Analysed = 0;
            if (PageControl1->count() > 0) PageControl1->setCurrentIndex(0);
            SizeLivePictures(cam->ImageWidth, cam->ImageHeight);
            CaptureMode = 1;
            SetVAButImage(0);
            Light(ViewLabel, true);
            CurrentCamera = n;
            rt::ProcessMessages();
            Log("Create Cap Thread");
            TLiveViewSeam seam = LiveSeam();
            seam.Status = BuffStatus;
            const TMemSegment* s = CurrentSegment(n);
            GrabThread = StartViewThread(seam, *cam, s && s->StartBuffer >= 1 ? s->StartBuffer : 1);
        }
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "VIEW");
    });
    RecordingCleared(CurrentCamera);
    InputGrid->setFocus();
    EnableNamed(
        {"RewindBtn", "StepBBut", "PlayBackBut", "PlayBut", "StepFBut", "EndBut", "AOIGroup"},
        false);
    if (RecGroupBox) RecGroupBox->setEnabled(true);
}

void TMasterForm::ArmCameras() {
    // 1. Controls that must not be used while armed.
    EnableNamed({"DownloadConvertBut", "AOIGroup"}, false);
    for (const char* name : PlayButtons)
        EnableNamed({name}, false);
    if (auto* burn = findChild<QAbstractButton*>("RetBurnCB")) burn->setChecked(false);
    rt::HourglassCursor busy;
    if (auto* vga = findChild<QAbstractButton*>("VGASpeed"); vga && vga->isChecked()) {
        const bool blocked = vga->blockSignals(true);
        vga->setChecked(false);
        vga->blockSignals(blocked);
    }
    // 2.
    TerminateGrabThread();
    Log("Capture Thread terminated");
    EnableTools(false, 0);
    CaptureMode = 2;
    SetVAButImage(3);
    Light(ViewLabel, false);
    Light(ArmLabel, true);
    rt::ProcessMessages();
    // 3. What the start-up recovery needs to find this recording again.
    if (TKavikII* cur = CurrentCamera >= 1 && CurrentCamera <= 4
                            ? CameraTable[CurrentCamera - 1].get()
                            : nullptr) {
        Settings.Top = cur->AOITop;
        Settings.Bottom = cur->AOIBottom;
        Settings.Left = cur->AOILeft;
        Settings.Right = cur->AOIRight;
        Settings.BufferCount = cur->BufferCount;
        SaveSettings();
        Log("Saved out restore information");
    }
    // 4.
    int count = 0;
    // A row without its connected camera leaves the form Armed with the controls off; Stop resets.
    if (!ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow&) { ++count; })) return;
    AllUnitsMask = (1 << count) - 1;
    Log("Setting Timers");
    // 5.
    MasterCamera = 999;
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        if (InputGrid->Text(r.Row, TInputGrid::ColSetup) == "Master") {
            cam.SetOutputMode(0);
            if (MasterCamera == 999) MasterCamera = cam.CameraNumber;
        } else {
            cam.SetOutputMode(5);
        }
        if (TMemSegment* s = CurrentSegment(cam.CameraNumber)) s->TriggerBuffer = -999;
        cam.LowLight = false;
        cam.ApplyColourBalance();
        cam.ApplyTimers();
        Log("Cam" + std::to_string(cam.CameraNumber) +
            " Buffer Count : " + std::to_string(cam.BufferCount));
    });
    Log("Setup sync settings");
    if (MasterCamera == 999) MasterCamera = 1;
    Log("Exit Low Light Mode");
    EnableNamed({"VGASpeed"}, false);
    Log("Setting Arm Mode");
    Log("Calculating trigger offset");
    TKavikII* master = CameraTable[MasterCamera - 1].get();
    if (!master || !master->Connected) return;
    TMemSegment* ms = CurrentSegment(MasterCamera);
    if (!ms) return;
    // 6.
    const int B = master->BufferCount;
    ms->TriggerDelay = PostTriggerCount(TRiggerCombo->currentIndex(), B, Settings.TOFF);
    // 7.
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        TMemSegment* s = CurrentSegment(*r.Camera);
        if (!s) return;
        s->MasterDelay = ms->TriggerDelay;
        s->TriggerDelay = SegmentTriggerDelay(s->MasterDelay, s->StartBuffer);
        Log("Cam" + std::to_string(r.Camera->CameraNumber) +
            " Trigger Delay : " + std::to_string(s->TriggerDelay));
    });
    // 8. Go live until the board reports a new buffer; a board that never does is given up
    // after a few attempts instead of holding the window for ever.
    bool started = false;
    for (int attempt = 0; attempt < kGoLiveAttempts && !started && !closed_; ++attempt) {
        SetLamp(1);
        rt::ProcessMessages();
        TriggerBut->setEnabled(false);
        rt::ProcessMessages();
        Log("All bit is " + std::to_string(AllUnitsMask));
        Log("Gone Un Live");
        rt::ProcessMessages();
        vdr_goUnLive(AllUnitsMask);
        Log("Going Live");
        vdr_goLiveSeqTrig(AllUnitsMask, ms->StartBuffer, ms->EndBuffer, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 2, 1, ms->MasterDelay, 0, 0, 0, 0, 0, 0);
        const int first = vdr_capturedBuffer(master->UnitMask());
        const int64_t until = rt::NowUs() + kGoLiveWaitUs;
        for (long polls = 0; polls < kGoLivePolls && rt::NowUs() < until && !closed_; ++polls) {
            if (vdr_capturedBuffer(master->UnitMask()) != first) {
                started = true;
                break;
            }
            Pass(true);
        }
    }
    if (!started) {
        vdr_goUnLive(AllUnitsMask);
        SetLamp(0);
        if (!closed_) rt::MessageDlg(NoCaptureText, rt::MsgType::Error, rt::mbOK);
        return;
    }
    // 9. Until the part of the segment before the trigger is full.
    ArmDelayElapsed = false;
    ArmDelay->SetInterval(std::max(1, ArmDelayInterval(B, ms->MasterDelay, master->FrameRate)));
    ArmDelay->SetEnabled(true);
    while (!ArmDelayElapsed && !closed_)
        Pass(true);
    ArmDelay->SetEnabled(false);
    // 10.
    SetLamp(2);
    rt::ProcessMessages();
    TriggerBut->setEnabled(true);
    Log("Set ARMED mode");
    // 11.
    if (TKavikII* cur = CameraTable[CurrentCamera - 1].get(); cur && cur->Connected) {
        // With ArmView the armed thread draws nothing (StartArmedThread leaves both pictures out).
        TLiveViewSeam seam = LiveSeam();
        seam.Status = BuffStatus;
        const TMemSegment* s = CurrentSegment(CurrentCamera);
        GrabThread = StartArmedThread(seam, *cur, s ? s->StartBuffer : 1);
        Log("Create Screen Updater - with picture");
    }
    // 12.
    if (Strata1) {
        Strata1->SetFrameRange(0, 0);
        Strata1->SetSubRange(0, 0);
    }
    if (MarkinEdit) MarkinEdit->setText("0000000");
    if (Markoutedit) Markoutedit->setText("0000000");
    // 13.
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "ARMED");
        if (r.Camera && r.Camera->Connected)
            if (TMemSegment* s = CurrentSegment(*r.Camera)) s->Analysed = 0;
    });
    Log("ARMED Complete");
    // 14.
    ArmCancelled = false;
    ++armings_;
    triggered();
}

void TMasterForm::ArmDelayTimer() {
    ArmDelayElapsed = true;
}

// ---- the end of capture ---------------------------------------------------------------------

void TMasterForm::triggered() {
    if (MasterCamera < 1 || MasterCamera > 4 || !CameraTable[MasterCamera - 1]) return;
    const int capture = armings_;
    const int m = CameraTable[MasterCamera - 1]->UnitMask();
    auto showTrigger = [this] {
        Light(TrigLabel, true);
        SetLamp(0);
        SetVAButImage(4);
        Light(ViewLabel, false);
        Light(ArmLabel, false);
    };
    // 1-2.
    waiting_ = true;
    const int g = vdr_getGPIn(m, 0);
    do {
        Pass(true);
        if (vdr_getGPIn(m, 0) != g) showTrigger();
    } while (vdr_goneLive(m, 0) != 0 && !closed_);
    waiting_ = false;
    // 3. Stop has reset the form; a capture already handled is not handled again.
    if (ArmCancelled || closed_ || processed_ == capture) return;
    processed_ = capture;
    // 4.
    showTrigger();
    CaptureMode = 0;
    ForEachCameraRow(TRowRule::EveryRow,
                     [&](const TCameraRow& r) { InputGrid->SetText(r.Row, TInputGrid::ColStatus, "REC"); });
    TerminateGrabThread();
    repaint();
    rt::ProcessMessages();
    // 5.
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        TKavikII* cam = r.Camera;
        AnalyseSegment(cam->CameraNumber);
        if (const TMemSegment* s = CurrentSegment(cam->CameraNumber)) {
            if (MarkinEdit) MarkinEdit->setText(QString::number(s->FirstFrame));
            if (Markoutedit) Markoutedit->setText(QString::number(s->LastFrame));
            // Every camera's own range, not only the one the slider shows: its saves (and the
            // joined save, which takes the range of either camera) offer the whole recording.
            cam->RangeBegin = cam->MarkIn = s->FirstFrame;
            cam->RangeEnd = cam->MarkOut = s->LastFrame;
        }
        cam->SetOutputMode(InputGrid->Text(r.Row, TInputGrid::ColSetup) == "Slave" ? 5 : 0);
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "RECORDED");
    });
    // 6.
    EnableNamed({"DownloadConvertBut"}, true);
    SaveSettings();
    SaveSegments();
    // 7. The next segment is armed at once.
    const bool last = MemSegCB->currentIndex() >= MemSegCB->count() - 1;
    if (Settings.AutoInc && !last) {
        SelectSegment(MemSegCB->currentIndex() + 1);
        SliderMuted = true;
        BindSlider(CurrentCamera);
        SliderMuted = false;
        Light(TrigLabel, false);
        CaptureMode = 1;
        VAButClick();
        return;
    }
    SliderMuted = true;
    BindSlider(CurrentCamera);
    SliderMuted = false;
    ShowFrame(CurrentCamera);
    rt::ProcessMessages();
    // 8.
    if (Settings.AutoDownload && last) {
        if (RunAutoDownload() && Settings.AutoFileInc) {
            SelectSegment(0);
            Light(TrigLabel, false);
            CaptureMode = 1;
            VAButClick();
            return;
        }
    }
    // 9.
    EnableNamed({"VGASpeed"}, true);
    Light(TrigLabel, false);
    EnableNamed({"SnapBut"}, false);
    EnableTools(true, 0);
    for (const char* name : PlayButtons)
        EnableNamed({name}, true);
}

void TMasterForm::AnalyseSegment(int n) {
    TKavikII* cam = n >= 1 && n <= 4 ? CameraTable[n - 1].get() : nullptr;
    TMemSegment* s = CurrentSegment(n);
    if (!cam || !s) return;
    const int last = vdr_capturedBuffer(cam->UnitMask());
    const int again = vdr_capturedBuffer(cam->UnitMask());
    ::AnalyseSegment(*s, cam->BufferCount, last, again);
    const std::string head =
        "cam" + std::to_string(n) + " Segment " + std::to_string(MemSegCB->currentIndex() + 1);
    Log(head + ", Trigger Delay: " + std::to_string(s->TriggerDelay));
    Log(head + ", Trigger Buffer: " + std::to_string(s->TriggerBuffer));
    Log(head + ", First Buffer: " + std::to_string(s->FirstBuffer));
    Log(head + ", Last Buffer: " + std::to_string(s->LastBuffer));
    Log(head + ", First Frame: " + std::to_string(s->FirstFrame));
    Log(head + ", Last Frame: " + std::to_string(s->LastFrame));
    Log(head + ", Analysed: 1");
}

// ---- trigger and stop -----------------------------------------------------------------------

void TMasterForm::TriggerButClick() {
    if (!AnyCameraConnected()) return;
    if (CaptureMode == 2) {
        TKavikII* master = CameraTable[MasterCamera - 1].get();
        TKavikII* cur = CameraTable[CurrentCamera - 1].get();
        const TMemSegment* s = CurrentSegment(MasterCamera);
        if (!master || !cur || !s) return;
        rt::HourglassCursor busy;
        Light(TrigLabel, true);
        Light(ArmLabel, false);
        TrigLabel->repaint();
        ArmLabel->repaint();
        const int c = vdr_capturedBuffer(cur->UnitMask());
        const int target = SoftwareTriggerTarget(*s, c, master->BufferCount);
        // Stops once the post-trigger frames are in; a capture that ended meanwhile ends the
        // wait too.
        TRingFollower board(*s, c, target);
        while (!board.Reached(vdr_capturedBuffer(cur->UnitMask())) &&
               vdr_goneLive(cur->UnitMask(), 0))
            Pass(false);
        vdr_goUnLive(AllUnitsMask);
        rt::ProcessMessages();
        return;
    }
    // Outside Armed: back to the trigger frame.
    bool ended = false;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        const TMemSegment* s = CurrentSegment(r.Position);
        if (ended || !s || s->Analysed == 0) return;
        // A listed recording whose camera is not connected ends the jump.
        if (!r.Camera->Connected) ended = true;
        else r.Camera->CurrentFrame = 0;
    });
    if (ended) return;
    if (Strata1 && CurrentCamera >= 1 && CameraTable[CurrentCamera - 1])
        Strata1->SetCurrentFrame(CameraTable[CurrentCamera - 1]->CurrentFrame);
}

void TMasterForm::StopButClick() {
    StopPlaying();
    TerminateGrabThread();
    // A row that never connected must not keep the others live or the form out of Stopped.
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        ArmCancelled = true;
        EnableTools(true, 0);
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "Ready");
        const bool vga = StopCameraLive(*r.Camera, InputGrid->Text(r.Row, TInputGrid::ColSetup) == "Slave");
        if (auto* v = findChild<QAbstractButton*>("VGASpeed")) {
            if (vga) v->setChecked(true);
            v->setEnabled(!vga);
        }
    });
    rt::Sleep(500);
    rt::ProcessMessages();
    CaptureMode = 0;
    SetVAButImage(4);
    VABut->setEnabled(true);
    Light(ViewLabel, false);
    Light(ArmLabel, false);
    Light(TrigLabel, false);
    SetLamp(0);
    TriggerBut->setEnabled(true);
    EnableNamed({"SnapBut", "AOIGroup"}, true);
    for (const char* name : PlayButtons)
        EnableNamed({name}, true);
    if (FileInputMode) FileStop();
}

// The menu entries press the buttons as a program does: the handler runs even while the
// button itself is disabled (arming disables the camera controls).
void TMasterForm::View2Click() {
    if (CaptureMode == 0) VAButClick();
}

void TMasterForm::Arm1Click() {
    StopButClick();
    CaptureMode = 1;
    VAButClick();
}

void TMasterForm::Trigger1Click() {
    TriggerButClick();
}

void TMasterForm::capterm() {
    Light(ViewLabel, false);
}

void TMasterForm::DelayTimer() {
    TKavikII* cam = CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get()
                                                             : nullptr;
    Delay->SetEnabled(false);
    if (!cam || !cam->Connected) return;
    if (TMemSegment* s = CurrentSegment(CurrentCamera)) s->Analysed = 0;
    RecordingCleared(CurrentCamera);
    if (PageControl1->count() > 0) PageControl1->setCurrentIndex(0);
    EnableTools(true, 0);
    SizeLivePictures(cam->ImageWidth, cam->ImageHeight);
    CaptureMode = 1;
    SetVAButImage(0);
    Light(ViewLabel, true);
    const TLiveViewSeam seam = LiveSeam();
    const TMemSegment* s = CurrentSegment(CurrentCamera);
    GrabThread = RestartViewThread(seam, *cam, s ? s->StartBuffer : 1);
    rt::ProcessMessages();
}
