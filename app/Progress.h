// "Save Progress": the modeless progress window of a save, with its "Cancel Save" button.
#pragma once

#include <QDialog>

#include <functional>

class QProgressBar;
class QPushButton;

class TProgForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgForm(QWidget* parent = nullptr);

    // Position and maximum of the bar, repainted at once (the save runs on this thread).
    void SetProgress(int position, int maximum);

    QProgressBar* ProgressBar = nullptr;
    // Disabled until the caller enables it; a raw reload shows the window without it.
    QPushButton* CancelBtn = nullptr;
    // Sets the cancel flag of the camera whose save is running.
    std::function<void()> OnCancel;
};
