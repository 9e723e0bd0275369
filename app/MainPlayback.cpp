// The main window's playback of a recording: the frame slider, the read-outs and marks, and
// showing a frame of a memory segment.
#include "MainForm.h"

#include "EventHook.h"
#include "FormTimer.h"
#include "FullView.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "PlaybackMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <com/com.h>
#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Makes a named line edit with a tooltip, at most 90 pixels wide.
QLineEdit* ReadOut(const char* name, const QString& hint, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setMaximumWidth(90);
    return edit;
}

// The glyphs of the status pictures.
const std::pair<const char*, const char*> PlayPictures[] = {
    {"noplayimage", ""},         {"Playfimage", "\u25B6"},         {"playbimage", "\u25C0"},
    {"loopfImage", "\u21BB\u25B6"}, {"loopbImage", "\u25C0\u21BA"},
};

} // namespace

// Builds the Play Controls group: the slider on top, the transport buttons and play rate below it,
// then the read-out grid. It also wires the slider signals, the mark edits' mouse and key hooks,
// the 200 ms play timer and the keyboard shortcuts.
void TMasterForm::BuildPlayback() {
    PlayControls = new QGroupBox("Play Controls", centralWidget());
    PlayControls->setObjectName("PlayControls");
    Strata1 = new TStrata(PlayControls);
    Strata1->setObjectName("Strata1");
    Strata1->setMinimumHeight(40);
    connect(Strata1, &TStrata::ChangeFrame, this, &TMasterForm::Strata1ChangeFrame);

    CurrentFrameEdit = ReadOut("CurrentFrameEdit", "Current Displayed Frame", "0000000", PlayControls);
    // The frame, time and size read-outs are read-only. The two mark edits stay editable so that a
    // mark can be typed.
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
    // Captions fill row 0 and edits row 1. column ends at 5, so the empty sixth column takes the
    // spare width.
    for (const auto& [caption, edit] : columns) {
        readOuts->addWidget(new QLabel(caption, PlayControls), 0, column);
        readOuts->addWidget(edit, 1, column++);
    }
    readOuts->setColumnStretch(column, 1);

    connect(Strata1, &TStrata::ChangeSubBegFrame, this, &TMasterForm::Strata1ChangeSubBegFrame);
    connect(Strata1, &TStrata::ChangeSubEndFrame, this, &TMasterForm::Strata1ChangeSubEndFrame);
    Markinbut = NewButton("Mark In", "Markinbut", PlayControls, &TMasterForm::MarkinbutClick);
    Markoutbut = NewButton("Mark Out", "Markoutbut", PlayControls, &TMasterForm::MarkoutbutClick);
    readOuts->addWidget(Markinbut, 2, 2);
    readOuts->addWidget(Markoutbut, 2, 3);
    // A press flags the edit as typed, so the next Mark In uses its text. The hook returns true
    // only for a Return or Enter press, which clicks the button.
    new TEventHook(MarkinEdit, [this](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) MarkinEditClick();
        return e->type() == QEvent::KeyPress &&
               MarkinEditKeyDown(static_cast<QKeyEvent*>(e)->key());
    });
    new TEventHook(Markoutedit, [this](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) MarkouteditClick();
        return e->type() == QEvent::KeyPress &&
               MarkouteditKeyDown(static_cast<QKeyEvent*>(e)->key());
    });

    auto* buttons = new QHBoxLayout;
    const std::tuple<QPushButton**, const char*, const char*, const char*,
                     void (TMasterForm::*)()>
        playButtons[] = {
            {&RewindBtn, "|\u25C0\u25C0", "RewindBtn", "Rewind", &TMasterForm::RewindBtnClick},
            {&StepBBut, "|\u25C0", "StepBBut", "Step Backwards", &TMasterForm::StepBButClick},
            {&PlayBackBut, "\u25C0", "PlayBackBut", "Play Backwards",
             &TMasterForm::PlayBackButClick},
            {&PlayBut, "\u25B6", "PlayBut", "Play", &TMasterForm::PlayButClick},
            {&StepFBut, "\u25B6|", "StepFBut", "Step Forwards", &TMasterForm::StepFButClick},
            {&EndBut, "\u25B6\u25B6|", "EndBut", "To End", &TMasterForm::EndButClick},
        };
    for (const auto& [button, caption, name, hint, click] : playButtons) {
        *button = NewButton(QString::fromUtf8(caption), name, PlayControls, click);
        (*button)->setToolTip(hint);
        (*button)->setMaximumWidth(48);
        buttons->addWidget(*button);
    }
    playimage = new QLabel(PlayControls);
    playimage->setObjectName("playimage");
    playimage->setMinimumWidth(32);
    buttons->addWidget(playimage);
    ShowPlayImage("noplayimage");
    buttons->addStretch();
    Playratespin = new QSpinBox(PlayControls);
    Playratespin->setObjectName("Playratespin");
    Playratespin->setToolTip("Play Rate");
    // PlayratespinChange turns values of 0 and below into 1.
    Playratespin->setRange(-1000, 1000);
    Playratespin->setValue(5);
    connect(Playratespin, &QSpinBox::valueChanged, this, &TMasterForm::PlayratespinChange);
    SkipFramesCheck = new QCheckBox("Lock", PlayControls);
    SkipFramesCheck->setObjectName("SkipFramesCheck");
    connect(SkipFramesCheck, &QCheckBox::clicked, this, &TMasterForm::SkipFramesCheckClick);
    buttons->addWidget(new QLabel("Play Rate", PlayControls));
    buttons->addWidget(Playratespin);
    buttons->addWidget(SkipFramesCheck);

    // Runs at 200 ms until PlayratespinChange sets the interval from the play rate.
    Playtimer = new TFormTimer(200, this);
    Playtimer->OnTimer = [this] { PlaytimerTimer(); };

    auto* layout = new QVBoxLayout(PlayControls);
    layout->addWidget(Strata1);
    layout->addLayout(buttons);
    layout->addLayout(readOuts);
    ImageColumn->addWidget(PlayControls);

    AddFormKey(Qt::Key_Space, Qt::NoModifier, false, [this] {
        if (Playing())
            StopBut->click();
        else
            PlayBut->click();
    });
    AddFormKey(Qt::Key_B, Qt::AltModifier, false, [this] { Markinbut->click(); });
    AddFormKey(Qt::Key_E, Qt::AltModifier, false, [this] { Markoutbut->click(); });
    AddFormKey(Qt::Key_C, Qt::AltModifier, false, [this] { SelectWholeRange(); });
    // Keypad keys: with Alt, minus and plus jump to the range's ends. Alone, they change the play
    // rate while playing and step one frame otherwise.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    AddFormKey(Qt::Key_Minus, pad | Qt::AltModifier, false, [this] { RewindBtn->click(); });
    AddFormKey(Qt::Key_Plus, pad | Qt::AltModifier, false, [this] { EndBut->click(); });
    AddFormKey(Qt::Key_Minus, pad, false, [this] {
        if (Playing())
            Playratespin->setValue(Playratespin->value() - 1);
        else
            StepBBut->click();
    });
    AddFormKey(Qt::Key_Plus, pad, false, [this] {
        if (Playing())
            Playratespin->setValue(Playratespin->value() + 1);
        else
            StepFBut->click();
    });
}

