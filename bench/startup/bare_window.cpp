// The baseline of the start-up bench: a bare Qt main window, with the same ready file as the
// program (KAVIK_READY_FILE is created once the window is up).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel("bare window", &window));
    window.resize(1024, 768);
    window.show();
    if (const char* ready = std::getenv("KAVIK_READY_FILE"); ready && *ready)
        QTimer::singleShot(0, &window, [ready] {
            if (FILE* f = std::fopen(ready, "w")) std::fclose(f);
        });
    return app.exec();
}
