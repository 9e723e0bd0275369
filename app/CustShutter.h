// "Custom Shutter": an exposure in microseconds for the last item of the shutter list.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TCShutter : public QDialog {
    Q_OBJECT
public:
    // Opens with the exposure of the shutter in force, in microseconds.
    explicit TCShutter(int microseconds, QWidget* parent = nullptr);

    // Every change the operator types: anything but digits is refused and the edit emptied.
    void NewShutterKeyDown();
    // OK: closes only for 5 microseconds or more.
    void BitBtn1Click();
    // The entry as typed and as a number (0 when empty).
    QString Text() const;
    int Microseconds() const;

    QLineEdit* NewShutter = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* CancelBtn = nullptr;
};
