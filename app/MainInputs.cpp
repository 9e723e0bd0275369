// The main window's inputs: the input list, the camera inventory, connecting cameras, editing
// and deleting rows.
#include "MainForm.h"
#include "Indicator.h"

#include "AddForm.h"
#include "CamInvent.h"
#include "FormTimer.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <algorithm>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Shown by OpenCameraRow when Open returns non-zero; the row then goes back to Offline.
const char* const NoHeadText =
    "Cannot Find Kavik II Camera Head. Please check cables and power connections";

} // namespace

// Lays out the grid above a row of three buttons in ControlColumn. The File menu's Open Camera
// item clicks ConnectBut, so both entries reach ConnectButClick.
void TMasterForm::BuildInputs() {
    InputGroup = new QGroupBox("Inputs", centralWidget());
    InputGroup->setObjectName("InputGroup");
    InputGrid = new TInputGrid(InputGroup);
    InputGrid->setMinimumHeight(150);
    // When the selection is empty, Selected() is negative, so nothing runs.
    connect(InputGrid, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (InputGrid->Selected() >= 0) InputGridSelectItem();
    });
    ConnectBut =
        NewButton("&Open Camera...", "ConnectBut", InputGroup, &TMasterForm::ConnectButClick);
    editBtn = NewButton("Ed&it", "editBtn", InputGroup, &TMasterForm::editBtnClick);
    delBtn = NewButton("&Delete Sel", "delBtn", InputGroup, &TMasterForm::delBtnClick);
    InputButtons = new QHBoxLayout;
    InputButtons->addWidget(ConnectBut);
    InputButtons->addWidget(editBtn);
    InputButtons->addWidget(delBtn);
    auto* inputLayout = new QVBoxLayout(InputGroup);
    inputLayout->addWidget(InputGrid);
    inputLayout->addLayout(InputButtons);
    ControlColumn->addWidget(InputGroup);

    OpenCamera1 = FileMenu->addAction("Open Camera");
    connect(OpenCamera1, &QAction::triggered, ConnectBut, &QPushButton::click);
}

// Runs the inventory dialog. On OK, it adds an Offline row for each checked entry that names a
// free slot. The rows are then opened by the recovery path or by ConnectCameras, as the dialog
// chose.
void TMasterForm::ConnectButClick() {
    TCamInvForm inv(BoardLevel, this);
    if (inv.Execute() != rt::mrOk) return;
    // Only the first four inventory rows are looked at.
    for (int i = 0; i < inv.RowCount() && i < 4; ++i) {
        const QTreeWidgetItem* item = inv.InputGrid2->topLevelItem(i);
        if (item->checkState(TCamInvForm::ColName) != Qt::Checked) continue;
        // The slot of the camera the row names; rows are in position order with gaps.
        const int position = item->text(TCamInvForm::ColPosition).toInt();
        // Non-numeric text converts to 0 and is skipped, like any position outside 1..4. A slot
        // that already holds a camera object is skipped too.
        if (position < 1 || position > 4 || CameraTable[position - 1]) continue;
        const int row =
            InputGrid->AddRow(item->text(TCamInvForm::ColName), CameraRowType, "Offline",
                              item->text(TCamInvForm::ColSetup), item->text(TCamInvForm::ColColor),
                              item->text(TCamInvForm::ColPosition));
        // delBtnClick lowers CamCount again. CurrentCamera ends at the last position added:
        // checking positions 1 and 3 leaves it at 3.
        ++CamCount;
        CurrentCamera = position;
        InputGrid->Select(row);
        InputGrid->setFocus();
    }
    if (inv.Recover)
        RecoverFromBuffer();
    else
        ConnectCameras();
}

// First phase of both connect paths, for a row whose position is 1..4. It replaces the slot's
// camera with a new one, fills it in and opens it. A failed Open sets the row back to Offline and
// returns false, leaving the unopened object in the slot. Otherwise ProbeHead's result is
// returned.
bool TMasterForm::OpenCameraRow(int row, double gamma) {
    const int n = InputGrid->Position(row);
    Log("Connecting");
    if (CameraTable[n - 1]) {
        Log("Kavik Exists ~ Destroy");
        CameraTable[n - 1].reset();
        Log("Destroyed");
    }
    InputGrid->SetText(row, TInputGrid::ColStatus, "Connecting...");
    // Lets the grid repaint Connecting... before Open is called.
    rt::ProcessMessages();

    CameraTable[n - 1] = std::make_unique<TKavikII>();
    TKavikII& cam = *CameraTable[n - 1];
    cam.CutRes = Settings.CR;
    cam.FormatDir = AppDir;
    cam.CameraNumber = n;
    cam.Gamma = gamma;
    cam.GainIndex = 0;
    // Clamped to 0..3: a stored 7 gives 3, and -1 gives 0.
    TRiggerCombo->setCurrentIndex(std::clamp(Settings.TMode, 0, 3));
    // Only the exact text Color gives colour and WBMode 2. Anything else gives mono and 0, as in
    // editBtnClick.
    const bool colour = InputGrid->Text(row, TInputGrid::ColColor) == "Color";
    cam.WBMode = colour ? 2 : 0;
    cam.Mono = !colour;
    ShowCameraSettings(cam);

    if (cam.Open() != 0) {
        rt::MessageDlg(NoHeadText, rt::MsgType::Error, rt::mbOK);
        InputGrid->SetText(row, TInputGrid::ColStatus, "Offline");
        return false;
    }
    cam.ImageCanvas = Image1;
    return cam.ProbeHead();
}

