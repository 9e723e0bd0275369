// KavikLink: the operator application.
#include "Application.h"
#include "CodecDialog.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "MainForm.h"
#include "Splash.h"

#include <runtime/qt_runtime.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// SIGTERM and SIGINT close the main window the normal way, so the settings are saved and the
// log is framed as for a close by the operator, but without waiting on anybody at the screen.
void CloseOnTerminate(TMasterForm& form) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &c, 1);
        form.CloseUnattended();
        // A box that was already up runs its own loop: end every loop so the program finishes.
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    rt::InstallQtRuntime();
    InstallCodecDialog();

    auto splash = std::make_unique<TSplashForm>();
    splash->show();
    rt::ProcessMessages();

    TMasterForm form;
    splash.reset();
    form.show();
    CloseOnTerminate(form);
    QTimer::singleShot(0, &form, [&form] { form.ReportMissingSlider(); });

    // KAVIK_SCREENSHOT=<file.png>: save a picture of the main window once it is up.
    if (const char* shot = std::getenv("KAVIK_SCREENSHOT"); shot && *shot) {
        const QString file = QString::fromLocal8Bit(shot);
        QTimer::singleShot(1000, &form, [&form, file] { form.grab().save(file); });
    }
    // KAVIK_READY_FILE=<file>: created once the main window is up, for start-up timing.
    if (const char* ready = std::getenv("KAVIK_READY_FILE"); ready && *ready)
        QTimer::singleShot(0, &form, [ready] {
            if (FILE* f = std::fopen(ready, "w")) std::fclose(f);
        });
    const int result = app.exec();
    // Live threads were told to end at close; let them finish before the board goes away.
    TFrameGrabThread::TerminateAllAndWait(2000);
    return result;
}
