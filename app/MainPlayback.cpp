// The main window's playback of a recording: the frame slider, the read-outs and marks, and
// showing a frame of a memory segment.
#include "MainForm.h"

#include "ImageView.h"
#include "InputGrid.h"
#include "PlaybackMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QLineEdit* ReadOut(const char* name, const QString& hint, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setMaximumWidth(90);
    return edit;
}

} // namespace

void TMasterForm::BuildPlayback() {
    PlayControls = new QGroupBox("Play Controls", centralWidget());
    PlayControls->setObjectName("PlayControls");
    Strata1 = new TStrata(PlayControls);
    Strata1->setObjectName("Strata1");
    Strata1->setMinimumHeight(40);
    connect(Strata1, &TStrata::ChangeFrame, this, &TMasterForm::Strata1ChangeFrame);

    CurrentFrameEdit = ReadOut("CurrentFrameEdit", "Current Displayed Frame", "0000000", PlayControls);
    CurrentFrameEdit->setReadOnly(true);
    CurMSEdit = ReadOut("CurMSEdit", "Current Displayed Time", "0.00", PlayControls);
    CurMSEdit->setReadOnly(true);
    MarkinEdit = ReadOut("MarkinEdit", "Start Range Frame", "0000000", PlayControls);
    Markoutedit = ReadOut("Markoutedit", "End Range Frame", "0000000", PlayControls);
    FileSizeEdit = ReadOut("FileSizeEdit", "Est. Uncompressed File Size", "0", PlayControls);
    FileSizeEdit->setReadOnly(true);

    auto* readOuts = new QGridLayout;
    const std::pair<const char*, QLineEdit*> columns[] = {{"Current Frame", CurrentFrameEdit},
                                                          {"msec", CurMSEdit},
                                                          {"Mark In", MarkinEdit},
                                                          {"Mark Out", Markoutedit},
                                                          {"Mb", FileSizeEdit}};
    int column = 0;
    for (const auto& [caption, edit] : columns) {
        readOuts->addWidget(new QLabel(caption, PlayControls), 0, column);
        readOuts->addWidget(edit, 1, column++);
    }
    readOuts->setColumnStretch(column, 1);
    auto* layout = new QVBoxLayout(PlayControls);
    layout->addWidget(Strata1);
    layout->addLayout(readOuts);
    ImageColumn->addWidget(PlayControls);
}

void TMasterForm::AddFrameOverlay(std::function<void(QImage&)> overlay) {
    frameOverlays_.push_back(std::move(overlay));
}

bool TMasterForm::TriggerAtStart() const {
    // The trigger-position combo starts on the stored choice; until the record cycle's combo
    // is part of the window that choice is the one in use.
    return Settings.TMode == 0;
}

void TMasterForm::BindSlider(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4) return;
    TKavikII* cam = CameraTable[cameraNumber - 1].get();
    if (!cam || !cam->Connected) return;
    const TMemSegment* s = CurrentSegment(*cam);
    int first = 0, last = 0;
    if (s && s->Analysed) {
        first = s->FirstFrame;
        last = s->LastFrame;
    } else {
        MarkinEdit->setText("0000000");
        Markoutedit->setText("0000000");
    }
    Strata1->SetFrameRange(first, last);
    Strata1->SetSubRange(first, last);
    Strata1->SetTrigger(TriggerAtStart() ? 1 : 0);
    Strata1->SetFrameRate(cam->FrameRate);
    Strata1->SetCurrentFrame(0);
    cam->RangeBegin = Strata1->BegFrame();
    cam->RangeEnd = Strata1->EndFrame();
    cam->MarkIn = Strata1->SubBegFrame();
    cam->MarkOut = Strata1->SubEndFrame();
    cam->CurrentFrame = 0;
    ShowFileSize(cameraNumber);
    PlayStep = 1;
    LockRate = false;
}

void TMasterForm::ShowFileSize(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const TKavikII& cam = *CameraTable[cameraNumber - 1];
    FileSizeEdit->setText(QString::fromStdString(FileSizeText(
        Strata1->SubBegFrame(), Strata1->SubEndFrame(), cam.ImageWidth, cam.ImageHeight)));
}

void TMasterForm::ShowFrame(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4) return;
    TKavikII* shown = CameraTable[cameraNumber - 1].get();
    if (!shown || !shown->Connected) return;
    // Cameras recorded together are on the same frame: each gets its own buffer of it.
    for (int n = 1; n <= cameraNumber; ++n) {
        TKavikII* cam = CameraTable[n - 1].get();
        const TMemSegment* s = cam ? CurrentSegment(*cam) : nullptr;
        if (!s) continue;
        const std::string c = "Cam" + std::to_string(n);
        const TFrameBuffer b = FrameToBuffer(*s, cam->BufferCount, cam->CurrentFrame);
        Log(c + " Showing Current Frame " + std::to_string(cam->CurrentFrame));
        Log(c + " Trigger Buffer is " + std::to_string(s->TriggerBuffer));
        Log(c + " Current Buffer is " + std::to_string(b.Unwrapped));
        Log(c + " Adjusted Buffer is " + std::to_string(b.Buffer));
        cam->CurrentBuffer = b.Buffer;
    }
    shown->Render(shown->CurrentBuffer);
    if (Settings.Finfo == 1) shown->DrawFrameInfo(shown->CurrentFrame);
    QImage picture;
    {
        std::lock_guard lock(shown->Bitmap.CanvasLock);
        picture = shown->Bitmap.Image.copy();
    }
    for (const auto& overlay : frameOverlays_)
        overlay(picture);
    Image1->SetPicture(picture);
    if (BuffStatus->isVisible())
        BuffStatus->setText(QString::fromStdString(rt::LongTime(rt::Now())) + " Buffer: " +
                            QString::number(shown->CurrentBuffer));
}

void TMasterForm::Strata1ChangeFrame(int frame) {
    if (RangeSelecting) return;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        r.Camera->CurrentFrame = frame;
        CurrentFrameEdit->setText(QString::fromStdString(FrameNumberText(frame)));
        CurMSEdit->setText(QString::fromStdString(FrameTimeText(frame, r.Camera->FrameRate)));
        if (ShowingFrame) return;
        ShowingFrame = true;
        if (!SliderMuted) ShowFrame(CurrentCamera);
        ShowingFrame = false;
    });
}
