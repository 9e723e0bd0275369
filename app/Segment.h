// "Memory Segmentation": how many segments the board memory is divided into (or a custom record
// length), auto-increment after a trigger, and what one segment then holds.
#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TKavikII;
class TRadioGroup;

// What the dialog needs of the main window.
struct TMemSegHost {
    // The current camera when it exists, else nullptr.
    std::function<const TKavikII*()> CurrentCamera;
    std::function<bool()> AnyConnected;
    // Camera 1 exists and is connected.
    std::function<bool()> FirstConnected;
    std::function<void()> BuildSegments;
};

class TMemSeg : public QDialog {
    Q_OBJECT
public:
    // Opens on the settings and the current camera's figures.
    explicit TMemSeg(TMemSegHost host, QWidget* parent = nullptr);

    void SetMemSegCBChange();
    // Also runs on a change of units.
    void NewRecordEditChange();
    void AdvOptRBClick();
    // Applies the choice at once when a camera is connected.
    void SetBtnClick();
    // OK: refuses a custom length below ten frames.
    void BitBtn1Click();
    // Settings AutoInc, NumSegs, CustomLen and CustomUnits <- the dialog.
    void StoreToSettings() const;

    QComboBox* SetMemSegCB = nullptr;
    QGroupBox* CustomGB = nullptr;
    QLineEdit* NewRecordEdit = nullptr;
    TRadioGroup* AdvOptRB = nullptr;
    QCheckBox* AutoIncSegCB = nullptr;
    QPushButton* SetBtn = nullptr;
    QLineEdit* MaxRecTimeEdit = nullptr;
    QLineEdit* MaxRecFrameEdit = nullptr;
    QLineEdit* AvRecTimeEdit = nullptr;
    QLineEdit* AvRecFrameEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void ShowFigures();
    bool InFrames() const;
    TMemSegHost host_;
};
