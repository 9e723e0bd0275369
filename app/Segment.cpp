/*
 * Builds the Memory Segmentation dialog in code, fills it from the global Settings and the host's
 * current camera, and checks the custom record length as it is typed. The combo's item maps to a
 * segment count through NumSegsOfItem, where 0 means custom and enables the Custom group. Set
 * writes the dialog into Settings, asks the host to rebuild the segments, then refreshes the four
 * read-only figures. OK only checks the custom frame minimum and accepts, without storing anything
 * itself. Each host hook may be empty and is tested before it is called.
 */
#include "Segment.h"

#include "RadioGroup.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Item indices of the Units radio group; Settings.CustomUnits true stands for Seconds.
constexpr int UnitSeconds = 0;
constexpr int UnitFrames = 1;

// Read-only boxes for the four computed figures, parented so Qt deletes them with the dialog.
QLineEdit* ReadOut(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    return e;
}

} // namespace

TMemSeg::TMemSeg(TMemSegHost host, QWidget* parent) : QDialog(parent), host_(std::move(host)) {
    setObjectName("MemSeg");
    setWindowTitle("Memory Segmentation");
    SetMemSegCB = new QComboBox(this);
    SetMemSegCB->setObjectName("SetMemSegCB");
    SetMemSegCB->addItems({"1", "2", "4", "8", "16", "Custom"});
    CustomGB = new QGroupBox("Custom", this);
    CustomGB->setObjectName("CustomGB");
    NewRecordEdit = new QLineEdit(CustomGB);
    NewRecordEdit->setObjectName("NewRecordEdit");
    AdvOptRB = new TRadioGroup("Units", {"Seconds", "Frames"}, CustomGB);
    AdvOptRB->setObjectName("AdvOptRB");
    auto* custom = new QFormLayout(CustomGB);
    custom->addRow("Record Length", NewRecordEdit);
    custom->addRow(AdvOptRB);
    AutoIncSegCB = new QCheckBox("Auto-Increment Memory Segment After Triggering", this);
    AutoIncSegCB->setObjectName("AutoIncSegCB");
    SetBtn = new QPushButton("Set", this);
    SetBtn->setObjectName("SetBtn");
    SetBtn->setAutoDefault(false);
    MaxRecTimeEdit = ReadOut("MaxRecTimeEdit", this);
    MaxRecFrameEdit = ReadOut("MaxRecFrameEdit", this);
    AvRecTimeEdit = ReadOut("AvRecTimeEdit", this);
    AvRecFrameEdit = ReadOut("AvRecFrameEdit", this);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setAutoDefault(false);

    auto* figures = new QFormLayout;
    figures->addRow("Maximum Record Time", MaxRecTimeEdit);
    figures->addRow("Maximum Number Frames", MaxRecFrameEdit);
    figures->addRow("Available Record Time", AvRecTimeEdit);
    figures->addRow("Available Number Frames", AvRecFrameEdit);
    auto* choice = new QFormLayout;
    choice->addRow("Number of memory segments", SetMemSegCB);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SetBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(choice);
    top->addWidget(CustomGB);
    top->addWidget(AutoIncSegCB);
    top->addLayout(figures);
    top->addLayout(buttons);

    // 1. The current camera's figures and the settings.
    ShowFigures();
    SetMemSegCB->setCurrentIndex(ItemOfNumSegs(Settings.NumSegs));
    // QComboBox::activated fires only on user choices, so the Custom group's enabled state is set
    // here by hand after the index is loaded.
    SetMemSegCBChange();
    // CustomUnits true selects Seconds and false Frames; StoreToSettings writes it back the same
    // way.
    AdvOptRB->SetItemIndex(Settings.CustomUnits ? UnitSeconds : UnitFrames);
    AutoIncSegCB->setChecked(Settings.AutoInc);
    NewRecordEdit->setText(QString::fromStdString(Settings.CustomLen));

    connect(SetMemSegCB, &QComboBox::activated, this, &TMemSeg::SetMemSegCBChange);
    // textEdited is not emitted by setText, so the resets inside NewRecordEditChange do not call
    // it again.
    connect(NewRecordEdit, &QLineEdit::textEdited, this, &TMemSeg::NewRecordEditChange);
    // TRadioGroup is wired through its child buttons; each click checks the length again under the
    // new units.
    for (QRadioButton* b : AdvOptRB->findChildren<QRadioButton*>())
        connect(b, &QRadioButton::clicked, this, &TMemSeg::AdvOptRBClick);
    connect(SetBtn, &QPushButton::clicked, this, &TMemSeg::SetBtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &TMemSeg::BitBtn1Click);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TMemSeg::ShowFigures() {
    // Without the hook or a camera, RecordFigures(false, ...) fills every box with zeros.
    const TKavikII* cam = host_.CurrentCamera ? host_.CurrentCamera() : nullptr;
    const TRecordFigures f = cam ? RecordFigures(true, cam->TotalBuffers, cam->BufferCount, cam->FrameRate)
                                 : RecordFigures(false, 0, 0, 0);
    MaxRecTimeEdit->setText(QString::fromStdString(f.MaxTime));
    MaxRecFrameEdit->setText(QString::fromStdString(f.MaxFrames));
    AvRecTimeEdit->setText(QString::fromStdString(f.AvTime));
    AvRecFrameEdit->setText(QString::fromStdString(f.AvFrames));
}

bool TMemSeg::InFrames() const {
    // Any index other than Seconds, including no selection, counts as frames.
    return AdvOptRB->ItemIndex() != UnitSeconds;
}

void TMemSeg::SetMemSegCBChange() {
    // Only the Custom item (count 0) enables the record-length group: item 5 gives 0 and enables
    // it, item 2 gives 4 and disables it.
    CustomGB->setEnabled(NumSegsOfItem(SetMemSegCB->currentIndex()) == 0);
}

void TMemSeg::NewRecordEditChange() {
    // Empty text passes as Ok. An entry such as "1a" goes back to the stored CustomLen; a decimal
    // such as "2.5" while Frames is chosen becomes "10".
    switch (CheckRecordLength(NewRecordEdit->text().toStdString(), InFrames())) {
    case TRecordLengthCheck::Ok:
        return;
    case TRecordLengthCheck::Invalid:
        rt::MessageDlg(RecordLengthMessage, rt::MsgType::Error, rt::mbOK);
        NewRecordEdit->setText(QString::fromStdString(Settings.CustomLen));
        return;
    case TRecordLengthCheck::DotInFrames:
        rt::MessageDlg(RecordLengthMessage, rt::MsgType::Error, rt::mbOK);
        NewRecordEdit->setText("10");
        return;
    }
}

void TMemSeg::AdvOptRBClick() {
    // Switching units can turn an accepted seconds value such as "2.5" into a decimal in frames,
    // so the text is checked again.
    NewRecordEditChange();
}

void TMemSeg::StoreToSettings() const {
    Settings.AutoInc = AutoIncSegCB->isChecked();
    Settings.NumSegs = NumSegsOfItem(SetMemSegCB->currentIndex());
    Settings.CustomLen = NewRecordEdit->text().toStdString();
    // Stores true for Seconds, matching how the constructor reads it.
    Settings.CustomUnits = !InFrames();
}

void TMemSeg::SetBtnClick() {
    // With nothing connected only the message appears; Settings and the segments stay as they
    // were.
    if (!host_.AnyConnected || !host_.AnyConnected()) {
        rt::MessageDlg(SetWithoutCameraMessage, rt::MsgType::Information, rt::mbOK);
        return;
    }
    // Some camera is connected but not camera 1: returns with no message and no change.
    if (!host_.FirstConnected || !host_.FirstConnected()) return;
    // Settings are written before BuildSegments runs; afterwards the figures are read again from
    // the current camera.
    StoreToSettings();
    if (host_.BuildSegments) host_.BuildSegments();
    ShowFigures();
}

void TMemSeg::BitBtn1Click() {
    const bool custom = NumSegsOfItem(SetMemSegCB->currentIndex()) == 0;
    // toInt gives 0 for text it cannot parse, such as an empty field, so that also fails the
    // minimum; a length in seconds is not checked here.
    if (custom && InFrames() && NewRecordEdit->text().toInt() < MinimumCustomFrames) {
        rt::MessageDlg(MinimumFramesMessage, rt::MsgType::Error, rt::mbOK);
        NewRecordEdit->setText("10");
        return;
    }
    accept();
}
