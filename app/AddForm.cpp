/*
 * Dialog for a camera entry's name, position, colour model and master or slave setup. SetFrom
 * fills the controls from an entry's texts, and the four getters read back what the operator left
 * in the controls once the dialog returns.
 */
#include "AddForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAddFrm::TAddFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("AddFrm");
    setWindowTitle("Edit...");

    auto* group = new QGroupBox("KavikII Configuration", this);
    CamNameEB = new QLineEdit("Cam", group);
    CamNameEB->setObjectName("CamNameEB");
    // The typed name is limited to 255 characters.
    CamNameEB->setMaxLength(255);
    CamPosCB = new QComboBox(group);
    CamPosCB->setObjectName("CamPosCB");
    CamPosCB->addItems({"1", "2", "3", "4"});
    ColourCB = new QComboBox(group);
    ColourCB->setObjectName("ColourCB");
    ColourCB->addItems({"Color", "Monochrome"});
    CamSetupCB = new QComboBox(group);
    CamSetupCB->setObjectName("CamSetupCB");
    CamSetupCB->addItems({"Master", "Slave"});

    auto* form = new QFormLayout(group);
    // Each label becomes the buddy of its control, so the letter after "&" in the label's text
    // moves focus to that control.
    auto addRow = [form](const char* label, QWidget* w) {
        auto* l = new QLabel(label);
        l->setBuddy(w);
        form->addRow(l, w);
    };
    addRow("Camera &Name:", CamNameEB);
    addRow("&Position:", CamPosCB);
    addRow("&Color Setup:", ColourCB);
    addRow("Camera &Setup:", CamSetupCB);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(buttons);
}

void TAddFrm::SetFrom(const QString& name, const QString& setup, const QString& color,
                      const QString& position) {
    CamNameEB->setText(name);
    // Any setup text other than "Master" selects Slave, and any colour text other than "Color"
    // selects Monochrome.
    CamSetupCB->setCurrentIndex(setup == "Master" ? 0 : 1);
    ColourCB->setCurrentIndex(color == "Color" ? 0 : 1);
    // A position not in the list makes findText return -1, which the max turns into the first
    // entry, "1".
    CamPosCB->setCurrentIndex(std::max(0, CamPosCB->findText(position)));
}

QString TAddFrm::Name() const {
    return CamNameEB->text();
}
QString TAddFrm::Setup() const {
    return CamSetupCB->currentText();
}
QString TAddFrm::Color() const {
    return ColourCB->currentText();
}
QString TAddFrm::Position() const {
    return CamPosCB->currentText();
}
