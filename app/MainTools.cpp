// The main window's measurement tools: cross hair, distance, scene calibration, the grid and the
// reticle with its point file. Grid, cross hair and burnt reticle points are drawn into every
// frame shown from the window's tool state; the marks of a measurement or calibration in progress
// and the reticle's press crosses are drawn over the view in screen pixels.
#include "MainForm.h"

#include "Application.h"
#include "EventHook.h"
#include "PictureHook.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "RadioGroup.h"
#include "calibrate.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <fstream>
#include <stdexcept>

// A mode switched by twin buttons, the control column's and the Tools page's, that follow each other.
struct TTwinMode {
    // Whether the mode is on. Handlers test this, not the buttons' checked state, because a click
    // has already flipped the clicked button.
    bool On = false;
    // Both buttons are set in BuildTools before any handler can call Set, which dereferences each
    // one.
    QToolButton* Buttons[2] = {};
    // setChecked changes the checked state without emitting clicked, so re-syncing the buttons
    // does not re-enter the click handlers.
    void Set(bool on) {
        On = on;
        for (QToolButton* b : Buttons) b->setChecked(on);
    }
};

// Tool state behind the window's widgets, created once in BuildTools and reached through ToolsUi;
// the state drawn into frames lives in Tools instead.
struct TToolsUi {
    // Calibration: length units per picture pixel, and their name.
    double CalFactor = 1.0;
    std::string CalUnits = "Pixels";
    // Picture-pixel length between the two calibration points, handed to the calibration dialog
    // with the current factor and units.
    double CalPixels = 0;

    TTwinMode Measuring;
    // True only from a press to its release while measuring; DrawToolMarks draws the line only
    // then.
    bool MeasureDrag = false;
    QPointF MeasureStart, MeasureEnd; // picture pixels

    TTwinMode Calibrating;
    // Set by the first calibration click and cleared when the mode is toggled or a calibration
    // ends, so the next click is the first again.
    bool FirstCalPointSet = false;
    bool SecondCalPointSet = false; // while the calibration dialog is up
    QPointF CalPoint1, CalPoint2; // picture pixels

    // Armed by the grid start button; the next press on the picture sets the grid centre and
    // disarms it.
    bool SettingGridCentre = false;

    // The buttons are down while the file is asked for; the reticle is active once it is open.
    TTwinMode ReticleButtons;
    // Stays false while the file is asked for; ToolsMouseDown sends presses to the reticle only
    // once it is true.
    bool ReticleActive = false;
    std::string ReticlePath; // the open point file
    // The crosses of the reticle's presses, in picture pixels: marks on the picture shown (by its
    // cache key), not the stored points, so any other picture shown takes them away.
    std::vector<QPointF> PressMarks;
    // Zero until the first press; compared with the shown picture's cache key to decide whether
    // the crosses belong to it.
    qint64 PressPicture = 0;

    QWidget* Page = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Measurestatic = nullptr;
    QLabel* CalStatus = nullptr;
    QLabel* CalStatic = nullptr;
    QToolButton* GridOnSpeed = nullptr;
    TRadioGroup* GridTypeRadio = nullptr;
    QLineEdit* FreqSpin = nullptr;
    QLabel* frequnitlab = nullptr;
    QSpinBox* rotategridspin = nullptr;
    QToolButton* SetPolarCentreSpeed = nullptr;
    QSpinBox* RetNumP = nullptr;
    QPushButton* RetClear = nullptr;
    QPushButton* RetReset = nullptr;
    QPushButton* RetWrite = nullptr;
    QCheckBox* RetBurnCB = nullptr;
    QPushButton* CRColour = nullptr;
    QPushButton* GRColour = nullptr;
    QPushButton* RColour = nullptr;
    QPushButton* MTcrossColour = nullptr;
};

