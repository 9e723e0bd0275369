// A tool's hold on the main picture: its left-button press, drag and release in screen pixels
// from the picture's origin, and marks painted over whatever the view already paints.
#pragma once

#include "EventHook.h"
#include "ImageView.h"

#include <QMouseEvent>

#include <functional>

struct TPictureHandlers {
    std::function<void(int, int)> Down, Move, Up;
    std::function<void(QPainter&)> Paint;
};

inline void HookPicture(TImageView* view, TPictureHandlers h) {
    new TEventHook(view->viewport(), [view, h](QEvent* e) {
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove &&
            t != QEvent::MouseButtonRelease)
            return false;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint() - view->Origin();
        if (t == QEvent::MouseButtonPress && m->button() == Qt::LeftButton)
            h.Down(p.x(), p.y());
        else if (t == QEvent::MouseMove && (m->buttons() & Qt::LeftButton))
            h.Move(p.x(), p.y());
        else if (t == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton)
            h.Up(p.x(), p.y());
        return false;
    });
    auto previous = view->OnPaint;
    view->OnPaint = [previous, paint = h.Paint](QPainter& p) {
        if (previous) previous(p);
        paint(p);
    };
}