// Overlays run in the order they were added, on ShowFrame's copy of each frame.
void TMasterForm::AddFrameOverlay(std::function<void(QImage&)> overlay) {
    frameOverlays_.push_back(std::move(overlay));
}

// Trigger index 0 counts as a trigger at start; BindSlider passes this to the slider as 1,
// otherwise 0.
bool TMasterForm::TriggerAtStart() const {
    return TRiggerCombo->currentIndex() == 0;
}

// Does nothing when the slider was created. Otherwise the failure, with com::ErrorText of the
// create result, is logged and shown.
void TMasterForm::ReportMissingSlider() {
    if (Strata1->IsCreated()) return;
    const std::string text = "The frame slider control could not be created (" +
                             com::ErrorText(Strata1->CreateResult()) +
                             "), so recordings cannot be reviewed. Register it with kavik-regsvr "
                             "and start the program again.";
    Log(text);
    rt::MessageDlg(text, rt::MsgType::Error, rt::mbOK);
}

// Points the slider at the current segment of a connected camera. An analysed segment gives its
// FirstFrame..LastFrame as range and marks; anything else gives 0..0, with the mark edits zeroed.
// The slider goes to frame 0, and the camera's range, marks and frame are copied back from the
// slider so that both hold the same values. Play stepping is reset.
void TMasterForm::BindSlider(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4) return;
    TKavikII* cam = CameraTable[cameraNumber - 1].get();
    if (!cam || !cam->Connected) return;
    const TMemSegment* s = CurrentSegment(*cam);
    int first = 0, last = 0;
    if (s && s->Analysed) {
        first = s->FirstFrame;
        last = s->LastFrame;
        // The slider's marks move without an event: the edits must not keep an old range.
        MarkinEdit->setText(QString::number(first));
        Markoutedit->setText(QString::number(last));
    } else {
        MarkinEdit->setText("0000000");
        Markoutedit->setText("0000000");
    }
    Strata1->SetFrameRange(first, last);
    Strata1->SetSubRange(first, last);
    Strata1->SetTrigger(TriggerAtStart() ? 1 : 0);
    Strata1->SetFrameRate(cam->FrameRate);
    // This reports ChangeFrame, which shows frame 0 unless SliderMuted is set, as RecordingCleared
    // does.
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