namespace {

QToolButton* ToolButton(const QString& caption, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

void Paint(QPushButton* panel, const QColor& colour) {
    panel->setStyleSheet("background-color: " + colour.name() + ";");
}

} // namespace

void TMasterForm::BuildTools() {
    // ToolsUi is set before anything below, which the handlers and the overlay rely on.
    auto* ui = new TToolsUi;
    ToolsUi = ui;
    // The window owns the tools' state with its widgets.
    connect(this, &QObject::destroyed, this, [ui] { delete ui; });

    // Control column: "View / Measure / Reticle".
    auto* measure = new QGroupBox("View / Measure / Reticle", centralWidget());
    measure->setObjectName("Measure");
    ui->Measuring.Buttons[0] = ToolButton("Measure Distance", "MeasuringSpeed", measure);
    ui->Calibrating.Buttons[0] = ToolButton("Calibrate Scene", "CalibrateSpeed", measure);
    ui->ReticleButtons.Buttons[0] = ToolButton("Reticle Function", "ReticleSpeed", measure);
    auto* measureRow = new QHBoxLayout(measure);
    // The three column buttons go in one row, in this order.
    for (const TTwinMode* m : {&ui->Measuring, &ui->Calibrating, &ui->ReticleButtons})
        measureRow->addWidget(m->Buttons[0]);
    ControlColumn->addWidget(measure);

    // Side page "Tools".
    ui->Page = new QWidget(PageControl1);
    ui->Page->setObjectName("ToolsPage");
    auto* page = new QVBoxLayout(ui->Page);

    auto* mgb = new QGroupBox("Measure", ui->Page);
    mgb->setObjectName("MeasureGB");
    ui->SpeedButton1 = ToolButton("Cross Hair On Screen", "SpeedButton1", mgb);
    ui->Measuring.Buttons[1] = ToolButton("Measure Distance", "MeasuringSpeed2", mgb);
    ui->Measurestatic = new QLabel(mgb);
    ui->Measurestatic->setObjectName("Measurestatic");
    ui->CRColour = NewButton("", "CRColour", mgb, &TMasterForm::CRColourClick);
    ui->MTcrossColour = NewButton("", "MTcrossColour", mgb, &TMasterForm::MTcrossColourClick);
    // The side page is narrow: each tool button has a row of its own.
    auto* mg = new QGridLayout(mgb);
    mg->addWidget(ui->SpeedButton1, 0, 0, 1, 2);
    mg->addWidget(new QLabel("Cross Hair Colour", mgb), 1, 0);
    mg->addWidget(ui->CRColour, 1, 1);
    mg->addWidget(ui->Measuring.Buttons[1], 2, 0, 1, 2);
    mg->addWidget(new QLabel("Marks Colour", mgb), 3, 0);
    mg->addWidget(ui->MTcrossColour, 3, 1);
    mg->addWidget(ui->Measurestatic, 4, 0, 1, 2);
    page->addWidget(mgb);

    auto* cgb = new QGroupBox("Calibrate", ui->Page);
    cgb->setObjectName("Calibrate");
    ui->Calibrating.Buttons[1] = ToolButton("Calibrate Scene", "CalibrateSpeed2", cgb);
    ui->CalStatus = new QLabel("Click the First Calibration point", cgb);
    ui->CalStatus->setObjectName("CalStatus");
    ui->CalStatus->setVisible(false);
    ui->CalStatic = new QLabel("1 Pixel = 1 Pixel", cgb);
    ui->CalStatic->setObjectName("CalStatic");
    auto* cg = new QVBoxLayout(cgb);
    cg->addWidget(ui->Calibrating.Buttons[1]);
    cg->addWidget(ui->CalStatus);
    cg->addWidget(ui->CalStatic);
    page->addWidget(cgb);

    auto* ggb = new QGroupBox("Grid", ui->Page);
    ggb->setObjectName("GridGroup");
    ui->GridOnSpeed = ToolButton("Show Grid", "GridOnSpeed", ggb);
    // Items are indexed in the order given; the grid type stored is the checked item's index.
    ui->GridTypeRadio = new TRadioGroup("Type", {"X", "Y", "X and Y", "Polar"}, ggb);
    ui->GridTypeRadio->setObjectName("GridTypeRadio");
    ui->GridTypeRadio->SetItemIndex(GridX);
    // Spacing text, read again by the frame overlay on every frame; Return or Enter normalises it.
    ui->FreqSpin = new QLineEdit("10", ggb);
    ui->FreqSpin->setObjectName("FreqSpin");
    ui->frequnitlab = new QLabel("Pixels", ggb);
    ui->frequnitlab->setObjectName("frequnitlab");
    ui->rotategridspin = new QSpinBox(ggb);
    ui->rotategridspin->setObjectName("rotategridspin");
    // rotategridspinChange passes the shown text through WrapGridRotation and writes the result
    // back, so the value stored can differ from the one typed.
    ui->rotategridspin->setRange(-1, 90);
    ui->SetPolarCentreSpeed = ToolButton("Set Start Point for Grid", "SetPolarCentreSpeed", ggb);
    ui->GRColour = NewButton("", "GRColour", ggb, &TMasterForm::GRColourClick);
    auto* gg = new QGridLayout(ggb);
    gg->addWidget(ui->GridOnSpeed, 0, 0);
    gg->addWidget(new QLabel("Grid Colour", ggb), 0, 1);
    gg->addWidget(ui->GRColour, 0, 2, 1, 2);
    gg->addWidget(ui->GridTypeRadio, 1, 0, 3, 1);
    gg->addWidget(new QLabel("Spacing", ggb), 1, 1);
    gg->addWidget(ui->FreqSpin, 1, 2);
    gg->addWidget(ui->frequnitlab, 1, 3);
    gg->addWidget(new QLabel("Rotation", ggb), 2, 1);
    gg->addWidget(ui->rotategridspin, 2, 2);
    gg->addWidget(ui->SetPolarCentreSpeed, 4, 0, 1, 4);
    page->addWidget(ggb);

    auto* rgb = new QGroupBox("Reticle", ui->Page);
    rgb->setObjectName("ReticleGB");
    ui->ReticleButtons.Buttons[1] = ToolButton("Reticle Function", "MeasurereticleSPeed", rgb);
    ui->RetNumP = new QSpinBox(rgb);
    ui->RetNumP->setObjectName("RetNumP");
    // Points recorded per frame. It is fixed while a reticle is active, since the table is sized
    // with it when the reticle starts.
    ui->RetNumP->setRange(1, 15);
    ui->RetClear = NewButton("Clear points", "RetClear", rgb, &TMasterForm::RetClearClick);
    ui->RetReset = NewButton("Reset Reticle", "RetReset", rgb, &TMasterForm::RetResetClick);
    ui->RetWrite = NewButton("Write Out Reticle File", "RetWrite", rgb, &TMasterForm::RetWriteClick);
    ui->RetBurnCB = new QCheckBox("Burn Onto Images", rgb);
    ui->RetBurnCB->setObjectName("RetBurnCB");
    ui->RColour = NewButton("", "RColour", rgb, &TMasterForm::RColourClick);
    auto* rg = new QGridLayout(rgb);
    rg->addWidget(ui->ReticleButtons.Buttons[1], 0, 0, 1, 2);
    rg->addWidget(new QLabel("Points per frame", rgb), 1, 0);
    rg->addWidget(ui->RetNumP, 1, 1);
    rg->addWidget(ui->RetClear, 2, 0);
    rg->addWidget(ui->RetReset, 2, 1);
    rg->addWidget(ui->RetWrite, 3, 0, 1, 2);
    rg->addWidget(ui->RetBurnCB, 4, 0, 1, 2);
    rg->addWidget(new QLabel("Reticle Colour", rgb), 5, 0);
    rg->addWidget(ui->RColour, 5, 1);
    page->addWidget(rgb);
    page->addStretch();
    PageControl1->addTab(ui->Page, "Tools");
    PageControl1->setVisible(true);

    // All four swatches start yellow; a colour dialog repaints one only when a colour is accepted.
    for (QPushButton* panel : {ui->CRColour, ui->GRColour, ui->RColour, ui->MTcrossColour}) {
        panel->setFixedSize(40, 20);
        Paint(panel, Qt::yellow);
    }

    connect(ui->SpeedButton1, &QToolButton::clicked, this, &TMasterForm::SpeedButton1Click);
    // Each twin's two buttons share one handler, which works from the mode's state rather than
    // from which button was pressed.
    for (int i = 0; i < 2; ++i) {
        connect(ui->Measuring.Buttons[i], &QToolButton::clicked, this, &TMasterForm::MeasuringSpeedClick);
        connect(ui->Calibrating.Buttons[i], &QToolButton::clicked, this, &TMasterForm::CalibrateSpeed2Click);
        connect(ui->ReticleButtons.Buttons[i], &QToolButton::clicked, this,
                &TMasterForm::MeasurereticleSPeedClick);
    }
    connect(ui->GridOnSpeed, &QToolButton::clicked, this, &TMasterForm::GridOnSpeedClick);
    // Every radio button of the group gets the same handler, which reads the group's index.
    for (QRadioButton* b : ui->GridTypeRadio->findChildren<QRadioButton*>())
        connect(b, &QRadioButton::clicked, this, &TMasterForm::GridTypeRadioClick);
    connect(ui->rotategridspin, &QSpinBox::valueChanged, this, &TMasterForm::rotategridspinChange);
    connect(ui->SetPolarCentreSpeed, &QToolButton::clicked, this,
            &TMasterForm::SetPolarCentreSpeedClick);
    // Arming unticks the box without a click: the burn-in flag follows the box itself.
    connect(ui->RetBurnCB, &QCheckBox::toggled, this, [this](bool on) { Tools.RetBurn = on; });
    connect(ui->RetBurnCB, &QCheckBox::clicked, this, &TMasterForm::RetBurnCBClick);
    // Only key presses reach FreqSpinKeyDown, which returns true for Return or Enter alone.
    new TEventHook(ui->FreqSpin, [this](QEvent* e) {
        return e->type() == QEvent::KeyPress &&
               FreqSpinKeyDown(static_cast<QKeyEvent*>(e)->key());
    });

    // The one render path: every frame shown gets the cross hair, the grid and burnt points.
    AddFrameOverlay([this](QImage& picture) {
        // Spacing is recomputed on each frame from the text and the calibration factor, so a new
        // calibration changes the grid at the next frame shown.
        Tools.GridSpacing = GridSpacingPixels(ToolsUi->FreqSpin->text().toStdString(),
                                              ToolsUi->CalFactor);
        // Later steps draw over earlier ones in the same picture: cross hair, polar grid, grid,
        // then reticle points.
        DrawCrossHair(picture, Tools);
        DrawPolarGrid(picture, Tools);
        DrawGrid(picture, Tools);
        // Reticle points are drawn only with a connected camera, for the frame it is on.
        if (TKavikII* cam = CurrentConnectedCamera()) DrawReticle(picture, Tools, cam->CurrentFrame);
    });

    // The four hooks are press, move, release and paint; positions come in screen pixels and each
    // handler converts them.
    HookPicture(Image1, {[this](int x, int y) { ToolsMouseDown(x, y); },
                         [this](int x, int y) { ToolsMouseMove(x, y); },
                         [this](int x, int y) { ToolsMouseUp(x, y); },
                         [this](QPainter& p) { DrawToolMarks(p); }});
}

// ---- guards and common steps ----------------------------------------------------------------

bool TMasterForm::ToolAllowed() {
    // Both refusals show a message and return false; callers then turn their button back off.
    if (FileInputMode) {
        rt::MessageDlg("Option not avaiable with AVI review.", rt::MsgType::Information, rt::mbOK);
        return false;
    }
    if (!CurrentCameraObject()) {
        rt::MessageDlg("Selected camera is not connected.", rt::MsgType::Information, rt::mbOK);
        return false;
    }
    return true;
}

void TMasterForm::ShowToolsPage() {
    PageControl1->setCurrentWidget(ToolsUi->Page);
}

void TMasterForm::ShowCurrentFrameAgain() {
    // ShowFrame reruns the frame overlay, so this is how tool changes reach the picture; without a
    // connected camera nothing is redrawn.
    if (CurrentConnectedCamera()) ShowFrame(CurrentCamera);
}

// Stored points are in picture pixels and converted at each paint, so the marks follow zoom and
// scrolling.
void TMasterForm::DrawToolMarks(QPainter& p) {
    const TToolsUi& ui = *ToolsUi;
    if (ui.Measuring.On && ui.MeasureDrag) {
        p.setPen(QPen(Tools.MTcrossColour, 1));
        p.drawLine(Image1->ImageToScreen(ui.MeasureStart), Image1->ImageToScreen(ui.MeasureEnd));
    }
    if (ui.Calibrating.On && ui.FirstCalPointSet)
        DrawMarkCross(p, Image1->ImageToScreen(ui.CalPoint1), Tools.MTcrossColour);
    if (ui.Calibrating.On && ui.SecondCalPointSet)
        DrawMarkCross(p, Image1->ImageToScreen(ui.CalPoint2), Tools.MTcrossColour);
    // Press crosses show only while the picture they were made on is the one shown.
    if (Image1->Picture().cacheKey() == ui.PressPicture)
        for (const QPointF& at : ui.PressMarks)
            DrawMarkCross(p, Image1->ImageToScreen(at), Tools.RColour);
}

// ---- cross hair and colours -----------------------------------------------------------------

void TMasterForm::SpeedButton1Click() {
    // The click has already toggled the button, so its checked state is the requested one.
    const bool on = ToolsUi->SpeedButton1->isChecked();
    if (on && !ToolAllowed()) {
        ToolsUi->SpeedButton1->setChecked(false);
        return;
    }
    Tools.CrossHairOn = on;
    // A running grab thread draws the cross hair on its live frames, so the setting goes to it;
    // otherwise the still frame is redrawn.
    if (GrabThread)
        GrabThread->SetCrossHair(on);
    else
        ShowCurrentFrameAgain();
}

void TMasterForm::PickToolColour(QPushButton* panel, QColor& colour) {
    QColorDialog dialog(colour, this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // A cancelled dialog leaves both the colour and the swatch as they were.
    if (rt::ShowModal(dialog) != rt::mrOk) return;
    colour = dialog.currentColor();
    Paint(panel, colour);
}

void TMasterForm::CRColourClick() {
    PickToolColour(ToolsUi->CRColour, Tools.CRColour);
    // Only the cross hair colour is handed to the grab thread; the other colours take effect on
    // the next redraw.
    if (GrabThread)
        GrabThread->SetCrossColour(Tools.CRColour);
    else
        ShowCurrentFrameAgain();
}

void TMasterForm::GRColourClick() {
    PickToolColour(ToolsUi->GRColour, Tools.GRColour);
    ShowCurrentFrameAgain();
}

void TMasterForm::RColourClick() {
    PickToolColour(ToolsUi->RColour, Tools.RColour);
    ShowCurrentFrameAgain();
}

void TMasterForm::MTcrossColourClick() {
    PickToolColour(ToolsUi->MTcrossColour, Tools.MTcrossColour);
    ShowCurrentFrameAgain();
}

// ---- measure and calibrate --------------------------------------------------------------------

bool TMasterForm::TogglePointingTool(TTwinMode& mode) {
    // The new state comes from the mode, not the button, so either twin toggles the same mode.
    const bool on = !mode.On;
    if (on && !ToolAllowed()) {
        // Both buttons are unchecked, undoing the check the click gave the pressed one.
        mode.Set(false);
        return false;
    }
    mode.Set(on);
    ShowToolsPage();
    // A cross cursor shows only while the pointing mode is on.
    if (on)
        Image1->viewport()->setCursor(Qt::CrossCursor);
    else
        Image1->viewport()->unsetCursor();
    // Marks of the mode go or come with it.
    Image1->viewport()->update();
    return true;
}

void TMasterForm::MeasuringSpeedClick() {
    TToolsUi& ui = *ToolsUi;
    if (!TogglePointingTool(ui.Measuring)) return;
    // A drag in progress is dropped whether the mode went on or off.
    ui.MeasureDrag = false;
    EndWhitePick();
}

void TMasterForm::CalibrateSpeed2Click() {
    TToolsUi& ui = *ToolsUi;
    if (!TogglePointingTool(ui.Calibrating)) return;
    // Toggling either way discards a half-set pair, and the status label shows only while
    // calibrating.
    ui.FirstCalPointSet = false;
    ui.CalStatus->setText("Click the First Calibration point");
    ui.CalStatus->setVisible(ui.Calibrating.On);
}

// The first call stores the first point and waits; the second stores the second point and runs the
// calibration dialog.
void TMasterForm::CalibrationPoint(QPointF at) {
    TToolsUi& ui = *ToolsUi;
    if (!ui.FirstCalPointSet) {
        ui.CalPoint1 = at;
        ui.FirstCalPointSet = true;
        ui.CalStatus->setText("Click the Second Calibration point");
        Image1->viewport()->update();
        return;
    }
    ui.CalPoint2 = at;
    // Set before the modal dialog so the repaint shows the second cross while the dialog is up.
    ui.SecondCalPointSet = true;
    Image1->viewport()->update();
    ui.CalPixels = PictureDistance(ui.CalPoint1.x(), ui.CalPoint1.y(), at.x(), at.y());
    TCalform dialog(ui.CalFactor, ui.CalUnits, ui.CalPixels, this);
    const bool ok = rt::ShowModal(dialog) == rt::mrOk;
    // Cleared whatever the dialog's result.
    ui.SecondCalPointSet = false;
    ui.CalStatus->setText("Click the first Calibration point");
    ui.CalStatus->setVisible(false);
    // On cancel the previous factor, units and labels stay.
    if (ok) {
        ui.CalFactor = dialog.Factor();
        ui.CalUnits = dialog.Units();
        ui.CalStatic->setText(QString::fromStdString(dialog.ResultText()));
        // Grid spacing is entered in the calibrated units, so its unit label follows them.
        ui.frequnitlab->setText(QString::fromStdString(ui.CalUnits));
    }
    ui.FirstCalPointSet = false;
    // Each pair of points ends the mode; another calibration needs the button pressed again.
    ui.Calibrating.Set(false);
    Image1->viewport()->unsetCursor();
    // The grid's spacing is in the calibrated units.
    ShowCurrentFrameAgain();
    Image1->viewport()->update();
}

// ---- grid -------------------------------------------------------------------------------------

void TMasterForm::GridOnSpeedClick() {
    const bool on = ToolsUi->GridOnSpeed->isChecked();
    if (on && !ToolAllowed()) {
        ToolsUi->GridOnSpeed->setChecked(false);
        return;
    }
    Tools.GridOn = on;
    ShowCurrentFrameAgain();
}

void TMasterForm::GridTypeRadioClick() {
    // A negative index is stored as 0.
    Tools.GridType = std::max(0, ToolsUi->GridTypeRadio->ItemIndex());
    ShowCurrentFrameAgain();
}

void TMasterForm::rotategridspinChange() {
    QSpinBox* spin = ToolsUi->rotategridspin;
    // The text, not value(), is read and wrapped; the result is written back with signals blocked
    // so setValue does not call this handler again.
    const int wrapped = WrapGridRotation(spin->text().toStdString());
    if (wrapped != spin->value()) {
        const QSignalBlocker quiet(spin);
        spin->setValue(wrapped);
    }
    Tools.GridRotation = wrapped;
    ShowCurrentFrameAgain();
}

bool TMasterForm::FreqSpinKeyDown(int key) {
    // Other keys return false and are left to the edit.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    QLineEdit* edit = ToolsUi->FreqSpin;
    // The edit holds the normalised text, which the overlay then reads.
    edit->setText(QString::fromStdString(NormaliseGridSpacing(edit->text().toStdString())));
    ShowCurrentFrameAgain();
    return true;
}

void TMasterForm::SetPolarCentreSpeedClick() {
    // Only arms or disarms; ToolsMouseDown uses the next press and unchecks the button.
    ToolsUi->SettingGridCentre = ToolsUi->SetPolarCentreSpeed->isChecked();
}

// ---- reticle ----------------------------------------------------------------------------------

void TMasterForm::MeasurereticleSPeedClick() {
    TToolsUi& ui = *ToolsUi;
    // Pressing again while active ends the reticle, offering to write its points first.
    if (ui.ReticleActive) {
        ReticleOff();
        ui.ReticleButtons.Set(false);
        return;
    }
    if (!ToolAllowed()) {
        ui.ReticleButtons.Set(false);
        return;
    }
    EndWhitePick();
    // Buttons are shown down while the file is asked for; every failing path below puts them back
    // up.
    ui.ReticleButtons.Set(true);
    QFileDialog dialog(this, "Save Reticle Filename", QString::fromStdString(Settings.SavePath),
                       "Reticle File (*.csv)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("csv");
    if (rt::ShowModal(dialog) != rt::mrOk || dialog.selectedFiles().isEmpty()) {
        ui.ReticleButtons.Set(false);
        return;
    }
    try {
        const std::string path = dialog.selectedFiles().front().toStdString();
        // The file is created, or emptied, at once, so a path that cannot be written fails here
        // rather than at the first write.
        if (!std::ofstream(path, std::ios::binary | std::ios::trunc))
            throw std::runtime_error("Cannot create file \"" + path + "\".");
        ui.ReticlePath = path;
    } catch (const std::exception& e) {
        ui.ReticleButtons.Set(false);
        HandleException(e);
        return;
    }
    ui.ReticleActive = true;
    ui.RetNumP->setEnabled(false);
    TKavikII* cam = CurrentCameraObject();
    // A fresh table, sized from the camera's buffer count and the points per frame, replaces any
    // earlier points.
    Tools.ReticlePoints = TReticleTable(cam ? cam->BufferCount : 0, ui.RetNumP->value());
}

void TMasterForm::ReticleOff() {
    TToolsUi& ui = *ToolsUi;
    // Writing is optional, but either answer deactivates; the caller puts the buttons up.
    if (rt::MessageDlg("Would you like to write out the reticle points?",
                       rt::MsgType::Information, rt::mbYes | rt::mbNo) == rt::mrYes)
        WriteReticleFile();
    ui.RetNumP->setEnabled(true);
    ui.ReticleActive = false;
}

void TMasterForm::WriteReticleFile() {
    TToolsUi& ui = *ToolsUi;
    TKavikII* cam = CurrentCameraObject();
    const rt::DateTime now = rt::Now();
    // The text is built before the file is opened, with the current date and time, the calibration
    // text and the camera's frame rate, 0 without a camera object.
    const std::string text =
        ReticleFileText(Tools.ReticlePoints, rt::ShortDate(now), rt::LongTime(now),
                        ui.CalStatic->text().toStdString(), cam ? cam->FrameRate : 0);
    try {
        std::ofstream f(ui.ReticlePath, std::ios::binary | std::ios::trunc);
        f << text;
        // Closing before testing the stream counts a failed flush as a failed write.
        f.close();
        if (!f) throw std::runtime_error("Cannot write file \"" + ui.ReticlePath + "\".");
    } catch (const std::exception& e) {
        // Errors are reported, not passed on, so callers go on to deactivate the reticle.
        HandleException(e);
    }
}

void TMasterForm::ReticlePress(int x, int y) {
    if (FileInputMode) {
        rt::MessageDlg("Please select a camera.", rt::MsgType::Information, rt::mbOK);
        return;
    }
    TKavikII* cam = CurrentConnectedCamera();
    if (!cam) return;
    TToolsUi& ui = *ToolsUi;
    // Crosses from another picture are dropped before this one is added.
    if (Image1->Picture().cacheKey() != ui.PressPicture) ui.PressMarks.clear();
    ui.PressMarks.push_back(Image1->ScreenToImage(QPoint(x, y)));
    ui.PressPicture = Image1->Picture().cacheKey();
    TReticleTable& table = Tools.ReticlePoints;
    // The table takes whole picture pixels from the view's offset and zoom, while the cross keeps
    // the exact picture position.
    const bool frameDone = table.Add(cam->CurrentFrame,
                                     PicturePixel(x, Image1->OffsetX(), Image1->Zoom()),
                                     PicturePixel(y, Image1->OffsetY(), Image1->Zoom()));
    // Redrawn before any step, so the new point shows on this frame.
    ShowReticleFrame();
    if (!frameDone) return;
    const TMemSegment* s = CurrentSegment(*cam);
    // Steps on only while the current frame is within the current segment.
    if (s && s->LastFrame >= cam->CurrentFrame) {
        table.NextFrame();
        const int before = Strata1->CurrentFrame();
        StepFButClick();
        // If stepping moved the frame, the reticle carries on there; otherwise it ends below.
        if (Strata1->CurrentFrame() != before) return;
    }
    // The end of the recording: nothing left to step to.
    ReticleOff();
    ToolsUi->ReticleButtons.Set(false);
}

void TMasterForm::ReticleSteppedBack() {
    // Keeps the table's frame in step when the view steps back.
    if (ToolsUi->ReticleActive) Tools.ReticlePoints.PreviousFrame();
}

void TMasterForm::RetClearClick() {
    // Only the last point is removed; press crosses stay on screen.
    if (!CurrentConnectedCamera() || Tools.ReticlePoints.Empty()) return;
    Tools.ReticlePoints.ClearLast();
    ShowReticleFrame();
}

void TMasterForm::ShowReticleFrame() {
    TToolsUi& ui = *ToolsUi;
    // ShowFrame makes a new picture with a new cache key, so crosses that marked the old one are
    // re-keyed to keep showing.
    const bool marked = Image1->Picture().cacheKey() == ui.PressPicture;
    ShowFrame(CurrentCamera);
    if (marked) ui.PressPicture = Image1->Picture().cacheKey();
}

void TMasterForm::RetWriteClick() {
    TToolsUi& ui = *ToolsUi;
    // Writes to the open file, then ends the reticle without asking.
    if (!ui.ReticleActive) return;
    WriteReticleFile();
    ui.RetNumP->setEnabled(true);
    ui.ReticleActive = false;
    ui.ReticleButtons.Set(false);
}

void TMasterForm::RetResetClick() {
    TToolsUi& ui = *ToolsUi;
    if (ui.ReticleActive) {
        ui.RetNumP->setEnabled(true);
        ui.ReticleActive = false;
    }
    // Points are discarded unwritten; the file created at the start is left as it is.
    Tools.ReticlePoints = TReticleTable();
    ui.ReticleButtons.Set(false);
    ShowCurrentFrameAgain();
}

void TMasterForm::ReticleOnClose(bool fileToo) {
    TToolsUi& ui = *ToolsUi;
    // Without the file, only burning is turned off; the toggled connection clears Tools.RetBurn.
    if (!fileToo) {
        ui.RetBurnCB->setChecked(false);
        return;
    }
    // The reticle is ended without writing its points.
    if (!ui.ReticleActive) return;
    Log("Close Ret File");
    ui.ReticleActive = false;
    ui.RetNumP->setEnabled(true);
}

void TMasterForm::RetBurnCBClick() {
    // Also set by the toggled connection; here it triggers the redraw.
    Tools.RetBurn = ToolsUi->RetBurnCB->isChecked();
    ShowCurrentFrameAgain();
}

// ---- the picture's mouse ---------------------------------------------------------------------

void TMasterForm::ToolsMouseDown(int x, int y) {
    TToolsUi& ui = *ToolsUi;
    // Each active tool handles the same press, in this order.
    const QPointF at = Image1->ScreenToImage(QPoint(x, y));
    if (ui.Measuring.On) {
        ui.MeasureStart = ui.MeasureEnd = at;
        ui.MeasureDrag = true;
    }
    if (ui.Calibrating.On) CalibrationPoint(at);
    if (ui.SettingGridCentre) {
        // The grid centre is one-shot: it is set in whole picture pixels, then the button is
        // unchecked.
        Tools.GridCentreX = PicturePixel(x, Image1->OffsetX(), Image1->Zoom());
        Tools.GridCentreY = PicturePixel(y, Image1->OffsetY(), Image1->Zoom());
        ui.SettingGridCentre = false;
        ui.SetPolarCentreSpeed->setChecked(false);
        ShowCurrentFrameAgain();
    }
    if (ui.ReticleActive) ReticlePress(x, y);
}

void TMasterForm::ToolsMouseMove(int x, int y) {
    TToolsUi& ui = *ToolsUi;
    // Only a drag in progress updates, so moves without a press do nothing.
    if (!ui.Measuring.On || !ui.MeasureDrag) return;
    ui.MeasureEnd = Image1->ScreenToImage(QPoint(x, y));
    const double d = PictureDistance(ui.MeasureStart.x(), ui.MeasureStart.y(), ui.MeasureEnd.x(),
                                     ui.MeasureEnd.y());
    // MeasureText gets the picture-pixel distance with the calibration factor and units.
    ui.Measurestatic->setText(QString::fromStdString(MeasureText(d, ui.CalFactor, ui.CalUnits)));
    Image1->viewport()->update();
}

void TMasterForm::ToolsMouseUp(int x, int y) {
    TToolsUi& ui = *ToolsUi;
    if (!ui.Measuring.On || !ui.MeasureDrag) return;
    // The release point ends the line and sets the final distance text.
    ToolsMouseMove(x, y);
    // The line goes, the distance stays.
    ui.MeasureDrag = false;
    Image1->viewport()->update();
}
