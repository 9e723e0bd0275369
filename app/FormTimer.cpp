/*
 * Start chooses a QTimer for real time or a one-shot event on the virtual clock. Because that
 * event fires only once, Tick schedules the next one. Each scheduled callback holds a weak copy of
 * self_, and the destructor nulls the shared pointer, so an event that fires late does nothing.
 */
#include "FormTimer.h"

#include <runtime/runtime.h>
#include <runtime/virtual_clock.h>

#include <QTimer>

namespace {

rt::VirtualClock* Virtual() {
    rt::Clock& c = rt::GetClock();
    // The clock is looked up on every call, so each Start and Stop follows the clock currently in
    // force.
    return c.IsVirtual() ? dynamic_cast<rt::VirtualClock*>(&c) : nullptr;
}

} // namespace

TFormTimer::TFormTimer(int intervalMs, QObject* parent)
    : QObject(parent), interval_(intervalMs), self_(std::make_shared<TFormTimer*>(this)) {}

TFormTimer::~TFormTimer() {
    Stop();
    *self_ = nullptr;
}

void TFormTimer::SetInterval(int ms) {
    interval_ = ms;
    if (!enabled_) return;
    Stop();
    Start();
}

void TFormTimer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on)
        Start();
    else
        Stop();
}

void TFormTimer::Start() {
    if (rt::VirtualClock* clock = Virtual()) {
        std::weak_ptr<TFormTimer*> token = self_;
        // The interval is converted from milliseconds to microseconds in 64 bits; for example, 20
        // ms is scheduled 20000 µs after NowUs.
        event_ = clock->ScheduleAt(clock->NowUs() + int64_t(interval_) * 1000, [token] {
            if (auto t = token.lock(); t && *t) {
                (*t)->event_ = 0;
                (*t)->Tick();
            }
        });
        return;
    }
    if (!timer_) {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &TFormTimer::Tick);
    }
    timer_->start(interval_);
}

void TFormTimer::Stop() {
    if (timer_) timer_->stop();
    if (event_) {
        if (rt::VirtualClock* clock = Virtual()) clock->Cancel(event_);
        event_ = 0;
    }
}

void TFormTimer::Tick() {
    if (!enabled_) return;
    if (OnTimer) OnTimer();
    // The handler may have stopped or restarted the timer; a virtual one needs its next tick.
    if (enabled_ && !event_ && Virtual()) Start();
}
