// The application object of a test with widgets, and letting a worker thread and Qt's queued
// events run in virtual time.
#pragma once

#include <QApplication>

#include <functional>

namespace testsupport {

namespace detail {
int& Argc();
char** Argv();
void Offscreen();
} // namespace detail

// Made on first use, offscreen unless a platform is named, and never destroyed: Qt's own
// statics are gone by the time exit handlers would run it. One class per process (a program's
// own application class where its tests need that one).
template <class App = QApplication> App& Application() {
    detail::Offscreen();
    static App* app = new App(detail::Argc(), detail::Argv());
    return *app;
}

// Advances virtual time in 1 ms steps, letting queued events (a worker's repaints) run between
// them and giving worker threads a moment of real time, until done() holds; false when it
// still does not after maxMs of virtual time.
bool PumpUntil(const std::function<bool()>& done, int maxMs = 20000);

} // namespace testsupport
