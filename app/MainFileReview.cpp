// The main window's file inputs: the add-file button, their rows in the input list, and their
// review with the play controls and the slider of a recording.
#include "MainForm.h"

#include "AVIClass.h"
#include "FormTimer.h"
#include "FullView.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "PlaybackMath.h"
#include "globals.h"

#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cctype>

namespace {

// The open dialog's filters, in the order the setting Last counts them (from 1).
const char* const OpenFilters[] = {
    "Windows Video File (AVI) (*.avi)",
    "Windows Bitmap (BMP) (*.bmp)",
    "Joint Photographics Experts Group (JPG) (*.jpg)",
    "Tagged Image File Format (TIF) (*.tif)",
    "Binary Kavik Image Data (BIN) (*.bin)",
};

// Returns the text from the last dot to the end, dot included and upper-cased, or "" when there is
// no dot or the last dot lies before the last '/'. For example, "/d/run.2/clip.avi" gives ".AVI",
// while "/d/run.2/clip" gives "" because its dot is in a directory name.
std::string UpperExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    // std::toupper takes its argument as unsigned char, because a negative char value is undefined
    // for it.
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

// The button goes at position 1 of the input button row. The File menu item goes before that
// menu's second action, or at its end when the menu has fewer than two. The item clicks the
// button, so both run AddAVIBtnClick.
void TMasterForm::BuildFileReview() {
    AddAVIBtn = NewButton("Add File...", "AddAVIBtn", InputGroup, &TMasterForm::AddAVIBtnClick);
    AddAVIBtn->setToolTip("Open a video file, numbered images or a raw copy for review");
    InputButtons->insertWidget(1, AddAVIBtn);
    OpenVideo1 = new QAction("Open Video", this);
    FileMenu->insertAction(FileMenu->actions().value(1), OpenVideo1);
    connect(OpenVideo1, &QAction::triggered, AddAVIBtn, &QPushButton::click);
    // Its 200 is the interval that each opened file sets again.
    AVIPlayback = new TFormTimer(200, this);
    AVIPlayback->OnTimer = [this] { AVIPlaybackTimer(); };
}

bool TMasterForm::Playing() const {
    return Playtimer->Enabled() || AVIPlayback->Enabled();
}

// This is also nullptr once DeleteFileRow has emptied the slot that ReviewIndex still names.
TAVIinfo* TMasterForm::ReviewedInput() const {
    if (ReviewIndex < 0 || ReviewIndex >= int(FileInputs.size())) return nullptr;
    return FileInputs[ReviewIndex].get();
}

void TMasterForm::AddAVIBtnClick() {
    QFileDialog dlg(this, "Open...", QString::fromStdString(Settings.SavePath));
    dlg.setObjectName("OpenDialog");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    QStringList filters;
    for (const char* f : OpenFilters)
        filters << f;
    dlg.setNameFilters(filters);
    // Settings.Last counts the filters from 1. A value outside 1..count leaves the dialog on its
    // first filter.
    if (Settings.Last >= 1 && Settings.Last <= filters.size())
        dlg.selectNameFilter(filters[Settings.Last - 1]);
    // A cancel returns before Settings.Last or the settings are touched.
    if (rt::ShowModal(dlg) != rt::mrOk || dlg.selectedFiles().isEmpty()) return;
    const std::string path = dlg.selectedFiles().first().toStdString();
    const int filter = int(filters.indexOf(dlg.selectedNameFilter())) + 1;
    const std::string ext = UpperExtension(path);

    // The path's extension chooses the branch, not the filter. DownloadConvertBut is enabled only
    // when the raw copy came back.
    if (ext == ".BIN") {
        if (ReloadRawCopy(path)) EnableNamed({"DownloadConvertBut"}, true);
    } else {
        // The input is appended before it is opened. Its index is written into the row's last
        // column, which InputGrid->Position later returns as the FileInputs slot.
        FileInputs.push_back(std::make_unique<TAVIinfo>());
        const int index = int(FileInputs.size()) - 1;
        TAVIinfo& input = *FileInputs[index];
        input.Open(path);
        // An input that did not open stays in the table without frames; it gets no row, which
        // would offer frames it does not have.
        if (input.LastFrame >= input.FirstFrame && !input.Bitmap.isNull()) {
            // A fresh input plays at rate 1000, with its marks spanning every frame it has.
            input.Rate = 1000;
            input.MarkIn = input.FirstFrame;
            input.MarkOut = input.LastFrame;
            Image1->SetPictureSize(input.Bitmap.width(), input.Bitmap.height());
            AVIPlayback->SetInterval(200);
            Strata1->SetBegFrame(input.FirstFrame);
            Strata1->SetEndFrame(input.LastFrame);
            Strata1->SetSubRange(input.FirstFrame, input.LastFrame);
            Strata1->SetFrameRate(1000);
            // The extension without its dot, so ".AVI" gives "AVI". An empty extension stays
            // empty.
            const QString kind = QString::fromStdString(ext.size() > 1 ? ext.substr(1) : ext);
            // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so the whole path
            // becomes the name.
            const QString name = QString::fromStdString(path.substr(path.rfind('/') + 1));
            const int row =
                InputGrid->AddRow(name, kind, "File", "N/A", "N/A", QString::number(index));
            InputGrid->Select(row);
            InputGrid->setFocus();
            VABut->setEnabled(false);
            TriggerBut->setEnabled(false);
            FitZoomToWidth(input.Bitmap.width());
        }
    }
    // The settings are saved even when the file did not open.
    if (filter >= 1) Settings.Last = filter;
    SaveSettings();
}

void TMasterForm::SelectFileRow(int row) {
    // File-review mode is on even when the row's slot turns out to be empty.
    FileInputMode = true;
    ReviewIndex = InputGrid->Position(row);
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    Image1->SetPictureSize(input->Bitmap.width(), input->Bitmap.height());
    EnableTools(false, 1);
    VABut->setEnabled(false);
    TriggerBut->setEnabled(false);
    const int view = Image1->viewport()->width();
    // The zoom is only lowered, to fit a picture wider than the view; a narrower picture keeps the
    // current zoom.
    if (view < input->Bitmap.width()) {
        Image1->SetZoom(TImageView::FitZoomFactor(view, input->Bitmap.width(), Image1->Zoom()));
        ShowZoom(0);
    }
    // The frame is drawn first. The slider bound after it must not draw it again, hence
    // ShowingFrame in BindFileSlider.
    ShowFileFrame(*input);
    BindFileSlider(*input);
}

void TMasterForm::BindFileSlider(TAVIinfo& input) {
    Strata1->SetBegFrame(input.FirstFrame);
    Strata1->SetEndFrame(input.LastFrame);
    Strata1->SetSubBegFrame(input.MarkIn);
    Strata1->SetSubEndFrame(input.MarkOut);
    Strata1->SetFrameRate(input.Rate);
    Strata1->SetTrigger(0);
    // While ShowingFrame is set, FileSliderMoved updates the edits but returns before fetching a
    // frame.
    ShowingFrame = true;
    Strata1->SetCurrentFrame(input.CurrentFrame);
    ShowingFrame = false;
    MarkinEdit->setText(QString::number(input.MarkIn));
    Markoutedit->setText(QString::number(input.MarkOut));
}

void TMasterForm::ShowFileFrame(TAVIinfo& input) {
    const QImage& picture = input.GetFrame();
    Image1->SetPicture(picture);
    if (FullScreenForm->isVisible()) FullScreenForm->Fullscreen->SetPicture(picture);
}

// The review time is frame × Interval; for example, frame 25 with Interval 40 gives 1000.
void TMasterForm::MoveFileTo(TAVIinfo& input, int frame) {
    input.CurrentFrame = frame;
    input.ReviewTime = float(input.CurrentFrame) * input.Interval;
    ShowFileFrame(input);
    // The slider's event must not fetch the same frame again.
    const bool showing = ShowingFrame;
    ShowingFrame = true;
    Strata1->SetCurrentFrame(input.CurrentFrame);
    ShowingFrame = showing;
}

void TMasterForm::FilePlay(bool backwards) {
    if (!ReviewedInput()) return;
    PlayBackwards = backwards;
    // A press while file playback runs turns looping on and keeps the timer going. The direction
    // still takes the new press.
    if (AVIPlayback->Enabled()) {
        PlayLoop = true;
        ShowPlayImage(backwards ? "loopbImage" : "loopfImage");
        return;
    }
    ShowPlayImage(backwards ? "playbimage" : "Playfimage");
    // A first press always starts without looping.
    AVIPlayback->SetEnabled(true);
    PlayLoop = false;
}

void TMasterForm::AVIPlaybackTimer() {
    // Only one play timer runs: the camera timer is stopped by the first file tick.
    if (Playtimer->Enabled()) Playtimer->SetEnabled(false);
    TAVIinfo* input = ReviewedInput();
    // A tick that arrives while a frame is being shown is dropped rather than queued.
    if (!input || ShowingFrame) return;
    ShowingFrame = true;
    // A monotonic clock: the time of day would make the measure negative across a minute.
    const int64_t t0 = rt::NowUs();
    // The next frame comes from the step and direction. It is limited by the input's
    // FirstFrame..EndFrame and by the slider's marked sub-range. Its Timer part says whether to
    // stop, loop or go on.
    const TFileTick tick =
        NextFileFrame(input->CurrentFrame, input->FrameStep, PlayBackwards, PlayLoop,
                      input->FirstFrame, input->EndFrame, Strata1->SubBegFrame(),
                      Strata1->SubEndFrame());
    if (tick.Timer == TFileTimer::Stop) {
        AVIPlayback->SetEnabled(false);
        ShowPlayImage("noplayimage");
    } else if (tick.Timer == TFileTimer::Loop) {
        AVIPlayback->SetEnabled(true);
        ShowPlayImage(PlayBackwards ? "loopbImage" : "loopfImage");
    }
    MoveFileTo(*input, tick.Frame);
    // Whole milliseconds, rounded down: 2500 µs counts as 2 ms.
    const int64_t elapsedMs = (rt::NowUs() - t0) / 1000;
    if (LockRate)
        input->FrameStep = FileLockStep(input->FrameStep, elapsedMs, AVIPlayback->Interval());
    ShowingFrame = false;
}

void TMasterForm::FileStop() {
    AVIPlayback->SetEnabled(false);
    ShowPlayImage("noplayimage");
    // The camera controls that EnableTools gives back stay off: View/Arm has nothing to do
    // with a file.
    EnableTools(false, 1);
    VABut->setEnabled(false);
}

// A step stops playback and resets FrameStep to 1. It moves one frame whichever magnitude delta
// has.
void TMasterForm::FileStep(int delta) {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    AVIPlayback->SetEnabled(false);
    input->FrameStep = 1;
    ShowPlayImage("noplayimage");
    // The clamp uses the input's ends, not the marks: a step at EndFrame stays at EndFrame.
    const int frame = delta > 0 ? std::min(input->CurrentFrame + 1, input->EndFrame)
                                : std::max(input->CurrentFrame - 1, input->FirstFrame);
    MoveFileTo(*input, frame);
}

void TMasterForm::FileRewind() {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    // A running playback goes on from the mark.
    MoveFileTo(*input, input->MarkIn);
    // FrameStep is reset after the move, so a running playback goes on from MarkIn one frame at a
    // time.
    input->FrameStep = 1;
}

void TMasterForm::FileToEnd() {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    MoveFileTo(*input, input->MarkOut);
    input->FrameStep = 1;
    AVIPlayback->SetEnabled(false);
    // The status picture follows the timer.
    ShowPlayImage("noplayimage");
}

// CurrentFrame, the edits and the review time follow every slider move. Only the fetch is skipped
// when the move came from this code, which has already drawn the frame.
void TMasterForm::FileSliderMoved(int frame) {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    input->CurrentFrame = frame;
    CurrentFrameEdit->setText(QString::number(frame));
    CurMSEdit->setText(QString::fromStdString(FrameTimeText(frame, input->Rate)));
    input->ReviewTime = float(input->CurrentFrame) * input->Interval;
    if (ShowingFrame) return;
    ShowingFrame = true;
    ShowFileFrame(*input);
    ShowingFrame = false;
}

void TMasterForm::FileMarkMoved(bool in, int frame) {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    (in ? MarkinEdit : Markoutedit)->setText(QString::number(frame));
    (in ? input->MarkIn : input->MarkOut) = frame;
}

// typed is read before TakeMark. The mark stored is the one the slider ends with, and TakeMark is
// called without the two-frame gap the camera side keeps.
void TMasterForm::FileMark(bool in) {
    TAVIinfo* input = ReviewedInput();
    if (!input) return;
    const bool typed = in ? EditingMarkIn : EditingMarkOut;
    if (!TakeMark(in, false)) return;
    const int mark = in ? Strata1->SubBegFrame() : Strata1->SubEndFrame();
    (in ? MarkinEdit : Markoutedit)->setText(QString::number(mark));
    (in ? input->MarkIn : input->MarkOut) = mark;
    if (typed) (in ? Markinbut : Markoutbut)->setFocus();
}

void TMasterForm::DeleteFileRow(int row) {
    const int index = InputGrid->Position(row);
    // Playback stops only when the deleted row is the one under review. ReviewIndex keeps its
    // value, and ReviewedInput then gives nullptr for the emptied slot.
    if (index == ReviewIndex) {
        AVIPlayback->SetEnabled(false);
        ShowPlayImage("noplayimage");
    }
    // The slot stays: other rows carry their inputs' positions.
    if (index >= 0 && index < int(FileInputs.size())) FileInputs[index].reset();
    InputGrid->RemoveRow(row);
    EnableTools(true, 0);
}
