/*
 * Builds the About dialog: the logo drawn at 420 by 160, a product description, the build text
 * from the global BuildText, and a default OK button that accepts the dialog. Every widget is
 * parented to the dialog and laid out in a single column, so the dialog frees them when it goes.
 */
#include "About.h"

#include "Logo.h"
#include "globals.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    auto* picture = new QLabel(this);
    picture->setPixmap(KavikLogo(420, 160));
    picture->setAlignment(Qt::AlignCenter);
    auto* product = new QLabel("<b>Norvik KavikII Zivi</b><br>High-speed camera control, "
                               "recording, review and save-out for Kavik II camera heads.",
                               this);
    product->setWordWrap(true);
    product->setAlignment(Qt::AlignCenter);
    Version = new QLabel("Build: " + QString::fromStdString(BuildText), this);
    Version->setObjectName("Version");
    Version->setAlignment(Qt::AlignCenter);
    OKButton = new QPushButton("OK", this);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    layout->addWidget(product);
    layout->addWidget(Version);
    layout->addWidget(OKButton, 0, Qt::AlignCenter);
}
