/*
 * Builds the full-screen window: a black, frameless, always-on-top widget filled edge to edge by
 * one centred image view, with a TLiveImage over that view for the grab thread. Key presses go to
 * FormKeyDown, which handles Esc and Ctrl+S and then passes every key on to OnKey.
 */
#include "FullView.h"

#include "FrameGrabThread.h"
#include "ImageView.h"

#include <QKeyEvent>
#include <QVBoxLayout>

TFullScreenForm::TFullScreenForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FullScreenForm");
    setStyleSheet("background: black;");
    Fullscreen = new TImageView(this);
    Fullscreen->setObjectName("Fullscreen");
    Fullscreen->setFrameShape(QFrame::NoFrame);
    Fullscreen->SetBackground(Qt::black);
    Fullscreen->SetCentre(true);
    // The view never takes focus, so keys always reach the form's keyPressEvent.
    Fullscreen->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    Live = std::make_shared<TLiveImage>(Fullscreen);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Fullscreen);
}

void TFullScreenForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad flag is masked only for the Ctrl+S test; OnKey still gets the modifiers as they
    // came.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (key == Qt::Key_Escape) {
        hide();
        if (OnHidden) OnHidden();
    } else if (key == Qt::Key_S && mods == Qt::ControlModifier) {
        hide();
        if (OnHidden) OnHidden();
        if (OnSaveAs && HasCamera && HasCamera()) {
            OnSaveAs();
            showMaximized();
        }
    }
    if (OnKey) OnKey(key, modifiers);
}

void TFullScreenForm::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event->key(), event->modifiers());
    event->accept();
}
