/*
 * Simulated time for tests: now_ counts microseconds and moves only when the owner thread calls
 * Advance, AdvanceTo or SleepUs. Those calls also run the scheduled callbacks that fall due, in
 * (time, id) order. Sleeping threads other than the owner block on changed_ until the owner's
 * advances carry now_ past their deadline. WallClock adds now_ to a fixed civil start date,
 * converting through the two day-count helpers. All state sits under mutex_, but callbacks and the
 * message pump run with it released, so they may schedule, cancel or read the time.
 */
#include "runtime/virtual_clock.h"

#include <cstdio>
#include <cstdlib>

namespace rt {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, so a leap day falls at
    // the end of the shifted year; e.g. 1970-01-01 gives y=1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // Floors toward negative infinity, so days before the epoch land in the right 400-year era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

} // namespace

VirtualClock::VirtualClock(DateTime wallStart)
    : wallStart_(wallStart), owner_(std::this_thread::get_id()) {}

bool VirtualClock::OnOwner() const { return std::this_thread::get_id() == owner_; }

int64_t VirtualClock::NowUs() {
    std::lock_guard lock(mutex_);
    return now_;
}

DateTime VirtualClock::WallClock() {
    int64_t now = NowUs();
    const DateTime& s = wallStart_;
    // Milliseconds since the epoch for the start date, plus now_ truncated to whole milliseconds;
    // e.g. a start of 23:59:59.500 plus 600000 us gives 00:00:00.100 on the next day.
    int64_t ms = (DaysFromCivil(s.year, unsigned(s.month), unsigned(s.day)) * 86400 +
                  s.hour * 3600 + s.minute * 60 + s.second) *
                     1000 +
                 s.msec + now / 1000;
    DateTime t;
    int64_t days = ms / 86400000;
    int64_t rem = ms % 86400000;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = int(rem / 3600000);
    t.minute = int(rem / 60000 % 60);
    t.second = int(rem / 1000 % 60);
    t.msec = int(rem % 1000);
    return t;
}

void VirtualClock::SleepUs(int64_t us) {
    if (us < 0) us = 0;
    // The owner cannot wait on itself, so its sleep moves time forward and runs the due events
    // itself.
    if (OnOwner()) {
        Advance(us);
        return;
    }
    std::unique_lock lock(mutex_);
    // Non-owner threads never move time; the deadline is fixed from now_ at entry.
    const int64_t deadline = now_ + us;
    changed_.wait(lock, [&] { return now_ >= deadline; });
}

void VirtualClock::ProcessMessages() {
    std::function<void()> pump;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so the pump may itself call SetMessagePump.
        pump = pump_;
    }
    if (pump) pump();
}

void VirtualClock::Advance(int64_t us) { AdvanceTo(NowUs() + us); }

void VirtualClock::AdvanceTo(int64_t timeUs) {
    if (!OnOwner()) {
        std::fprintf(stderr, "VirtualClock: only the owner thread may advance time\n");
        std::abort();
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            auto it = events_.begin();
            if (it == events_.end() || it->first.first > timeUs) break;
            // now_ never moves backward; an event clamped to the current time leaves it where it
            // is.
            if (it->first.first > now_) now_ = it->first.first;
            fn = std::move(it->second);
            events_.erase(it);
        }
        // Waiters see the new now_ before fn runs. fn runs unlocked so it can schedule or cancel
        // events, and any it adds at or before timeUs run in this same call.
        changed_.notify_all();
        fn();
    }
    {
        std::lock_guard lock(mutex_);
        if (timeUs > now_) now_ = timeUs;
    }
    changed_.notify_all();
}

VirtualClock::EventId VirtualClock::ScheduleAt(int64_t timeUs, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // Past times are clamped to now. Ids only grow, so events with equal times run in scheduling
    // order.
    if (timeUs < now_) timeUs = now_;
    EventId id = nextId_++;
    events_.emplace(std::make_pair(timeUs, id), std::move(fn));
    return id;
}

void VirtualClock::Cancel(EventId id) {
    std::lock_guard lock(mutex_);
    // A linear scan, because events_ is keyed by time first; an unknown or already-run id does
    // nothing.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.second == id) {
            events_.erase(it);
            return;
        }
    }
}

int64_t VirtualClock::NextEventUs() {
    std::lock_guard lock(mutex_);
    return events_.empty() ? -1 : events_.begin()->first.first;
}

void VirtualClock::SetMessagePump(std::function<void()> pump) {
    std::lock_guard lock(mutex_);
    pump_ = std::move(pump);
}

void VirtualClock::SetOwnerThread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    owner_ = id;
}

} // namespace rt
