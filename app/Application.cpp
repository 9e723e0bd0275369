/*
 * Sets up the application object, a handler for errors that escape event delivery, and the build's
 * version text.
 */
#include "Application.h"

#include <runtime/runtime.h>

#ifndef KAVIK_BUILD_TEXT
// Empty when the build supplies no text.
#define KAVIK_BUILD_TEXT ""
#endif

const char* const ApplicationTitle = "Norvik KavikII Zivi";

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(ApplicationTitle);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    // Reached only after an error has been shown; the event then counts as not handled.
    return false;
}

void HandleException(const std::exception& e) {
    rt::MessageDlg(e.what(), rt::MsgType::Error, rt::mbOK);
}

std::string KavikBuildText() {
    return KAVIK_BUILD_TEXT;
}
