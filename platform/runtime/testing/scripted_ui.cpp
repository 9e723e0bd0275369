/*
 * A scripted test operator: each message box is recorded and answered from the head of a queue,
 * and each modal dialog goes to the next queued handler. The busy cursor is a nesting counter.
 * Boxes or dialogs that were not scripted add non-fatal test failures and answer mrCancel. The
 * lock is dropped before assertions and handlers run, so a handler may queue more answers.
 * VirtualRuntime installs a clock and this UI through SetClock/SetUi and restores the previous
 * ones when destroyed.
 */
#include "scripted_ui.h"

#include <gtest/gtest.h>

namespace rt::testing {

void ScriptedUi::Expect(std::optional<std::string> text, int answer) {
    std::lock_guard lock(mutex_);
    expected_.push_back({std::move(text), answer});
}

void ScriptedUi::ExpectModal(std::function<int(QDialog&)> handler) {
    std::lock_guard lock(mutex_);
    modals_.push_back(std::move(handler));
}

int ScriptedUi::MessageDlg(const std::string& text, MsgType type, unsigned buttons) {
    std::unique_lock lock(mutex_);
    // Recorded before the queue check, so unexpected boxes still show up in Messages().
    messages_.push_back({text, type, buttons});
    if (expected_.empty()) {
        lock.unlock();
        ADD_FAILURE() << "Unexpected message box: \"" << text << "\"";
        return mrCancel;
    }
    // Copied before unlocking, so the text check below runs without the lock.
    Expected e = expected_.front();
    expected_.pop_front();
    lock.unlock();
    if (e.text) {
        EXPECT_EQ(*e.text, text) << "message box text";
    }
    return e.answer;
}

int ScriptedUi::ShowModal(QDialog& dialog) {
    std::unique_lock lock(mutex_);
    if (modals_.empty()) {
        lock.unlock();
        ADD_FAILURE() << "Unexpected modal dialog";
        return mrCancel;
    }
    auto handler = std::move(modals_.front());
    modals_.pop_front();
    lock.unlock();
    return handler(dialog);
}

void ScriptedUi::SetBusyCursor(bool busy) {
    std::lock_guard lock(mutex_);
    busyDepth_ += busy ? 1 : -1;
}

std::vector<RecordedMessage> ScriptedUi::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> ScriptedUi::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.text);
    return out;
}

bool ScriptedUi::Busy() const {
    std::lock_guard lock(mutex_);
    return busyDepth_ > 0;
}

void ScriptedUi::VerifyDone() const {
    std::lock_guard lock(mutex_);
    for (const auto& e : expected_)
        ADD_FAILURE() << "Expected message box never shown: \"" << e.text.value_or("<any>") << "\"";
    if (!modals_.empty()) ADD_FAILURE() << modals_.size() << " expected modal dialog(s) never shown";
}

VirtualRuntime::VirtualRuntime()
    : clock_(std::make_shared<VirtualClock>()), ui_(std::make_shared<ScriptedUi>()) {
    oldClock_ = SetClock(clock_);
    oldUi_ = SetUi(ui_);
}

VirtualRuntime::~VirtualRuntime() {
    // Checked first, while this UI is still the installed one.
    ui_->VerifyDone();
    SetClock(oldClock_);
    SetUi(oldUi_);
}

} // namespace rt::testing
