#include "MainForm.h"

#include "About.h"
#include "AddForm.h"
#include "Application.h"
#include "CamInfo.h"
#include "CamInvent.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "fgrabwrapper.h"
#include "globals.h"
#include "prefs.h"

#include <registry/registry.h>
#include <runtime/runtime.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace {

const char* const NoBoardText = "There are No Kavik PCI boards present, please check board "
                                "installation and device drivers.";
const char* const NoHeadText =
    "Cannot Find Kavik II Camera Head. Please check cables and power connections";

} // namespace

TMasterForm::TMasterForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MasterForm");
    setWindowTitle("KavikII Zivi");
    resize(1280, 860);
    BuildWindow();
    BuildMenus();
    qApp->installEventFilter(this);
    try {
        FormCreate();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    KavikIIManual1->setVisible(std::filesystem::exists(AppDir + "KavikIIManual.doc"));
}

TMasterForm::~TMasterForm() {
    qApp->removeEventFilter(this);
}

std::array<TKavikII*, 4> TMasterForm::Cameras() const {
    return {CameraTable[0].get(), CameraTable[1].get(), CameraTable[2].get(), CameraTable[3].get()};
}

void TMasterForm::Log(const std::string& line) const {
    if (Settings.dbon) WriteLog(line);
}

// ---- window -------------------------------------------------------------------------------

