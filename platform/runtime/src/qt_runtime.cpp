/*
 * Qt versions of the clock and UI seam. The clock keeps real time but also pumps the Qt event
 * loop. The UI maps the seam's button bits and result codes onto QMessageBox and QDialog.
 */
#include "runtime/qt_runtime.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QThread>

#include <thread>

namespace rt {

void QtClock::ProcessMessages() {
    // Events are processed only once a QApplication exists and only on its main thread, and each
    // pass is capped at 1 ms.
    if (QCoreApplication::instance() && QThread::currentThread() == qApp->thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The sleep runs on every call and on any thread, so a polling loop costs about 200 µs per
    // turn.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int QtUi::MessageDlg(const std::string& text, MsgType type, unsigned buttons) {
    QMessageBox box;
    switch (type) {
    case MsgType::Warning: box.setIcon(QMessageBox::Warning); box.setWindowTitle("Warning"); break;
    case MsgType::Error: box.setIcon(QMessageBox::Critical); box.setWindowTitle("Error"); break;
    case MsgType::Information:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle("Information");
        break;
    case MsgType::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle("Confirm");
        break;
    case MsgType::Custom: box.setWindowTitle(QApplication::applicationName()); break;
    }
    box.setText(QString::fromStdString(text));
    struct Map {
        MsgButton ours;
        QMessageBox::StandardButton qt;
        int result;
    };
    static const Map kMap[] = {
        {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
        {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
        {mbIgnore, QMessageBox::Ignore, mrIgnore},
    };
    QMessageBox::StandardButtons set;
    for (const auto& m : kMap)
        if (buttons & m.ours) set |= m.qt;
    // When buttons has no known bit, an OK button is shown so the box can still be closed.
    if (!set) set = QMessageBox::Ok;
    box.setStandardButtons(set);
    const int pressed = box.exec();
    // exec returns the pressed StandardButton, which is mapped back through the same table; any
    // value not in the table yields mrCancel.
    for (const auto& m : kMap)
        if (pressed == m.qt) return m.result;
    return mrCancel;
}

int QtUi::ShowModal(QDialog& dialog) {
    return dialog.exec() == QDialog::Accepted ? mrOk : mrCancel;
}

// Qt keeps override cursors on a stack, so each true call must be paired with exactly one false
// call.
void QtUi::SetBusyCursor(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void InstallQtRuntime() {
    SetClock(std::make_shared<QtClock>());
    SetUi(std::make_shared<QtUi>());
}

} // namespace rt
