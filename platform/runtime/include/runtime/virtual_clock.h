// Virtual time for tests: nothing moves until the clock is advanced. Sleep on the thread that
// owns the clock advances it at once, running every scheduled event up to the new time in
// timestamp order (ties in scheduling order). Sleep on any other thread blocks until the
// owner has advanced the clock past its deadline.
#pragma once

#include "runtime/runtime.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace rt {

class VirtualClock : public Clock {
public:
    explicit VirtualClock(DateTime wallStart = {2026, 1, 15, 9, 30, 0, 0});

    int64_t NowUs() override;
    void SleepUs(int64_t us) override;
    DateTime WallClock() override;
    void ProcessMessages() override;
    bool IsVirtual() const override { return true; }

    // Moves time forward by us, running due events in order. Only the owner thread advances.
    void Advance(int64_t us);
    void AdvanceTo(int64_t timeUs);

    using EventId = uint64_t;
    // Schedules fn at an absolute time (not before now). fn runs on the advancing thread with
    // the clock set to its time; it may schedule further events.
    EventId ScheduleAt(int64_t timeUs, std::function<void()> fn);
    void Cancel(EventId id);
    // Time of the earliest pending event, or -1.
    int64_t NextEventUs();

    // Called from ProcessMessages (tests hosting Qt widgets hook the event loop in here).
    void SetMessagePump(std::function<void()> pump);
    // The thread whose Sleep advances time; defaults to the creating thread.
    void SetOwnerThread(std::thread::id id);

private:
    bool OnOwner() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    DateTime wallStart_;
    EventId nextId_ = 1;
    std::map<std::pair<int64_t, EventId>, std::function<void()>> events_;
    std::function<void()> pump_;
    std::thread::id owner_;
};

} // namespace rt