void TMasterForm::BuildWindow() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Control column: inputs, then the record groups, then the settings buttons.
    InputGroup = new QGroupBox("Inputs", central);
    InputGroup->setObjectName("InputGroup");
    InputGrid = new TInputGrid(InputGroup);
    InputGrid->setMinimumHeight(150);
    connect(InputGrid, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (InputGrid->Selected() >= 0) InputGridSelectItem();
    });
    ConnectBut = new QPushButton("&Open Camera...", InputGroup);
    ConnectBut->setObjectName("ConnectBut");
    editBtn = new QPushButton("&Edit", InputGroup);
    editBtn->setObjectName("editBtn");
    delBtn = new QPushButton("&Delete Sel", InputGroup);
    delBtn->setObjectName("delBtn");
    connect(ConnectBut, &QPushButton::clicked, this, &TMasterForm::ConnectButClick);
    connect(editBtn, &QPushButton::clicked, this, &TMasterForm::editBtnClick);
    connect(delBtn, &QPushButton::clicked, this, &TMasterForm::delBtnClick);
    auto* inputButtons = new QHBoxLayout;
    inputButtons->addWidget(ConnectBut);
    inputButtons->addWidget(editBtn);
    inputButtons->addWidget(delBtn);
    auto* inputLayout = new QVBoxLayout(InputGroup);
    inputLayout->addWidget(InputGrid);
    inputLayout->addLayout(inputButtons);

    SettingsBtn = new QPushButton(central);
    SettingsBtn->setObjectName("SettingsBtn");
    AboutBtn = new QPushButton("About", central);
    AboutBtn->setObjectName("AboutBtn");
    connect(SettingsBtn, &QPushButton::clicked, this, &TMasterForm::SettingsBtnClick);
    connect(AboutBtn, &QPushButton::clicked, this, &TMasterForm::AboutBtnClick);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(SettingsBtn);
    settingsRow->addWidget(AboutBtn);

    // Camera control: the live picture and the head's information.
    CamVidConGB = new QGroupBox("Camera Control", central);
    CamVidConGB->setObjectName("CamVidConGB");
    VABut = new QPushButton("&View", CamVidConGB);
    VABut->setObjectName("VABut");
    VABut->setToolTip("View / Arm Mode");
    StopBut = new QPushButton("Stop", CamVidConGB);
    StopBut->setObjectName("StopBut");
    CamInfo = new QPushButton("Information", CamVidConGB);
    CamInfo->setObjectName("CamInfo");
    ViewLabel = new QLabel("VIEW", CamVidConGB);
    ViewLabel->setObjectName("ViewLabel");
    ViewLabel->setStyleSheet("QLabel { font-weight: bold; color: #0a0; }"
                             "QLabel:disabled { color: #aaa; }");
    ViewLabel->setEnabled(false);
    connect(VABut, &QPushButton::clicked, this, &TMasterForm::VAButClick);
    connect(StopBut, &QPushButton::clicked, this, &TMasterForm::StopButClick);
    connect(CamInfo, &QPushButton::clicked, this, &TMasterForm::CamInfoClick);
    auto* camLayout = new QHBoxLayout(CamVidConGB);
    camLayout->addWidget(VABut);
    camLayout->addWidget(StopBut);
    camLayout->addWidget(ViewLabel);
    camLayout->addStretch();
    camLayout->addWidget(CamInfo);

    auto* controls = new QWidget(central);
    controls->setObjectName("ControlPanel");
    controls->setFixedWidth(400);
    ControlColumn = new QVBoxLayout(controls);
    ControlColumn->setContentsMargins(0, 0, 0, 0);
    ControlColumn->addWidget(InputGroup);
    ControlColumn->addWidget(CamVidConGB);
    ControlColumn->addStretch();
    ControlColumn->addLayout(settingsRow);

    // Image column: the main image, its zoom strip, then play controls and slider.
    Image1 = new TImageView(central);
    Image1->setMinimumSize(480, 360);
    Image1->SetBackground(background_);
    LiveImage = std::make_shared<TLiveImage>(Image1);
    ZoomInBut = new QPushButton("Zoom In", central);
    ZoomInBut->setObjectName("ZoomInBut");
    ZoomOutBut = new QPushButton("Zoom Out", central);
    ZoomOutBut->setObjectName("ZoomOutBut");
    NoZoomBut = new QPushButton("Reset Zoom", central);
    NoZoomBut->setObjectName("NoZoomBut");
    connect(ZoomInBut, &QPushButton::clicked, this, &TMasterForm::ZoomInButClick);
    connect(ZoomOutBut, &QPushButton::clicked, this, &TMasterForm::ZoomOutButClick);
    connect(NoZoomBut, &QPushButton::clicked, this, &TMasterForm::NoZoomButClick);
    ZoomLabel = new QLabel("100%", central);
    ZoomLabel->setObjectName("ZoomLabel");
    ZoomLabel->setMinimumWidth(64);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(ZoomInBut);
    zoomRow->addWidget(ZoomOutBut);
    zoomRow->addWidget(NoZoomBut);
    zoomRow->addWidget(ZoomLabel);
    zoomRow->addStretch();
    ImageColumn = new QVBoxLayout;
    ImageColumn->addWidget(Image1, 1);
    ImageColumn->addLayout(zoomRow);

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setFixedWidth(300);
    PageControl1->setVisible(false);

    auto* columns = new QHBoxLayout(central);
    columns->addWidget(controls);
    columns->addLayout(ImageColumn, 1);
    columns->addWidget(PageControl1);

    ImSize = new QLabel(this);
    ImSize->setObjectName("ImSize");
    BuffStatus = new QLabel(this);
    BuffStatus->setObjectName("BuffStatus");
    statusBar()->addWidget(ImSize);
    statusBar()->addPermanentWidget(BuffStatus);
}

void TMasterForm::BuildMenus() {
    FileMenu = menuBar()->addMenu("&File");
    OpenCamera1 = FileMenu->addAction("Open Camera");
    connect(OpenCamera1, &QAction::triggered, ConnectBut, &QPushButton::click);
    FileMenu->addSeparator();
    Close1 = FileMenu->addAction("Close");
    connect(Close1, &QAction::triggered, this, &QWidget::close);

    ControlMenu = menuBar()->addMenu("&Control");
    View2 = ControlMenu->addAction("View");
    connect(View2, &QAction::triggered, this, &TMasterForm::View2Click);

    ImageQualityMenu = menuBar()->addMenu("&Image Quality");
    ZoomIn1 = ImageQualityMenu->addAction("Zoom In");
    ZoomOut1 = ImageQualityMenu->addAction("Zoom Out");
    connect(ZoomIn1, &QAction::triggered, ZoomInBut, &QPushButton::click);
    connect(ZoomOut1, &QAction::triggered, ZoomOutBut, &QPushButton::click);

    SettingsMenu = menuBar()->addMenu("&Settings");
    DefaultSettings1 = SettingsMenu->addAction("Default Settings");
    connect(DefaultSettings1, &QAction::triggered, SettingsBtn, &QPushButton::click);

    // Alt+H is the window's Stop key.
    HelpMenu = menuBar()->addMenu("He&lp");
    KavikIIManual1 = HelpMenu->addAction("KavikII Manual");
    connect(KavikIIManual1, &QAction::triggered, this, [] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(AppDir + "KavikIIManual.doc")));
    });
    About1 = HelpMenu->addAction("About");
    connect(About1, &QAction::triggered, AboutBtn, &QPushButton::click);
}