void TMasterForm::RecordingCleared(int cameraNumber) {
    // Keeps Strata1ChangeFrame from showing a frame while the slider is rebound.
    SliderMuted = true;
    BindSlider(cameraNumber);
    SliderMuted = false;
    EnableNamed({"DownloadConvertBut"}, false);
}

// The estimate covers the slider's marked range at the camera's picture size. Nothing changes when
// the slot is empty.
void TMasterForm::ShowFileSize(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const TKavikII& cam = *CameraTable[cameraNumber - 1];
    FileSizeEdit->setText(QString::fromStdString(FileSizeText(
        Strata1->SubBegFrame(), Strata1->SubEndFrame(), cam.ImageWidth, cam.ImageHeight)));
}

// Shows the current frame of a connected camera whose current segment is analysed. Each camera in
// positions 1 through cameraNumber gets its CurrentFrame mapped to a buffer by FrameToBuffer. The
// shown camera then renders that buffer, and a copy of its bitmap goes through the overlays. The
// result is shown in the main view and, when visible, in full screen.
void TMasterForm::ShowFrame(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4) return;
    TKavikII* shown = CameraTable[cameraNumber - 1].get();
    if (!shown || !shown->Connected) return;
    // A segment without a recording has no frames: its buffers hold whatever was captured
    // last, perhaps at another picture size.
    if (const TMemSegment* s = CurrentSegment(*shown); !s || !s->Analysed) return;
    // Cameras recorded together are on the same frame: each gets its own buffer of it.
    for (int n = 1; n <= cameraNumber; ++n) {
        // Only positions up to cameraNumber are updated: showing camera 2 sets buffers for cameras
        // 1 and 2, not for 3 or 4.
        TKavikII* cam = CameraTable[n - 1].get();
        const TMemSegment* s = cam ? CurrentSegment(*cam) : nullptr;
        if (!s) continue;
        const std::string c = "Cam" + std::to_string(n);
        // The unwrapped buffer is only logged; Buffer is the one used.
        const TFrameBuffer b = FrameToBuffer(*s, cam->BufferCount, cam->CurrentFrame);
        Log(c + " Showing Current Frame " + std::to_string(cam->CurrentFrame));
        Log(c + " Trigger Buffer is " + std::to_string(s->TriggerBuffer));
        Log(c + " Current Buffer is " + std::to_string(b.Unwrapped));
        Log(c + " Adjusted Buffer is " + std::to_string(b.Buffer));
        cam->CurrentBuffer = b.Buffer;
    }
    shown->Render(shown->CurrentBuffer);
    // With Finfo 1, the frame information is drawn on the bitmap before it is copied.
    if (Settings.Finfo == 1) shown->DrawFrameInfo(shown->CurrentFrame);
    QImage picture;
    {
        // The lock is held just for the copy. The overlays draw on that copy, so they leave the
        // camera's bitmap untouched.
        std::lock_guard lock(shown->Bitmap.CanvasLock);
        picture = shown->Bitmap.Image.copy();
    }
    for (const auto& overlay : frameOverlays_)
        overlay(picture);
    Image1->SetPicture(picture);
    if (FullScreenForm->isVisible()) FullScreenForm->Fullscreen->SetPicture(picture);
    if (BuffStatus->isVisible())
        BuffStatus->setText(QString::fromStdString(rt::LongTime(rt::Now())) + " Buffer: " +
                            QString::number(shown->CurrentBuffer));
}

