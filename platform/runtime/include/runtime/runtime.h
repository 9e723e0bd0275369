// The time and user-interface seam. Every wait, clock read, message box and modal dialog in
// the system goes through here so that tests can replace real time with a virtual clock and
// the operator with a script.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QDialog;

namespace rt {

// Message box kinds and buttons, with the values the application's forms use.
enum class MsgType { Warning, Error, Information, Confirmation, Custom };

enum MsgButton : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};

enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

// Broken-down local date and time.
struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// Time source. NowUs is monotonic since an arbitrary origin; WallClock is local civil time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowUs() = 0;
    virtual void SleepUs(int64_t us) = 0;
    virtual DateTime WallClock() = 0;
    // Lets pending window messages run (a no-op where there are none).
    virtual void ProcessMessages() = 0;
    // True when time only moves when somebody advances it (tests).
    virtual bool IsVirtual() const { return false; }
};

// Operator side: message boxes, modal dialogs, cursor.
class Ui {
public:
    virtual ~Ui() = default;
    virtual int MessageDlg(const std::string& text, MsgType type, unsigned buttons) = 0;
    virtual int ShowModal(QDialog& dialog) = 0;
    virtual void SetBusyCursor(bool busy) = 0;
};

// The installed implementations. Defaults: real time and a UI that answers every message box
// with its first button (headless tools); the program installs the Qt implementations.
Clock& GetClock();
Ui& GetUi();
// Installs a replacement and returns the previous one; nullptr restores the default.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
// Shared ownership of the installed clock, for objects that must outlive a later SetClock
// (the simulated machine keeps its virtual clock this way).
std::shared_ptr<Clock> SharedClock();
std::shared_ptr<Ui> SetUi(std::shared_ptr<Ui> ui);

// Convenience entry points used throughout the code.
void Sleep(uint32_t ms);
void SleepUs(int64_t us);
void ProcessMessages();
uint32_t TickCount(); // milliseconds, wraps like the platform's tick count
int64_t NowUs();
DateTime Now();
int MessageDlg(const std::string& text, MsgType type, unsigned buttons);
int ShowModal(QDialog& dialog);

// Text forms used by the log and the windows: short date "dd/mm/yyyy", long time "hh:nn:ss".
std::string ShortDate(const DateTime& t);
std::string LongTime(const DateTime& t);
std::string DateTimeToStr(const DateTime& t); // short date, a blank, long time

// Hourglass cursor for the lifetime of the object.
class HourglassCursor {
public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
};

// Real-time clock without a message loop; the base of the Qt clock.
class RealClock : public Clock {
public:
    int64_t NowUs() override;
    void SleepUs(int64_t us) override;
    DateTime WallClock() override;
    void ProcessMessages() override {}
};

} // namespace rt