// ---- start-up and shut-down ---------------------------------------------------------------

void TMasterForm::FormCreate() {
    // A Qt button breaks its caption on a line feed, not on a carriage return.
    SettingsBtn->setText("Default\n Settings");
    BuildText = KavikBuildText();
    LoadSettings();
    if (Settings.FSIZE < 10) Settings.FSIZE = 10;
    SaveSettings();
    AppDir = reg::AppDir();
    rt::Sleep(1500); // the splash stays up
    Image1->Clear();
    CamCount = 0;
    Log(LogRule);
    Log("Kavik Zivi II Started");
    Log("Build: " + BuildText);
    Log("Opening PCI Board");
    if (!BoardOpen) ProbeBoard();
    BuffStatus->setText(QString::fromStdString(rt::LongTime(rt::Now())) + " Buffer: 1");
    BuffStatus->setVisible(Settings.AdvDebug == 8063 && Settings.SStat);
    if (BoardLevel == 0) rt::MessageDlg(NoBoardText, rt::MsgType::Information, rt::mbOK);
}

int ProbeBoards(const std::string& formatFile, VidorOpenFn open, VidorCloseFn close) {
    int level = 0;
    for (int i = 0; i < 4 && level == 0; ++i)
        if (open(BoardOpenOptions[i], "", formatFile.c_str()) == 0) level = 4 - i;
    const int code = close();
    // Closing after four failed opens only says that nothing was open: not a driver problem.
    if (code != 0 && (level != 0 || code != VDR_ERR_NOT_OPEN))
        rt::MessageDlg("Problem with Device Driver : " + std::to_string(code), rt::MsgType::Error,
                       rt::mbOK);
    return level;
}

void TMasterForm::ProbeBoard() {
    BoardLevel = ProbeBoards(AppDir + "ColKavikSlave.fmt", vdr_Vidoropen, vdr_Vidorclose);
}

void TMasterForm::ReleaseCamera(int n) {
    if (n < 1 || n > 4 || !CameraTable[n - 1]) return;
    TKavikII& cam = *CameraTable[n - 1];
    Log("terminate Capture thread if live");
    TerminateGrabThread();
    Log("terminate grab thread if live");
    rt::ProcessMessages();
    Log("Go Un Live");
    vdr_goUnLive(cam.UnitMask());
    CameraTable[n - 1].reset();
}

void TMasterForm::FormClose() {
    rt::Sleep(500);
    rt::ProcessMessages();
    TerminateGrabThread();
    // A pass under way still uses the board: it must be over before the units go unlive.
    TFrameGrabThread::TerminateAllAndWait(2000);
    for (int row = 0; row < InputGrid->RowCount(); ++row)
        if (InputGrid->IsCameraRow(row)) ReleaseCamera(InputGrid->Position(row));
    Image1->Clear();
    vdr_Vidorclose();
    Log("Write Reg");
    SaveSettings();
    Log("Kavik Zivi II Closed");
    Log(LogRule);
}

void TMasterForm::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        // A failing log must not keep the operator from quitting: report it and close.
        try {
            FormClose();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    event->accept();
}

// ---- cameras ------------------------------------------------------------------------------

