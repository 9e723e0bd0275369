/*
 * Builds the default settings dialog, fills it from Settings, checks its AOI edits and ties the
 * shutter to the frame rate while it is open, then copies the controls back into Settings. The
 * constructor puts the stored values in before connecting any handler. OKbutClick clamps and
 * orders the AOI edits and writes them back before accept, so StoreToSettings, called afterwards,
 * reads the corrected text. RunDefaultSettings drives the whole sequence: show, store, update each
 * connected camera's cut resolution and sync mode, rebuild the segments when segmentation was
 * confirmed, then save to the registry. The main controls reach Settings only on OK, though the
 * advanced and segmentation dialogs store their values when they themselves are confirmed.
 */
#include "prefs.h"

#include "Advance.h"
#include "CustomTrig.h"
#include "Directory.h"
#include "InputGrid.h"
#include "RadioGroup.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

// Index i here is compared with index i of ShutterItems by EnforceShutterRule; the chosen item's
// text is stored as a number.
const char* const FrameRateItems[13] = {"60",   "125",  "250",  "500",   "1000",  "2000", "3000",
                                        "4000", "5000", "7000", "10000", "15000", "20000"};
// StoreToSettings drops the leading "1/" and keeps the denominator, so "1/4000" stores 4000.
const char* const ShutterItems[20] = {"1/60",    "1/125",   "1/250",   "1/500",    "1/1000",
                                      "1/2000",  "1/3000",  "1/4000",  "1/5000",   "1/6000",
                                      "1/7000",  "1/8000",  "1/9000",  "1/10000",  "1/15000",
                                      "1/20000", "1/40000", "1/50000", "1/100000", "1/200000"};

namespace {

// Settings.AdvDebug must hold exactly this value for the Advance Options button to show, and for
// RunDefaultSettings to leave the buffer status and CPri alone.
constexpr int kAdvDebugUnlock = 8063;
// These are the upper bounds of OKbutClick's clamp: rows 0 .. 1024 and columns 0 .. 1280.
constexpr int kMaxRow = 1024;
constexpr int kMaxColumn = 1280;

QLineEdit* AoiEdit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // Four characters allow up to 9999; Check admits digits only, and OKbutClick clamps the
    // number.
    e->setMaxLength(4);
    e->setFixedWidth(60);
    return e;
}

} // namespace

