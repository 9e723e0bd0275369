/*
 * Two edits take a width and a height, pre-filled with the current size. Each edit is checked with
 * ParseCustomSize when editing finishes, and a refused entry is replaced by "1" with the focus
 * returned to it. OK checks both edits again before accepting, and NewWidth and NewHeight parse
 * the text once more when read.
 */
#include "Custom.h"

#include "AOIMath.h"

#include <runtime/runtime.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TCustomRes::TCustomRes(int width, int height, QWidget* parent) : QDialog(parent) {
    setObjectName("CustomRes");
    setWindowTitle("Custom Resolution");
    WidthEB = new QLineEdit(QString::number(width), this);
    WidthEB->setObjectName("WidthEB");
    HeightEB = new QLineEdit(QString::number(height), this);
    HeightEB->setObjectName("HeightEB");
    for (QLineEdit* e : {WidthEB, HeightEB}) {
        // Five characters cap an entry at 99999.
        e->setMaxLength(5);
        connect(e, &QLineEdit::editingFinished, this, [this, e] { Check(e); });
    }
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    connect(OKBtn, &QPushButton::clicked, this, &TCustomRes::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow("New Width", WidthEB);
    form->addRow("New Height", HeightEB);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
}

bool TCustomRes::Check(QLineEdit* edit) {
    if (ParseCustomSize(edit->text().toStdString()) > 0) return true;
    // The message box takes the focus from the edit, which would check it again.
    if (checking_) return false;
    // The flag is cleared only after the message box closes, so the focus change it causes cannot
    // open a second box.
    checking_ = true;
    rt::MessageDlg("Please enter a whole number greater than 0.", rt::MsgType::Error, rt::mbOK);
    // "1" passes ParseCustomSize, so the field passes the next check.
    edit->setText("1");
    edit->setFocus();
    checking_ = false;
    return false;
}

void TCustomRes::OKBtnClick() {
    // A refused entry keeps the dialog open on its "1" for the operator to see.
    if (Check(WidthEB) && Check(HeightEB)) accept();
}

// The value is parsed again rather than stored, so it always matches the text as it was accepted.
int TCustomRes::NewWidth() const {
    return ParseCustomSize(WidthEB->text().toStdString());
}

int TCustomRes::NewHeight() const {
    return ParseCustomSize(HeightEB->text().toStdString());
}