void TMasterForm::ConnectButClick() {
    TCamInvForm inv(BoardLevel, this);
    if (inv.Execute() != rt::mrOk) return;
    for (int i = 0; i < inv.RowCount() && i < 4; ++i) {
        const QTreeWidgetItem* item = inv.InputGrid2->topLevelItem(i);
        if (item->checkState(TCamInvForm::ColName) != Qt::Checked) continue;
        // The slot of the camera the row names; rows are in position order with gaps.
        const int position = item->text(TCamInvForm::ColPosition).toInt();
        if (position < 1 || position > 4 || CameraTable[position - 1]) continue;
        const int row =
            InputGrid->AddRow(item->text(TCamInvForm::ColName), CameraRowType, "Offline",
                              item->text(TCamInvForm::ColSetup), item->text(TCamInvForm::ColColor),
                              item->text(TCamInvForm::ColPosition));
        ++CamCount;
        CurrentCamera = position;
        InputGrid->Select(row);
        InputGrid->setFocus();
    }
    ConnectCameras();
}

void TMasterForm::ConnectCameras() {
    if (BoardLevel == 0) return;
    rt::HourglassCursor busy;
    for (int row = 0; row < InputGrid->RowCount(); ++row) {
        if (!InputGrid->IsCameraRow(row) ||
            InputGrid->Text(row, TInputGrid::ColStatus) != "Offline")
            continue;
        const int n = InputGrid->Position(row);
        if (n < 1 || n > 4) continue;
        Log("Connecting");
        if (CameraTable[n - 1]) {
            Log("Kavik Exists ~ Destroy");
            CameraTable[n - 1].reset();
            Log("Destroyed");
        }
        InputGrid->SetText(row, TInputGrid::ColStatus, "Connecting...");
        rt::ProcessMessages();

        CameraTable[n - 1] = std::make_unique<TKavikII>();
        TKavikII& cam = *CameraTable[n - 1];
        cam.CutRes = Settings.CR;
        cam.FormatDir = AppDir;
        cam.CameraNumber = n;
        cam.Gamma = 1.0;
        cam.GainIndex = 0;
        const bool colour = InputGrid->Text(row, TInputGrid::ColColor) == "Color";
        cam.WBMode = colour ? 2 : 0;
        cam.Mono = !colour;

        if (cam.Open() != 0) {
            rt::MessageDlg(NoHeadText, rt::MsgType::Error, rt::mbOK);
            InputGrid->SetText(row, TInputGrid::ColStatus, "Offline");
            continue;
        }
        cam.ImageCanvas = Image1;
        if (!cam.ProbeHead()) continue;

        cam.SizeMode = 0;
        Log("Setting Cam1 Timers");
        cam.ApplyTimers();
        Log("Setting Cam1 MAXAOI");
        InputGrid->SetText(row, TInputGrid::ColStatus, "Initialising...");
        rt::ProcessMessages();
        cam.ApplySizeMode();
        cam.ResetGain();
        cam.SetSyncMode(Settings.SyncMode);

        Image1->SetPictureSize(cam.ImageWidth, cam.ImageHeight);
        Log("Camera 1 Connected");
        InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
        FitZoom(n);

        cam.SetOutputMode(InputGrid->Text(row, TInputGrid::ColSetup) == "Slave" ? 5 : 0);
        cam.LowLight = false;
        cam.ApplyColourBalance();
        cam.ResetGain();
        cam.Snap(cam.CurrentBuffer);
        ShowCameraBitmap(cam);
        ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
    }
    InputGrid->setFocus();
    for (int row = 0; row < InputGrid->RowCount(); ++row) {
        if (!InputGrid->IsCameraRow(row)) continue;
        const int n = InputGrid->Position(row);
        if (n >= 1 && n <= 4 && CameraTable[n - 1] && CameraTable[n - 1]->Connected)
            CameraTable[n - 1]->Snap(2);
    }
}

void TMasterForm::ShowCameraBitmap(TKavikII& cam) {
    std::lock_guard lock(cam.Bitmap.CanvasLock);
    Image1->SetPicture(cam.Bitmap.Image.copy());
}

