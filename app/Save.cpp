/*
 * A Save As dialog with its own file browser. It offers a folder chain, a filtered listing,
 * file-name and type fields, a read-only codec display, a frame-range pair and a codec-size
 * checkbox. Callers set the filter and range, then call FormShow, which opens the folder of
 * Settings.SavePath. Navigate rebuilds the folder chain and RefreshList fills the list. Each list
 * item stores its entry name and a folder flag, which the click, activate and rename handlers read
 * back. Save turns the typed name into ResultPath through SaveDialogPath and accepts. The range
 * fields are clamped while typing and read back through SaveStart and SaveEnd.
 */
#include "Save.h"

#include "AVItools.h"
#include "SaveMath.h"
#include "SaveOut.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The caption serves as both the button text and its tooltip.
QToolButton* Tool(const QString& caption, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setToolTip(caption);
    b->setObjectName(name);
    return b;
}

// Used for the codec fields, which only display Settings and are refreshed by ShowCodec.
QLineEdit* ReadOnly(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    return e;
}

} // namespace

// Save starts disabled and is enabled whenever the file name is not empty. It is the default
// button, so Enter in the dialog triggers it.
TSvForm::TSvForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SvForm");
    setWindowTitle("Save As");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(620, 520);

    FolderBox = new QComboBox(this);
    FolderBox->setObjectName("FolderBox");
    BackBtn = Tool("Back", "BackBtn", this);
    UpBtn = Tool("Up", "UpBtn", this);
    NewFolderBtn = Tool("New Folder", "NewFolderBtn", this);
    ViewBtn = Tool("View", "ViewBtn", this);
    ViewBtn->setPopupMode(QToolButton::InstantPopup);
    auto* viewMenu = new QMenu(ViewBtn);
    const char* const views[] = {"Large Icon", "Small Icon", "List", "Detail"};
    // Each action captures its own index, so menu order fixes the style codes 0 to 3 that
    // SetViewStyle reads.
    for (int i = 0; i < 4; ++i)
        connect(viewMenu->addAction(views[i]), &QAction::triggered, this, [this, i] { SetViewStyle(i); });
    ViewBtn->setMenu(viewMenu);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Save In:", this));
    top->addWidget(FolderBox, 1);
    for (QToolButton* b : {BackBtn, UpBtn, NewFolderBtn, ViewBtn}) top->addWidget(b);

    FileList = new QListWidget(this);
    FileList->setObjectName("FileList");
    FileList->setSortingEnabled(false);
    // Sorting is off because RefreshList already orders the entries. Items become editable in
    // RefreshList, and an edited name arrives in FileRenamed.
    FileList->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);

    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setObjectName("FileNameEdit");
    FilterCombo = new QComboBox(this);
    FilterCombo->setObjectName("FilterCombo");
    SaveBtn = new QPushButton("Save", this);
    SaveBtn->setObjectName("SaveBtn");
    SaveBtn->setEnabled(false);
    SaveBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    auto* names = new QFormLayout;
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(FileNameEdit, 1);
    nameRow->addWidget(SaveBtn);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(FilterCombo, 1);
    typeRow->addWidget(CancelBtn);
    names->addRow("File name:", nameRow);
    names->addRow("Save as type:", typeRow);

    auto* compression = new QGroupBox("Compression Settings", this);
    CodecNameEdit = ReadOnly("CodecNameEdit", compression);
    CodecQualEdit = ReadOnly("CodecQualEdit", compression);
    SettingsBtn = new QPushButton("Settings", compression);
    SettingsBtn->setObjectName("SettingsBtn");
    auto* compressionForm = new QFormLayout(compression);
    compressionForm->addRow("Compress Programme:", CodecNameEdit);
    compressionForm->addRow("Compress Quality:", CodecQualEdit);
    compressionForm->addRow(SettingsBtn);

    auto* range = new QGroupBox("Save Out Range", this);
    StartEdit = new QLineEdit(range);
    StartEdit->setObjectName("StartEdit");
    EndEdit = new QLineEdit(range);
    EndEdit->setObjectName("EndEdit");
    auto* rangeForm = new QFormLayout(range);
    rangeForm->addRow("Save Start:", StartEdit);
    rangeForm->addRow("Save End:", EndEdit);

    auto* codecSize = new QGroupBox("Codec Compatable Resolution", this);
    CodecSizeCheck = new QCheckBox("Round up to nearest codec compatable resolution", codecSize);
    CodecSizeCheck->setObjectName("CodecSizeCheck");
    (new QVBoxLayout(codecSize))->addWidget(CodecSizeCheck);

    auto* groups = new QHBoxLayout;
    groups->addWidget(compression);
    groups->addWidget(range);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(FileList, 1);
    layout->addLayout(names);
    layout->addLayout(groups);
    layout->addWidget(codecSize);

    // Gives two types: "All files (*.*)" with mask "*.*" and "Video Files (*.AVI)" with mask
    // "*.AVI". This runs before any signal is connected.
    SetFilter("All files (*.*)|*.*|Video Files (*.AVI)|*.AVI");

    connect(BackBtn, &QToolButton::clicked, this, &TSvForm::BackBtnClick);
    connect(UpBtn, &QToolButton::clicked, this, &TSvForm::UpBtnClick);
    connect(NewFolderBtn, &QToolButton::clicked, this, &TSvForm::NewFolderBtnClick);
    // activated fires only on a user choice, not when Navigate sets the index itself.
    connect(FolderBox, &QComboBox::activated, this, &TSvForm::FolderChosen);
    connect(FileList, &QListWidget::itemClicked, this, &TSvForm::FileClicked);
    connect(FileList, &QListWidget::itemActivated, this, &TSvForm::FileActivated);
    // itemChanged also fires while RefreshList builds items, so FileRenamed ignores it while
    // listing_ is set.
    connect(FileList, &QListWidget::itemChanged, this, &TSvForm::FileRenamed);
    connect(FilterCombo, &QComboBox::currentIndexChanged, this, [this] { RefreshList(); });
    connect(FileNameEdit, &QLineEdit::textChanged, this,
            [this](const QString& t) { SaveBtn->setEnabled(!t.isEmpty()); });
    connect(SaveBtn, &QPushButton::clicked, this, &TSvForm::SaveBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SettingsBtn, &QPushButton::clicked, this, &TSvForm::SettingsBtnClick);
    for (QLineEdit* field : {StartEdit, EndEdit})
        connect(field, &QLineEdit::textEdited, this, [this, field] { RangeFieldChanged(field); });
    // The checkbox writes the global CodecSizeOption immediately, so Cancel does not undo a
    // toggle.
    connect(CodecSizeCheck, &QCheckBox::toggled, this, [](bool on) { CodecSizeOption = on; });
}

