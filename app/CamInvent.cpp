/*
 * Keeps the four-entry camera inventory in memory and in a fixed 1036-byte file under AppDir, and
 * runs the dialog that edits it. Encode and Decode convert between the entries and the file bytes,
 * and LoadInventory and SaveInventory move those bytes to and from disk. The dialog loads the file
 * when it is built, lists the used entries, and edits only its tree rows. Delete, Delete All and
 * Connect write the rows back into CameraInventory through RebuildEntries, which matches each row
 * to an entry by its Position text, then call SaveSettings and refill the list. Connect also
 * writes the file and accepts the dialog.
 */
#include "CamInvent.h"

#include "AddForm.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

TCamInventory CameraInventory;
const char* const CameraInvFileName = "CameraInv.bin";

namespace caminv {

// Entry i goes at byte i * 259 of a zeroed buffer, so unused name bytes stay zero. Names longer
// than 254 bytes are cut. Example: for a 255-byte name whose last character is two bytes starting
// at index 253, name[254] is a continuation byte, so len drops from 254 to 253 and the split
// character is left out whole.
FileBytes Encode(const TCamInventory& entries) {
    FileBytes out{}; // the filler after each name is zero
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        uint8_t* e = out.data() + i * sizeof(FileEntry);
        const std::string& name = entries[i].Name;
        std::size_t len = std::min(name.size(), kStoredNameMax);
        // Never cut a UTF-8 character in half.
        if (len < name.size())
            while (len > 0 && (static_cast<uint8_t>(name[len]) & 0xC0) == 0x80)
                --len;
        // len is at most 254 here, so it fits the one-byte length field.
        e[offsetof(FileEntry, NameLength)] = static_cast<uint8_t>(len);
        std::memcpy(e + offsetof(FileEntry, Name), name.data(), len);
        e[offsetof(FileEntry, Slave)] = entries[i].Slave;
        e[offsetof(FileEntry, Colour)] = entries[i].Colour;
        // Reserved is written as 0 whatever the entry holds; Decode still copies the file's byte
        // back into memory.
        e[offsetof(FileEntry, Reserved)] = 0;
        e[offsetof(FileEntry, Used)] = entries[i].Used;
    }
    return out;
}

// Reads the four 259-byte blocks in order. Name bytes are copied as they stand, with no UTF-8
// check.
TCamInventory Decode(const FileBytes& bytes) {
    TCamInventory entries;
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        const uint8_t* e = bytes.data() + i * sizeof(FileEntry);
        // A length of 255 (the in-memory maximum) still has only 254 characters behind it.
        const std::size_t len =
            std::min<std::size_t>(e[offsetof(FileEntry, NameLength)], kStoredNameMax);
        entries[i].Name.assign(reinterpret_cast<const char*>(e + offsetof(FileEntry, Name)), len);
        entries[i].Slave = e[offsetof(FileEntry, Slave)];
        entries[i].Colour = e[offsetof(FileEntry, Colour)];
        entries[i].Reserved = e[offsetof(FileEntry, Reserved)];
        entries[i].Used = e[offsetof(FileEntry, Used)];
    }
    return entries;
}

} // namespace caminv

namespace {

// No separator is added, so AppDir has to end in one already.
std::string InventoryPath() {
    return AppDir + CameraInvFileName;
}

// Reports the errno left by the failed stream operation, or EIO when that is 0. std::system_error
// derives from std::runtime_error, which is what the header promises callers.
[[noreturn]] void FileError(const std::string& what, const std::string& path) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(), what + " " + path);
}

} // namespace

// A missing file returns false and leaves CameraInventory untouched. A file shorter than 1036
// bytes throws. Only the first 1036 bytes of a longer file are read.
bool LoadInventory() {
    const std::string path = InventoryPath();
    if (!std::filesystem::exists(path)) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) FileError("Cannot open", path);
    caminv::FileBytes bytes{};
    f.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // The check comes before Decode, so a short file leaves the previous entries in place.
    if (f.gcount() != static_cast<std::streamsize>(bytes.size()))
        throw std::runtime_error("Read beyond end of file " + path);
    // Only a whole file replaces the entries.
    CameraInventory = caminv::Decode(bytes);
    return true;
}

