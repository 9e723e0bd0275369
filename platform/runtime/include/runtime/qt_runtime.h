// The program's implementations of the seam: real time with the Qt event loop, QMessageBox,
// QDialog::exec and the override cursor.
#pragma once

#include "runtime/runtime.h"

namespace rt {

class QtClock : public RealClock {
public:
    // Runs pending Qt events, then yields briefly so busy waits do not spin a core.
    void ProcessMessages() override;
};

class QtUi : public Ui {
public:
    int MessageDlg(const std::string& text, MsgType type, unsigned buttons) override;
    int ShowModal(QDialog& dialog) override;
    void SetBusyCursor(bool busy) override;
};

// Installs QtClock and QtUi; call once after the QApplication exists.
void InstallQtRuntime();

} // namespace rt
