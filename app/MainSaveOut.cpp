// The main window's save-out: Save As for one camera at a time or two cameras joined, the
// rendering of each saved frame with its burn-in overlays, Copy Frame and Snap.
#include "MainForm.h"

#include "BurnIn.h"
#include "Com.h"
#include "FullView.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "PlaybackMath.h"
#include "Progress.h"
#include "Save.h"
#include "SaveMath.h"
#include "SaveOut.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// The display picture of a camera scaled to width x height.
QImage ScaledDisplay(TKavikII& cam, int width, int height) {
    // The lock is held while the picture is read, the same lock Copy Frame takes. Scaling ignores
    // aspect ratio, so 640x480 asked for 320x320 is squeezed to 320x320.
    std::lock_guard lock(cam.Bitmap.CanvasLock);
    return cam.Bitmap.Image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A save bitmap needs at least one pixel each way.
int AtLeastOne(int v) { return v > 0 ? v : 1; }

// Returns nullptr for a negative index or one past the end; with four segments, index 4 is null.
TMemSegment* SegmentAt(TKavikII& cam, int index) {
    return index >= 0 && index < int(cam.Segments.size()) ? &cam.Segments[size_t(index)] : nullptr;
}

} // namespace

// Save As starts disabled; the end of a capture enables it. The full-screen view's Save As runs
// the same handler.
void TMasterForm::BuildSaveOut() {
    SaveGroup = new QGroupBox("Save Out", centralWidget());
    SaveGroup->setObjectName("SaveGroup");
    DownloadConvertBut =
        NewButton("Save As", "DownloadConvertBut", SaveGroup, &TMasterForm::DownloadConvertBut1Click);
    DownloadConvertBut->setEnabled(false);
    DownloadMCFF = NewButton("Copy Frame", "DownloadMCFF", SaveGroup, &TMasterForm::DownloadMCFFClick);
    SnapBut = NewButton("Snap", "SnapBut", SaveGroup, &TMasterForm::SnapButClick);
    auto* row = new QHBoxLayout(SaveGroup);
    row->addWidget(DownloadConvertBut);
    row->addWidget(DownloadMCFF);
    row->addWidget(SnapBut);
    ControlColumn->addWidget(SaveGroup);
    // click() does nothing while Copy Frame is disabled, unlike the record menu entries, which
    // call their handlers directly.
    AddFormKey(Qt::Key_C, Qt::ControlModifier, false, [this] { DownloadMCFF->click(); });
    FullScreenForm->OnSaveAs = [this] { DownloadConvertBut1Click(); };
}

// ---- Save As ----------------------------------------------------------------------------------

void TMasterForm::DownloadConvertBut1Click() {
    // The size offered is that of the last connected row, since each row overwrites it. Cameras of
    // 640x480 then 1024x768 offer 1024x768. A joined save takes the two names chosen; otherwise
    // each row ForEachCameraRow yields under StopAtUnconnected gets its own file dialog.
    if (!AnyCameraConnected()) return;
    TComForm options(this);
    int width = 0, height = 0;
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        options.AddCamera(InputGrid->Text(r.Row, TInputGrid::ColName));
        width = r.Camera->ImageWidth;
        height = r.Camera->ImageHeight;
    });
    options.SetSize(width, height);
    if (rt::ShowModal(options) != rt::mrOk) return;
    // A zero or negative size from the options becomes 1.
    const int w = AtLeastOne(options.OutWidth), h = AtLeastOne(options.OutHeight);
    if (options.Joined) {
        SaveJoined(options.FirstName, options.SecondName, options.Orientation == 1, w, h, options.Comment);
        return;
    }
    ForEachCameraRow(TRowRule::StopAtUnconnected,
                     [&](const TCameraRow& r) { SaveCameraRow(r, w, h, options.Comment); });
}

