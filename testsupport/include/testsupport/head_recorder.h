// What a camera head was told over its serial link, seen as the states its registers went
// through: sampled every millisecond of machine time, a new entry whenever one changes, so the
// order of the entries is the order of the writes.
#pragma once

#include "hardware/machine.h"
#include "hardware/scheduler.h"

#include <cstdint>
#include <vector>

namespace hardware {
class KavikHead;
}

namespace testsupport {

class HeadRecorder {
public:
    struct State {
        int left, top, width, height;
        uint32_t timer1, timer2;
        bool operator==(const State&) const = default;
    };
    HeadRecorder(hardware::Machine& machine, hardware::KavikHead* head);
    ~HeadRecorder();
    HeadRecorder(const HeadRecorder&) = delete;
    HeadRecorder& operator=(const HeadRecorder&) = delete;

    std::vector<State> states;

private:
    void Sample();
    hardware::Machine& machine_;
    hardware::KavikHead* head_;
    hardware::Scheduler::Id next_ = 0;
};

} // namespace testsupport
