/*
 * Builds a two-page stacked dialog: page 0 chooses individual or joined saving, the output size
 * and a comment, and page 1 holds a check list of cameras, an orientation and its own size fields.
 * OK on page 0 with the joined option chosen turns to page 1 instead of closing, and page 1's OK
 * closes only when exactly two cameras are checked. Each size field is normalised by
 * SizeFieldEntry when editing finishes, and with its aspect box ticked it drives the other field
 * from the reference size. Callers give SetSize and AddCamera before showing and read the public
 * result fields after an accept.
 */
#include "Com.h"

#include "RadioGroup.h"
#include "SaveMath.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Returns the edits and the aspect box through the references. The prefix keeps the object names
// apart on the two pages, for example "WidthEdit" and "JoinWidthEdit". OptionChanged looks the
// group up as "SizeGroup", so only the page 0 group matches, because the page 1 group is named
// "JoinSizeGroup".
QGroupBox* SizeGroup(QWidget* parent, QLineEdit*& width, QLineEdit*& height, QCheckBox*& aspect,
                     const char* prefix) {
    auto* group = new QGroupBox("Size", parent);
    group->setObjectName(QString(prefix) + "SizeGroup");
    width = new QLineEdit(group);
    width->setObjectName(QString(prefix) + "WidthEdit");
    height = new QLineEdit(group);
    height->setObjectName(QString(prefix) + "HeightEdit");
    aspect = new QCheckBox("Keep Aspect Ratio", group);
    aspect->setObjectName(QString(prefix) + "AspectCheck");
    aspect->setChecked(true);
    auto* form = new QFormLayout(group);
    form->addRow("Width", width);
    form->addRow("Height", height);
    form->addRow(aspect);
    return group;
}

// The stretch pushes both buttons to the right edge.
QHBoxLayout* Buttons(QPushButton* ok, QPushButton* cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace

TComForm::TComForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ComForm");
    setWindowTitle("Saving Out Options");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    Pages = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Pages);

    auto* options = new QWidget(Pages);
    OptionsRadio = new TRadioGroup(
        "Options", {"Save Out Individually Cameras", "Save 2 Cameras Joined Together"}, options);
    OptionsRadio->setObjectName("OptionsRadio");
    // Index 0 means individual saving, and OKBtnClick and OptionChanged both test against index 1.
    OptionsRadio->SetItemIndex(0);
    QGroupBox* size = SizeGroup(options, WidthEdit, HeightEdit, AspectCheck, "");
    auto* commentGroup = new QGroupBox("Comment", options);
    CommentEdit = new QLineEdit(commentGroup);
    CommentEdit->setObjectName("CommentEdit");
    (new QVBoxLayout(commentGroup))->addWidget(CommentEdit);
    OKBtn = new QPushButton("OK", options);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", options);
    CancelBtn->setObjectName("CancelBtn");
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(OptionsRadio);
    optionsLayout->addWidget(size);
    optionsLayout->addWidget(commentGroup);
    optionsLayout->addLayout(Buttons(OKBtn, CancelBtn));
    // Page 0 is added first and page 1 second; OKBtnClick relies on this when it turns to index 1.
    Pages->addWidget(options);

    auto* joined = new QWidget(Pages);
    CameraList = new QListWidget(joined);
    CameraList->setObjectName("CameraList");
    OrientationRadio = new TRadioGroup("Orientation", {"Horizontal", "Vertical"}, joined);
    OrientationRadio->setObjectName("OrientationRadio");
    OrientationRadio->SetItemIndex(0);
    QGroupBox* joinSize = SizeGroup(joined, JoinWidthEdit, JoinHeightEdit, JoinAspectCheck, "Join");
    JoinOKBtn = new QPushButton("OK", joined);
    JoinOKBtn->setObjectName("JoinOKBtn");
    JoinCancelBtn = new QPushButton("Cancel", joined);
    JoinCancelBtn->setObjectName("JoinCancelBtn");
    auto* sideBySide = new QHBoxLayout;
    sideBySide->addWidget(CameraList);
    auto* right = new QVBoxLayout;
    right->addWidget(OrientationRadio);
    right->addWidget(joinSize);
    sideBySide->addLayout(right);
    auto* joinedLayout = new QVBoxLayout(joined);
    joinedLayout->addLayout(sideBySide);
    joinedLayout->addLayout(Buttons(JoinOKBtn, JoinCancelBtn));
    Pages->addWidget(joined);

    connect(OKBtn, &QPushButton::clicked, this, &TComForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(JoinOKBtn, &QPushButton::clicked, this, &TComForm::JoinOKBtnClick);
    connect(JoinCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // OptionChanged reads ItemIndex rather than the toggled state, so it does not matter which
    // button's signal arrives.
    for (QAbstractButton* b : OptionsRadio->findChildren<QAbstractButton*>())
        connect(b, &QAbstractButton::toggled, this, &TComForm::OptionChanged);
    // The lambda captures the field, so one handler serves all four edits and can tell which one
    // finished.
    for (QLineEdit* field : {WidthEdit, HeightEdit, JoinWidthEdit, JoinHeightEdit})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { SizeFieldDone(field); });
}

