// The main window's display of the main image: zoom, the post-record adjustments (brightness,
// contrast, white balance, gamma) and the full-screen view.
#include "MainForm.h"

#include "FormTimer.h"
#include "FrameGrabThread.h"
#include "FullView.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "fgrabwrapper.h"

#include <runtime/runtime.h>

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

void TMasterForm::BuildDisplay() {
    QWidget* central = centralWidget();
    ZoomInBut = NewButton("Zoom In", "ZoomInBut", central, &TMasterForm::ZoomInButClick);
    ZoomOutBut = NewButton("Zoom Out", "ZoomOutBut", central, &TMasterForm::ZoomOutButClick);
    NoZoomBut = NewButton("Reset Zoom", "NoZoomBut", central, &TMasterForm::NoZoomButClick);
    FitBut = NewButton("Fit", "FitBut", central, &TMasterForm::FitWindowButClick);
    FitBut->setToolTip("Fit the picture to the window");
    ZoomLabel = new QLabel("100%", central);
    ZoomLabel->setObjectName("ZoomLabel");
    ZoomLabel->setMinimumWidth(64);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(ZoomInBut);
    zoomRow->addWidget(ZoomOutBut);
    zoomRow->addWidget(NoZoomBut);
    zoomRow->addWidget(FitBut);
    zoomRow->addWidget(ZoomLabel);
    zoomRow->addStretch();
    ImageColumn->addLayout(zoomRow);

    ZoomIn1 = ImageQualityMenu->addAction("Zoom In");
    ZoomOut1 = ImageQualityMenu->addAction("Zoom Out");
    // The menu actions click the buttons, so both take the same path.
    connect(ZoomIn1, &QAction::triggered, ZoomInBut, &QPushButton::click);
    connect(ZoomOut1, &QAction::triggered, ZoomOutBut, &QPushButton::click);
    // The wheel zooms about the pointer position.
    Image1->OnWheel = [this](int notches, QPoint at) { Image1Wheel(notches, at); };

    PostRecGroup = new QGroupBox("Post Record Image Quality", central);
    PostRecGroup->setObjectName("PostRecGroup");
    BrightSpin = new QSpinBox(PostRecGroup);
    BrightSpin->setObjectName("BrightSpin");
    BrightSpin->setRange(-255, 255);
    ContrastSpin = new QSpinBox(PostRecGroup);
    ContrastSpin->setObjectName("ContrastSpin");
    ContrastSpin->setRange(-125, 125);
    PostRecWB = new QComboBox(PostRecGroup);
    PostRecWB->setObjectName("PostRecWB");
    PostRecWB->addItems({"OFF", "Tungsten", "Daylight", "Fluorescent", "User Defined"});
    PostGammaCombo = new QComboBox(PostRecGroup);
    PostGammaCombo->setObjectName("PostGammaCombo");
    PostGammaCombo->addItems({"1", "1.8", "2.2"});
    // Both spins restart the one timer, so a quick run of changes is applied once, 300 ms after
    // the last one.
    connect(BrightSpin, &QSpinBox::valueChanged, this, &TMasterForm::BrightContSpinChange);
    connect(ContrastSpin, &QSpinBox::valueChanged, this, &TMasterForm::BrightContSpinChange);
    connect(PostRecWB, &QComboBox::activated, this, &TMasterForm::PostRecWBChange);
    connect(PostGammaCombo, &QComboBox::activated, this, &TMasterForm::PostGammaComboChange);
    auto* postRec = new QFormLayout(PostRecGroup);
    postRec->addRow("Brightness", BrightSpin);
    postRec->addRow("Contrast", ContrastSpin);
    postRec->addRow("White Balance", PostRecWB);
    postRec->addRow("Gamma", PostGammaCombo);
    ControlColumn->addWidget(PostRecGroup);
    Timer1 = new TFormTimer(300, this);
    Timer1->OnTimer = [this] { Timer1Timer(); };

    FullScreenForm = new TFullScreenForm(this);
    // When the full-screen window hides, the grab thread is told its new state.
    FullScreenForm->OnHidden = [this] { TellGrabThreadFullScreen(); };
    FullScreenForm->OnKey = [this](int key, Qt::KeyboardModifiers mods) { FormKeyDown(key, mods); };
    // True as soon as ForEachCameraRow visits at least one row.
    FullScreenForm->HasCamera = [this] {
        bool any = false;
        ForEachCameraRow(TRowRule::EveryRow, [&any](const TCameraRow&) { any = true; });
        return any;
    };
    // Alt+Return and Alt+Enter both open the full-screen view.
    for (const int enter : {Qt::Key_Return, Qt::Key_Enter})
        AddFormKey(enter, Qt::AltModifier, false, [this] { ShowFullScreen(); });
}

void TMasterForm::ShowZoom(int decimals) {
    // The zoom factor is shown as a percentage; for example, 1.25 with 2 decimals shows "125.00%".
    ZoomLabel->setText(QString::number(Image1->Zoom() * 100, 'f', decimals) + "%");
}

void TMasterForm::FitWindowButClick() {
    // Fitting also resets the offsets, so the picture starts at the top left.
    Image1->SetZoom(TImageView::FitWindowFactor(Image1->viewport()->size(), Image1->Picture().size()));
    Image1->SetOffsets(0, 0);
    ShowZoom(0);
}

