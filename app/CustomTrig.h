// "Custom Trigger Settings": where in the recording the trigger falls, by a track bar.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSlider;

class TCustTrigForm : public QDialog {
    Q_OBJECT
public:
    // totalFrames frames of framePeriod seconds; the bar opens where customOffset frames follow
    // the trigger.
    TCustTrigForm(int totalFrames, float framePeriod, int customOffset, QWidget* parent = nullptr);

    // Frames after the trigger as REF shows them.
    int After() const;

    QSlider* TrigTB = nullptr;
    QLineEdit *RBF = nullptr, *REF = nullptr, *RBT = nullptr, *RET = nullptr, *RBP = nullptr,
              *REP = nullptr, *TF = nullptr, *TT = nullptr;

    void FormShow();
    void TrigTBChange();
    void OkClick();
    void CancelClick();

private:
    int total_;
    float period_;
};

// The custom trigger choice of a trigger-position list: the dialog on totalFrames frames at
// frameRate frames/s, opening at Settings.TOFF. OK stores its frames after the trigger into
// Settings.TOFF; Cancel puts the list back on Settings.TMode.
void ChooseCustomTrigger(int totalFrames, int frameRate, QComboBox& list, QWidget* parent);