// Items start unchecked; JoinOKBtnClick counts only the checked ones.
void TComForm::AddCamera(const QString& caption) {
    auto* item = new QListWidgetItem(caption, CameraList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
}

// The reference size is the base for every aspect calculation. The output size starts at the same
// values, so a dialog accepted with no edits returns the size it was given, and both pages show
// it.
void TComForm::SetSize(int width, int height) {
    RefWidth = OutWidth = width;
    RefHeight = OutHeight = height;
    for (QLineEdit* w : {WidthEdit, JoinWidthEdit}) w->setText(QString::number(width));
    for (QLineEdit* h : {HeightEdit, JoinHeightEdit}) h->setText(QString::number(height));
}

// Any index other than 1 counts as individual. The page 0 size controls are disabled for the
// joined choice because page 1 has its own.
void TComForm::OptionChanged() {
    const bool individual = OptionsRadio->ItemIndex() != 1;
    for (QWidget* w : {static_cast<QWidget*>(WidthEdit), static_cast<QWidget*>(HeightEdit),
                       static_cast<QWidget*>(AspectCheck)})
        w->setEnabled(individual);
    if (auto* group = findChild<QGroupBox*>("SizeGroup")) group->setEnabled(individual);
}

// With the joined choice the dialog stays open on page 1, shrunk to a height of 200. Joined is set
// here so that it already names the page in use.
void TComForm::OKBtnClick() {
    if (OptionsRadio->ItemIndex() == 1) {
        Pages->setCurrentIndex(1);
        resize(width(), 200);
        Joined = true;
        return;
    }
    Joined = false;
    accept();
}

// Captions are collected in list order, so FirstName is the upper checked item, not the first one
// clicked. Any count other than two keeps the dialog open after the message.
void TComForm::JoinOKBtnClick() {
    std::vector<std::string> checked;
    for (int i = 0; i < CameraList->count(); ++i)
        if (CameraList->item(i)->checkState() == Qt::Checked)
            checked.push_back(CameraList->item(i)->text().toStdString());
    if (checked.size() != 2) {
        rt::MessageDlg("Please select 2 to combine", rt::MsgType::Information, rt::mbOK);
        return;
    }
    FirstName = checked[0];
    SecondName = checked[1];
    Joined = true;
    Orientation = OrientationRadio->ItemIndex();
    accept();
}

// A refusal with a message empties the field and shows the message. A refusal without a message
// leaves the text as typed and changes nothing.
void TComForm::SizeFieldDone(QLineEdit* field) {
    const TSizeEntry e = SizeFieldEntry(field->text().toStdString());
    if (!e.Ok) {
        if (!e.Message.empty()) {
            field->clear();
            rt::MessageDlg(e.Message, rt::MsgType::Error, rt::mbOK);
        }
        return;
    }
    field->setText(QString::number(e.Value));
    const bool width = field == WidthEdit || field == JoinWidthEdit;
    const bool joinedPage = field == JoinWidthEdit || field == JoinHeightEdit;
    // The partner is the other dimension on the same page, chosen from which pointer fired.
    QLineEdit* other = width ? (joinedPage ? JoinHeightEdit : HeightEdit)
                             : (joinedPage ? JoinWidthEdit : WidthEdit);
    (width ? OutWidth : OutHeight) = e.Value;
    if ((joinedPage ? JoinAspectCheck : AspectCheck)->isChecked()) {
        // The arguments follow the edited dimension: a width passes (value, RefWidth, RefHeight),
        // a height passes (value, RefHeight, RefWidth).
        const int o = width ? AspectSize(e.Value, RefWidth, RefHeight)
                            : AspectSize(e.Value, RefHeight, RefWidth);
        other->setText(QString::number(o));
        (width ? OutHeight : OutWidth) = o;
    }
}

// Every close passes through here. On an accept, the fields of the page that Joined names are
// parsed again, so a value typed without leaving its field is still taken. A field that fails to
// parse keeps the output value it already had.
void TComForm::done(int result) {
    if (result == QDialog::Accepted) {
        QLineEdit* w = Joined ? JoinWidthEdit : WidthEdit;
        QLineEdit* h = Joined ? JoinHeightEdit : HeightEdit;
        if (const TSizeEntry e = SizeFieldEntry(w->text().toStdString()); e.Ok) OutWidth = e.Value;
        if (const TSizeEntry e = SizeFieldEntry(h->text().toStdString()); e.Ok) OutHeight = e.Value;
        Comment = CommentEdit->text().toStdString();
    }
    QDialog::done(result);
}
