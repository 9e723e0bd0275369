// Test side of the seam: a virtual clock plus a scripted operator. Every message box is
// recorded and answered from a queue; a box the script did not expect fails the test.
#pragma once

#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rt::testing {

struct RecordedMessage {
    std::string text;
    MsgType type;
    unsigned buttons;
};

class ScriptedUi : public Ui {
public:
    // Queues the answer for the next message box; with text set, the box must show exactly it.
    void Expect(std::optional<std::string> text, int answer = mrOk);
    // Queues a handler for the next modal dialog; it may fill in the dialog and returns the result.
    void ExpectModal(std::function<int(QDialog&)> handler);

    int MessageDlg(const std::string& text, MsgType type, unsigned buttons) override;
    int ShowModal(QDialog& dialog) override;
    void SetBusyCursor(bool busy) override;

    std::vector<RecordedMessage> Messages() const;
    std::vector<std::string> Texts() const;
    bool Busy() const;
    // Fails the test when expected boxes or dialogs were never shown.
    void VerifyDone() const;

private:
    struct Expected {
        std::optional<std::string> text;
        int answer;
    };
    mutable std::mutex mutex_;
    std::deque<Expected> expected_;
    std::deque<std::function<int(QDialog&)>> modals_;
    std::vector<RecordedMessage> messages_;
    int busyDepth_ = 0;
};

// Installs a VirtualClock and a ScriptedUi for the lifetime of the object and restores the
// previous ones afterwards; checks at the end that the script was used up.
class VirtualRuntime {
public:
    VirtualRuntime();
    ~VirtualRuntime();
    VirtualRuntime(const VirtualRuntime&) = delete;
    VirtualRuntime& operator=(const VirtualRuntime&) = delete;

    VirtualClock& clock() { return *clock_; }
    ScriptedUi& ui() { return *ui_; }

private:
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<ScriptedUi> ui_;
    std::shared_ptr<Clock> oldClock_;
    std::shared_ptr<Ui> oldUi_;
};

} // namespace rt::testing