// Follows the slider to a new frame. Nothing happens while SelectWholeRange moves it, and file
// review has its own handler. Otherwise each camera row up to the first unconnected one takes the
// frame, and the read-outs are updated, with the time taken from that row's frame rate.
void TMasterForm::Strata1ChangeFrame(int frame) {
    if (RangeSelecting) return;
    if (FileInputMode) {
        FileSliderMoved(frame);
        return;
    }
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        r.Camera->CurrentFrame = frame;
        CurrentFrameEdit->setText(QString::fromStdString(FrameNumberText(frame)));
        CurMSEdit->setText(QString::fromStdString(FrameTimeText(frame, r.Camera->FrameRate)));
        // PlaytimerTimer sets ShowingFrame before it moves the slider, so its tick shows the frame
        // instead of this handler.
        if (ShowingFrame) return;
        ShowingFrame = true;
        if (!SliderMuted) ShowFrame(CurrentCamera);
        ShowingFrame = false;
    });
}

TKavikII* TMasterForm::CurrentConnectedCamera() const {
    if (CurrentCamera < 1 || CurrentCamera > 4) return nullptr;
    TKavikII* cam = CameraTable[CurrentCamera - 1].get();
    return cam && cam->Connected ? cam : nullptr;
}

// Shows the glyph of the named picture and stores the name in the picture property; an unknown
// name changes nothing.
void TMasterForm::ShowPlayImage(const char* picture) {
    for (const auto& [name, glyph] : PlayPictures)
        if (std::string_view(name) == picture) {
            playimage->setText(QString::fromUtf8(glyph));
            playimage->setProperty("picture", name);
        }
}

// Every connected camera takes the frame first. The slider then reports the frame it accepted, and
// that is the one shown.
void TMasterForm::GoToFrame(int frame, const char* logText) {
    Log(logText + std::to_string(frame));
    ForEachCameraRow(TRowRule::SkipUnconnected,
                     [frame](const TCameraRow& r) { r.Camera->CurrentFrame = frame; });
    // The slider's ChangeFrame shows it.
    Strata1->SetCurrentFrame(frame);
}

void TMasterForm::RewindBtnClick() {
    if (FileInputMode) {
        FileRewind();
        return;
    }
    GoToFrame(Strata1->SubBegFrame(), "First frame button clicked: ");
}

void TMasterForm::EndButClick() {
    if (FileInputMode) {
        FileToEnd();
        return;
    }
    GoToFrame(Strata1->SubEndFrame(), "Last frame button clicked: ");
}

// No bound on a step: the slider clamps the frame and reports the one it took.
void TMasterForm::StepBButClick() {
    if (FileInputMode) {
        FileStep(-1);
        return;
    }
    if (TKavikII* cam = CurrentConnectedCamera()) {
        // At frame 10, the step gives 9 and the reticle steps back. At the slider's first frame,
        // the step is clamped back to it, the frame is unchanged and the reticle stays.
        const int before = cam->CurrentFrame;
        GoToFrame(cam->CurrentFrame - 1, "Previous frame button clicked: ");
        if (cam->CurrentFrame != before) ReticleSteppedBack();
    }
}

void TMasterForm::StepFButClick() {
    if (FileInputMode) {
        FileStep(1);
        return;
    }
    if (TKavikII* cam = CurrentConnectedCamera())
        GoToFrame(cam->CurrentFrame + 1, "Next frame button clicked: ");
}

