/*
 * Keeps the static argc and argv the application object holds on to for its whole life, picks the
 * offscreen platform unless one is set, and steps virtual time for waiting tests.
 */
#include "testsupport/qt_app.h"

#include "runtime/runtime.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace detail {

int& Argc() {
    static int argc = 1;
    return argc;
}

char** Argv() {
    static char name[] = "kavik_test";
    static char* argv[] = {name, nullptr};
    return argv;
}

void Offscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace detail

// Each step runs queued events, checks done, advances virtual time by 1 ms and sleeps 100 µs of
// real time. With maxMs 3 that is three steps and then one last check after the final advance.
bool PumpUntil(const std::function<bool()>& done, int maxMs) {
    for (int i = 0; i < maxMs; ++i) {
        QCoreApplication::processEvents();
        if (done()) return true;
        rt::Sleep(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    QCoreApplication::processEvents();
    return done();
}

} // namespace testsupport
