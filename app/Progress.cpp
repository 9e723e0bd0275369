/*
 * Builds the modeless save-progress window and passes Cancel clicks to whatever OnCancel the
 * caller has set.
 */
#include "Progress.h"

#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TProgForm::TProgForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ProgForm");
    setWindowTitle("Save Progress");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    layout->addWidget(ProgressBar);
    CancelBtn = new QPushButton("Cancel Save", this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setEnabled(false);
    layout->addWidget(CancelBtn, 0, Qt::AlignHCenter);
    // A click does nothing while OnCancel is unset.
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        if (OnCancel)
            OnCancel();
    });
    resize(360, height());
}

void TProgForm::SetProgress(int position, int maximum) {
    // A range of 0..0 turns a Qt progress bar into a busy indicator; 1 keeps it a plain empty bar.
    ProgressBar->setRange(0, maximum > 0 ? maximum : 1);
    ProgressBar->setValue(position < 0 ? 0 : position);
    // repaint, not update, so the bar is drawn before control goes back to the running save.
    ProgressBar->repaint();
}
