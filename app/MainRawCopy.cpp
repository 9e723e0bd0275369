// The main window's raw copy of board memory: saving it with its progress window, and putting
// a saved copy back into the board.
#include "MainForm.h"
#include "Indicator.h"

#include "CamInvent.h"
#include "InputGrid.h"
#include "Progress.h"
#include "RawCopy.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

// A reload stops before the board is touched; the operator learns why.
void RefuseReload(const std::string& binPath, const std::string& reason) {
    // An OK-only error dialog; each caller returns false right after it, before any further step.
    rt::MessageDlg("Cannot reload " + binPath + ": " + reason +
                       ". The board memory was left as it was.",
                   rt::MsgType::Error, rt::mbOK);
}

} // namespace

// QList::value(2) gives null when the File menu has fewer than three entries, and insertAction
// then appends the entry at the end.
void TMasterForm::BuildRawCopy() {
    SaveRawCopy1 = new QAction("Save Raw Copy...", this);
    SaveRawCopy1->setObjectName("SaveRawCopy1");
    FileMenu->insertAction(FileMenu->actions().value(2), SaveRawCopy1);
    connect(SaveRawCopy1, &QAction::triggered, this, &TMasterForm::SaveRawCopyClick);
}

// Returns true only for a complete copy. A camera number outside 1..4, or one without a connected
// camera, is refused before any window opens. A Failed result shows its error; any other
// incomplete result closes quietly. Camera 2, for example, is CameraTable[1].
bool TMasterForm::SaveRawCopyOf(int cameraNumber, const std::string& binPath, const QString& caption) {
    if (cameraNumber < 1 || cameraNumber > 4) return false;
    TKavikII* cam = CameraTable[cameraNumber - 1].get();
    if (!cam || !cam->Connected) return false;
    TProgForm progress(this);
    ShowSaveProgress(progress, caption);
    // An earlier cancel would otherwise end this save at once. SaveCamera is what the progress
    // window's Cancel (set up in ShowSaveProgress) writes to, and hooks.Cancelled reads the same
    // flag.
    cam->CancelSave = false;
    SaveCamera = cam;
    TRawSaveHooks hooks;
    hooks.Progress = [&progress](int position, int maximum) {
        progress.SetProgress(position, maximum);
    };
    hooks.Cancelled = [cam] { return cam->CancelSave; };
    std::string error;
    const TRawSaveResult result = SaveRawCopy(*cam, Settings.NumSegs, binPath, hooks, error);
    // This is cleared before the window closes, so a late Cancel reaches no camera.
    SaveCamera = nullptr;
    progress.close();
    if (result == TRawSaveResult::Failed) rt::MessageDlg(error, rt::MsgType::Error, rt::mbOK);
    return result == TRawSaveResult::Complete;
}

// Does nothing without a connected current camera. The dialog opens in Settings.SavePath, and a
// cancelled dialog or an empty selection ends here.
void TMasterForm::SaveRawCopyClick() {
    if (!CurrentConnectedCamera()) return;
    QFileDialog dlg(this, "Save Raw Copy", QString::fromStdString(Settings.SavePath));
    dlg.setObjectName("RawSaveDialog");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilter("Binary Kavik Image Data (BIN) (*.bin)");
    if (rt::ShowModal(dlg) != rt::mrOk || dlg.selectedFiles().isEmpty()) return;
    // The extension is compared case-insensitively. "run.bin" and "run.Bin" are kept as they are,
    // while "run" becomes "run.BIN".
    std::string path = dlg.selectedFiles().first().toStdString();
    // The header's name is the copy's with its last four characters replaced.
    if (path.size() < 4 || QString::fromStdString(path.substr(path.size() - 4)).toUpper() != ".BIN")
        path += ".BIN";
    SaveRawCopyOf(CurrentCamera, path);
}

