/*
 * Two implementations of Scheduler run callbacks at given microsecond times. VirtualScheduler
 * hands each event to the process's shared rt::VirtualClock. RealTimeScheduler keeps its own
 * time-ordered map and runs events on a dedicated thread, timed with steady_clock from its
 * construction. Both number events from 1, return 0 from At after Shutdown, and let Cancel drop an
 * event that has not yet run. MakeVirtual aborts unless the shared clock is a VirtualClock, and
 * Shutdown runs again harmlessly from each destructor.
 */
#include "hardware/scheduler.h"

#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace hardware {
namespace {

class VirtualScheduler : public Scheduler {
public:
    explicit VirtualScheduler(std::shared_ptr<rt::Clock> keep)
        : keep_(std::move(keep)), clock_(static_cast<rt::VirtualClock&>(*keep_)) {}
    ~VirtualScheduler() override { Shutdown(); }

    int64_t NowUs() override { return clock_.NowUs(); }
    bool IsVirtual() const override { return true; }

    Id At(int64_t timeUs, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        if (down_) return 0;
        Id id = next_++;
        // The callback holds its own reference to alive_, so it can check dead even after this
        // scheduler has been destroyed.
        auto alive = alive_;
        auto clockId = clock_.ScheduleAt(timeUs, [this, id, alive, fn = std::move(fn)] {
            {
                std::lock_guard l(*alive->mutex);
                if (alive->dead) return;
            }
            {
                std::lock_guard lock(mutex_);
                // Whoever removes the id acts: an event that Cancel has already removed does
                // nothing when the clock fires it.
                if (pending_.erase(id) == 0) return;
            }
            // fn runs without mutex_, so it may call At or Cancel.
            fn();
        });
        // This is recorded while mutex_ is still held, so a callback firing on another thread
        // waits here and then finds its id.
        pending_[id] = clockId;
        return id;
    }

    void Cancel(Id id) override {
        rt::VirtualClock::EventId clockId = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it == pending_.end()) return;
            clockId = it->second;
            pending_.erase(it);
        }
        clock_.Cancel(clockId);
    }

    void Shutdown() override {
        std::map<Id, rt::VirtualClock::EventId> pending;
        {
            std::lock_guard lock(mutex_);
            if (down_) return;
            down_ = true;
            // The pending events are taken out under the lock and cancelled after it is released.
            pending.swap(pending_);
        }
        {
            std::lock_guard l(*alive_->mutex);
            // dead is set first, so callbacks already in flight return without touching this
            // object.
            alive_->dead = true;
        }
        for (auto& [id, clockId] : pending)
            clock_.Cancel(clockId);
    }

private:
    struct Alive {
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        bool dead = false;
    };
    std::shared_ptr<rt::Clock> keep_; // the clock outlives the machine even if a test swaps it
    rt::VirtualClock& clock_;
    std::mutex mutex_;
    std::map<Id, rt::VirtualClock::EventId> pending_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    Id next_ = 1;
    bool down_ = false;
};

class RealTimeScheduler : public Scheduler {
public:
    RealTimeScheduler() : origin_(std::chrono::steady_clock::now()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~RealTimeScheduler() override { Shutdown(); }

    int64_t NowUs() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - origin_)
            .count();
    }
    bool IsVirtual() const override { return false; }

    Id At(int64_t timeUs, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        if (down_) return 0;
        Id id = next_++;
        // Events are keyed by time and then id, so events due at the same time run in the order At
        // received them.
        events_.emplace(std::make_pair(timeUs, id), std::move(fn));
        // Wakes Run so that an earlier event can shorten its wait.
        cv_.notify_all();
        return id;
    }

    void Cancel(Id id) override {
        std::lock_guard lock(mutex_);
        // This is a linear scan, because the key begins with the time; an unknown or already-run
        // id does nothing.
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first.second == id) {
                events_.erase(it);
                return;
            }
    }

    void Shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (down_ && !thread_.joinable()) return;
            down_ = true;
            events_.clear();
            cv_.notify_all();
        }
        // Joining from the machine thread itself, from inside a callback, would deadlock, so it is
        // skipped; the loop then exits on down_, and a later Shutdown from another thread joins
        // it.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    int64_t ThreadCpuUs() override { return cpuUs_.load(); }
    bool OnMachineThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!down_) {
            if (events_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto it = events_.begin();
            int64_t due = it->first.first;
            int64_t now = NowUs();
            if (due > now) {
                // The loop rechecks after waking, because an earlier event or a shutdown may have
                // arrived.
                cv_.wait_until(lock, origin_ + std::chrono::microseconds(due));
                continue;
            }
            auto fn = std::move(it->second);
            events_.erase(it);
            // The lock is released while fn runs, so fn can schedule or cancel events.
            lock.unlock();
            fn();
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            // This is the total CPU time the machine thread has used, updated after each event.
            cpuUs_.store(int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
            lock.lock();
        }
    }

    std::chrono::steady_clock::time_point origin_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<int64_t, Id>, std::function<void()>> events_;
    Id next_ = 1;
    bool down_ = false;
    std::atomic<int64_t> cpuUs_{0};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Scheduler> Scheduler::MakeVirtual() {
    auto clock = rt::SharedClock();
    if (!dynamic_cast<rt::VirtualClock*>(clock.get())) {
        std::fprintf(stderr,
                     "hardware: a virtual-time machine needs the virtual clock installed\n");
        std::abort();
    }
    return std::make_unique<VirtualScheduler>(std::move(clock));
}

std::unique_ptr<Scheduler> Scheduler::MakeRealTime() {
    return std::make_unique<RealTimeScheduler>();
}

} // namespace hardware
