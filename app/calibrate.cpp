/*
 * Builds and runs the calibration dialog: an edit for the known distance, a list of units, a
 * result label and OK, Cancel and Reset buttons. The dialog works on its own factor and units,
 * which start from the calibration passed in. Typing a distance recomputes the factor from the
 * picked points' pixel distance, choosing units relabels it, and Reset returns to one pixel per
 * pixel. Each change refreshes the label through ShowResult. OK closes only when the typed
 * distance passes its check, after which the caller reads Factor and Units.
 */
#include "calibrate.h"

#include "ToolsMath.h"

#include <runtime/runtime.h>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TCalform::TCalform(double factor, const std::string& units, double calPixels, QWidget* parent)
    : QDialog(parent), factor_(factor), units_(units), calPixels_(calPixels) {
    setObjectName("Calform");
    setWindowTitle("Calibration");
    CaldistEdit = new QLineEdit(this);
    CaldistEdit->setObjectName("CaldistEdit");
    caldisUcombo = new QComboBox(this);
    caldisUcombo->setObjectName("caldisUcombo");
    calST = new QLabel(this);
    calST->setObjectName("calST");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn3 = new QPushButton("&Reset", this);
    BitBtn3->setObjectName("BitBtn3");

    auto* form = new QFormLayout;
    form->addRow("Distance Between Calibration Points", CaldistEdit);
    form->addRow("Units", caldisUcombo);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn3);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(calST);
    layout->addLayout(buttons);

    // Runs before the handlers are connected, so filling the list and setting its index only show
    // the starting result.
    FormCreate();
    connect(CaldistEdit, &QLineEdit::textChanged, this, &TCalform::CaldistEditChange);
    // activated fires only on the user's choice, not on setCurrentIndex.
    connect(caldisUcombo, &QComboBox::activated, this, &TCalform::caldisUcomboChange);
    connect(BitBtn1, &QPushButton::clicked, this, &TCalform::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this, &TCalform::BitBtn3Click);
}

void TCalform::FormCreate() {
    caldisUcombo->addItems({"Pixels", "mm", "cm", "m", "in", "ft"});
    // mm is preselected, but the label keeps the passed-in units until a distance or a unit is
    // chosen.
    caldisUcombo->setCurrentIndex(1);
    ShowResult();
}

std::string TCalform::ResultText() const {
    return CalibrationText(factor_, units_);
}

void TCalform::ShowResult() {
    calST->setText(QString::fromStdString(ResultText()));
}

void TCalform::CaldistEditChange() {
    // An emptied edit is no distance yet; OK asks for one.
    if (clearing_ || CaldistEdit->text().isEmpty()) return;
    const TCalDistance d = CalDistanceTyped(CaldistEdit->text().toStdString());
    if (!d.Ok) {
        rt::MessageDlg(d.Message, rt::MsgType::Error, rt::mbOK);
        return;
    }
    // Two clicks on one pixel give no scale: the calibration in use stays.
    if (calPixels_ <= 0) return;
    // For example, 50 mm over 200 picked pixels gives 0.25 mm per pixel.
    factor_ = d.Value / calPixels_;
    units_ = caldisUcombo->currentText().toStdString();
    ShowResult();
}

// Only the units change and the factor stays, so 0.25 mm per pixel becomes 0.25 cm per pixel.
void TCalform::caldisUcomboChange() {
    units_ = caldisUcombo->currentText().toStdString();
    ShowResult();
}

// Drops the typed distance's effect and shows one pixel per pixel.
void TCalform::BitBtn3Click() {
    factor_ = 1.0;
    units_ = "Pixels";
    ShowResult();
}

// OK runs its own check on the text. On failure the dialog stays open and shows the message as
// information or as an error.
void TCalform::BitBtn1Click() {
    const TCalDistance d = CalDistanceOnOk(CaldistEdit->text().toStdString());
    if (d.Ok) {
        accept();
        return;
    }
    rt::MessageDlg(d.Message, d.Information ? rt::MsgType::Information : rt::MsgType::Error,
                   rt::mbOK);
    if (d.ClearEdit) {
        // textChanged fires inside clear(), so the flag is raised around the call.
        clearing_ = true;
        CaldistEdit->clear();
        clearing_ = false;
    }
}
