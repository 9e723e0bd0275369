// "Save As": the folder, the file name and type, the frame range, the compression settings and
// the codec-size option of a save.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

class TSvForm : public QDialog {
    Q_OBJECT
public:
    explicit TSvForm(QWidget* parent = nullptr);

    // The caller's settings before FormShow: the file types, the range limits and values.
    void SetFilter(const std::string& filter);
    void SetRange(int minimum, int maximum, int start, int end);
    // On show: the folder of SavePath, the stored compression, no result path.
    void FormShow();

    void Navigate(const std::string& folder);
    // Lists the current folder again under the chosen filter.
    void RefreshList();
    void BackBtnClick();
    void UpBtnClick();
    void NewFolderBtnClick();
    // View menu: 0 large icons, 1 small icons, 2 list, 3 details.
    void SetViewStyle(int style);
    void SaveBtnClick();
    void SettingsBtnClick();
    // A range field after a change.
    void RangeFieldChanged(QLineEdit* field);

    std::string Folder() const { return folder_; }
    // 1-based index of the chosen file type.
    int FilterIndex() const;
    int SaveStart() const;
    int SaveEnd() const;
    // folder + "/" + name after "Save"; empty until then.
    std::string ResultPath;

    QComboBox* FolderBox = nullptr; // "Save In:"
    QListWidget* FileList = nullptr;
    QToolButton* BackBtn = nullptr;
    QToolButton* UpBtn = nullptr;
    QToolButton* NewFolderBtn = nullptr;
    QToolButton* ViewBtn = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QComboBox* FilterCombo = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QLineEdit* CodecNameEdit = nullptr;
    QLineEdit* CodecQualEdit = nullptr;
    QPushButton* SettingsBtn = nullptr;
    QLineEdit* StartEdit = nullptr;
    QLineEdit* EndEdit = nullptr;
    QCheckBox* CodecSizeCheck = nullptr;

private:
    void FileClicked(QListWidgetItem* item);
    void FileActivated(QListWidgetItem* item);
    void FileRenamed(QListWidgetItem* item);
    void FolderChosen(int index);
    void ShowCodec();
    std::string folder_;
    std::vector<std::pair<std::string, std::string>> filters_;
    int min_ = 0, max_ = 0;
    bool listing_ = false;
};
