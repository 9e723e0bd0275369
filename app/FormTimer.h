// A window timer (interval in ms, enabled, OnTimer) on the runtime's clock: a QTimer in real
// time; under a virtual clock the ticks are events of that clock, so advancing time runs them.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class TFormTimer : public QObject {
    Q_OBJECT
public:
    TFormTimer(int intervalMs, QObject* parent);
    ~TFormTimer() override;

    int Interval() const { return interval_; }
    // A running timer starts its period again.
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    // Enabling a running timer changes nothing; disabling drops a pending tick.
    void SetEnabled(bool on);

    std::function<void()> OnTimer;

private:
    void Start();
    void Stop();
    void Tick();

    int interval_;
    bool enabled_ = false;
    QTimer* timer_ = nullptr;
    // Under a virtual clock: the pending event, and a token that outlives this object so an
    // event left behind does nothing.
    uint64_t event_ = 0;
    std::shared_ptr<TFormTimer*> self_;
};
