// The main window's record settings: frame rate, shutter (with a custom exposure), gain, white
// balance (with a reference picked from the picture), gamma, low light and the sVGA output; the
// Image Quality menu's mirror of gain, gamma and white balance; the preset list and the record
// time that the settings give.
#include "MainForm.h"

#include "CustShutter.h"
#include "FormTimer.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "RecordSettingsMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

// Shown by AskToDropRecording when the current segment's Analysed flag is exactly 1.
const char* const RecordedDataQuestion =
    "The memory Segment has recorded data present which has not been downloaded or saved, "
    "changing the frame rate will delete this recording, Do you wish to continue?";

namespace {

// By the time clicked fires, the check state has already toggled, and the click handlers read it.
QToolButton* ToggleButton(const char* text, const char* name, const char* hint, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

QComboBox* List(const char* name, const char* hint, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setToolTip(hint);
    return c;
}

// A submenu of checkable items, one checked at a time.
std::vector<QAction*> CheckedItems(QMenu* menu, const QStringList& texts,
                                   const QStringList& names) {
    auto* group = new QActionGroup(menu);
    // ExclusiveOptional lets every item be unchecked, which CheckOnly relies on when its index
    // matches no item. names must have at least as many entries as texts.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    std::vector<QAction*> items;
    for (int i = 0; i < texts.size(); ++i) {
        QAction* a = menu->addAction(texts[i]);
        a->setObjectName(names[i]);
        a->setCheckable(true);
        group->addAction(a);
        items.push_back(a);
    }
    return items;
}

// Checks only the item at index and unchecks the rest; an index out of range, such as -1, leaves
// all unchecked.
void CheckOnly(const std::vector<QAction*>& items, int index) {
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->setChecked(int(i) == index);
}

} // namespace

void TMasterForm::BuildRecordSettings() {
    QWidget* central = centralWidget();
    // The trigger and segment lists are already in the group: the record settings go above them.
    RecGroupBox->setTitle("Record Controls");
    FrameRateCombo = List("FrameRateCombo", "Record Frame Rate", RecGroupBox);
    for (const char* t : FrameRateItems)
        FrameRateCombo->addItem(t);
    ShutterCombo = List("ShutterCombo", "Record Shutter Speed", RecGroupBox);
    for (const std::string& t : ShutterListItems())
        ShutterCombo->addItem(QString::fromStdString(t));
    CustShutBut = new QToolButton(RecGroupBox);
    CustShutBut->setObjectName("CustShutBut");
    CustShutBut->setText("...");
    CustShutBut->setToolTip("Custom Shutter");
    GainCombo = List("GainCombo", "Gain", RecGroupBox);
    for (const char* t : GainItems)
        GainCombo->addItem(t);
    WBCombo = List("WBCombo", "White Balence", RecGroupBox);
    for (const char* t : WBItems)
        WBCombo->addItem(t);
    PreGammaCombo = List("PreGammaCombo", "Gamma", RecGroupBox);
    for (const char* t : GammaItems)
        PreGammaCombo->addItem(t);
    LowLightSpeed = ToggleButton("Low Light", "LowLightSpeed", "Low Light Mode", RecGroupBox);
    VGASpeed = ToggleButton("sVGA", "VGASpeed", "sVGA Out", RecGroupBox);
    WBSpeed1 = ToggleButton("Pick White", "WBSpeed1", "Pick the white reference from the picture",
                            RecGroupBox);

    // Only the operator's choices run the handlers; the handlers' own selections do not.
    connect(FrameRateCombo, &QComboBox::activated, this,
            [this] { FrameRateComboChange(FrameRateCombo); });
    // Both lists run the same handler, with the list passed as sender so it can tell which one
    // changed.
    connect(ShutterCombo, &QComboBox::activated, this,
            [this] { FrameRateComboChange(ShutterCombo); });
    connect(CustShutBut, &QToolButton::clicked, this, &TMasterForm::CustShutButClick);
    connect(GainCombo, &QComboBox::activated, this, &TMasterForm::GainComboChange);
    connect(WBCombo, &QComboBox::activated, this, &TMasterForm::WBComboChange);
    connect(PreGammaCombo, &QComboBox::activated, this, &TMasterForm::PreGammaComboChange);
    connect(WBSpeed1, &QToolButton::clicked, this, &TMasterForm::WBSpeed1Click);
    connect(LowLightSpeed, &QToolButton::clicked, this, &TMasterForm::LowLightSpeedClick);
    connect(VGASpeed, &QToolButton::clicked, this, &TMasterForm::VGASpeedClick);

    auto* shutterRow = new QHBoxLayout;
    shutterRow->addWidget(ShutterCombo, 1);
    shutterRow->addWidget(CustShutBut);
    auto* wbRow = new QHBoxLayout;
    wbRow->addWidget(WBCombo, 1);
    wbRow->addWidget(WBSpeed1);
    auto* toggles = new QHBoxLayout;
    toggles->addWidget(LowLightSpeed);
    toggles->addWidget(VGASpeed);
    toggles->addStretch();
    // Reuses the form layout BuildSegmentsGroup made; inserting from row 0 puts the six settings
    // rows above its Trigger and Segment rows.
    auto* form = qobject_cast<QFormLayout*>(RecGroupBox->layout());
    if (!form) form = new QFormLayout(RecGroupBox);
    int at = 0;
    form->insertRow(at++, "Frame Rate (fps)", FrameRateCombo);
    form->insertRow(at++, "Shutter (s)", shutterRow);
    form->insertRow(at++, "Gain", GainCombo);
    form->insertRow(at++, "White Balance", wbRow);
    form->insertRow(at++, "Gamma", PreGammaCombo);
    form->insertRow(at++, toggles);

    RecInfoGroup = new QGroupBox("Recorded Informaiton", central);
    RecInfoGroup->setObjectName("RecInfoGB");
    RecTimeEdit = new QLineEdit(RecInfoGroup);
    RecTimeEdit->setObjectName("RecTimeEdit");
    RecTimeEdit->setReadOnly(true);
    auto* recTime = new QHBoxLayout(RecInfoGroup);
    recTime->addWidget(new QLabel("Available Record Time", RecInfoGroup));
    recTime->addWidget(RecTimeEdit, 1);
    recTime->addWidget(new QLabel("sec", RecInfoGroup));

    ControlColumn->addWidget(RecInfoGroup);

    // The lists start on the defaults a camera is connected with.
    FrameRateCombo->setCurrentIndex(std::max(0, FrameRateIndexOf(Settings.DFPS)));
    // findText gives -1 for a text not in the list, and std::max turns that into the first item.
    ShutterCombo->setCurrentIndex(
        std::max(0, ShutterCombo->findText(QString::fromStdString(ShutterItemOf(Settings.DSHUT)))));

    // The submenus mirror the Gain, Gamma and White Balance lists; each item passes its own
    // position to its handler, and for white balance that position is mapped to a mode by
    // WBModeOfMenuItem.
    QMenu* gain = ImageQualityMenu->addMenu("Gain");
    GainItemsMenu = CheckedItems(gain, {"0db", "6db", "12db", "18db"},
                                 {"N0db1", "N6db1", "N12db1", "N18db1"});
    QMenu* gamma = ImageQualityMenu->addMenu("Gamma");
    GammaItemsMenu = CheckedItems(gamma, {"1", "1.8", "2.2"}, {"N11", "N181", "N221"});
    QMenu* wb = ImageQualityMenu->addMenu("White Balance");
    WBItemsMenu = CheckedItems(wb, {"Off", "Tungsten", "Daylight", "User Defined"},
                               {"Off1", "Tungsten1", "Daylight1", "UserDefined1"});
    // These loop counts must match the items made above: 4, 3 and 4.
    for (int i = 0; i < 4; ++i)
        connect(GainItemsMenu[size_t(i)], &QAction::triggered, this, [this, i] { GainMenuClick(i); });
    for (int i = 0; i < 3; ++i)
        connect(GammaItemsMenu[size_t(i)], &QAction::triggered, this,
                [this, i] { GammaMenuClick(i); });
    for (int i = 0; i < 4; ++i)
        connect(WBItemsMenu[size_t(i)], &QAction::triggered, this, [this, i] { WBMenuClick(i); });
}

// ---- helpers ------------------------------------------------------------------------------

TKavikII* TMasterForm::CurrentCameraObject() const {
    // CurrentCamera counts from 1 over four slots; out of range, or an empty slot, gives null.
    return CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get()
                                                    : nullptr;
}

// Unsaved means Analysed is exactly 1, while CurrentSegmentAnalysed accepts any non-zero value, so
// other non-zero values count as analysed but not unsaved.
bool TMasterForm::CurrentSegmentUnsaved(const TKavikII& cam) const {
    const TMemSegment* s = CurrentSegment(cam.CameraNumber);
    return s && s->Analysed == 1;
}

bool TMasterForm::CurrentSegmentAnalysed(const TKavikII& cam) const {
    const TMemSegment* s = CurrentSegment(cam.CameraNumber);
    return s && s->Analysed != 0;
}

bool TMasterForm::AskToDropRecording() {
    TKavikII* cam = CurrentCameraObject();
    // No question is asked when there is no current camera, the segment holds nothing unsaved, or
    // a recovery is replaying the change.
    if (!cam || !CurrentSegmentUnsaved(*cam) || Recovering) return true;
    return rt::MessageDlg(RecordedDataQuestion, rt::MsgType::Information, rt::mbYes | rt::mbNo) ==
           rt::mrYes;
}

void TMasterForm::ForCurrentCamera(const std::function<void(const TCameraRow&)>& visit) {
    // Visits just the row whose Position is CurrentCamera, and only if it comes before the first
    // unconnected row.
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        if (r.Position == CurrentCamera) visit(r);
    });
}

