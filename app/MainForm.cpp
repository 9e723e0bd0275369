#include "MainForm.h"

#include "Application.h"
#include "globals.h"

#include <registry/registry.h>

#include <QCloseEvent>

TMasterForm::TMasterForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MasterForm");
    setWindowTitle("KavikII Zivi");
    resize(1024, 768);
    try {
        FormCreate();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TMasterForm::FormCreate() {
    BuildText = KavikBuildText();
    LoadSettings();
    if (Settings.FSIZE < 10) Settings.FSIZE = 10;
    SaveSettings();
    AppDir = reg::AppDir();
    if (Settings.dbon) {
        WriteLog(LogRule);
        WriteLog("Kavik Zivi II Started");
        WriteLog("Build: " + BuildText);
    }
}

void TMasterForm::FormClose() {
    if (Settings.dbon) WriteLog("Write Reg");
    SaveSettings();
    if (Settings.dbon) {
        WriteLog("Kavik Zivi II Closed");
        WriteLog(LogRule);
    }
}

void TMasterForm::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        // A failing log must not keep the operator from quitting: report it and close.
        try {
            FormClose();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    event->accept();
}