// Opens and initialises each camera row still marked Offline, and does nothing when BoardLevel is
// 0. Segments are built once afterwards, and every connected camera then snaps buffer 2.
void TMasterForm::ConnectCameras() {
    if (BoardLevel == 0) return;
    rt::HourglassCursor busy;
    ForEachCameraRow(TRowRule::EveryRow, [this](const TCameraRow& r) {
        const int row = r.Row, n = r.Position;
        // Ready rows are left alone, so a second run does not reopen them.
        if (InputGrid->Text(row, TInputGrid::ColStatus) != "Offline" || n < 1 || n > 4) return;
        if (!OpenCameraRow(row, 1.0)) return;
        TKavikII& cam = *CameraTable[n - 1];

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

        // A Slave setup gives output mode 5 and any other setup gives 0, as in the recovery and
        // edit paths.
        cam.SetOutputMode(InputGrid->Text(row, TInputGrid::ColSetup) == "Slave" ? 5 : 0);
        cam.LowLight = false;
        cam.ApplyColourBalance();
        cam.ResetGain();
        cam.Snap(cam.CurrentBuffer);
        ShowCameraBitmap(cam);
        ShowRecordTime(n);
        ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
        BuildPresetList(n);
    });
    BuildSegments();
    InputGrid->setFocus();
    ForEachCameraRow(TRowRule::SkipUnconnected, [](const TCameraRow& r) { r.Camera->Snap(2); });
}

// Connects rows through the recovery path; Ready rows are reported and skipped. The first row to
// connect builds and loads the segments. Each recovered camera then has all its segments marked
// analysed and its slider bound. Does nothing on an empty grid.
void TMasterForm::RecoverFromBuffer() {
    if (InputGrid->RowCount() == 0) return;
    rt::HourglassCursor busy;
    bool first = true;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        const int row = r.Row, n = r.Position;
        if (InputGrid->Text(row, TInputGrid::ColStatus) == "Ready") {
            rt::MessageDlg(InputGrid->Text(row, TInputGrid::ColName).toStdString() +
                               " is already connected, and ready for use.",
                           rt::MsgType::Error, rt::mbOK);
            return;
        }
        if (!ConnectRecoveredRow(row)) return;
        TKavikII& cam = *CameraTable[n - 1];
        // first is cleared only once a row has connected, so a failed row leaves the segment
        // loading to the next one.
        if (first) {
            first = false;
            BuildSegments();
            // The file carries the recording's frame rate and shutter; the segments follow from
            // them, and the file is read again under the rebuilt segmentation.
            if (LoadSegments()) {
                ReplayFrameRateChange(cam);
                BuildSegments();
                LoadSegments();
            }
        }
        // Without Analysed, ShowFrame returns early and BindSlider gives a 0..0 range.
        for (TMemSegment& s : cam.Segments)
            s.Analysed = 1;
        BindSlider(n);
        cam.LowLight = false;
        cam.ApplyColourBalance();
    });
    InputGrid->setFocus();
    ShowFrame(CurrentCamera);
    EnableNamed({"VGASpeed"}, true);
    Light(TrigLabel, false);
    EnableNamed({"SnapBut"}, false);
    EnableTools(true, 0);
    EnableNamed({"DownloadConvertBut"}, true);
}

// Recovery's connect phase uses gamma 1.8, an area of interest from the saved edges, and the
// buffer count from Settings, which ShowFrame passes to FrameToBuffer. Returns false for a
// position outside 1..4 or a failed open.
bool TMasterForm::ConnectRecoveredRow(int row) {
    const int n = InputGrid->Position(row);
    if (n < 1 || n > 4) return false;
    Log("Starting Recovery : Connection Phase");
    if (!OpenCameraRow(row, 1.8)) return false;
    TKavikII& cam = *CameraTable[n - 1];
    cam.SizeMode = 0;
    Log("Setting Cam1 Timers");
    cam.ApplyTimers();
    Log("Setting Cam1 MAXAOI");
    Log("Starting Recovery :Initialising Phase");
    InputGrid->SetText(row, TInputGrid::ColStatus, "Initialising...");
    // The edges may be stored either way round: Left 740 with Right 100 gives width 640, as does
    // Left 100 with Right 740.
    cam.SetAOI(std::abs(Settings.Left - Settings.Right), std::abs(Settings.Top - Settings.Bottom));
    ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
    cam.ResetGain();
    cam.SetSyncMode(Settings.SyncMode);
    Log("Camera Connected : recovered");
    InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
    FitZoom(n);
    cam.SetOutputMode(InputGrid->Text(row, TInputGrid::ColSetup) == "Slave" ? 5 : 0);
    cam.BufferCount = Settings.BufferCount;
    return true;
}