// The file is checked before the board is touched. When the grid is empty, one row is rebuilt from
// the camera directory. Every unconnected row is then connected, the header is applied, and the
// size and rate are set. Only after the board fit is checked is the memory loaded.
bool TMasterForm::ReloadRawCopy(const std::string& binPath) {
    TRawHeader header;
    const std::string reason = CheckRawCopy(binPath, header);
    if (!reason.empty()) {
        RefuseReload(binPath, reason);
        return false;
    }
    rt::HourglassCursor busy;
    if (InputGrid->RowCount() == 0) {
        if (!LoadInventory()) {
            rt::MessageDlg("Could not find the camera directory file.", rt::MsgType::Error,
                           rt::mbOK);
            return false;
        }
        // The header's camera number, counted from 1, picks the camera directory entry.
        const TCamInvEntry& e = CameraInventory[header.CameraNumber - 1];
        if (!e.Used) {
            RefuseReload(binPath, "the camera directory file has no camera " +
                                      std::to_string(header.CameraNumber));
            return false;
        }
        // The rebuilt row starts as "Offline". Its setup and colour columns come from the
        // directory entry, and it is counted in CamCount.
        const int row = InputGrid->AddRow(QString::fromStdString(e.Name), CameraRowType, "Offline",
                                          e.Slave ? "Slave" : "Master",
                                          e.Colour ? "Color" : "Monochrome", "1");
        ++CamCount;
        InputGrid->Select(row);
    }
    ForEachCameraRow(TRowRule::EveryRow, [this](const TCameraRow& r) {
        if (!r.Camera || !r.Camera->Connected) ConnectRecoveredRow(r.Row);
    });
    if (!AnyCameraConnected()) return false; // the connection said why
    // ApplyRawHeader returns -1 when every camera the copy needs is present, and otherwise the
    // number of the missing one.
    if (const int missing = ApplyRawHeader(header, Cameras()); missing != -1) {
        RefuseReload(binPath, "it was saved from camera " + std::to_string(missing) +
                                  ", which is not connected");
        return false;
    }
    TKavikII& cam = *CameraTable[header.CameraNumber - 1];
    const int n = header.CameraNumber;
    // The board takes the copy's picture size, which sets its buffer count; the rate follows.
    cam.SetAOI(header.ImageWidth, header.ImageHeight);
    // The header is applied again after each board change, so its values are the last written
    // before the fit check.
    ApplyRawHeader(header, Cameras());
    ReplayFrameRateChange(cam);
    ApplyRawHeader(header, Cameras());
    // An empty string means the copy fits; anything else is the reason shown.
    if (const std::string misfit = RawCopyFitsBoard(header, cam); !misfit.empty()) {
        RefuseReload(binPath, misfit);
        return false;
    }
    CurrentCamera = n;
    // The combo is refilled with one entry per segment, so four segments give "1" to "4", and the
    // first is selected.
    MemSegCB->clear();
    for (size_t k = 1; k <= cam.Segments.size(); ++k)
        MemSegCB->addItem(QString::number(k));
    SelectSegment(0);
    {
        // Loading cannot be cancelled. The scope closes the window before any error dialog.
        TProgForm progress(this);
        progress.setWindowTitle("Load Progress");
        progress.CancelBtn->setVisible(false);
        progress.show();
        std::string error;
        const bool loaded = LoadRawCopy(
            cam, binPath, [&progress](int p, int m) { progress.SetProgress(p, m); }, error);
        progress.close();
        if (!loaded) {
            rt::MessageDlg(error, rt::MsgType::Error, rt::mbOK);
            return false;
        }
    }
    // Every segment gets 1, the value an analysed capture has. 0 means nothing to play, and the
    // saves set 2.
    for (TMemSegment& s : cam.Segments)
        s.Analysed = 1;
    ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
    BindSlider(n);
    ShowFrame(n);
    // The connection fitted the zoom to the area it found; the copy's may be another.
    FitZoomToWidth(cam.ImageWidth);
    // Leaves the form as a finished recording does: Snap off, trigger lamp off, VGASpeed and the
    // tools on.
    EnableNamed({"SnapBut"}, false);
    Light(TrigLabel, false);
    EnableNamed({"VGASpeed"}, true);
    EnableTools(true, 0);
    return true;
}