void TMasterForm::Play(bool backwards) {
    // Review of a video file has its own timer.
    if (FileInputMode) {
        FilePlay(backwards);
        return;
    }
    VABut->setEnabled(false);
    PlayBackwards = backwards;
    // Pressing play while the timer runs turns looping on in the chosen direction; a fresh start
    // plays through once.
    if (Playtimer->Enabled()) {
        PlayLoop = true;
        ShowPlayImage(backwards ? "loopbImage" : "loopfImage");
        return;
    }
    ShowPlayImage(backwards ? "playbimage" : "Playfimage");
    Playtimer->SetEnabled(true);
    PlayLoop = false;
}

void TMasterForm::PlayButClick() {
    Play(false);
}

void TMasterForm::PlayBackButClick() {
    Play(true);
}

// One play tick. It moves the current camera to the frame NextPlayFrame gives, stopping the timer
// when told to, then moves every connected row and the slider there and shows it. ShowingFrame
// keeps a tick from starting while another is still showing.
void TMasterForm::PlaytimerTimer() {
    if (ShowingFrame) return;
    const int64_t t0 = rt::NowUs();
    ShowingFrame = true;
    TKavikII* cam = CurrentConnectedCamera();
    // Without the camera the tick ends here; Stop clears ShowingFrame.
    if (!cam) return;
    cam->ApplyColourBalance();
    const TPlayTick tick = NextPlayFrame(cam->CurrentFrame, PlayStep, PlayBackwards, PlayLoop,
                                         Strata1->SubBegFrame(), Strata1->SubEndFrame());
    if (tick.Stop) Playtimer->SetEnabled(false);
    const int f = tick.Frame;
    cam->CurrentFrame = f;
    if (!ForEachCameraRow(TRowRule::StopAtUnconnected,
                          [f](const TCameraRow& r) { r.Camera->CurrentFrame = f; }))
        return;
    Strata1->SetCurrentFrame(f);
    ShowFrame(CurrentCamera);
    const int64_t elapsedMs = (rt::NowUs() - t0) / 1000;
    // With Lock on, a slow tick raises the step. At 200 ms and PlayStep 1, a 250 ms tick makes
    // PlayStep 2, and the next raise needs more than 400 ms.
    if (LockRate && elapsedMs > int64_t(Playtimer->Interval()) * PlayStep) ++PlayStep;
    ShowingFrame = false;
}

void TMasterForm::PlayratespinChange() {
    // A non-positive rate becomes 1; for example, -3 gives 1.
    if (Playratespin->value() <= 0) Playratespin->setValue(1); // runs this again
    Playtimer->SetInterval(PlayInterval(Playratespin->value()));
    // The file player, when there is one, takes the same interval.
    if (AVIPlayback) AVIPlayback->SetInterval(PlayInterval(Playratespin->value()));
}

// Unchecking Lock returns to single steps at the spin box's interval.
void TMasterForm::SkipFramesCheckClick() {
    LockRate = SkipFramesCheck->isChecked();
    if (LockRate) return;
    PlayStep = 1;
    Playtimer->SetInterval(PlayInterval(Playratespin->value()));
}

// Also clears ShowingFrame, which a tick without a connected camera leaves set.
void TMasterForm::StopPlaying() {
    Playtimer->SetEnabled(false);
    PlayStep = 1;
    PlayLoop = false;
    ShowingFrame = false;
    ShowPlayImage("noplayimage");
}

