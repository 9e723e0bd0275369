/*
 * A one-field dialog for an exposure in microseconds. Each edit by the operator is checked to be
 * digits only, and the field is emptied after an error message otherwise. OK accepts only values
 * of at least MinCustomShutterUs. The caller reads Text or Microseconds after the dialog closes.
 */
#include "CustShutter.h"

#include "RecordSettingsMath.h"

#include <runtime/runtime.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TCShutter::TCShutter(int microseconds, QWidget* parent) : QDialog(parent) {
    setObjectName("CShutter");
    setWindowTitle("Custom Shutter");
    auto* prompt = new QLabel("Please enter the new shutter speed", this);
    NewShutter = new QLineEdit(QString::number(microseconds), this);
    NewShutter->setObjectName("NewShutter");
    // Longer entries would not fit the number the head is given.
    NewShutter->setMaxLength(7);
    prompt->setBuddy(NewShutter);
    auto* unit = new QLabel("Micro Seconds", this);
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    // textEdited is emitted only for the operator's typing, not for setText or clear, so the clear
    // in NewShutterKeyDown does not start the check again.
    connect(NewShutter, &QLineEdit::textEdited, this, &TCShutter::NewShutterKeyDown);
    connect(BitBtn1, &QPushButton::clicked, this, &TCShutter::BitBtn1Click);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* entry = new QHBoxLayout;
    entry->addWidget(NewShutter);
    entry->addWidget(unit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addWidget(prompt);
    top->addLayout(entry);
    top->addLayout(buttons);
}

void TCShutter::NewShutterKeyDown() {
    if (IsWholeNumberText(NewShutter->text().toStdString())) return;
    rt::MessageDlg("Please enter a whole number only.", rt::MsgType::Error, rt::mbOK);
    NewShutter->clear();
}

QString TCShutter::Text() const {
    return NewShutter->text();
}

int TCShutter::Microseconds() const {
    const std::string t = NewShutter->text().toStdString();
    // The empty test keeps std::stoi from throwing on an empty string.
    return IsWholeNumberText(t) && !t.empty() ? std::stoi(t) : 0;
}

void TCShutter::BitBtn1Click() {
    // The value is read through Microseconds, so an empty field counts as 0.
    if (Microseconds() < MinCustomShutterUs) {
        rt::MessageDlg("Please enter a shutter speed of 5 Micro Seconds or more.",
                       rt::MsgType::Error, rt::mbOK);
        return;
    }
    accept();
}