void TSvForm::SetFilter(const std::string& filter) {
    filters_ = ParseFilter(filter);
    // The blocker keeps clear and refill from emitting currentIndexChanged, which would relist
    // against a half-built filter list.
    const QSignalBlocker block(FilterCombo);
    FilterCombo->clear();
    for (const auto& [description, mask] : filters_) FilterCombo->addItem(QString::fromStdString(description));
    FilterCombo->setCurrentIndex(0);
}

// The limits are kept for the later clamping in SaveStart, SaveEnd and RangeFieldChanged. The
// start and end texts are set unclamped, and setText does not emit textEdited.
void TSvForm::SetRange(int minimum, int maximum, int start, int end) {
    min_ = minimum;
    max_ = maximum;
    StartEdit->setText(QString::number(start));
    EndEdit->setText(QString::number(end));
}

// One-based to match SaveTypeExtension, so the first type is 1.
int TSvForm::FilterIndex() const { return FilterCombo->currentIndex() + 1; }
// Re-parsed on every call. Text that is not a number reads as min_, and anything else is clamped
// into min_ to max_.
int TSvForm::SaveStart() const { return RangeFieldValue(StartEdit->text().toStdString(), min_, max_); }
int TSvForm::SaveEnd() const { return RangeFieldValue(EndEdit->text().toStdString(), min_, max_); }

void TSvForm::ShowCodec() {
    CodecNameEdit->setText(QString::fromStdString(Settings.CodecName));
    // Integer division: a CodecQual of 7500 shows as 75.
    CodecQualEdit->setText(QString::number(Settings.CodecQual / 100));
}

void TSvForm::FormShow() {
    const QString start = QString::fromStdString(Settings.SavePath);
    // Falls back to the home folder when SavePath is not an existing folder.
    Navigate(QFileInfo(start).isDir() ? start.toStdString() : QDir::homePath().toStdString());
    ShowCodec();
    // Blocked so that setting the box does not write the same value back to the global through
    // toggled.
    const QSignalBlocker block(CodecSizeCheck);
    CodecSizeCheck->setChecked(CodecSizeOption);
    // Cleared so that a previous show's result cannot be mistaken for a save made in this one.
    ResultPath.clear();
}

void TSvForm::Navigate(const std::string& folder) {
    // cleanPath normalises separators and drops a trailing slash and "." or ".." parts before the
    // folder is stored.
    folder_ = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
    const QSignalBlocker block(FolderBox);
    FolderBox->clear();
    // The folder and its parents up to the root, nearest first.
    for (QDir d(QString::fromStdString(folder_));;) {
        FolderBox->addItem(style()->standardIcon(QStyle::SP_DirIcon), d.absolutePath());
        if (!d.cdUp()) break;
    }
    FolderBox->setCurrentIndex(0);
    RefreshList();
}

