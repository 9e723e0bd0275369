/*
 * A modal options dialog that mirrors three fields of the global Settings: the capture-update
 * priority as a six-choice radio group, and two check boxes. The constructor builds the controls
 * and ends by loading them from Settings, so the dialog opens showing the stored values.
 * StoreToSettings copies the controls back and is not called from this file.
 */
#include "Advance.h"

#include "RadioGroup.h"
#include "globals.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TAdvForm::TAdvForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AdvForm");
    setWindowTitle("Advance Options");
    CapRB = new TRadioGroup("Capture Update",
                            {"Lowest", "Low", "Normal", "High", "Highest", "Time Critical"}, this);
    CapRB->setObjectName("CapRB");
    ShowCB = new QCheckBox("Display Buffer Number during View/Arm Mode", this);
    ShowCB->setObjectName("ShowCB");
    ArmViewCB =
        new QCheckBox("Disable VIEW while in ARM Mode (Improves trigger reliability)", this);
    ArmViewCB->setObjectName("ArmViewCB");
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addWidget(CapRB);
    top->addWidget(ShowCB);
    top->addWidget(ArmViewCB);
    top->addLayout(buttons);
    // Called last so that every control exists before it is filled.
    LoadFromSettings();
}

void TAdvForm::LoadFromSettings() {
    CapRB->SetItemIndex(Settings.CPri);
    ShowCB->setChecked(Settings.SStat);
    ArmViewCB->setChecked(Settings.ArmView);
}

void TAdvForm::StoreToSettings() const {
    // A negative index (no button chosen) leaves CPri as it was instead of storing -1. Otherwise
    // the index follows the list order, from Lowest 0 to Time Critical 5.
    if (CapRB->ItemIndex() >= 0) Settings.CPri = CapRB->ItemIndex();
    Settings.SStat = ShowCB->isChecked();
    Settings.ArmView = ArmViewCB->isChecked();
}
