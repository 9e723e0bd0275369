// The main window of KavikLink.
#pragma once

#include <QMainWindow>

class TMasterForm : public QMainWindow {
    Q_OBJECT
public:
    // Runs FormCreate; an error there is shown and the window still comes up.
    explicit TMasterForm(QWidget* parent = nullptr);

    // Start-up: settings, log framing.
    void FormCreate();
    // Shut-down: log, settings, log framing. Runs once, from the window's close.
    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closed_ = false;
};
