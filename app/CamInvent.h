// The camera inventory: up to four known cameras kept in "CameraInv.bin", and the
// "Camera Inventory" dialog that edits them and picks the cameras to connect.
#pragma once

#include <QDialog>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One known camera. Entry i of the inventory describes the camera at board position i + 1.
struct TCamInvEntry {
    std::string Name;   // at most 255 characters in memory; 254 reach the file
    uint8_t Slave = 0;  // 1 "Slave", 0 "Master"
    uint8_t Colour = 0; // 1 "Color", 0 "Monochrome"
    uint8_t Reserved = 0;
    uint8_t Used = 0; // 1 when the entry describes a camera
};

using TCamInventory = std::array<TCamInvEntry, 4>;

// The entries, for the whole run.
extern TCamInventory CameraInventory;

extern const char* const CameraInvFileName; // "CameraInv.bin", in AppDir

// The file: the four entries back to back, no header.
namespace caminv {
struct FileEntry {
    uint8_t NameLength;
    char Name[254];
    uint8_t Slave;
    uint8_t Colour;
    uint8_t Reserved;
    uint8_t Used;
};
static_assert(sizeof(FileEntry) == 259);
static_assert(offsetof(FileEntry, NameLength) == 0);
static_assert(offsetof(FileEntry, Name) == 1);
static_assert(offsetof(FileEntry, Slave) == 255);
static_assert(offsetof(FileEntry, Colour) == 256);
static_assert(offsetof(FileEntry, Reserved) == 257);
static_assert(offsetof(FileEntry, Used) == 258);

constexpr std::size_t kEntryCount = 4;
constexpr std::size_t kFileSize = kEntryCount * sizeof(FileEntry);
static_assert(kFileSize == 1036);
// The longest name the file holds.
constexpr std::size_t kStoredNameMax = sizeof(FileEntry::Name);

using FileBytes = std::array<uint8_t, kFileSize>;
FileBytes Encode(const TCamInventory& entries);
TCamInventory Decode(const FileBytes& bytes);
} // namespace caminv

// Reads AppDir + "CameraInv.bin" into CameraInventory. False when the file does not exist (the
// entries are left alone). Throws std::runtime_error when it cannot be read whole.
bool LoadInventory();
// Writes CameraInventory over the start of the file, creating it when missing. Throws
// std::runtime_error on a file error.
void SaveInventory();

// "Camera Inventory": closes with mrOk from "Connect Selected Cameras", mrCancel from "Cancel".
class TCamInvForm : public QDialog {
    Q_OBJECT
public:
    // boards: the number of frame-grabber boards found (BoardLevel). Runs FormCreate.
    explicit TCamInvForm(int boards, QWidget* parent = nullptr);

    // Shows the dialog modally; mrCancel without showing it when FormCreate cancelled it.
    int Execute();

    void FormCreate();
    void FormShow();
    void InputGrid2SelectItem();
    void AddBtnClick();
    void editBtnClick();
    void delBtnClick();
    void DelAllBtnClick();
    void SelAllBtnClick();
    void UnSelAllBtnClick();
    void BitBtn5Click(); // "Connect Selected Cameras"
    // "Recover Data From Buffer": as Connect, but the cameras keep what board memory holds.
    void RecoverBtnClick();
    bool Recover = false;

    // Fills the list from CameraInventory.
    void FillList();
    // Rebuilds CameraInventory from the list; for a position held by several rows the last wins.
    void RebuildEntries();

    bool Cancelled() const { return cancelled_; }
    int SelectedRow() const { return selected_; }
    int RowCount() const;

    QTreeWidget* InputGrid2 = nullptr;
    QLineEdit* CamNameEB = nullptr;
    QComboBox* CamSetupCB = nullptr;
    QComboBox* ColourCB = nullptr;
    QComboBox* CamPosCB = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* editBtn = nullptr;
    QPushButton* delBtn = nullptr;
    QPushButton* DelAllBtn = nullptr;
    QPushButton* SelAllBtn = nullptr;
    QPushButton* UnSelAllBtn = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* RecoverBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Columns of InputGrid2.
    enum Column { ColName = 0, ColSetup, ColColor, ColPosition };

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidgetItem* AddRow(const QString& name, const QString& setup, const QString& color,
                            const QString& position);
    void Select(int row);
    void CopyRowToEdits(int row);

    int boards_;
    bool cancelled_ = false;
    int selected_ = -1;
};