// The background colour is held in backColour_ while the dialog is open; the caller reads it back
// through BackColour only after OK.
TPrefsForm::TPrefsForm(const QColor& background, QWidget* parent)
    : QDialog(parent), backColour_(background) {
    setObjectName("PrefsForm");
    setWindowTitle("KavikII Default Settings");

    // Record defaults.
    auto* record = new QGroupBox("Record Defaults", this);
    FrameRateCombo = new QComboBox(record);
    FrameRateCombo->setObjectName("FrameRateCombo");
    for (const char* t : FrameRateItems)
        FrameRateCombo->addItem(t);
    ShutterCombo = new QComboBox(record);
    ShutterCombo->setObjectName("ShutterCombo");
    for (const char* t : ShutterItems)
        ShutterCombo->addItem(t);
    WBCombo = new QComboBox(record);
    WBCombo->setObjectName("WBCombo");
    WBCombo->addItems({"OFF", "Tungsten", "Daylight", "Fluorescent", "User Defined"});
    TRiggerCombo = new QComboBox(record);
    TRiggerCombo->setObjectName("TRiggerCombo");
    TRiggerCombo->addItems({"Start", "Centre (50%)", "End", "Custom"});
    auto* recordForm = new QFormLayout(record);
    recordForm->addRow("Frame Rate (fps):", FrameRateCombo);
    recordForm->addRow("Shutter (s):", ShutterCombo);
    recordForm->addRow("White Balance:", WBCombo);
    CustTrigBtn = new QPushButton("...", record);
    CustTrigBtn->setObjectName("CustTrigBtn");
    CustTrigBtn->setToolTip("Custom Trigger");
    CustTrigBtn->setAutoDefault(false);
    CustTrigBtn->setFixedWidth(32);
    auto* trigger = new QHBoxLayout;
    trigger->addWidget(TRiggerCombo, 1);
    trigger->addWidget(CustTrigBtn);
    MemSegBtn = new QPushButton("Memory Segmentation...", record);
    MemSegBtn->setObjectName("MemSegBtn");
    MemSegBtn->setAutoDefault(false);
    recordForm->addRow("Trigger Position:", trigger);
    recordForm->addRow(MemSegBtn);

    // Default AOI.
    auto* aoi = new QGroupBox("Default AOI", this);
    Top = AoiEdit("Top", aoi);
    Bottom = AoiEdit("Bottom", aoi);
    Left = AoiEdit("Left", aoi);
    Right = AoiEdit("Right", aoi);
    auto* aoiGrid = new QGridLayout(aoi);
    aoiGrid->addWidget(new QLabel("Top:"), 0, 0);
    aoiGrid->addWidget(Top, 0, 1);
    aoiGrid->addWidget(new QLabel("Bottom:"), 0, 2);
    aoiGrid->addWidget(Bottom, 0, 3);
    aoiGrid->addWidget(new QLabel("Left:"), 1, 0);
    aoiGrid->addWidget(Left, 1, 1);
    aoiGrid->addWidget(new QLabel("Right:"), 1, 2);
    aoiGrid->addWidget(Right, 1, 3);

    cutresradio = new TRadioGroup("Cut Resolution is ...",
                                  {"Only Horizontal", "Horizontal and Vertical"}, this);
    cutresradio->setObjectName("cutresradio");
    SyncRadio = new TRadioGroup(
        "Sync Output",
        {"Always Off (Low)", "High During Exposure", "Always On (High)", "Low During Exposure"},
        this);
    SyncRadio->setObjectName("SyncRadio");

    // Frame annotation and display.
    auto* info = new QGroupBox("Frame Info", this);
    datatags = new TRadioGroup("Include frame info", {"No", "Yes"}, info);
    datatags->setObjectName("datatags");
    finfofont = new QSpinBox(info);
    finfofont->setObjectName("finfofont");
    finfofont->setRange(10, 40);
    BackCol = new QPushButton("Background Colour...", info);
    BackCol->setObjectName("BackCol");
    BackCol->setAutoDefault(false);
    auto* infoForm = new QFormLayout(info);
    infoForm->addRow(datatags);
    infoForm->addRow("Font Size:", finfofont);
    infoForm->addRow(BackCol);

    // Files.
    auto* files = new QGroupBox("Files", this);
    savedebugcheck = new QCheckBox("Save to Debug File", files);
    savedebugcheck->setObjectName("savedebugcheck");
    debugpath = new QLineEdit(files);
    debugpath->setObjectName("debugpath");
    savepath = new QLineEdit(files);
    savepath->setObjectName("savepath");
    auto* debugBrowse = new QPushButton("...", files);
    auto* saveBrowse = new QPushButton("...", files);
    debugBrowse->setObjectName("debugBrowse");
    saveBrowse->setObjectName("saveBrowse");
    for (QPushButton* b : {debugBrowse, saveBrowse}) {
        b->setAutoDefault(false);
        b->setFixedWidth(32);
    }
    auto* filesGrid = new QGridLayout(files);
    filesGrid->addWidget(savedebugcheck, 0, 0, 1, 3);
    filesGrid->addWidget(new QLabel("Debug File Folder:"), 1, 0);
    filesGrid->addWidget(debugpath, 1, 1);
    filesGrid->addWidget(debugBrowse, 1, 2);
    filesGrid->addWidget(new QLabel("Default Save Path:"), 2, 0);
    filesGrid->addWidget(savepath, 2, 1);
    filesGrid->addWidget(saveBrowse, 2, 2);

    BetaCB = new QCheckBox("Using a Beta Kavik PCI Board", this);
    BetaCB->setObjectName("BetaCB");
    AdvOpts = new QPushButton("Advance Options...", this);
    AdvOpts->setObjectName("AdvOpts");
    AdvOpts->setAutoDefault(false);
    OKbut = new QPushButton("OK", this);
    OKbut->setObjectName("OKbut");
    OKbut->setDefault(true);
    CancelBut = new QPushButton("Cancel", this);
    CancelBut->setObjectName("CancelBut");
    CancelBut->setAutoDefault(false);

    auto* leftCol = new QVBoxLayout;
    leftCol->addWidget(record);
    leftCol->addWidget(aoi);
    leftCol->addWidget(cutresradio);
    leftCol->addStretch();
    auto* rightCol = new QVBoxLayout;
    rightCol->addWidget(SyncRadio);
    rightCol->addWidget(info);
    rightCol->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(leftCol);
    columns->addLayout(rightCol);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BetaCB);
    buttons->addStretch();
    buttons->addWidget(AdvOpts);
    buttons->addWidget(OKbut);
    buttons->addWidget(CancelBut);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addWidget(files);
    top->addLayout(buttons);

    // Control values before the settings are shown.
    SyncRadio->SetItemIndex(1);
    // The stored settings set below override these starting values.
    cutresradio->SetItemIndex(0);
    datatags->SetItemIndex(0);
    finfofont->setValue(12);

    SyncRadio->SetItemIndex(Settings.SyncMode);
    datatags->SetItemIndex(Settings.Finfo);
    // A stored rate that is not in the list makes findText return -1, which leaves no item chosen;
    // StoreToSettings then keeps the stored DFPS.
    FrameRateCombo->setCurrentIndex(FrameRateCombo->findText(QString::number(Settings.DFPS)));
    // Built as "1/" plus DSHUT to match the item text, so 4000 finds "1/4000".
    ShutterCombo->setCurrentIndex(ShutterCombo->findText("1/" + QString::number(Settings.DSHUT)));
    WBCombo->setCurrentIndex(Settings.WBMode);
    TRiggerCombo->setCurrentIndex(Settings.TMode);
    // The spin box keeps its value inside 10 .. 40, so a stored 0 shows as 10 and is stored as 10
    // on OK.
    finfofont->setValue(Settings.FSIZE);
    savedebugcheck->setChecked(Settings.dbon);
    debugpath->setText(QString::fromStdString(Settings.dbpath));
    savepath->setText(QString::fromStdString(Settings.SavePath));
    cutresradio->SetItemIndex(Settings.CR);
    Top->setText(QString::number(Settings.DefTop));
    Left->setText(QString::number(Settings.DefLeft));
    Bottom->setText(QString::number(Settings.DefBottom));
    Right->setText(QString::number(Settings.DefRight));
    // Only a Beta of 2 ticks the box; OK stores 2 or 0.
    BetaCB->setChecked(Settings.Beta == 2);
    AdvOpts->setVisible(Settings.AdvDebug == kAdvDebugUnlock);
    ShowBackColour();

    // Handlers only after the stored values are in, so loading does not apply the rules.
    connect(FrameRateCombo, &QComboBox::currentIndexChanged, this,
            &TPrefsForm::FrameRateComboChange);
    connect(ShutterCombo, &QComboBox::currentIndexChanged, this, &TPrefsForm::ShutterComboChange);
    // The edit is checked on every keystroke. The clear inside Check fires textChanged again with
    // empty text, which passes.
    for (QLineEdit* e : {Top, Bottom, Left, Right})
        connect(e, &QLineEdit::textChanged, this, [this, e] { Check(e); });
    connect(debugBrowse, &QPushButton::clicked, this,
            [this] { ChooseFolder(debugpath, "Save Log File To..."); });
    connect(saveBrowse, &QPushButton::clicked, this,
            [this] { ChooseFolder(savepath, "Defualt Save Path..."); });
    // getColor returns an invalid colour on Cancel, so the earlier choice stays.
    connect(BackCol, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(backColour_, this, "Background Colour");
        if (c.isValid()) {
            backColour_ = c;
            ShowBackColour();
        }
    });
    connect(AdvOpts, &QPushButton::clicked, this, &TPrefsForm::AdvOptsClick);
    // activated fires only on the operator's choice, even when Custom is picked again.
    // setCurrentIndex from code does not fire it, which is why CustTrigBtnClick calls the handler
    // itself.
    connect(TRiggerCombo, &QComboBox::activated, this, &TPrefsForm::TRiggerComboChange);
    connect(CustTrigBtn, &QPushButton::clicked, this, &TPrefsForm::CustTrigBtnClick);
    connect(MemSegBtn, &QPushButton::clicked, this, &TPrefsForm::MemSegBtnClick);
    connect(OKbut, &QPushButton::clicked, this, &TPrefsForm::OKbutClick);
    connect(CancelBut, &QPushButton::clicked, this, &QDialog::reject);
}