// The extension is asked for after each showing, because the filter chosen in the dialog sets it.
// If the file does not exist, the path is accepted. If it exists, Yes deletes it and accepts the
// path, and No shows the dialog again. Cancel or an empty result returns false with nothing
// deleted.
bool TMasterForm::AskSavePath(TSvForm& dialog, const std::function<std::string()>& extension, std::string& path) {
    for (;;) {
        dialog.FormShow();
        if (rt::ShowModal(dialog) != rt::mrOk || dialog.ResultPath.empty()) return false;
        path = dialog.ResultPath + extension();
        std::error_code ec;
        // When the check itself fails, exists reports false and the path is treated as new.
        if (!std::filesystem::exists(path, ec)) return true;
        const std::string name = std::filesystem::path(path).filename().string();
        if (rt::MessageDlg(OverwriteQuestion(name), rt::MsgType::Error, rt::mbYes | rt::mbNo) == rt::mrYes) {
            std::filesystem::remove(path, ec);
            return true;
        }
    }
}

// Cancel flags whichever camera SaveCamera names at the moment of the click. Callers therefore set
// SaveCamera before saving and clear it after; while it is null, Cancel does nothing.
void TMasterForm::ShowSaveProgress(TProgForm& progress, const QString& caption) {
    progress.setWindowTitle(caption);
    progress.CancelBtn->setEnabled(true);
    progress.OnCancel = [this] {
        if (SaveCamera) SaveCamera->CancelSave = true;
    };
    progress.show();
}

// The dialog offers the range and marks that the end of capture gave this camera. Without a
// current segment no dialog opens, yet the row is still set to "Ready" and its frame is redrawn.
void TMasterForm::SaveCameraRow(const TCameraRow& r, int width, int height, const std::string& comment) {
    TKavikII& cam = *r.Camera;
    const QString caption = InputGrid->Text(r.Row, TInputGrid::ColName);
    TSvForm dialog(this);
    dialog.setWindowTitle("Save ");
    dialog.SetFilter(IndividualSaveFilter);
    dialog.SetRange(cam.RangeBegin, cam.RangeEnd, cam.MarkIn, cam.MarkOut);
    std::string path;
    TMemSegment* segment = CurrentSegment(cam);
    const bool chosen =
        segment && AskSavePath(dialog, [&dialog] { return SaveTypeExtension(dialog.FilterIndex()); }, path);
    // An empty extension when nothing was chosen means neither branch below runs.
    const std::string extension = chosen ? SaveTypeExtension(dialog.FilterIndex()) : "";
    if (chosen) Settings.SavePath = dialog.Folder();
    const QString progressCaption = "Save Progress " + caption + " Segment " + MemSegCB->currentText();
    if (extension == ".BIN") {
        // The raw copy has its own progress window; only a whole copy marks the recording saved.
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "SAVING");
        // The segment is known here, since ".BIN" can only come from a choice, and a choice needs
        // a segment.
        if (SaveRawCopyOf(r.Position, path, progressCaption)) segment->Analysed = 2;
    } else if (chosen) {
        TProgForm progress(this);
        ShowSaveProgress(progress, progressCaption);
        cam.Comment = comment;
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "SAVING");
        TCameraSave save;
        save.Segment = SegmentIndex;
        save.First = dialog.SaveStart();
        save.Last = dialog.SaveEnd();
        save.Width = width;
        save.Height = height;
        save.ImageType = SaveImageType(extension);
        // Image saves drop the last four characters, so "shot.JPG" becomes "shot". AVI keeps the
        // full path.
        save.Path = save.ImageType != 0 ? path.substr(0, path.size() - 4) : path;
        save.Handler = Settings.CodecFCC;
        save.Quality = Settings.CodecQual;
        SaveCameraRange(cam, save, progress);
    }
    InputGrid->SetText(r.Row, TInputGrid::ColStatus, "Ready");
    ShowFrame(r.Position);
}

