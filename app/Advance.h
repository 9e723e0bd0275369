// "Advance Options": frame-grab thread priority, buffer-number display and VIEW while armed.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class TRadioGroup;

class TAdvForm : public QDialog {
    Q_OBJECT
public:
    explicit TAdvForm(QWidget* parent = nullptr);

    // Controls <- Settings.CPri, SStat, ArmView.
    void LoadFromSettings();
    // Settings <- the controls; nothing is saved here.
    void StoreToSettings() const;

    TRadioGroup* CapRB = nullptr;
    QCheckBox* ShowCB = nullptr;
    QCheckBox* ArmViewCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