void SaveInventory() {
    const std::string path = InventoryPath();
    // An in|out fstream does not create a missing file, so an empty one is made first for the open
    // below to succeed.
    if (!std::filesystem::exists(path)) {
        std::ofstream create(path, std::ios::binary);
        if (!create) FileError("Cannot create", path);
    }
    // Overwritten in place: bytes past the four entries are kept.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) FileError("Cannot open", path);
    const caminv::FileBytes bytes = caminv::Encode(CameraInventory);
    f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The flush makes write errors show in the stream state before it is tested.
    f.flush();
    if (!f) FileError("Cannot write", path);
}

// ---- dialog ---------------------------------------------------------------------------------

TCamInvForm::TCamInvForm(int boards, QWidget* parent) : QDialog(parent), boards_(boards) {
    setObjectName("CamInvForm");
    setWindowTitle("Camera Inventory");

    // Read-only, single-selection list. Each row is one camera, and the check box in the Name
    // column marks it for connecting.
    InputGrid2 = new QTreeWidget(this);
    InputGrid2->setObjectName("InputGrid2");
    InputGrid2->setRootIsDecorated(false);
    InputGrid2->setSelectionMode(QAbstractItemView::SingleSelection);
    InputGrid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    InputGrid2->setHeaderLabels({"Name", "Setup", "Color", "Position"});
    InputGrid2->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    InputGrid2->header()->setStretchLastSection(false);
    InputGrid2->setMinimumSize(420, 140);
    // Keeps the edit fields in step with the current row. A null current item, which clear()
    // produces, is ignored.
    connect(InputGrid2, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current) InputGrid2SelectItem();
    });

    auto* fields = new QGroupBox("KavikII Configuration", this);
    CamNameEB = new QLineEdit("Cam", fields);
    CamNameEB->setObjectName("CamNameEB");
    // Matches the in-memory limit on a name; Encode later cuts the stored name to 254 bytes.
    CamNameEB->setMaxLength(255);
    CamPosCB = new QComboBox(fields);
    CamPosCB->setObjectName("CamPosCB");
    ColourCB = new QComboBox(fields);
    ColourCB->setObjectName("ColourCB");
    // Index 0 must stay "Color" and, below, "Master". AddBtnClick copies these texts into rows,
    // and CopyRowToEdits and RebuildEntries compare rows against exactly these strings.
    ColourCB->addItems({"Color", "Monochrome"});
    CamSetupCB = new QComboBox(fields);
    CamSetupCB->setObjectName("CamSetupCB");
    CamSetupCB->addItems({"Master", "Slave"});
    auto* form = new QFormLayout(fields);
    // The buddy lets the label's & shortcut move focus to its field.
    auto addField = [form](const char* label, QWidget* w) {
        auto* l = new QLabel(label);
        l->setBuddy(w);
        form->addRow(l, w);
    };
    addField("Camera &Name:", CamNameEB);
    addField("&Position:", CamPosCB);
    addField("&Color Setup:", ColourCB);
    addField("Camera &Setup:", CamSetupCB);

    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // No button becomes the dialog's default, so Enter in the name field presses nothing.
        b->setAutoDefault(false);
        return b;
    };
    AddBtn = button("&Add", "AddBtn");
    editBtn = button("&Edit", "editBtn");
    delBtn = button("&Delete Sel", "delBtn");
    DelAllBtn = button("Delete A&ll", "DelAllBtn");
    // Alt+S is the camera setup field's.
    SelAllBtn = button("Selec&t All", "SelAllBtn");
    UnSelAllBtn = button("&Unselect All", "UnSelAllBtn");
    BitBtn5 = button("Connect Selected Cameras", "BitBtn5");
    RecoverBtn = button("Recover Data From Buffer", "RecoverBtn");
    CancelBtn = button("Cancel", "CancelBtn");
    connect(AddBtn, &QPushButton::clicked, this, &TCamInvForm::AddBtnClick);
    connect(editBtn, &QPushButton::clicked, this, &TCamInvForm::editBtnClick);
    connect(delBtn, &QPushButton::clicked, this, &TCamInvForm::delBtnClick);
    connect(DelAllBtn, &QPushButton::clicked, this, &TCamInvForm::DelAllBtnClick);
    connect(SelAllBtn, &QPushButton::clicked, this, &TCamInvForm::SelAllBtnClick);
    connect(UnSelAllBtn, &QPushButton::clicked, this, &TCamInvForm::UnSelAllBtnClick);
    connect(BitBtn5, &QPushButton::clicked, this, &TCamInvForm::BitBtn5Click);
    connect(RecoverBtn, &QPushButton::clicked, this, &TCamInvForm::RecoverBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* listButtons = new QGridLayout;
    listButtons->addWidget(AddBtn, 0, 0);
    listButtons->addWidget(editBtn, 0, 1);
    listButtons->addWidget(delBtn, 1, 0);
    listButtons->addWidget(DelAllBtn, 1, 1);
    listButtons->addWidget(SelAllBtn, 2, 0);
    listButtons->addWidget(UnSelAllBtn, 2, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(fields);
    right->addLayout(listButtons);
    right->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(InputGrid2, 1);
    middle->addLayout(right);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(RecoverBtn);
    bottom->addWidget(BitBtn5);
    bottom->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(middle);
    top->addLayout(bottom);

    // Runs inside the constructor, so exceptions from LoadInventory leave the constructor, and
    // cancelled_ is set before Execute can be called.
    FormCreate();
}

int TCamInvForm::Execute() {
    // Set when the user declined to start a new inventory; the dialog is then never shown.
    if (cancelled_) return rt::mrCancel;
    return rt::ShowModal(*this);
}

int TCamInvForm::RowCount() const {
    return InputGrid2->topLevelItemCount();
}

void TCamInvForm::FormCreate() {
    if (LoadInventory()) {
        FillList();
        return;
    }
    // On Yes the list stays empty and no file is written until SaveInventory runs.
    if (rt::MessageDlg("The camera inventory list file cannot be found, would you like to create "
                       "a new one?",
                       rt::MsgType::Error, rt::mbYes | rt::mbNo) != rt::mrYes)
        cancelled_ = true;
}

// Runs on every show. The position choices are rebuilt as 1..boards_, which resets the choice to
// the first position whenever boards_ > 0. The current row is then copied again, because copies
// made during construction found an empty position list.
void TCamInvForm::FormShow() {
    CamPosCB->clear();
    for (int i = 1; i <= boards_; ++i)
        CamPosCB->addItem(QString::number(i));
    if (RowCount() > 0) {
        InputGrid2->setFocus();
        QTreeWidgetItem* cur = InputGrid2->currentItem();
        selected_ = cur ? InputGrid2->indexOfTopLevelItem(cur) : -1;
        if (selected_ >= 0) CopyRowToEdits(selected_);
    }
}

void TCamInvForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCamInvForm::InputGrid2SelectItem() {
    QTreeWidgetItem* cur = InputGrid2->currentItem();
    if (!cur) return;
    selected_ = InputGrid2->indexOfTopLevelItem(cur);
    CopyRowToEdits(selected_);
}

void TCamInvForm::CopyRowToEdits(int row) {
    // A row index outside the list returns nullptr, and nothing changes.
    QTreeWidgetItem* item = InputGrid2->topLevelItem(row);
    if (!item) return;
    CamNameEB->setText(item->text(ColName));
    // Any setup text other than "Master" selects Slave, and any colour text other than "Color"
    // selects Monochrome.
    CamSetupCB->setCurrentIndex(item->text(ColSetup) == "Master" ? 0 : 1);
    ColourCB->setCurrentIndex(item->text(ColColor) == "Color" ? 0 : 1);
    // A camera at a position this PC has no board for leaves the choice as it was: an empty
    // choice would add a row without a position, which is dropped at the next rebuild.
    const int position = item->text(ColPosition).toInt();
    if (position >= 1 && position <= CamPosCB->count()) CamPosCB->setCurrentIndex(position - 1);
}

QTreeWidgetItem* TCamInvForm::AddRow(const QString& name, const QString& setup,
                                     const QString& color, const QString& position) {
    auto* item = new QTreeWidgetItem({name, setup, color, position});
    // Every new row starts unticked. FillList therefore drops all ticks, which BitBtn5Click
    // restores.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ColName, Qt::Unchecked);
    InputGrid2->addTopLevelItem(item);
    return item;
}

// A negative or out-of-range row clears the current item and leaves selected_ at -1.
void TCamInvForm::Select(int row) {
    InputGrid2->clearSelection();
    QTreeWidgetItem* item = row >= 0 ? InputGrid2->topLevelItem(row) : nullptr;
    if (item) {
        InputGrid2->setCurrentItem(item);
        item->setSelected(true);
    } else {
        InputGrid2->setCurrentItem(nullptr);
    }
    selected_ = item ? row : -1;
}

void TCamInvForm::FillList() {
    // Rows come out in position order, with position i + 1. Each row is selected as it is added,
    // so the last one ends up current.
    InputGrid2->clear();
    selected_ = -1;
    for (std::size_t i = 0; i < CameraInventory.size(); ++i) {
        const TCamInvEntry& e = CameraInventory[i];
        if (!e.Used) continue;
        AddRow(QString::fromStdString(e.Name), e.Slave ? "Slave" : "Master",
               e.Colour ? "Color" : "Monochrome", QString::number(i + 1));
        Select(RowCount() - 1);
    }
}

void TCamInvForm::RebuildEntries() {
    // Clearing first makes every position with no row an unused entry.
    for (TCamInvEntry& e : CameraInventory)
        e = TCamInvEntry();
    for (std::size_t i = 0; i < CameraInventory.size(); ++i) {
        // Each position scans all rows, so a later row with the same position overwrites an
        // earlier one. A row whose position is outside 1..4 matches no entry and is lost. Example:
        // rows at positions 2 and 2 leave entry 1 holding the second row and entries 0, 2 and 3
        // unused.
        for (int r = 0; r < RowCount(); ++r) {
            const QTreeWidgetItem* item = InputGrid2->topLevelItem(r);
            if (item->text(ColPosition).toInt() != static_cast<int>(i) + 1) continue;
            TCamInvEntry& e = CameraInventory[i];
            // Stored as UTF-8, the form Encode expects when it cuts names.
            e.Name = item->text(ColName).toStdString();
            e.Slave = item->text(ColSetup) == "Master" ? 0 : 1;
            e.Colour = item->text(ColColor) == "Color" ? 1 : 0;
            e.Reserved = 0;
            e.Used = 1;
        }
    }
}

void TCamInvForm::AddBtnClick() {
    const int rows = RowCount();
    // Checked in this order: the four-entry limit, then any boards at all, then one row per board.
    if (rows >= 4) {
        rt::MessageDlg("No more cameras can be added.", rt::MsgType::Information, rt::mbOK);
        return;
    }
    if (boards_ <= 0) {
        rt::MessageDlg("There are no Kavik II boards in this PC.", rt::MsgType::Information,
                       rt::mbOK);
        return;
    }
    if (rows >= boards_) {
        rt::MessageDlg(boards_ == 1
                           ? std::string("There is only 1 board in this PC.")
                           : "There are only " + std::to_string(boards_) + " boards in this PC.",
                       rt::MsgType::Information, rt::mbOK);
        return;
    }
    // Only the stored entries are checked: rows added since the dialog opened are not.
    const int position = CamPosCB->currentIndex() + 1;
    for (std::size_t i = 0; i < CameraInventory.size(); ++i) {
        if (CameraInventory[i].Used && static_cast<int>(i) + 1 == position) {
            rt::MessageDlg("The camera in the selected position is alreay on the list.",
                           rt::MsgType::Information, rt::mbOK);
            return;
        }
    }
    InputGrid2->clearSelection();
    AddRow(CamNameEB->text(), CamSetupCB->currentText(), ColourCB->currentText(),
           CamPosCB->currentText());
    Select(RowCount() - 1);
    InputGrid2->setFocus();
}

void TCamInvForm::editBtnClick() {
    // selected_ is kept by Select and InputGrid2SelectItem, so it names the row last made current.
    QTreeWidgetItem* item = selected_ >= 0 ? InputGrid2->topLevelItem(selected_) : nullptr;
    if (!item) return;
    TAddFrm dlg(this);
    dlg.SetFrom(item->text(ColName), item->text(ColSetup), item->text(ColColor),
                item->text(ColPosition));
    // Only the row changes here; CameraInventory and the file are untouched until a rebuild.
    if (rt::ShowModal(dlg) != rt::mrOk) return;
    item->setText(ColName, dlg.Name());
    item->setText(ColSetup, dlg.Setup());
    item->setText(ColColor, dlg.Color());
    item->setText(ColPosition, dlg.Position());
    CopyRowToEdits(selected_);
}

void TCamInvForm::delBtnClick() {
    if (RowCount() == 0) return;
    // Deleting a QTreeWidgetItem removes it from its tree. With no selection nothing is deleted,
    // but the rebuild and refill below still run.
    if (QTreeWidgetItem* item = selected_ >= 0 ? InputGrid2->topLevelItem(selected_) : nullptr)
        delete item;
    RebuildEntries();
    SaveSettings();
    FillList();
    if (RowCount() > 0) {
        Select(RowCount() - 1);
        InputGrid2->setFocus();
    } else {
        selected_ = -1;
    }
}

void TCamInvForm::DelAllBtnClick() {
    if (RowCount() == 0) return;
    // With no rows, RebuildEntries marks all four entries unused.
    InputGrid2->clear();
    RebuildEntries();
    SaveSettings();
    FillList();
    selected_ = -1;
}

void TCamInvForm::SelAllBtnClick() {
    for (int r = 0; r < RowCount(); ++r)
        InputGrid2->topLevelItem(r)->setCheckState(ColName, Qt::Checked);
}

void TCamInvForm::UnSelAllBtnClick() {
    for (int r = 0; r < RowCount(); ++r)
        InputGrid2->topLevelItem(r)->setCheckState(ColName, Qt::Unchecked);
}

// Ticks are recorded by position. When several rows share a position the last row's tick wins,
// matching the row RebuildEntries keeps. Example: rows [position 3 ticked, position 1 not] refill
// as [1, 3], and the tick moves to the second row.
void TCamInvForm::BitBtn5Click() {
    // The refill below lists the cameras in position order, so a tick follows its camera (the
    // row that wins the position), not the row index it had.
    std::array<bool, 4> tickedPosition{};
    for (int r = 0; r < RowCount(); ++r) {
        const QTreeWidgetItem* item = InputGrid2->topLevelItem(r);
        const int pos = item->text(ColPosition).toInt();
        if (pos >= 1 && pos <= 4)
            tickedPosition[pos - 1] = item->checkState(ColName) == Qt::Checked;
    }
    RebuildEntries();
    SaveSettings();
    FillList();
    for (int r = 0; r < RowCount(); ++r) {
        QTreeWidgetItem* item = InputGrid2->topLevelItem(r);
        const int pos = item->text(ColPosition).toInt();
        // After FillList every position is i + 1 with i in 0..3, so the index stays inside the
        // array.
        item->setCheckState(ColName, tickedPosition[pos - 1] ? Qt::Checked : Qt::Unchecked);
    }
    SaveInventory();
    // Accepts only after the file is written. An exception from SaveInventory leaves the dialog
    // open.
    done(QDialog::Accepted);
}

void TCamInvForm::RecoverBtnClick() {
    // Set before the connect runs so that it is already true when the dialog closes.
    Recover = true;
    BitBtn5Click();
    // Recover stays true only when the dialog ended accepted, for example not when saving threw.
    if (result() != QDialog::Accepted) Recover = false;
}
