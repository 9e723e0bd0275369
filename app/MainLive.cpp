// The main window's live picture: View and Stop, and the frame-grab thread that draws it.
#include "MainForm.h"

#include "CamInfo.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

void TMasterForm::BuildLive() {
    CamVidConGB = new QGroupBox("Camera Control", centralWidget());
    CamVidConGB->setObjectName("CamVidConGB");
    VABut = NewButton("&View", "VABut", CamVidConGB, &TMasterForm::VAButClick);
    VABut->setToolTip("View / Arm Mode");
    StopBut = NewButton("Stop", "StopBut", CamVidConGB, &TMasterForm::StopButClick);
    CamInfo = NewButton("Information", "CamInfo", CamVidConGB, &TMasterForm::CamInfoClick);
    ViewLabel = new QLabel("VIEW", CamVidConGB);
    ViewLabel->setObjectName("ViewLabel");
    ViewLabel->setStyleSheet("QLabel { font-weight: bold; color: #0a0; }"
                             "QLabel:disabled { color: #aaa; }");
    ViewLabel->setEnabled(false);
    auto* camLayout = new QHBoxLayout(CamVidConGB);
    camLayout->addWidget(VABut);
    camLayout->addWidget(StopBut);
    camLayout->addWidget(ViewLabel);
    camLayout->addStretch();
    camLayout->addWidget(CamInfo);
    ControlColumn->addWidget(CamVidConGB);

    LiveImage = std::make_shared<TLiveImage>(Image1);

    View2 = ControlMenu->addAction("View");
    connect(View2, &QAction::triggered, this, &TMasterForm::View2Click);

    AddFormKey(Qt::Key_V, Qt::AltModifier, false, [this] {
        if (CaptureMode == 0) VABut->click();
    });
    AddFormKey(Qt::Key_H, Qt::AltModifier, false, [this] { StopBut->click(); });
}

void TMasterForm::TerminateGrabThread() {
    if (!GrabThread) return;
    GrabThread->Terminate();
    GrabThread = nullptr;
    rt::ProcessMessages();
}

void TMasterForm::VAButClick() {
    Log("VA Clicked");
    if (!AnyCameraConnected()) return;
    if (CaptureMode != 0) return; // arming joins with the record cycle
    const int focused = InputGrid->Selected();
    // Without a connected camera on the focused row the form stays as it is: no row shows
    // "VIEW" while nothing is live.
    TKavikII* cam = focused < 0 ? nullptr : ConnectedCamera(focused);
    if (!cam) return;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        if (r.Row == focused) {
            Log("Setting View Mode");
            if (!cam->Segments.empty()) cam->Segments[0].Analysed = 0;
            if (PageControl1->count() > 0) PageControl1->setCurrentIndex(0);
            LiveImage->SetPictureSize(cam->ImageWidth, cam->ImageHeight);
            CaptureMode = 1;
            ViewLabel->setEnabled(true);
            CurrentCamera = r.Position;
            rt::ProcessMessages();
            TLiveViewSeam seam;
            seam.Image = LiveImage;
            seam.Status = BuffStatus;
            QPointer<TMasterForm> self(this);
            seam.OnTerminate = [self] {
                if (self) self->capterm();
            };
            // Until memory segments are laid out the segment starts at the first buffer.
            const int start = cam->Segments.empty() ? 0 : cam->Segments[0].StartBuffer;
            GrabThread = StartViewThread(seam, *cam, start >= 1 ? start : 1);
        }
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "VIEW");
    });
    // In View the button would arm; it comes back with Stop until arming is part of the window.
    VABut->setEnabled(CaptureMode == 0);
    InputGrid->setFocus();
}

void TMasterForm::StopButClick() {
    StopPlaying();
    TerminateGrabThread();
    // A row that never connected must not keep the others live or the form out of Stopped.
    ForEachCameraRow(TRowRule::SkipUnconnected, [this](const TCameraRow& r) {
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "Ready");
        StopCameraLive(*r.Camera, InputGrid->Text(r.Row, TInputGrid::ColSetup) == "Slave");
    });
    rt::Sleep(500);
    rt::ProcessMessages();
    CaptureMode = 0;
    VABut->setEnabled(true);
    ViewLabel->setEnabled(false);
}

void TMasterForm::View2Click() {
    if (CaptureMode == 0) VABut->click();
}

void TMasterForm::capterm() {
    ViewLabel->setEnabled(false);
}

void TMasterForm::CamInfoClick() {
    const int row = InputGrid->CameraRow(CurrentCamera);
    if (row < 0) return;
    TCamInfoForm::ShowFor(ConnectedCamera(row), this);
}
