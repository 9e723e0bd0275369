// "Automatic Download Settings": what is saved after the last segment's trigger, where, under
// which name, and whether the cameras are armed again afterwards.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TAutoDown : public QDialog {
    Q_OBJECT
public:
    // codecFolders: the folder of each connected camera, in camera-table order; OK with the AVI
    // type runs the codec choice once for each.
    explicit TAutoDown(std::vector<std::string> codecFolders, QWidget* parent = nullptr);

    // The main check box: the groups and their fields follow it.
    void AutoCBClick();
    void StartEditChange();
    void EndEditChange();
    void NameEditChange();
    void TypeCBChange();
    // Closes with OK, or keeps the dialog open (empty name, a codec choice cancelled).
    void OKBtnClick();
    // Settings <- the dialog, in the dialog's order; a range entry that is no whole number
    // stops there with the conversion's message, leaving the later settings as they were.
    void StoreToSettings() const;

    QCheckBox* AutoCB = nullptr;
    QGroupBox* RangeGB = nullptr;
    QLineEdit* StartEdit = nullptr;
    QLineEdit* EndEdit = nullptr;
    QGroupBox* FormatGB = nullptr;
    QComboBox* TypeCB = nullptr;
    QGroupBox* NameGB = nullptr;
    QLineEdit* PathEdit = nullptr;
    QLineEdit* NameEdit = nullptr;
    QCheckBox* RecursiveCB = nullptr;
    QCheckBox* DateTimeCB = nullptr;
    QCheckBox* CodecSizeCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void CheckRange(QLineEdit* edit);
    std::vector<std::string> codecFolders_;
};
