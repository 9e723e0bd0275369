// strata-demo: hosts the frame slider control by its registered class id, with a recording
// of frames -100..292, a marked range, the trigger at frame 0 and a few event frames.
//   strata-demo [--screenshot file.png [--scale n]]   (register first with kavik-regsvr)
#include <strata/TStrata.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* shot = nullptr;
    int scale = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0) shot = argv[i + 1];
        if (std::strcmp(argv[i], "--scale") == 0) scale = std::max(1, std::atoi(argv[i + 1]));
    }

    QWidget window;
    window.setWindowTitle("STRATA demo");
    auto* layout = new QVBoxLayout(&window);
    auto* slider = new TStrata(&window);
    slider->setFixedSize(416, 40);
    auto* status = new QLabel(&window);
    layout->addWidget(slider);
    layout->addWidget(status);
    if (!slider->IsCreated()) {
        std::fprintf(stderr,
                     "The STRATA control could not be created: %s\n"
                     "Register it with kavik-regsvr.\n",
                     com::ErrorText(slider->CreateResult()).c_str());
        return 1;
    }
    slider->SetFrameRange(-100, 292);
    slider->SetSubRange(-50, 150);
    slider->SetTrigger(0);
    slider->SetEventFrameList("-80 40 200");
    slider->SetFrameRate(1000);
    slider->SetThumToolTip(true);
    slider->SetCurrent(60);
    status->setText("Current frame 60");
    QObject::connect(slider, &TStrata::ChangeFrame,
                     [&](int f) { status->setText(QString("Current frame %1").arg(f)); });
    QObject::connect(slider, &TStrata::ChangeSubBegFrame,
                     [&](int f) { status->setText(QString("Mark in %1").arg(f)); });
    QObject::connect(slider, &TStrata::ChangeSubEndFrame,
                     [&](int f) { status->setText(QString("Mark out %1").arg(f)); });
    window.show();
    if (shot) {
        // Scaled without smoothing so that single pixels can be checked by eye.
        QImage img = slider->grab().toImage();
        img = img.scaled(img.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const bool ok = img.save(shot);
        std::printf("%s %s\n", ok ? "saved" : "could not save", shot);
        return ok ? 0 : 1;
    }
    return app.exec();
}
