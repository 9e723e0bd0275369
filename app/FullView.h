// The full-screen view: a borderless, always-on-top, maximised black window with one image
// view that centres the picture and scrolls when it is larger than the screen.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class TImageView;
class TLiveImage;

class TFullScreenForm : public QWidget {
    Q_OBJECT
public:
    explicit TFullScreenForm(QWidget* parent = nullptr);

    // Esc hides the window; Ctrl+S hides it and, when OnSaveAs is set and HasCamera says so,
    // saves and shows it again. Every key then goes on to OnKey (the main window's keys).
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    TImageView* Fullscreen = nullptr;
    // The live picture the frame-grab thread draws while the window is visible.
    std::shared_ptr<TLiveImage> Live;
    std::function<void()> OnHidden;
    std::function<bool()> HasCamera;
    std::function<void()> OnSaveAs;
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> OnKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