// A file row goes to SelectFileRow. A camera row leaves file mode and becomes current. If its
// camera is connected, the slider is rebound and its settings are shown. Then either the grab
// thread is retargeted or, when nothing plays, its frame or last bitmap is shown.
void TMasterForm::InputGridSelectItem() {
    const int row = InputGrid->Selected();
    if (row < 0) return;
    if (!InputGrid->IsCameraRow(row)) {
        SelectFileRow(row);
        return;
    }
    if (FileInputMode) {
        // Back from file review, which disabled them.
        FileInputMode = false;
        VABut->setEnabled(true);
        TriggerBut->setEnabled(true);
    }
    // Set before the checks, so an unconnected camera row still becomes current for editBtnClick.
    CurrentCamera = InputGrid->Position(row);
    if (CurrentCamera < 1 || CurrentCamera > 4) return;
    TKavikII* cam = CameraTable[CurrentCamera - 1].get();
    if (!cam || !cam->Connected) return;
    rt::HourglassCursor busy;
    InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
    // The slider may still hold a file input's frames: give it this camera's recording.
    BindSlider(CurrentCamera);
    Image1->SetPictureSize(cam->Bitmap.Width(), cam->Bitmap.Height());
    cam->ApplyColourBalance();
    {
        // The camera's own adjustments, shown, not applied again.
        const QSignalBlocker b(BrightSpin), c(ContrastSpin);
        BrightSpin->setValue(cam->Brightness);
        ContrastSpin->setValue(cam->Contrast);
    }
    ShowCameraSettings(*cam);
    PostRecWB->setCurrentIndex(cam->WBMode);
    // Exact matches of 1.0, 1.8 and 2.2 pick items 0, 1 and 2; any other value leaves the combo
    // unchanged.
    for (const auto& [gamma, item] : {std::pair{1.0, 0}, {1.8, 1}, {2.2, 2}})
        if (cam->Gamma == gamma) PostGammaCombo->setCurrentIndex(item);
    if (GrabThread) {
        // The live picture is what the next repaint shows, so it takes the new size too.
        SizeLivePictures(cam->ImageWidth, cam->ImageHeight);
        GrabThread->SetSize(cam->ImageWidth, cam->ImageHeight);
        GrabThread->SetCameraNumber(CurrentCamera);
        // CaptureMode 1 shows VIEW, and any other mode shows ARM.
        InputGrid->SetText(row, TInputGrid::ColStatus, CaptureMode == 1 ? "VIEW" : "ARM");
    } else if (!Playtimer->Enabled()) {
        // An analysed segment shows its recorded frame; otherwise the last snapped bitmap is
        // shown.
        if (CurrentSegmentAnalysed(*cam))
            ShowFrame(CurrentCamera);
        else
            ShowCameraBitmap(*cam);
        FitZoom(CurrentCamera);
    }
    EnableTools(true, 0);
}

// Edits the row of CurrentCamera, not the selected row. Afterwards, whether the dialog was
// accepted or not, a connected camera gets its colour and output mode reapplied from the row.
// Without a grab thread, it is also snapped and shown.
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
            // CurrentCamera follows the row to its new position, so later edits still reach it.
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

// Asks first, then deletes the selected row. A file row goes through DeleteFileRow. A camera row
// has its camera released, the row removed and CamCount lowered.
void TMasterForm::delBtnClick() {
    const int row = InputGrid->Selected();
    if (row < 0) return;
    const QString name = InputGrid->Text(row, TInputGrid::ColName);
    if (rt::MessageDlg("Delete " + name.toStdString() + ", are you sure?",
                       rt::MsgType::Confirmation, rt::mbYes | rt::mbNo) != rt::mrYes)
        return;
    // Taken while RowCount still includes the row.
    const bool wasLast = row == InputGrid->RowCount() - 1;
    if (!InputGrid->IsCameraRow(row)) {
        DeleteFileRow(row);
    } else {
        // Position is read from the row, so the release has to come before the removal.
        ReleaseCamera(InputGrid->Position(row));
        InputGrid->RemoveRow(row);
        --CamCount;
    }
    Image1->Clear();
    if (wasLast) {
        // Row 0 is selected only while CamCount is above 1.
        if (CamCount > 1) InputGrid->Select(0);
        InputGrid->setFocus();
    }
}