void TSvForm::FolderChosen(int index) {
    // Index 0 is the current folder, so choosing it changes nothing.
    if (index > 0) Navigate(FolderBox->itemText(index).toStdString());
}

void TSvForm::RefreshList() {
    // Set while items are created, so the itemChanged signals they raise are not taken as renames.
    listing_ = true;
    FileList->clear();
    const int f = FilterCombo->currentIndex();
    // An index outside the filter list, such as -1 on an empty combo, falls back to "*.*", which
    // shows everything.
    const std::string mask = f >= 0 && f < int(filters_.size()) ? filters_[f].second : "*.*";
    const QDir dir(QString::fromStdString(folder_));
    // Folders first, then names in case-insensitive order, with "." and ".." left out.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                    QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& e : entries) {
        if (!FileListShows(mask, e.fileName().toStdString(), e.isDir())) continue;
        auto* item = new QListWidgetItem(
            style()->standardIcon(e.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), e.fileName(), FileList);
        // The name as listed is kept apart from the editable text so FileRenamed can tell old from
        // new. The next role holds the folder flag.
        item->setData(Qt::UserRole, e.fileName());
        item->setData(Qt::UserRole + 1, e.isDir());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    listing_ = false;
}

void TSvForm::FileClicked(QListWidgetItem* item) {
    // Files only: "clip.AVI" fills the name field with "clip". Clicking a folder leaves the field
    // alone.
    if (!item->data(Qt::UserRole + 1).toBool())
        FileNameEdit->setText(QString::fromStdString(SelectedFileStem(item->text().toStdString())));
}

void TSvForm::FileActivated(QListWidgetItem* item) {
    // Only folders respond to double-click or Enter, opening that subfolder of the current folder.
    if (item->data(Qt::UserRole + 1).toBool())
        Navigate(folder_ + "/" + item->data(Qt::UserRole).toString().toStdString());
}

void TSvForm::FileRenamed(QListWidgetItem* item) {
    // Edits made while listing and edits that leave the text unchanged are not renames.
    if (listing_) return;
    const QString was = item->data(Qt::UserRole).toString();
    if (item->text() == was) return;
    QDir dir(QString::fromStdString(folder_));
    // An empty name, a name containing '/', or a failed rename relists, which puts the old name
    // back in the list.
    if (item->text().isEmpty() || item->text().contains('/') || !dir.rename(was, item->text())) {
        RefreshList();
        return;
    }
    // A successful rename also relists, so the new name takes its sorted place and its stored name
    // is updated.
    RefreshList();
}

// There is no history; Back does the same as Up.
void TSvForm::BackBtnClick() { UpBtnClick(); }

void TSvForm::UpBtnClick() {
    QDir d(QString::fromStdString(folder_));
    // cdUp fails at the root, so nothing changes there.
    if (d.cdUp()) Navigate(d.absolutePath().toStdString());
}

void TSvForm::NewFolderBtnClick() {
    QDir dir(QString::fromStdString(folder_));
    // Nothing happens when there is no current folder or it no longer exists.
    if (folder_.empty() || !dir.exists()) return;
    const std::string name =
        NewFolderName([&dir](const std::string& n) { return dir.exists(QString::fromStdString(n)); });
    if (!dir.mkdir(QString::fromStdString(name))) {
        rt::MessageDlg("ERROR: Unable to create folder!", rt::MsgType::Error, rt::mbOK);
        return;
    }
    RefreshList();
}

void TSvForm::SetViewStyle(int style) {
    // Styles 0 and 1 use icon mode, but only 0 uses large 32-pixel icons. Style 3 (Detail) is a
    // single unwrapped list, while style 2 wraps.
    FileList->setViewMode(style <= 1 ? QListView::IconMode : QListView::ListMode);
    FileList->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
    FileList->setWrapping(style != 3);
}

void TSvForm::SaveBtnClick() {
    const std::string path = SaveDialogPath(folder_, FileNameEdit->text().toStdString());
    // An empty path means the name reduced to nothing, such as ".AVI". The dialog then stays open
    // with no result.
    if (path.empty()) return;
    ResultPath = path;
    accept();
}

void TSvForm::SettingsBtnClick() {
    // The Settings codec fields go to the codec chooser, and the display is then re-read from
    // Settings.
    ChooseSaveCodec(AppDir, Settings.CodecFCC, Settings.CodecQual, Settings.CodecName);
    ShowCodec();
}

void TSvForm::RangeFieldChanged(QLineEdit* field) {
    const TRangeEdit e = RangeFieldEdit(field->text().toStdString(), min_, max_);
    // Writes back only when the rules changed the text. For limits 0 to 100, typing "150" becomes
    // "100". The caret is set again because setText moves it to the end.
    if (!e.Changed) return;
    field->setText(QString::fromStdString(e.Text));
    field->setCursorPosition(e.Caret);
}
