/*
 * A dialog that edits the automatic-download part of Settings and the global CodecSizeOption. The
 * constructor builds the groups, fills them from Settings, sets which controls are enabled, and
 * only then connects the handlers, so loading fires none of them. The range and name fields are
 * checked as the user types, and a bad entry is cleared. OK refuses an empty name and, for AVI
 * with automatic download on, runs a codec choice for each camera folder before accepting.
 * StoreToSettings writes the fields back and is not called from this file.
 */
#include "AutoDownload.h"

#include "AVItools.h"
#include "AutoDownloadMath.h"
#include "SaveOut.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAutoDown::TAutoDown(std::vector<std::string> codecFolders, QWidget* parent)
    : QDialog(parent), codecFolders_(std::move(codecFolders)) {
    setObjectName("AutoDown");
    setWindowTitle("Automatic Download Settings");
    AutoCB = new QCheckBox("Automatic Download When All Segments Have Been Triggered", this);
    AutoCB->setObjectName("AutoCB");

    RangeGB = new QGroupBox("Frame Range", this);
    StartEdit = new QLineEdit(RangeGB);
    StartEdit->setObjectName("StartEdit");
    EndEdit = new QLineEdit(RangeGB);
    EndEdit->setObjectName("EndEdit");
    auto* range = new QFormLayout(RangeGB);
    range->addRow("Start", StartEdit);
    range->addRow("End", EndEdit);

    FormatGB = new QGroupBox("File Format", this);
    TypeCB = new QComboBox(FormatGB);
    TypeCB->setObjectName("TypeCB");
    TypeCB->addItems({"AVI", "TIFF", "BMP", "JPEG", "BIN"});
    (new QVBoxLayout(FormatGB))->addWidget(TypeCB);

    NameGB = new QGroupBox("File Name", this);
    PathEdit = new QLineEdit(NameGB);
    PathEdit->setObjectName("PathEdit");
    PathEdit->setReadOnly(true);
    NameEdit = new QLineEdit(NameGB);
    NameEdit->setObjectName("NameEdit");
    RecursiveCB = new QCheckBox("Recursive Arming && Triggering", NameGB);
    RecursiveCB->setObjectName("RecursiveCB");
    DateTimeCB = new QCheckBox("Add Date/Time To The File Name", NameGB);
    DateTimeCB->setObjectName("DateTimeCB");
    auto* names = new QFormLayout(NameGB);
    names->addRow("Default Save Path:", PathEdit);
    names->addRow("File Name:", NameEdit);
    names->addRow(RecursiveCB);
    names->addRow(DateTimeCB);

    CodecSizeCB = new QCheckBox("Round up to nearest codec compatable resolution", this);
    CodecSizeCB->setObjectName("CodecSizeCB");
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addWidget(AutoCB);
    top->addWidget(RangeGB);
    top->addWidget(FormatGB);
    top->addWidget(NameGB);
    top->addWidget(CodecSizeCB);
    top->addLayout(buttons);

    // 1. The settings; the codec-size box only means something for AVI.
    AutoCB->setChecked(Settings.AutoDownload);
    StartEdit->setText(QString::number(Settings.AutoSF));
    EndEdit->setText(QString::number(Settings.AutoEF));
    // An out-of-range stored type, such as 7 or -1, falls back to AVI, so the list never opens
    // with no item chosen.
    TypeCB->setCurrentIndex(Settings.AutoFileType >= AutoAVI && Settings.AutoFileType <= AutoBIN
                                ? Settings.AutoFileType
                                : AutoAVI);
    // Read-only: the save path is shown for reference and cannot be edited here.
    PathEdit->setText(QString::fromStdString(Settings.SavePath + "/"));
    NameEdit->setText(QString::fromStdString(Settings.AutoFilename));
    RecursiveCB->setChecked(Settings.AutoFileInc);
    DateTimeCB->setChecked(Settings.DateTime);
    // Cleared first so that a non-AVI type never shows a left-over tick; with AVI the stored
    // CodecSizeOption is restored on the next line.
    CodecSizeCB->setChecked(false);
    const bool avi = TypeCB->currentIndex() == AutoAVI;
    if (avi) CodecSizeCB->setChecked(CodecSizeOption);
    CodecSizeCB->setEnabled(avi);
    DateTimeCB->setEnabled(avi);
    // Called directly so the groups match the loaded check state, because setChecked does not emit
    // clicked.
    AutoCBClick();

    connect(AutoCB, &QCheckBox::clicked, this, &TAutoDown::AutoCBClick);
    // textEdited fires only when the user types, not on the setText calls above, so loading runs
    // no checks.
    connect(StartEdit, &QLineEdit::textEdited, this, &TAutoDown::StartEditChange);
    connect(EndEdit, &QLineEdit::textEdited, this, &TAutoDown::EndEditChange);
    connect(NameEdit, &QLineEdit::textEdited, this, &TAutoDown::NameEditChange);
    // activated fires only when the user picks an item, so code that sets the index itself must
    // also call TypeCBChange, as OKBtnClick does.
    connect(TypeCB, &QComboBox::activated, this, &TAutoDown::TypeCBChange);
    connect(OKBtn, &QPushButton::clicked, this, &TAutoDown::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TAutoDown::AutoCBClick() {
    const bool on = AutoCB->isChecked();
    // The group boxes and their fields are both listed. DateTimeCB and CodecSizeCB are left to the
    // file-type logic.
    for (QWidget* w : std::initializer_list<QWidget*>{RangeGB, FormatGB, NameGB, StartEdit, EndEdit,
                                                       TypeCB, NameEdit, RecursiveCB})
        w->setEnabled(on);
}

// A single disallowed character clears the whole field after the message: typing '12a' leaves it
// empty. Because '-' is allowed anywhere, '1-2' passes here and is refused only later, by
// WholeNumber in StoreToSettings.
void TAutoDown::CheckRange(QLineEdit* edit) {
    if (RangeTextAllowed(edit->text().toStdString())) return;
    rt::MessageDlg(RangeTextMessage, rt::MsgType::Error, rt::mbOK);
    edit->clear();
}

void TAutoDown::StartEditChange() {
    CheckRange(StartEdit);
}

void TAutoDown::EndEditChange() {
    CheckRange(EndEdit);
}

void TAutoDown::NameEditChange() {
    if (FileNameAllowed(NameEdit->text().toStdString())) return;
    rt::MessageDlg(FileNameMessage, rt::MsgType::Error, rt::mbOK);
    NameEdit->clear();
}

void TAutoDown::TypeCBChange() {
    const bool avi = TypeCB->currentIndex() == AutoAVI;
    // Leaving AVI unticks both boxes, so neither setting carries over to an image or BIN download.
    if (!avi) {
        DateTimeCB->setChecked(false);
        CodecSizeCB->setChecked(false);
    }
    DateTimeCB->setEnabled(avi);
    CodecSizeCB->setEnabled(avi);
}

void TAutoDown::OKBtnClick() {
    if (NameEdit->text().isEmpty()) {
        rt::MessageDlg(EmptyNameMessage, rt::MsgType::Error, rt::mbOK);
        NameEdit->setFocus();
        return;
    }
    const bool avi = TypeCB->currentIndex() == AutoAVI;
    // The codec step runs only when the download is on; with it off, AVI is accepted without
    // asking.
    if (avi && AutoCB->isChecked()) {
        for (const std::string& folder : codecFolders_) {
            // ChooseCodecProbe runs for each folder in turn and writes into the shared Handler and
            // Quality. The first false result ends the loop.
            if (ChooseCodecProbe(folder, Settings.Handler, Settings.Quality)) continue;
            // Without a codec the download falls back to raw board memory.
            TypeCB->setCurrentIndex(AutoBIN);
            // The dialog stays open with BIN chosen and the date and codec boxes cleared and
            // disabled, so pressing OK again accepts without a codec.
            TypeCBChange();
            return;
        }
    }
    // Written only on accept, so Cancel keeps the previous CodecSizeOption.
    CodecSizeOption = avi && CodecSizeCB->isChecked();
    accept();
}

void TAutoDown::StoreToSettings() const {
    Settings.AutoFileInc = RecursiveCB->isChecked();
    // Start is stored before End is converted. With Start '5' and End 'x', AutoSF becomes 5 and
    // the message names 'x'. AutoEF, the name, the type and both flags keep their old values,
    // while AutoFileInc has already been stored.
    for (auto [edit, target] : {std::pair{StartEdit, &Settings.AutoSF}, std::pair{EndEdit, &Settings.AutoEF}}) {
        int value = 0;
        const std::string error = WholeNumber(edit->text().toStdString(), value);
        if (!error.empty()) {
            rt::MessageDlg(error, rt::MsgType::Error, rt::mbOK);
            return;
        }
        *target = value;
    }
    Settings.AutoFilename = NameEdit->text().toStdString();
    Settings.AutoFileType = TypeCB->currentIndex();
    Settings.AutoDownload = AutoCB->isChecked();
    Settings.DateTime = DateTimeCB->isChecked();
}
