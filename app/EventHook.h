// Runs a function for the events of one object; true from it takes the event.
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

class TEventHook : public QObject {
public:
    TEventHook(QObject* watched, std::function<bool(QEvent*)> fn)
        : QObject(watched), fn_(std::move(fn)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return fn_(event); }

private:
    std::function<bool(QEvent*)> fn_;
};