void TMasterForm::ShowGeometry(TKavikII& cam) {
    Image1->SetPictureSize(cam.ImageWidth, cam.ImageHeight);
    ShowRecordTime(cam.CameraNumber);
    ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
}

void TMasterForm::SnapAndShow(TKavikII& cam, int buffer) {
    cam.Snap(buffer);
    ShowCameraBitmap(cam);
}

void TMasterForm::RenderLastAndShow(TKavikII& cam) {
    // Draws the buffer the board reports as last captured for this camera's unit mask, without
    // snapping a new frame.
    cam.Render(vdr_capturedBuffer(cam.UnitMask()));
    ShowCameraBitmap(cam);
}

// ---- frame rate and shutter ---------------------------------------------------------------

void TMasterForm::CustShutButClick() {
    // Selecting Custom by code emits no activated signal, so the handler is run with ShutterCombo
    // as sender, which opens the exposure dialog.
    ShutterCombo->setCurrentIndex(CustomShutterIndex);
    FrameRateComboChange(ShutterCombo);
}

void TMasterForm::FrameRateComboChange(QObject* sender) {
    rt::HourglassCursor busy;
    rt::ProcessMessages();
    TKavikII* current = CurrentCameraObject();
    if (!current) return;
    // Asked before the live view stops, so that No leaves everything as it was, View included.
    if (!AskToDropRecording()) {
        // No puts the lists back to the camera's own rate and shutter and leaves the camera
        // untouched.
        FrameRateCombo->setCurrentIndex(FrameRateIndexOf(current->FrameRate));
        ShowShutter(current->Shutter);
        return;
    }
    // Whether live view was running decides the status written at the end and whether the Delay
    // timer or two stills follow.
    const bool wasLive = GrabThread != nullptr;
    TerminateGrabThread();

    // The rate is parsed from the list text; toInt gives 0 for text that is not a number.
    const int rate = FrameRateCombo->currentText().toInt();
    int shutter = 0;
    // The dialog opens only when the shutter list sent the change with Custom selected, and starts
    // on the current exposure in microseconds.
    if (sender == ShutterCombo && ShutterCombo->currentIndex() == CustomShutterIndex) {
        TCShutter dlg(MicrosecondsOfShutter(current->Shutter), this);
        if (rt::ShowModal(dlg) == rt::mrOk) {
            shutter = ShutterFromMicroseconds(dlg.Microseconds());
            ShutterCombo->setItemText(CustomShutterIndex,
                                      QString::fromStdString(CustomShutterItem(dlg.Text().toStdString())));
            ShutterCombo->setCurrentIndex(CustomShutterIndex);
        } else {
            ShutterCombo->setItemText(CustomShutterIndex, "Custom");
            // On cancel shutter stays 0, and ShowShutter(rate) selects the item for a shutter
            // equal to the rate, which the next step then reads.
            ShowShutter(rate);
        }
    }
    // Still 0 when the change was not a custom one, was cancelled, or the dialog's microseconds
    // map to 0; the value then comes from the selected item and the custom label is reset.
    if (shutter == 0) {
        shutter = ShutterOfItem(ShutterCombo->currentText().toStdString());
        ShutterCombo->setItemText(CustomShutterIndex, "Custom");
    }

    // True only when the frame rate list sent the change, which includes ReplayFrameRateChange.
    const bool rateChanged = sender == FrameRateCombo;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, "BUSY");
        // When EffectiveShutter returns something other than the chosen shutter, the shutter
        // becomes the rate; shutter is captured by reference, so rows after this one use the
        // changed value.
        if (EffectiveShutter(rateChanged, rate, shutter) != shutter) {
            ShowShutter(rate);
            shutter = rate;
        }
        // When SVGALocked holds, the camera goes to output mode 0 with its timers applied at once,
        // and the sVGA button is cleared and disabled.
        if (SVGALocked(rate, shutter)) {
            cam.SetOutputMode(0);
            cam.ApplyTimers();
            VGASpeed->setChecked(false);
            VGASpeed->setEnabled(false);
        } else {
            VGASpeed->setEnabled(true);
        }
        cam.FrameRate = rate;
        cam.Shutter = shutter;
        // The recovery puts back the area of a recording still in the board: replacing it here
        // would lay the buffers out for another size under that recording.
        if (rateChanged && !Recovering) cam.ApplySizeMode();
        cam.ApplyTimers();
        Image1->SetPictureSize(cam.ImageWidth, cam.ImageHeight);
        ShowRecordTime(r.Position);
        rt::Sleep(250);
        rt::ProcessMessages();
        ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
        // The preset list, segments and saved settings follow the new rate; BuildSegments walks
        // every row itself, so here it runs once for each connected camera.
        BuildPresetList(r.Position);
        BuildSegments();
        SaveSettings();
        InputGrid->SetText(r.Row, TInputGrid::ColStatus, wasLive ? "VIEW" : "Ready");
    });

    // During a recovery nothing is snapped and Delay is left alone; otherwise live view resumes
    // through Delay, or two stills are taken 500 ms apart.
    if (!Recovering) {
        if (wasLive) {
            Delay->SetEnabled(true);
        } else {
            SnapStill();
            rt::Sleep(500);
            SnapStill();
        }
    }
}

