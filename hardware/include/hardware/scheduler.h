// Time for the simulated devices. Virtual: events go on the test's rt::VirtualClock and run on
// the thread that advances it, so the same inputs give the same frames, interrupts and bytes.
// Real time: one machine thread runs events at their due time; when it falls behind it runs
// the overdue ones at once (in order), and periodic activity is scheduled on absolute times so
// nothing drifts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace hardware {

class Scheduler {
public:
    using Id = uint64_t;
    virtual ~Scheduler() = default;
    virtual int64_t NowUs() = 0;
    // Runs fn at timeUs (not before now); returns an id for Cancel.
    virtual Id At(int64_t timeUs, std::function<void()> fn) = 0;
    virtual void Cancel(Id id) = 0;
    virtual bool IsVirtual() const = 0;
    // Drops every pending event and refuses new ones.
    virtual void Shutdown() = 0;
    // Real time: CPU time the machine thread used, in microseconds (0 for virtual time).
    virtual int64_t ThreadCpuUs() { return 0; }
    // Real time: true on the machine thread itself, while it runs an event.
    virtual bool OnMachineThread() const { return false; }

    // Virtual needs rt::GetClock() to be an rt::VirtualClock (fails hard otherwise).
    static std::unique_ptr<Scheduler> MakeVirtual();
    static std::unique_ptr<Scheduler> MakeRealTime();
};

} // namespace hardware
