// The application object: title, and the default handler that shows an error escaping an
// event handler as a message box instead of ending the program.
#pragma once

#include <QApplication>

#include <exception>
#include <string>

extern const char* const ApplicationTitle;

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the error's text in an error box.
void HandleException(const std::exception& e);
// The program's version text ("2.0.0.0").
std::string KavikBuildText();
