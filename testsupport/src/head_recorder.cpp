/*
 * Samples the head's window and timers once on construction and then every 1000 µs of machine
 * time, storing a state only when it differs from the last one.
 */
#include "testsupport/head_recorder.h"

#include "hardware/kavik_head.h"

namespace testsupport {

HeadRecorder::HeadRecorder(hardware::Machine& machine, hardware::KavikHead* head)
    : machine_(machine), head_(head) {
    Sample();
}

HeadRecorder::~HeadRecorder() {
    // Cancelling the pending sample stops the clock from calling into a destroyed recorder.
    machine_.Clock().Cancel(next_);
}

void HeadRecorder::Sample() {
    State s{};
    head_->Window(s.left, s.top, s.width, s.height);
    s.timer1 = head_->Timer1();
    s.timer2 = head_->Timer2();
    if (states.empty() || !(states.back() == s)) states.push_back(s);
    next_ = machine_.Clock().At(machine_.Clock().NowUs() + 1000, [this] { Sample(); });
}

} // namespace testsupport