// Returns false at once for an invalid segment index. The save calls Render once per frame number,
// draws that frame into the bitmap and shows it. It also reports progress and polls CancelSave,
// which the progress window's Cancel sets through SaveCamera.
bool TMasterForm::SaveCameraRange(TKavikII& cam, const TCameraSave& save, TProgForm& progress) {
    TMemSegment* segment = SegmentAt(cam, save.Segment);
    if (!segment) return false;
    cam.CancelSave = false;
    SaveCamera = &cam;
    TSaveRange range;
    range.First = save.First;
    range.Last = save.Last;
    range.Width = save.Width;
    range.Height = save.Height;
    range.Automatic = save.Automatic;
    range.CodecSize = CodecSizeOption;
    range.BufferCount = cam.BufferCount;
    // Image type 0 is the AVI path; any other type saves single images.
    const bool avi = save.ImageType == 0;
    TSaveHooks hooks;
    hooks.Render = [&](int n, QImage& bitmap) {
        RenderSaveFrame(cam, bitmap, n, save.Segment, save.Width, save.Height, avi);
    };
    hooks.Show = [this](const QImage& bitmap) { Image1->SetPicture(bitmap); };
    hooks.Progress = [&progress](int position, int maximum) { progress.SetProgress(position, maximum); };
    hooks.Cancelled = [&cam] { return cam.CancelSave; };
    hooks.Log = [this](const std::string& line) { Log(line); };
    bool complete = false;
    if (!avi) {
        SaveImageRange(range, save.Path, save.ImageType, hooks, &complete);
    } else {
        // No codec chosen yet: full frames at the best quality.
        const bool stored = save.Handler != 0;
        // The segment is passed to InfoTextOf counted from 1.
        complete = SaveAVIRange(range, save.Path, stored ? vfw::DWORD(save.Handler) : vfw::comptypeDIB,
                                stored ? vfw::DWORD(save.Quality) : vfw::ICQUALITY_HIGH,
                                InfoTextOf(cam, save.Segment + 1), hooks) == TAVISaveResult::Complete;
    }
    // Cleared before the result is judged, so no later Cancel touches this camera.
    SaveCamera = nullptr;
    // A save cut short by a full disk or a codec is not marked saved: the recording would no
    // longer be guarded against being overwritten.
    complete = complete && !cam.CancelSave;
    if (complete) segment->Analysed = 2;
    return complete;
}

// The first connected row whose name matches firstName is used, and after that the first matching
// secondName. When both names are equal, only the first row is set and the save ends. last is the
// camera matched later in row order: with A on row 2 and B on row 0, A's range seeds the dialog.
// The file is always AVI.
void TMasterForm::SaveJoined(const std::string& firstName, const std::string& secondName, bool vertical, int width,
                             int height, const std::string& comment) {
    int firstRow = -1, secondRow = -1;
    TKavikII* last = nullptr;
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        const std::string caption = InputGrid->Text(r.Row, TInputGrid::ColName).toStdString();
        if (caption == firstName && firstRow < 0) firstRow = r.Row;
        else if (caption == secondName && secondRow < 0) secondRow = r.Row;
        else return;
        last = r.Camera;
    });
    TKavikII* first = firstRow >= 0 ? ConnectedCamera(firstRow) : nullptr;
    TKavikII* second = secondRow >= 0 ? ConnectedCamera(secondRow) : nullptr;
    if (!first || !second || !last || !CurrentSegment(*first) || !CurrentSegment(*second)) return;
    TSvForm dialog(this);
    dialog.setWindowTitle(QString::fromStdString("Save " + firstName + " and " + secondName));
    dialog.SetFilter(JoinedSaveFilter);
    dialog.SetRange(last->RangeBegin, last->RangeEnd, last->MarkIn, last->MarkOut);
    std::string path;
    if (!AskSavePath(dialog, [] { return std::string(".AVI"); }, path)) return;
    Settings.SavePath = dialog.Folder();
    first->CancelSave = second->CancelSave = false;
    TProgForm progress(this);
    ShowSaveProgress(progress, progress.windowTitle());
    first->Comment = second->Comment = comment;
    // Only the first camera receives Cancel, while the joined save's Cancelled hook stops on
    // either flag.
    SaveCamera = first;
    for (int row : {firstRow, secondRow}) InputGrid->SetText(row, TInputGrid::ColStatus, "SAVING");
    // saveasAVI takes the end before the start, height before width and the second row before the
    // first; the arguments follow that order.
    saveasAVI(false, path, &progress, dialog.SaveEnd(), dialog.SaveStart(), vertical, height, width, secondRow,
              firstRow);
    SaveCamera = nullptr;
    for (int row : {firstRow, secondRow}) InputGrid->SetText(row, TInputGrid::ColStatus, "Ready");
}