void TMasterForm::InputGridSelectItem() {
    const int row = InputGrid->Selected();
    if (row < 0 || !InputGrid->IsCameraRow(row)) return;
    FileInputMode = false;
    CurrentCamera = InputGrid->Position(row);
    if (CurrentCamera < 1 || CurrentCamera > 4) return;
    TKavikII* cam = CameraTable[CurrentCamera - 1].get();
    if (!cam || !cam->Connected) return;
    rt::HourglassCursor busy;
    InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
    Image1->SetPictureSize(cam->Bitmap.Width(), cam->Bitmap.Height());
    cam->ApplyColourBalance();
    if (GrabThread) {
        // The live picture is what the next repaint shows, so it takes the new size too.
        LiveImage->SetPictureSize(cam->ImageWidth, cam->ImageHeight);
        GrabThread->SetSize(cam->ImageWidth, cam->ImageHeight);
        GrabThread->SetCameraNumber(CurrentCamera);
        InputGrid->SetText(row, TInputGrid::ColStatus, CaptureMode == 1 ? "VIEW" : "ARM");
        return;
    }
    ShowCameraBitmap(*cam);
    FitZoom(CurrentCamera);
}

void TMasterForm::editBtnClick() {
    if (CurrentCamera < 1 || CurrentCamera > 4) return;
    const int row = InputGrid->CameraRow(CurrentCamera);
    if (row < 0) return;
    TKavikII* cam = CameraTable[CurrentCamera - 1].get();
    const bool connected = cam && cam->Connected;
    TAddFrm dlg(this);
    dlg.SetFrom(
        InputGrid->Text(row, TInputGrid::ColName), InputGrid->Text(row, TInputGrid::ColSetup),
        InputGrid->Text(row, TInputGrid::ColColor), InputGrid->Text(row, TInputGrid::ColPosition));
    dlg.ColourCB->setEnabled(false);
    // A connected camera is wired to its board: moving its row to another position would lose
    // the way to it (selection, stop and delete go by position).
    dlg.CamPosCB->setEnabled(!connected);
    if (rt::ShowModal(dlg) == rt::mrOk) {
        InputGrid->SetText(row, TInputGrid::ColName, dlg.Name());
        InputGrid->SetText(row, TInputGrid::ColSetup, dlg.Setup());
        // The colour is the board's: known only once it has been opened.
        if (BoardOpen)
            InputGrid->SetText(row, TInputGrid::ColColor,
                               FormatColour == 1 ? "Color" : "Monochrome");
        if (!connected) {
            InputGrid->SetText(row, TInputGrid::ColPosition, dlg.Position());
            CurrentCamera = InputGrid->Position(row);
        }
    }
    if (!connected) return;
    const bool colour = InputGrid->Text(row, TInputGrid::ColColor) == "Color";
    cam->WBMode = colour ? 2 : 0;
    cam->Mono = !colour;
    cam->SetOutputMode(InputGrid->Text(row, TInputGrid::ColSetup) == "Slave" ? 5 : 0);
    cam->ApplyColourBalance();
    // While a grab thread runs it owns the snaps and the picture.
    if (GrabThread) return;
    cam->Snap(cam->CurrentBuffer);
    ShowCameraBitmap(*cam);
}

void TMasterForm::delBtnClick() {
    for (int row = InputGrid->RowCount() - 1; row >= 0; --row) {
        if (row != InputGrid->Selected()) continue;
        const QString name = InputGrid->Text(row, TInputGrid::ColName);
        if (rt::MessageDlg("Delete " + name.toStdString() + ", are you sure?",
                           rt::MsgType::Confirmation, rt::mbYes | rt::mbNo) != rt::mrYes)
            return;
        const bool wasLast = row == InputGrid->RowCount() - 1;
        if (InputGrid->IsCameraRow(row)) {
            ReleaseCamera(InputGrid->Position(row));
            InputGrid->RemoveRow(row);
            --CamCount;
        }
        Image1->Clear();
        if (wasLast) {
            if (CamCount > 1) InputGrid->Select(0);
            InputGrid->setFocus();
        }
        return;
    }
}

// ---- live view ----------------------------------------------------------------------------

TKavikII* TMasterForm::ConnectedCamera(int row) const {
    if (!InputGrid->IsCameraRow(row)) return nullptr;
    const int n = InputGrid->Position(row);
    TKavikII* cam = n >= 1 && n <= 4 ? CameraTable[n - 1].get() : nullptr;
    return cam && cam->Connected ? cam : nullptr;
}