void TMasterForm::Image1Wheel(int notches, QPoint at) {
    // Each notch adds 0.1 and the result is rounded to a tenth; for example, 1.23 with 2 notches
    // gives 1.43, which becomes 1.4.
    Image1->ZoomAbout(std::round((Image1->Zoom() + 0.1 * notches) * 10) / 10, at);
    ShowZoom(0);
}

void TMasterForm::ZoomInButClick() {
    // Rounding to a tenth also snaps a zoom left off the 0.1 steps by Fit; for example, 0.87
    // becomes 1.0.
    Image1->SetZoom(std::round((Image1->Zoom() + 0.1) * 10) / 10);
    ShowZoom(0);
}

void TMasterForm::ZoomOutButClick() {
    Image1->SetZoom(std::round((Image1->Zoom() - 0.1) * 10) / 10);
    ShowZoom(0);
}

void TMasterForm::NoZoomButClick() {
    Image1->SetZoom(1.0);
    Image1->SetOffsets(0, 0);
    // Reset shows two decimals, "100.00%".
    ShowZoom(2);
}

void TMasterForm::FitZoom(int cameraNumber) {
    // Camera numbers 1 to 4 map to CameraTable entries 0 to 3; an empty slot is ignored.
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const int width = CameraTable[cameraNumber - 1]->ImageWidth;
    const int view = Image1->viewport()->width();
    // The zoom changes only when the picture is wider than the view.
    if (view >= width) return;
    Image1->SetZoom(TImageView::FitZoomFactor(view, width, Image1->Zoom()));
    ShowZoom(0);
}

void TMasterForm::FitZoomToWidth(int width) {
    Image1->SetZoom(TImageView::FitZoomFactor(Image1->viewport()->width(), width, 1.0));
    ShowZoom(0);
}

// ---- post-record adjustments ------------------------------------------------------------

void TMasterForm::BrightContSpinChange() {
    // Disabling and then enabling restarts the 300 ms count.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(300);
    Timer1->SetEnabled(true);
}

void TMasterForm::Timer1Timer() {
    // One message per change: a timer left running would show it again every 300 ms.
    Timer1->SetEnabled(false);
    if (FileInputMode) {
        rt::MessageDlg("Option not avaiable with AVI review.", rt::MsgType::Information, rt::mbOK);
        return;
    }
    // CurrentCamera 1 to 4 maps to CameraTable entries 0 to 3; any other value gives no camera.
    TKavikII* cam =
        CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get() : nullptr;
    if (!cam) {
        rt::MessageDlg("Selected camera is not connected.", rt::MsgType::Information, rt::mbOK);
        return;
    }
    // Both values are read from the spins, whichever one changed.
    cam->Brightness = BrightSpin->value();
    cam->Contrast = ContrastSpin->value();
    ShowFrame(CurrentCamera);
}

void TMasterForm::ForEachSelectedCameraRow(const std::function<void(TKavikII&)>& visit) {
    // Every row of the slot shares its camera: a missing or unconnected one has no row to do.
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        // Only the rows whose Position equals CurrentCamera are visited.
        if (r.Position == CurrentCamera) visit(*r.Camera);
    });
}

void TMasterForm::PostRecWBChange() {
    ForEachSelectedCameraRow([this](TKavikII& cam) {
        cam.WBMode = PostRecWB->currentIndex();
        // ApplyColourBalance runs twice, with a 100 ms pause between the two calls.
        cam.ApplyColourBalance();
        rt::Sleep(100);
        cam.ApplyColourBalance();
        ShowFrame(CurrentCamera);
    });
}

void TMasterForm::PostGammaComboChange() {
    static const double gammas[] = {1.0, 1.8, 2.2};
    const int item = PostGammaCombo->currentIndex();
    // An index outside 0 to 2, such as -1 with nothing selected, returns before gammas is read.
    if (item < 0 || item > 2) return;
    ForEachSelectedCameraRow([this, item](TKavikII& cam) {
        cam.Gamma = gammas[item];
        cam.ApplyColourBalance();
        ShowFrame(CurrentCamera);
        rt::Sleep(100);
    });
}

// ---- full screen ----------------------------------------------------------------------------

void TMasterForm::TellGrabThreadFullScreen() {
    if (!GrabThread) return;
    // Called both on showing and on hiding, so the thread always has the window's current Live
    // flag and visibility.
    GrabThread->SetFullImage(FullScreenForm->Live);
    GrabThread->SetFullScreen(FullScreenForm->isVisible());
}

void TMasterForm::ShowFullScreen() {
    // The screen's size is given too, for desktops whose window manager does not maximise; the
    // window takes the keys at once so Esc brings the main window back.
    if (QScreen* s = screen()) FullScreenForm->setGeometry(s->availableGeometry());
    FullScreenForm->showMaximized();
    FullScreenForm->raise();
    FullScreenForm->activateWindow();
    TKavikII* cam =
        CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get() : nullptr;
    if (cam && cam->Connected) {
        // The copy is taken under CanvasLock, so the full-screen view holds a picture of its own.
        std::lock_guard lock(cam->Bitmap.CanvasLock);
        FullScreenForm->Fullscreen->SetPicture(cam->Bitmap.Image.copy());
    }
    TellGrabThreadFullScreen();
}