// Selects the list item for this shutter; a value with no item of its own is shown in the custom
// item, labelled with its exposure in microseconds.
void TMasterForm::ShowShutter(int shutter) {
    const int i = ShutterCombo->findText(QString::fromStdString(ShutterItemOf(shutter)));
    if (i >= 0) {
        ShutterCombo->setCurrentIndex(i);
        return;
    }
    // A custom shutter: the list shows its exposure.
    ShutterCombo->setItemText(CustomShutterIndex,
                              QString::fromStdString(CustomShutterItem(
                                  std::to_string(MicrosecondsOfShutter(shutter)))));
    ShutterCombo->setCurrentIndex(CustomShutterIndex);
}

// Recovering suppresses the unsaved-recording question, the size-mode reset and the stills in
// FrameRateComboChange, which runs as if the frame rate list changed, on the camera's stored rate
// and shutter.
void TMasterForm::ReplayFrameRateChange(TKavikII& cam) {
    Recovering = true;
    FrameRateCombo->setCurrentIndex(FrameRateIndexOf(cam.FrameRate));
    ShowShutter(cam.Shutter);
    FrameRateComboChange(FrameRateCombo);
    Recovering = false;
}

// ---- gain, gamma, white balance -----------------------------------------------------------

void TMasterForm::GainComboChange() {
    // Stores the gain step and ticks the matching menu item; with live view running the grab
    // thread shows the result, otherwise the balance is reapplied and a snap is followed 100 ms
    // later by a snap that is shown.
    const int step = GainCombo->currentIndex();
    ForCurrentCamera([&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.GainIndex = step;
        cam.SetGain(step);
        rt::ProcessMessages();
        CheckOnly(GainItemsMenu, step);
        if (GrabThread) return;
        cam.ApplyColourBalance();
        cam.Snap(cam.CurrentBuffer);
        rt::Sleep(100);
        SnapAndShow(cam, cam.CurrentBuffer);
        rt::ProcessMessages();
    });
}