bool TMasterForm::AnyCameraConnected() const {
    for (int row = 0; row < InputGrid->RowCount(); ++row)
        if (ConnectedCamera(row)) return true;
    return false;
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
    if (focused < 0 || !ConnectedCamera(focused)) return;
    for (int row = 0; row < InputGrid->RowCount(); ++row) {
        if (!InputGrid->IsCameraRow(row)) continue;
        if (row == focused) {
            TKavikII* cam = ConnectedCamera(row);
            Log("Setting View Mode");
            if (!cam->Segments.empty()) cam->Segments[0].Analysed = 0;
            if (PageControl1->count() > 0) PageControl1->setCurrentIndex(0);
            LiveImage->SetPictureSize(cam->ImageWidth, cam->ImageHeight);
            CaptureMode = 1;
            ViewLabel->setEnabled(true);
            CurrentCamera = InputGrid->Position(row);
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
        InputGrid->SetText(row, TInputGrid::ColStatus, "VIEW");
    }
    // In View the button would arm; it comes back with Stop until arming is part of the window.
    VABut->setEnabled(CaptureMode == 0);
    InputGrid->setFocus();
}

void TMasterForm::StopButClick() {
    TerminateGrabThread();
    for (int row = 0; row < InputGrid->RowCount(); ++row) {
        if (!InputGrid->IsCameraRow(row)) continue;
        TKavikII* cam = ConnectedCamera(row);
        // A row that never connected must not keep the others live or the form out of Stopped.
        if (!cam) continue;
        InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
        StopCameraLive(*cam, InputGrid->Text(row, TInputGrid::ColSetup) == "Slave");
    }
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

// ---- settings, about, zoom ----------------------------------------------------------------

void TMasterForm::SettingsBtnClick() {
    if (RunDefaultSettings(this, background_, BuffStatus, *InputGrid, Cameras()))
        Image1->SetBackground(background_);
}

void TMasterForm::AboutBtnClick() {
    TAboutBox about(this);
    rt::ShowModal(about);
}

void TMasterForm::ShowZoom(int decimals) {
    ZoomLabel->setText(QString::number(Image1->Zoom() * 100, 'f', decimals) + "%");
}

void TMasterForm::ZoomInButClick() {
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
    ShowZoom(2);
}

void TMasterForm::FitZoom(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const int width = CameraTable[cameraNumber - 1]->ImageWidth;
    const int view = Image1->viewport()->width();
    if (view >= width) return;
    Image1->SetZoom(TImageView::FitZoomFactor(view, width, Image1->Zoom()));
    ShowZoom(0);
}

// ---- keys ---------------------------------------------------------------------------------

bool TMasterForm::IsFormKey(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F4) return true;
    return mods == Qt::AltModifier && (key == Qt::Key_V || key == Qt::Key_H);
}

bool TMasterForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    // F1-F4 whatever else is held: only Alt alone and Ctrl alone make other keys.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F4) {
        const int n = key - Qt::Key_F1 + 1;
        TKavikII* cam = CameraTable[n - 1].get();
        const int row = InputGrid->CameraRow(n);
        if (cam && cam->Connected && row >= 0) {
            InputGrid->Select(row);
            InputGrid->setFocus();
        }
        return true;
    }
    if (mods == Qt::AltModifier && key == Qt::Key_V) {
        if (CaptureMode == 0) VABut->click();
        return true;
    }
    if (mods == Qt::AltModifier && key == Qt::Key_H) {
        StopBut->click();
        return true;
    }
    return false;
}

bool TMasterForm::eventFilter(QObject* watched, QEvent* event) {
    const bool mine = watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
    if (mine && event->type() == QEvent::ShortcutOverride) {
        // The form's keys come before the mnemonics: Alt+H would otherwise open Help.
        auto* k = static_cast<QKeyEvent*>(event);
        if (IsFormKey(k->key(), k->modifiers())) {
            k->accept();
            return true;
        }
    }
    if (mine && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(k->key(), k->modifiers())) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