// Sets the slider's mark in or out, and returns false when a typed value is rejected. By default
// the mark comes from ButtonMark against the other mark, or is the current frame. When the edit
// was clicked first, TypedMark checks its text against the slider's range and marks instead, and a
// bad value shows an error message.
bool TMasterForm::TakeMark(bool in, bool againstOtherMark) {
    bool& typed = in ? EditingMarkIn : EditingMarkOut;
    const int begin = Strata1->SubBegFrame(), end = Strata1->SubEndFrame();
    int mark = againstOtherMark ? ButtonMark(in, Strata1->CurrentFrame(), begin, end)
                                : Strata1->CurrentFrame();
    if (typed) {
        // Cleared first, so after a rejected value the next click takes the slider's frame again.
        typed = false;
        QLineEdit* edit = in ? MarkinEdit : Markoutedit;
        const TTypedMark t = TypedMark(in, edit->text().toStdString(), Strata1->BegFrame(),
                                       Strata1->EndFrame(), begin, end);
        if (!t.Message.empty()) {
            rt::MessageDlg(t.Message, rt::MsgType::Error, rt::mbOK);
            if (t.ResetEdit) edit->setText("0000000");
            return false;
        }
        mark = t.Value;
    }
    if (in)
        Strata1->SetSubBegFrame(mark);
    else
        Strata1->SetSubEndFrame(mark);
    return true;
}

// Applies a mark to each camera row up to the first unconnected one; with no such camera, nothing
// happens.
void TMasterForm::Mark(bool in) {
    if (FileInputMode) {
        FileMark(in);
        return;
    }
    // Read before TakeMark clears it.
    const bool typed = in ? EditingMarkIn : EditingMarkOut;
    // The cameras of the list up to one that is not connected, which ends the handler.
    std::vector<TKavikII*> cams;
    ForEachCameraRow(TRowRule::StopAtUnconnected,
                     [&cams](const TCameraRow& r) { cams.push_back(r.Camera); });
    if (cams.empty() || !TakeMark(in, true)) return;
    // Read back from the slider, so the cameras, the edit and the size estimate all hold what the
    // slider keeps.
    const int mark = in ? Strata1->SubBegFrame() : Strata1->SubEndFrame();
    for (TKavikII* cam : cams)
        (in ? cam->MarkIn : cam->MarkOut) = mark;
    (in ? MarkinEdit : Markoutedit)->setText(QString::number(mark));
    ShowFileSize(CurrentCamera);
    // After a typed mark, focus leaves the edit for its button.
    if (typed) (in ? Markinbut : Markoutbut)->setFocus();
}

void TMasterForm::MarkinbutClick() {
    Mark(true);
}

void TMasterForm::MarkoutbutClick() {
    Mark(false);
}

// The next Mark In takes the edit's text instead of the slider's frame.
void TMasterForm::MarkinEditClick() {
    EditingMarkIn = true;
}

void TMasterForm::MarkouteditClick() {
    EditingMarkOut = true;
}

// Only Return and Enter act. An empty edit is treated as 0, and the mark is taken through the
// button.
bool TMasterForm::MarkinEditKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    if (MarkinEdit->text().isEmpty()) MarkinEdit->setText("0");
    Markinbut->click();
    return true;
}

bool TMasterForm::MarkouteditKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    if (Markoutedit->text().isEmpty()) Markoutedit->setText("0");
    Markoutbut->click();
    return true;
}

// A mark moved on the slider is copied to the edit, the size estimate, and each camera row up to
// the first unconnected one.
void TMasterForm::Strata1ChangeSubBegFrame(int frame) {
    if (FileInputMode) {
        FileMarkMoved(true, frame);
        return;
    }
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        MarkinEdit->setText(QString::number(frame));
        ShowFileSize(CurrentCamera);
        r.Camera->MarkIn = frame;
    });
}

void TMasterForm::Strata1ChangeSubEndFrame(int frame) {
    if (FileInputMode) {
        FileMarkMoved(false, frame);
        return;
    }
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        Markoutedit->setText(QString::number(frame));
        ShowFileSize(CurrentCamera);
        r.Camera->MarkOut = frame;
    });
}

// Marks the whole recording. Mark In is taken with the slider at its first frame and Mark Out at
// its last, then the slider goes back. RangeSelecting keeps Strata1ChangeFrame from showing frames
// or moving the cameras during the jumps.
void TMasterForm::SelectWholeRange() {
    RangeSelecting = true;
    const int current = Strata1->CurrentFrame();
    Strata1->SetCurrentFrame(Strata1->BegFrame());
    MarkinbutClick();
    Strata1->SetCurrentFrame(Strata1->EndFrame());
    MarkoutbutClick();
    Strata1->SetCurrentFrame(current);
    RangeSelecting = false;
}