void TMasterForm::PreGammaComboChange() {
    // Clamped to 0..2 because GammaValues is indexed by it; an empty list's -1 becomes 0.
    const int i = std::clamp(PreGammaCombo->currentIndex(), 0, 2);
    ForCurrentCamera([&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.Gamma = GammaValues[i];
        CheckOnly(GammaItemsMenu, i);
        cam.ApplyColourBalance();
        if (GrabThread) return;
        cam.Snap(cam.CurrentBuffer);
        rt::Sleep(100);
        SnapAndShow(cam, cam.CurrentBuffer);
        rt::ProcessMessages();
        rt::Sleep(100);
    });
}

// Three paths: with live view only the balance changes; with an analysed segment the recorded
// frame is shown again; otherwise the last captured buffer is redrawn with the new balance.
void TMasterForm::WBComboChange() {
    const int mode = WBCombo->currentIndex();
    ForCurrentCamera([&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.WBMode = mode;
        if (GrabThread) {
            cam.ApplyColourBalance();
        } else if (CurrentSegmentAnalysed(cam)) {
            cam.ApplyColourBalance();
            ShowFrame(r.Position);
        } else {
            // Balanced first, then drawn: the still shows the new balance at once.
            cam.ApplyColourBalance();
            rt::Sleep(100);
            RenderLastAndShow(cam);
            rt::ProcessMessages();
        }
    });
    // The menu is set outside the visit, so it follows the list even when no camera row is
    // visited.
    CheckOnly(WBItemsMenu, WBMenuItemOfMode(mode));
}