// Both rows need a connected camera and a current segment. The file's camera lines list the two
// trigger buffers, then the two buffer counts. Each frame number is mapped to each camera's own
// buffer, rendered and scaled to width x height. The second picture is drawn below the first when
// vertical, otherwise to its right: with 640x480, at (0,480) or (640,0).
void TMasterForm::saveasAVI(bool automatic, const std::string& path, TProgForm* progress, int last, int first,
                            bool vertical, int height, int width, int secondRow, int firstRow) {
    TKavikII* cams[2] = {ConnectedCamera(firstRow), ConnectedCamera(secondRow)};
    if (!cams[0] || !cams[1]) return;
    TMemSegment* segments[2] = {CurrentSegment(*cams[0]), CurrentSegment(*cams[1])};
    if (!segments[0] || !segments[1]) return;
    const std::string captions[2] = {InputGrid->Text(firstRow, TInputGrid::ColName).toStdString(),
                                     InputGrid->Text(secondRow, TInputGrid::ColName).toStdString()};
    const char* order[2] = {" First", " Second"};
    TSaveRange range;
    range.First = first;
    range.Last = last;
    range.Width = width;
    range.Height = height;
    range.Automatic = automatic;
    range.CodecSize = CodecSizeOption;
    std::vector<std::string> cameraLines;
    for (int i = 0; i < 2; ++i)
        cameraLines.push_back(captions[i] + order[i] + " Trigger Buffer : " + std::to_string(segments[i]->TriggerBuffer));
    for (int i = 0; i < 2; ++i)
        cameraLines.push_back(captions[i] + order[i] + " Buffer Count : " + std::to_string(cams[i]->BufferCount));

    TSaveHooks hooks;
    hooks.Render = [&](int n, QImage& joined) {
        Log("Loop : " + std::to_string(n));
        TFrameBuffer b[2];
        for (int i = 0; i < 2; ++i) {
            b[i] = FrameToBuffer(*segments[i], cams[i]->BufferCount, n);
            Log(captions[i] + order[i] + " Current Buffer : " + std::to_string(b[i].Unwrapped));
        }
        for (int i = 0; i < 2; ++i) {
            Log(captions[i] + order[i] + " Adjusted Current Buffer : " + std::to_string(b[i].Buffer));
            cams[i]->CurrentBuffer = b[i].Buffer;
            cams[i]->ApplyColourBalance();
            cams[i]->Render(b[i].Buffer);
        }
        rt::ProcessMessages();
        QPainter p(&joined);
        for (int i = 0; i < 2; ++i) {
            QImage picture = ScaledDisplay(*cams[i], width, height);
            if (Settings.Finfo == 1) {
                cams[i]->DrawFrameInfo(n);
                BurnFrameInfo(picture, cams[i]->InfoText, cams[i]->Bitmap.FontSize);
            }
            p.drawImage(i == 0 ? QPoint(0, 0) : vertical ? QPoint(0, height) : QPoint(width, 0), picture);
        }
    };
    hooks.Show = [this](const QImage& bitmap) { Image1->SetPicture(bitmap); };
    hooks.Progress = [progress](int position, int maximum) {
        if (progress) progress->SetProgress(position, maximum);
    };
    hooks.Cancelled = [&cams] { return cams[0]->CancelSave || cams[1]->CancelSave; };
    hooks.Log = [this](const std::string& line) { Log(line); };
    TInfoTextCamera info[2];
    for (int i = 0; i < 2; ++i) {
        info[i] = InfoTextOf(*cams[i]);
        info[i].StartFrame = cams[i]->MarkIn;
        info[i].EndFrame = cams[i]->MarkOut;
    }
    const TAVISaveResult result = SaveJoinedAVIRange(range, vertical, path, info[0], info[1], cameraLines, hooks);
    // Neither recording is marked saved after a cancel.
    if (result == TAVISaveResult::Cancelled) {
        // The codec dialog's Cancel ends the save as a cancel of both cameras.
        cams[0]->CancelSave = cams[1]->CancelSave = true;
        return;
    }
    // Only a finished file marks the recordings saved.
    if (result == TAVISaveResult::Complete)
        for (TMemSegment* s : segments) s->Analysed = 2;
}

