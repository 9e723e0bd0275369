// "KavikII Default Settings": the defaults a new camera starts with, the default AOI, the log
// and save folders, and the way into "Advance Options".
#pragma once

#include "Segment.h"

#include <QColor>
#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TInputGrid;
class TKavikII;
class TRadioGroup;

// Item texts of the two lists; the rate/shutter rule compares their indexes.
extern const char* const FrameRateItems[13];
extern const char* const ShutterItems[20];

class TPrefsForm : public QDialog {
    Q_OBJECT
public:
    // Copies Settings into the controls; background is the main image's background colour.
    explicit TPrefsForm(const QColor& background, QWidget* parent = nullptr);

    // A shutter faster than the frame period's item is moved up to the frame rate's index.
    void FrameRateComboChange();
    void ShutterComboChange();
    // Empties an AOI edit that holds anything but digits.
    void Check(QLineEdit* edit);
    // Clamps and orders the AOI edits, then closes with OK.
    void OKbutClick();
    void AdvOptsClick();
    // Custom opens the custom trigger dialog on the default record settings; Cancel there puts
    // the list back on TMode.
    void TRiggerComboChange();
    void CustTrigBtnClick();
    // "Memory Segmentation"; its OK copies the choice into the settings at once.
    void MemSegBtnClick();
    // Settings <- the controls (the OK step); the caller saves.
    void StoreToSettings() const;

    QColor BackColour() const { return backColour_; }

    TRadioGroup* SyncRadio = nullptr;
    TRadioGroup* datatags = nullptr;
    TRadioGroup* cutresradio = nullptr;
    QComboBox* FrameRateCombo = nullptr;
    QComboBox* ShutterCombo = nullptr;
    QComboBox* WBCombo = nullptr;
    QComboBox* TRiggerCombo = nullptr;
    QSpinBox* finfofont = nullptr;
    QCheckBox* savedebugcheck = nullptr;
    QLineEdit* debugpath = nullptr;
    QLineEdit* savepath = nullptr;
    QLineEdit* Top = nullptr;
    QLineEdit* Bottom = nullptr;
    QLineEdit* Left = nullptr;
    QLineEdit* Right = nullptr;
    QCheckBox* BetaCB = nullptr;
    QPushButton* BackCol = nullptr;
    QPushButton* AdvOpts = nullptr;
    QPushButton* CustTrigBtn = nullptr;
    QPushButton* MemSegBtn = nullptr;
    // The main window, for the segmentation dialog's "Set".
    TMemSegHost MemSegHost;
    // The segmentation dialog was confirmed: the segments are rebuilt when this one is.
    bool MemSegConfirmed = false;
    QPushButton* OKbut = nullptr;
    QPushButton* CancelBut = nullptr;

private:
    void ShowBackColour();
    void ChooseFolder(QLineEdit* edit, const QString& caption);
    void EnforceShutterRule();

    QColor backColour_;
};

// The main window's "Default Settings": opens the dialog and, on OK, applies it to the settings,
// the image background, the buffer-number text and every camera row of the input list, then
// saves; a segmentation confirmed meanwhile rebuilds the segments through `segments`.
// cameras[i] is camera i + 1 or nullptr. Returns true when the dialog was confirmed.
bool RunDefaultSettings(QWidget* parent, QColor& background, QLabel* buffStatus, TInputGrid& grid,
                        const std::array<TKavikII*, 4>& cameras, const TMemSegHost& segments = {});
