/*
 * A slider from 0 to the total frame count sets the trigger position. Each move recomputes the
 * frames, seconds and percentages before and after the trigger with CustomTriggerAt, and shows
 * them in read-only edits. After reads the frames after the trigger back from REF's text.
 * ChooseCustomTrigger runs the dialog modally, then writes Settings.TOFF on OK or puts the combo
 * back on Settings.TMode otherwise.
 */
#include "CustomTrig.h"

#include "SegmentMath.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QComboBox>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

TCustTrigForm::TCustTrigForm(int totalFrames, float framePeriod, int customOffset, QWidget* parent)
    : QDialog(parent), total_(totalFrames), period_(framePeriod) {
    setObjectName("CustTrigForm");
    setWindowTitle("Custom Trigger Settings");
    TrigTB = new QSlider(Qt::Horizontal, this);
    TrigTB->setObjectName("TrigTB");
    // The range includes both ends, so the trigger can sit before every frame or after every
    // frame.
    TrigTB->setRange(0, totalFrames);
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        // The edits only display values derived from the slider.
        e->setReadOnly(true);
        return e;
    };
    RBF = edit("RBF");
    REF = edit("REF");
    RBT = edit("RBT");
    RET = edit("RET");
    RBP = edit("RBP");
    REP = edit("REP");
    TF = edit("TF");
    TT = edit("TT");
    auto* ok = new QPushButton("Ok", this);
    auto* cancel = new QPushButton("Cancel", this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(TrigTB, 0, 0, 1, 3);
    grid->addWidget(new QLabel("Before trigger", this), 1, 1);
    grid->addWidget(new QLabel("After trigger", this), 1, 2);
    const char* rows[] = {"Frames", "Seconds", "Percent"};
    // Rows are frames, seconds and percent; columns are before and after the trigger.
    QLineEdit* cells[3][2] = {{RBF, REF}, {RBT, RET}, {RBP, REP}};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(rows[r], this), r + 2, 0);
        grid->addWidget(cells[r][0], r + 2, 1);
        grid->addWidget(cells[r][1], r + 2, 2);
    }
    grid->addWidget(new QLabel("Total frames / seconds", this), 5, 0);
    grid->addWidget(TF, 5, 1);
    grid->addWidget(TT, 5, 2);
    grid->addWidget(ok, 6, 1);
    grid->addWidget(cancel, 6, 2);
    connect(TrigTB, &QSlider::valueChanged, this, &TCustTrigForm::TrigTBChange);
    connect(ok, &QPushButton::clicked, this, &TCustTrigForm::OkClick);
    connect(cancel, &QPushButton::clicked, this, &TCustTrigForm::CancelClick);
    // If this value equals the slider's current 0, no valueChanged is emitted, so FormShow calls
    // TrigTBChange itself to fill the edits.
    TrigTB->setValue(CustomTriggerStartPosition(totalFrames, customOffset));
    FormShow();
}

void TCustTrigForm::FormShow() {
    TF->setText(QString::number(total_));
    // Total seconds are frames times period; for example, 1000 frames at 0.002 s give 2 s.
    TT->setText(QString::fromStdString(General6(total_ * double(period_))));
    TrigTBChange();
}

void TCustTrigForm::TrigTBChange() {
    const CustomTriggerFigures f = CustomTriggerAt(total_, period_, TrigTB->value());
    RBF->setText(QString::number(f.Before));
    REF->setText(QString::number(f.After));
    RBT->setText(QString::fromStdString(General6(f.BeforeSeconds)));
    RET->setText(QString::fromStdString(General6(f.AfterSeconds)));
    RBP->setText(QString::fromStdString(General6(f.BeforePercent)));
    REP->setText(QString::fromStdString(General6(f.AfterPercent)));
}

int TCustTrigForm::After() const {
    // REF holds QString::number of an int, so toInt reads it back exactly.
    return REF->text().toInt();
}

void TCustTrigForm::OkClick() {
    done(QDialog::Accepted);
}

void TCustTrigForm::CancelClick() {
    done(QDialog::Rejected);
}

void ChooseCustomTrigger(int totalFrames, int frameRate, QComboBox& list, QWidget* parent) {
    // The period is 1/frameRate; for example, 500 frames/s gives 0.002 s. A rate of zero or less
    // gives a period of 0 instead of dividing by zero, and then every seconds figure is 0.
    TCustTrigForm dlg(totalFrames, frameRate > 0 ? 1.0f / frameRate : 0.0f, Settings.TOFF, parent);
    if (rt::ShowModal(dlg) == rt::mrOk)
        Settings.TOFF = dlg.After();
    else
        list.setCurrentIndex(Settings.TMode);
}