void TMasterForm::GainMenuClick(int step) {
    // setCurrentIndex emits no activated signal, so the handler is called directly; the tick is
    // repeated after it because GainComboChange ticks the menu only when it visits a camera.
    GainCombo->setCurrentIndex(step);
    GainComboChange();
    CheckOnly(GainItemsMenu, step);
}

void TMasterForm::GammaMenuClick(int index) {
    PreGammaCombo->setCurrentIndex(index);
    PreGammaComboChange();
    CheckOnly(GammaItemsMenu, index);
}

void TMasterForm::WBMenuClick(int item) {
    // As with gain, but the menu item is first mapped to a white balance mode.
    WBCombo->setCurrentIndex(WBModeOfMenuItem(item));
    WBComboChange();
    CheckOnly(WBItemsMenu, item);
}

// Unchecking ends pick mode. Checking sets WhitePickMode, which EndWhitePick clears after a pick,
// and shows the picture with WBMode 0 applied: a recorded frame, a new still, or nothing extra
// while live view runs.
void TMasterForm::WBSpeed1Click() {
    if (!WBSpeed1->isChecked()) {
        WhitePickMode = false;
        return;
    }
    WhitePickMode = true;
    ForCurrentCamera([&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.WBMode = 0;
        cam.ApplyColourBalance();
        if (CurrentSegmentAnalysed(cam))
            ShowFrame(r.Position);
        else if (!GrabThread)
            SnapAndShow(cam, cam.CurrentBuffer);
    });
}

void TMasterForm::EndWhitePick() {
    WhitePickMode = false;
    // WBSpeed1 is checked for null, so this can run before BuildRecordSettings has made the
    // button.
    if (WBSpeed1) WBSpeed1->setChecked(false);
}

