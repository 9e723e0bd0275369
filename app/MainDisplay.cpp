// The main window's display of the main image: zoom.
#include "MainForm.h"

#include "ImageView.h"
#include "fgrabwrapper.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

void TMasterForm::BuildDisplay() {
    QWidget* central = centralWidget();
    ZoomInBut = NewButton("Zoom In", "ZoomInBut", central, &TMasterForm::ZoomInButClick);
    ZoomOutBut = NewButton("Zoom Out", "ZoomOutBut", central, &TMasterForm::ZoomOutButClick);
    NoZoomBut = NewButton("Reset Zoom", "NoZoomBut", central, &TMasterForm::NoZoomButClick);
    ZoomLabel = new QLabel("100%", central);
    ZoomLabel->setObjectName("ZoomLabel");
    ZoomLabel->setMinimumWidth(64);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(ZoomInBut);
    zoomRow->addWidget(ZoomOutBut);
    zoomRow->addWidget(NoZoomBut);
    zoomRow->addWidget(ZoomLabel);
    zoomRow->addStretch();
    ImageColumn->addLayout(zoomRow);

    ZoomIn1 = ImageQualityMenu->addAction("Zoom In");
    ZoomOut1 = ImageQualityMenu->addAction("Zoom Out");
    connect(ZoomIn1, &QAction::triggered, ZoomInBut, &QPushButton::click);
    connect(ZoomOut1, &QAction::triggered, ZoomOutBut, &QPushButton::click);
}

void TMasterForm::ShowZoom(int decimals) {
    ZoomLabel->setText(QString::number(Image1->Zoom() * 100, 'f', decimals) + "%");
}

void TMasterForm::ZoomInButClick() {
    Image1->SetZoom(std::round((Image1->Zoom() + 0.1) * 10) / 10);
    ShowZoom(0);
}

void TMasterForm::ZoomOutButClick() {
    Image1->SetZoom(std::round((Image1->Zoom() - 0.1) * 10) / 10);
    ShowZoom(0);
}

void TMasterForm::NoZoomButClick() {
    Image1->SetZoom(1.0);
    Image1->SetOffsets(0, 0);
    ShowZoom(2);
}

void TMasterForm::FitZoom(int cameraNumber) {
    if (cameraNumber < 1 || cameraNumber > 4 || !CameraTable[cameraNumber - 1]) return;
    const int width = CameraTable[cameraNumber - 1]->ImageWidth;
    const int view = Image1->viewport()->width();
    if (view >= width) return;
    Image1->SetZoom(TImageView::FitZoomFactor(view, width, Image1->Zoom()));
    ShowZoom(0);
}
