/*
 * Builds the start-up splash: a frameless, always-on-top black window holding one centred logo
 * picture, with a 24-pixel margin, moved to the middle of the primary screen.
 */
#include "Splash.h"

#include "Logo.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("SplashForm");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    Image1 = new QLabel(this);
    Image1->setPixmap(KavikLogo(520, 200));
    Image1->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(Image1);
    // The window must be sized to the layout before it is moved, because the centring uses rect().
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}