// ---- the frames of a save -------------------------------------------------------------------

void TMasterForm::RenderSaveFrame(TKavikII& cam, QImage& target, int frame, int segment, int width, int height,
                                  bool avi) {
    // Nothing is drawn for an invalid segment or a null target. FrameToBuffer gives the buffer
    // before wrapping, which is logged, and the wrapped one that is rendered.
    const TMemSegment* s = SegmentAt(cam, segment);
    if (!s || target.isNull()) return;
    const TFrameBuffer b = FrameToBuffer(*s, cam.BufferCount, frame);
    Log((avi ? "Loop : " : "Load Frame : ") + std::to_string(frame));
    Log((avi ? "First Current Buffer : " : "Current Buffer : ") + std::to_string(b.Unwrapped));
    Log("Adjusted Current Buffer : " + std::to_string(b.Buffer));
    cam.CurrentBuffer = b.Buffer;
    cam.ApplyColourBalance();
    cam.Render(b.Buffer);
    if (!avi) Log("Adjusted Bitmap size if required.");
    {
        QPainter p(&target);
        p.drawImage(0, 0, ScaledDisplay(cam, width, height));
    }
    // Overlays go in order: grid, reticle (AVI only), frame info when Finfo is 1, and the
    // crosshair last, on top of the rest.
    BurnGrid(target, Tools);
    if (avi) BurnReticle(target, Tools, frame, QSize(cam.ImageWidth, cam.ImageHeight), QSize(width, height));
    if (Settings.Finfo == 1) {
        cam.DrawFrameInfo(frame);
        BurnFrameInfo(target, cam.InfoText, cam.Bitmap.FontSize);
    }
    BurnCrossHair(target, Tools);
}

// ---- Copy Frame and Snap ------------------------------------------------------------------------

void TMasterForm::DownloadMCFFClick() {
    TKavikII* cam = CurrentConnectedCamera();
    if (!cam) return;
    QImage picture;
    {
        std::lock_guard lock(cam->Bitmap.CanvasLock);
        picture = cam->Bitmap.Image.copy();
    }
    DrawGrid(picture, Tools);
    Image1->SetPicture(picture);
    // The copy with its grid goes both to the view and to the clipboard.
    QGuiApplication::clipboard()->setImage(picture);
    Image1->update();
}

void TMasterForm::SnapButClick() {
    TKavikII* cam = CurrentConnectedCamera();
    if (!cam) return;
    // The hourglass stays up for the whole step, the 500 ms wait included, and the snap uses the
    // camera's current buffer.
    rt::HourglassCursor busy;
    cam->ApplyColourBalance();
    rt::Sleep(500);
    SnapAndShow(*cam, cam->CurrentBuffer);
    rt::ProcessMessages();
}
