// The main window's live picture: the camera control group and the frame-grab thread.
#include "MainForm.h"

#include "Indicator.h"

#include "CamInfo.h"
#include "FrameGrabThread.h"
#include "FullView.h"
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

// Builds the Camera Control group, the live picture that draws on Image1, and the View menu item.
// Alt+V clicks View only while CaptureMode is 0, and Alt+H clicks Stop.
void TMasterForm::BuildLive() {
    CamVidConGB = new QGroupBox("Camera Control", centralWidget());
    CamVidConGB->setObjectName("CamVidConGB");
    VABut = NewButton("&View", "VABut", CamVidConGB, &TMasterForm::VAButClick);
    VABut->setToolTip("View / Arm Mode");
    StopBut = NewButton("Stop", "StopBut", CamVidConGB, &TMasterForm::StopButClick);
    CamInfo = NewButton("Information", "CamInfo", CamVidConGB, &TMasterForm::CamInfoClick);
    ViewLabel = new TIndicator("VIEW", QColor(0, 0xaa, 0), CamVidConGB);
    ViewLabel->setObjectName("ViewLabel");
    Light(ViewLabel, false);
    auto* camLayout = new QHBoxLayout(CamVidConGB);
    camLayout->addWidget(VABut);
    camLayout->addWidget(StopBut);
    camLayout->addWidget(ViewLabel);
    camLayout->addStretch();
    camLayout->addWidget(CamInfo);
    ControlColumn->addWidget(CamVidConGB);

    // Shared, because LiveSeam hands this same picture to the grab thread.
    LiveImage = std::make_shared<TLiveImage>(Image1);

    View2 = ControlMenu->addAction("View");
    connect(View2, &QAction::triggered, this, &TMasterForm::View2Click);

    AddFormKey(Qt::Key_V, Qt::AltModifier, false, [this] {
        if (CaptureMode == 0) VABut->click();
    });
    AddFormKey(Qt::Key_H, Qt::AltModifier, false, [this] { StopBut->click(); });
}

// Clearing GrabThread lets InputGridSelectItem and editBtnClick see that no thread runs. Pending
// events are then processed.
void TMasterForm::TerminateGrabThread() {
    if (!GrabThread) return;
    GrabThread->Terminate();
    GrabThread = nullptr;
    rt::ProcessMessages();
}

// Resizes the main and full-screen live pictures together.
void TMasterForm::SizeLivePictures(int width, int height) {
    LiveImage->SetPictureSize(width, height);
    FullScreenForm->Live->SetPictureSize(width, height);
}

// Hands the grab thread what it draws into, with full-screen visibility and cross-hair settings as
// they are at this call. OnTerminate holds a QPointer, so it does nothing once the form is gone.
TLiveViewSeam TMasterForm::LiveSeam() {
    TLiveViewSeam seam;
    seam.Image = LiveImage;
    seam.FullImage = FullScreenForm->Live;
    seam.FullScreenVisible = FullScreenForm->isVisible();
    seam.CrossHair = Tools.CrossHairOn;
    seam.CrossColour = Tools.CRColour;
    QPointer<TMasterForm> self(this);
    seam.OnTerminate = [self] {
        if (self) self->capterm();
    };
    return seam;
}

// Does nothing when the current camera has no grid row.
void TMasterForm::CamInfoClick() {
    const int row = InputGrid->CameraRow(CurrentCamera);
    if (row < 0) return;
    TCamInfoForm::ShowFor(ConnectedCamera(row), this);
}