void TMasterForm::PickWhiteReference(int x, int y) {
    const int row = InputGrid->Selected();
    // A camera row must be selected in the grid, but the colour is read from CurrentCamera's
    // picture.
    if (row < 0 || !InputGrid->IsCameraRow(row)) {
        rt::MessageDlg("Please select a camera.", rt::MsgType::Information, rt::mbOK);
        return;
    }
    TKavikII* cam = CurrentCameraObject();
    if (!cam || !cam->Connected) return;
    {
        // The pixel is read while holding the bitmap's CanvasLock; a point outside the image
        // returns with pick mode still on.
        std::lock_guard lock(cam->Bitmap.CanvasLock);
        const QImage& image = cam->Bitmap.Image;
        if (!image.valid(x, y)) return;
        const QColor c = image.pixelColor(x, y);
        cam->UserR = c.red();
        cam->UserG = c.green();
        cam->UserB = c.blue();
    }
    EndWhitePick();
    // The picked colour is stored in UserR, UserG and UserB and the camera set to mode 4; setting
    // the list index by code does not run WBComboChange, so the balance and menu are updated here.
    WBCombo->setCurrentIndex(4);
    cam->WBMode = 4;
    cam->ApplyColourBalance();
    CheckOnly(WBItemsMenu, WBMenuItemOfMode(4));
    if (GrabThread) return;
    if (CurrentSegmentAnalysed(*cam))
        ShowFrame(cam->CameraNumber);
    else
        RenderLastAndShow(*cam);
}

// ---- low light and sVGA -------------------------------------------------------------------

void TMasterForm::LowLightSpeedClick() {
    rt::HourglassCursor busy;
    // Low light goes to every connected row up to the first unconnected one, whereas sVGA changes
    // only the current camera.
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        r.Camera->LowLight = LowLightSpeed->isChecked();
        rt::Sleep(50);
        r.Camera->ApplyTimers();
    });
}

void TMasterForm::VGASpeedClick() {
    rt::HourglassCursor busy;
    ForCurrentCamera([&](const TCameraRow& r) {
        const bool slave = InputGrid->Text(r.Row, TInputGrid::ColSetup) == "Slave";
        // A Slave row always gets mode 5; otherwise a checked sVGA button gives 8 and an unchecked
        // one gives 0.
        r.Camera->SetOutputMode(slave ? 5 : VGASpeed->isChecked() ? 8 : 0);
        rt::Sleep(250);
        r.Camera->LowLight = LowLightSpeed->isChecked();
        r.Camera->ApplyTimers();
    });
}

// ---- preset list and record time ----------------------------------------------------------

void TMasterForm::BuildPresetList(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    // Signals are blocked, so clearing and refilling the list runs none of preCB's handlers; index
    // -1 leaves no preset selected.
    QSignalBlocker quiet(preCB);
    preCB->clear();
    for (const std::string& item :
         PresetListItems(CameraTable[cameraNumber - 1]->FrameRate, Settings.Beta))
        preCB->addItem(QString::fromStdString(item));
    preCB->setCurrentIndex(-1);
}

void TMasterForm::ShowRecordTime(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const TKavikII& cam = *CameraTable[cameraNumber - 1];
    // BufferCount holds the length BuildSegments planned, so the time shown follows the segment
    // layout as well as the rate.
    RecTimeEdit->setText(QString::fromStdString(RecordTimeText(cam.BufferCount, cam.FrameRate)));
}

// Loads the lists from a camera without running their handlers. Gamma maps by value: 2.2 gives 2,
// 1.8 gives 1, and 1 or less gives 0; gain and white balance are clamped to 0..3 and 0..4.
void TMasterForm::ShowCameraSettings(const TKavikII& cam) {
    FrameRateCombo->setCurrentIndex(std::max(0, FrameRateIndexOf(cam.FrameRate)));
    ShowShutter(cam.Shutter);
    PreGammaCombo->setCurrentIndex(cam.Gamma >= 2.0 ? 2 : cam.Gamma > 1.0 ? 1 : 0);
    GainCombo->setCurrentIndex(std::clamp(cam.GainIndex, 0, 3));
    WBCombo->setCurrentIndex(std::clamp(cam.WBMode, 0, 4));
    CheckOnly(GainItemsMenu, GainCombo->currentIndex());
    CheckOnly(GammaItemsMenu, PreGammaCombo->currentIndex());
    CheckOnly(WBItemsMenu, WBMenuItemOfMode(WBCombo->currentIndex()));
    VGASpeed->setEnabled(!SVGALocked(cam.FrameRate, cam.Shutter));
}

// ---- stills -------------------------------------------------------------------------------

void TMasterForm::SnapStill() {
    TKavikII* cam = CurrentCameraObject();
    // No still is snapped while live view runs or when the current camera is missing or
    // disconnected.
    if (!cam || !cam->Connected || GrabThread) return;
    SnapAndShow(*cam, cam->CurrentBuffer);
}