void TPrefsForm::ShowBackColour() {
    // The text is white on a dark colour (lightness below 128) and black otherwise, so it stays
    // readable on the chosen background.
    BackCol->setStyleSheet(
        QString("QPushButton { background-color: %1; color: %2; }")
            .arg(backColour_.name(), backColour_.lightness() < 128 ? "white" : "black"));
}

void TPrefsForm::ChooseFolder(QLineEdit* edit, const QString& caption) {
    std::string folder;
    // The edit changes only when the picker returns true.
    if (PickFolder(this, caption.toStdString(), edit->text().toStdString(), folder))
        edit->setText(QString::fromStdString(folder));
}

// The rule is index-based: the shutter index may not fall below the frame rate index. With rate
// "500" (index 3) and shutter "1/250" (index 2), the shutter moves to index 3, "1/500". Changing
// either combo runs it.
void TPrefsForm::EnforceShutterRule() {
    const int rate = FrameRateCombo->currentIndex();
    // rate is -1 when no rate is chosen, and then the shutter is left as it is.
    if (rate >= 0 && ShutterCombo->currentIndex() < rate) ShutterCombo->setCurrentIndex(rate);
}

void TPrefsForm::FrameRateComboChange() {
    EnforceShutterRule();
}

void TPrefsForm::ShutterComboChange() {
    EnforceShutterRule();
}

