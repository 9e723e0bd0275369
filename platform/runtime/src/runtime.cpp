/*
 * Holds the process-wide clock and UI behind one mutex and creates a real clock and a headless UI
 * on first use. Every convenience call goes through whichever one is installed at that moment. It
 * also formats dates and times for display and implements the real clock on steady and system
 * time.
 */
#include "runtime/runtime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace rt {
namespace {

// Headless default: first offered button, so tools never block on a box nobody can see.
class DefaultUi : public Ui {
public:
    // Prints the text to stderr, then answers OK if offered, else Yes, else Cancel, else mrNone;
    // for example, mbYes|mbNo gives mrYes.
    int MessageDlg(const std::string& text, MsgType, unsigned buttons) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        if (buttons & mbOK) return mrOk;
        if (buttons & mbYes) return mrYes;
        if (buttons & mbCancel) return mrCancel;
        return mrNone;
    }
    // The dialog is never shown; the answer is always cancel.
    int ShowModal(QDialog&) override { return mrCancel; }
    void SetBusyCursor(bool) override {}
};

std::mutex gMutex;
std::shared_ptr<Clock> gClock;
std::shared_ptr<Ui> gUi;

// Returns a copy of the pointer, so a clock replaced by SetClock during a call stays alive until
// that call ends.
std::shared_ptr<Clock> CurrentClock() {
    std::lock_guard lock(gMutex);
    if (!gClock) gClock = std::make_shared<RealClock>();
    return gClock;
}

std::shared_ptr<Ui> CurrentUi() {
    std::lock_guard lock(gMutex);
    if (!gUi) gUi = std::make_shared<DefaultUi>();
    return gUi;
}

// Zero-pads to at least width digits: Pad(7, 2) is "07", and longer numbers are not cut.
std::string Pad(int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

} // namespace

Clock& GetClock() { return *CurrentClock(); }
std::shared_ptr<Clock> SharedClock() { return CurrentClock(); }
Ui& GetUi() { return *CurrentUi(); }

// Passing nullptr makes the next call create a fresh RealClock rather than bringing back an
// earlier one.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gMutex);
    auto old = std::move(gClock);
    gClock = std::move(clock);
    return old;
}

std::shared_ptr<Ui> SetUi(std::shared_ptr<Ui> ui) {
    std::lock_guard lock(gMutex);
    auto old = std::move(gUi);
    gUi = std::move(ui);
    return old;
}

// The value is widened to 64 bits before multiplying, so large ms values cannot overflow.
void Sleep(uint32_t ms) { CurrentClock()->SleepUs(int64_t(ms) * 1000); }
void SleepUs(int64_t us) { CurrentClock()->SleepUs(us); }
void ProcessMessages() { CurrentClock()->ProcessMessages(); }
// Milliseconds are truncated to 32 bits, so the count wraps every 2^32 ms, about 49.7 days.
uint32_t TickCount() { return uint32_t(uint64_t(CurrentClock()->NowUs()) / 1000u); }
int64_t NowUs() { return CurrentClock()->NowUs(); }
DateTime Now() { return CurrentClock()->WallClock(); }

int MessageDlg(const std::string& text, MsgType type, unsigned buttons) {
    return CurrentUi()->MessageDlg(text, type, buttons);
}

int ShowModal(QDialog& dialog) { return CurrentUi()->ShowModal(dialog); }

std::string ShortDate(const DateTime& t) {
    return Pad(t.day, 2) + "/" + Pad(t.month, 2) + "/" + Pad(t.year, 4);
}

std::string LongTime(const DateTime& t) {
    return Pad(t.hour, 2) + ":" + Pad(t.minute, 2) + ":" + Pad(t.second, 2);
}

std::string DateTimeToStr(const DateTime& t) { return ShortDate(t) + " " + LongTime(t); }

HourglassCursor::HourglassCursor() { CurrentUi()->SetBusyCursor(true); }
HourglassCursor::~HourglassCursor() { CurrentUi()->SetBusyCursor(false); }

int64_t RealClock::NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A zero or negative wait only yields the thread.
void RealClock::SleepUs(int64_t us) {
    if (us <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

DateTime RealClock::WallClock() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    std::tm tm{};
    // localtime_r fills a caller-owned tm in local time; its year counts from 1900 and its month
    // from 0, which the lines below correct.
    localtime_r(&secs, &tm);
    DateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // Milliseconds come from the same sample as the seconds above.
    t.msec = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

} // namespace rt
