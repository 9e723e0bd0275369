// The automatic download of the main window: its settings button, the free-space check and the
// download of every camera's recording into a fresh "Session n" tree after the last trigger.
#include "AutoDownload.h"
#include "AutoDownloadMath.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "Progress.h"
#include "SaveOut.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

bool PathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Creates the folder; "" (message shown) when it cannot be made.
std::string MakeFolder(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
    rt::MessageDlg(FolderErrorMessage, rt::MsgType::Error, rt::mbOK);
    return "";
}

} // namespace

// FreeSpaceMB is the function RunAutoDownload calls with the save path to measure free space, so
// assigning it here decides how that measurement is made.
void TMasterForm::BuildAutoDownload() {
    FreeSpaceMB = FreeMegabytes;
    AutoDownloadBut = NewButton("Auto Download", "AutoDownloadBut", centralWidget(),
                                &TMasterForm::AutoDownloadButClick);
    AutoDownloadBut->setToolTip("Automatic Download Settings");
    ControlColumn->addWidget(AutoDownloadBut);
}

void TMasterForm::AutoDownloadButClick() {
    // With no camera connected the settings dialog never opens.
    if (!AnyCameraConnected()) return;
    std::vector<std::string> folders;
    // Only connected cameras contribute a folder, in table order; empty slots are skipped.
    for (const auto& cam : CameraTable)
        if (cam && cam->Connected) folders.push_back(cam->FormatDir);
    TAutoDown dlg(folders, this);
    // The settings are kept only when the dialog is closed with OK.
    if (rt::ShowModal(dlg) == rt::mrOk) dlg.StoreToSettings();
}

bool TMasterForm::RunAutoDownload() {
    // The count goes up on every call, including the ones that download nothing.
    ++autoDownloads_;
    // Only a recording not saved yet in the last segment of the last camera row is downloaded.
    int lastRow = -1;
    // Rows are visited in order, so the last one visited is kept; with no rows it stays -1 and no
    // camera is looked up.
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) { lastRow = r.Row; });
    const TKavikII* last = lastRow >= 0 ? ConnectedCamera(lastRow) : nullptr;
    // lastSegment is the index of the last entry in MemSegCB, checked against the camera's own
    // Segments before indexing. For example, 3 entries give index 2, so the camera needs at least
    // 3 segments and the third must have Analysed equal to 1.
    const int lastSegment = MemSegCB->count() - 1;
    if (!last || lastSegment < 0 || lastSegment >= int(last->Segments.size()) ||
        last->Segments[size_t(lastSegment)].Analysed != 1)
        return false;
    const long long mb = FreeSpaceMB(Settings.SavePath);
    // Below the minimum no session folder is made: the message is shown, the current camera's
    // slider and frame are redrawn and the download is skipped.
    if (mb < AutoMinimumMB) {
        rt::MessageDlg(LowSpaceMessage(mb), rt::MsgType::Information, rt::mbOK);
        BindSlider(CurrentCamera);
        ShowFrame(CurrentCamera);
        return false;
    }
    return AutoDownload();
}

bool TMasterForm::AutoDownload() {
    rt::HourglassCursor busy;
    // PathExists is handed to SessionFolder so candidate names can be tested against the disk;
    // MakeFolder then gives "" if the chosen folder cannot be created.
    const std::string session = MakeFolder(SessionFolder(Settings.SavePath, PathExists));
    // Nothing is saved anywhere the operator did not choose; the recording stays unsaved.
    if (session.empty()) return false;
    const std::string F = Settings.AutoFilename;
    // complete records folders that could not be made for image saves; cancel records a failed raw
    // save and stops every later row.
    bool complete = true;
    bool cancel = false;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        // Rows without a camera are skipped, and once cancel is set every remaining row does
        // nothing.
        if (!r.Camera || cancel) return;
        TKavikII& cam = *r.Camera;
        const std::string caption = InputGrid->Text(r.Row, TInputGrid::ColName).toStdString();
        // The BIN type goes through DownloadRaw and never reaches the per-segment saves below.
        if (Settings.AutoFileType == AutoBIN) {
            // A raw save that did not complete ends the whole download.
            cancel = !DownloadRaw(r.Row, cam, caption, session, F);
            return;
        }
        // One progress form serves all the segments of this camera row.
        TProgForm prog(this);
        ShowSaveProgress(prog, prog.windowTitle());
        cam.Comment.clear();
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "SAVING");
        // If the camera folder cannot be made, the row counts as incomplete and the segment loop
        // below does not run, because its condition checks the folder.
        const std::string folder = MakeFolder(CameraFolder(session, caption, PathExists));
        if (folder.empty()) complete = false;
        // The segment count is limited by both the MemSegCB entries and the camera's segments; for
        // example, 4 entries and 2 segments give 2 saves.
        for (int i = 0; !folder.empty() && i < MemSegCB->count() && i < int(cam.Segments.size()); ++i) {
            const std::string segFolder = MakeFolder(SegmentFolder(folder, i));
            // A segment folder that cannot be made marks the download incomplete and skips only
            // that segment.
            if (segFolder.empty()) {
                complete = false;
                continue;
            }
            // The title shows the segment number counted from 1.
            prog.setWindowTitle(QString::fromStdString("Save Progress " + caption + " Segment " +
                                                       std::to_string(i + 1)));
            // A cancel ends this segment's save only; the next segment is saved all the same.
            TCameraSave save;
            save.Segment = i;
            // Every segment is saved over the same frame range, AutoSF to AutoEF, taken from the
            // settings.
            save.First = Settings.AutoSF;
            save.Last = Settings.AutoEF;
            save.Width = cam.ImageWidth;
            save.Height = cam.ImageHeight;
            save.Automatic = true;
            save.ImageType = AutoImageType(Settings.AutoFileType);
            // Image type 0 gets an AVI name built from F, the DateTime setting and the current
            // time; every other type uses F unchanged.
            save.Path = segFolder + "/" +
                        (save.ImageType != 0 ? F : AutoAVIName(F, Settings.DateTime, rt::Now()));
            save.Handler = Settings.Handler;
            save.Quality = Settings.Quality;
            SaveCameraRange(cam, save, prog);
        }
        // After its segments the row's Cancel is disabled and its status goes back to Ready, even
        // when some folders failed.
        prog.CancelBtn->setEnabled(false);
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "Ready");
    });
    // True only when every folder was made and no raw save failed; the results of SaveCameraRange
    // are not taken into account.
    return complete && !cancel;
}

bool TMasterForm::DownloadRaw(int row, TKavikII& cam, const std::string& caption, const std::string& session,
                              const std::string& fileName) {
    const std::string folder = MakeFolder(CameraFolder(session, caption, PathExists));
    // On a folder failure the status is left untouched.
    if (folder.empty()) return false;
    InputGrid->SetText(row, TInputGrid::ColStatus, "SAVING");
    // The file is written as folder/fileName.BIN; SaveRawCopyOf is given the camera number, not
    // the camera object.
    const bool complete = SaveRawCopyOf(cam.CameraNumber, folder + "/" + fileName + ".BIN",
                                        QString::fromStdString("Save Progress " + caption + " Binary File"));
    // The status goes back to Ready whatever the result.
    InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
    return complete;
}