// Only the digits 0-9 pass. A minus sign or any other character empties the whole edit after the
// message; empty text passes.
void TPrefsForm::Check(QLineEdit* edit) {
    const QString t = edit->text();
    for (QChar c : t) {
        if (c < '0' || c > '9') {
            rt::MessageDlg("Please enter a valid whole number.", rt::MsgType::Error, rt::mbOK);
            edit->clear();
            return;
        }
    }
}

void TPrefsForm::OKbutClick() {
    // An emptied edit keeps its stored value; it still takes part in the ordering so the saved
    // rectangle is never inside out.
    auto value = [](QLineEdit* e, int stored, int max) {
        // An emptied edit falls back to its stored value; any other text is read as a number and
        // clamped to 0 .. max.
        const int v = e->text().isEmpty() ? stored : e->text().toInt();
        return std::clamp(v, 0, max);
    };
    int top = value(Top, Settings.DefTop, kMaxRow);
    int bottom = value(Bottom, Settings.DefBottom, kMaxRow);
    int left = value(Left, Settings.DefLeft, kMaxColumn);
    int right = value(Right, Settings.DefRight, kMaxColumn);
    // Reversed bounds are swapped, so a Left of 900 and a Right of 300 become 300 and 900. Equal
    // top and bottom are kept.
    if (left >= right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    auto put = [](QLineEdit* e, int v, int stored) {
        // An empty edit whose value did not move stays empty.
        if (!e->text().isEmpty() || v != stored) e->setText(QString::number(v));
    };
    // Writing the values back lets StoreToSettings, which runs after accept, read the clamped and
    // ordered numbers: a Top of 2000 becomes "1024".
    put(Top, top, Settings.DefTop);
    put(Bottom, bottom, Settings.DefBottom);
    put(Left, left, Settings.DefLeft);
    put(Right, right, Settings.DefRight);
    accept();
}

// The advanced form stores to Settings as soon as it returns OK, whether or not this dialog is
// later accepted.
void TPrefsForm::AdvOptsClick() {
    TAdvForm adv(this);
    adv.LoadFromSettings();
    if (rt::ShowModal(adv) == rt::mrOk) adv.StoreToSettings();
}

void TPrefsForm::TRiggerComboChange() {
    // Uses the stored BufferCount and DFPS, not the rate chosen in this dialog.
    if (TRiggerCombo->currentIndex() == TriggerCustom)
        ChooseCustomTrigger(Settings.BufferCount, Settings.DFPS, *TRiggerCombo, this);
}

void TPrefsForm::CustTrigBtnClick() {
    // Setting the index from code does not emit activated, so the handler is called directly.
    TRiggerCombo->setCurrentIndex(TriggerCustom);
    TRiggerComboChange();
}

void TPrefsForm::MemSegBtnClick() {
    TMemSeg dlg(MemSegHost, this);
    if (rt::ShowModal(dlg) != rt::mrOk) return;
    // Stored as soon as the segmentation dialog returns OK; the flag lets RunDefaultSettings
    // rebuild the segments once the preferences are accepted.
    dlg.StoreToSettings();
    MemSegConfirmed = true;
}

// Each combo or radio value is stored only when an item is chosen (index 0 or more), and each AOI
// value only when its edit holds text. The font size, debug flag, paths and Beta are always
// written.
void TPrefsForm::StoreToSettings() const {
    if (SyncRadio->ItemIndex() >= 0) Settings.SyncMode = SyncRadio->ItemIndex();
    if (datatags->ItemIndex() >= 0) Settings.Finfo = datatags->ItemIndex();
    if (FrameRateCombo->currentIndex() >= 0) Settings.DFPS = FrameRateCombo->currentText().toInt();
    if (ShutterCombo->currentIndex() >= 0)
        Settings.DSHUT = ShutterCombo->currentText().mid(2).toInt();
    Settings.FSIZE = finfofont->value();
    if (WBCombo->currentIndex() >= 0) Settings.WBMode = WBCombo->currentIndex();
    if (TRiggerCombo->currentIndex() >= 0) Settings.TMode = TRiggerCombo->currentIndex();
    if (cutresradio->ItemIndex() >= 0) Settings.CR = cutresradio->ItemIndex();
    if (!Top->text().isEmpty()) Settings.DefTop = Top->text().toInt();
    if (!Bottom->text().isEmpty()) Settings.DefBottom = Bottom->text().toInt();
    if (!Left->text().isEmpty()) Settings.DefLeft = Left->text().toInt();
    if (!Right->text().isEmpty()) Settings.DefRight = Right->text().toInt();
    Settings.dbon = savedebugcheck->isChecked();
    Settings.dbpath = debugpath->text().toStdString();
    Settings.SavePath = savepath->text().toStdString();
    Settings.Beta = BetaCB->isChecked() ? 2 : 0;
}

// Returns false on Cancel, without changing the background or the cameras and without calling
// SaveSettings. Without the unlock value, the buffer status is hidden and CPri is set to 1 before
// the dialog shows, whatever the outcome.
bool RunDefaultSettings(QWidget* parent, QColor& background, QLabel* buffStatus, TInputGrid& grid,
                        const std::array<TKavikII*, 4>& cameras, const TMemSegHost& segments) {
    TPrefsForm dlg(background, parent);
    dlg.MemSegHost = segments;
    if (Settings.AdvDebug != kAdvDebugUnlock) {
        if (buffStatus) buffStatus->setVisible(false);
        Settings.CPri = 1;
    }
    if (rt::ShowModal(dlg) != rt::mrOk) return false;

    background = dlg.BackColour();
    dlg.StoreToSettings();
    if (buffStatus) {
        // The status is reset to the current time and buffer 1, and shown only when SStat is set.
        buffStatus->setText(QString::fromStdString(rt::LongTime(rt::Now())) + " Buffer: 1");
        buffStatus->setVisible(Settings.SStat);
    }
    // Camera numbers are 1-based, so n maps to cameras[n - 1].
    const auto cameraAt = [&cameras](int n) { return cameras[n - 1]; };
    ForEachCameraRow(grid, cameraAt, TRowRule::EveryRow, [&grid](const TCameraRow& r) {
        TKavikII* cam = r.Camera;
        if (cam && cam->Connected) {
            // BUSY stays in the status cell while the sync mode is written, and is then replaced
            // by Ready.
            grid.SetText(r.Row, TInputGrid::ColStatus, "BUSY");
            cam->CutRes = Settings.CR;
            // The sync register is written only when the mode differs from the camera's current
            // one.
            if (cam->SyncMode != Settings.SyncMode) cam->SetSyncMode(Settings.SyncMode);
            grid.SetText(r.Row, TInputGrid::ColStatus, "Ready");
        } else {
            // Each unconnected row gets its own message; its CutRes and sync mode are not set
            // here.
            rt::MessageDlg(grid.Text(r.Row, TInputGrid::ColName).toStdString() +
                               " not connected yet, but changes will take effect when connected.",
                           rt::MsgType::Confirmation, rt::mbOK);
        }
    });
    // BuildSegments runs only when it is set and the segmentation dialog was confirmed.
    if (dlg.MemSegConfirmed && segments.BuildSegments) segments.BuildSegments();
    // Saved last, after StoreToSettings and the camera updates, so the registry gets every field
    // as it now stands.
    SaveSettings();
    return true;
}
