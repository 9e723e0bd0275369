/*
 * Replaces the video-compression options dialog behind the vfw save-options hook.
 * InstallCodecDialog registers a callback that builds a TCodecForm from the offered codecs, the
 * current options and the flags. It shows the form modally and, on OK, writes the choices back
 * with StoreTo. Quality is shown on a 0..100 bar as dwQuality / 100. The key-frame controls exist
 * only when the flags ask for them.
 */
#include "CodecDialog.h"

#include <runtime/runtime.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

TCodecForm::TCodecForm(const std::vector<vfw::CodecChoice>& codecs, const vfw::AVICOMPRESSOPTIONS& options,
                       unsigned flags, QWidget* parent)
    : QDialog(parent), codecs_(codecs) {
    setObjectName("CodecForm");
    setWindowTitle("Video Compression");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("&Compressor:", this), 0, 0);
    CompressorCB = new QComboBox(this);
    CompressorCB->setObjectName("CompressorCB");
    for (const vfw::CodecChoice& c : codecs_)
        CompressorCB->addItem(QString::fromStdString(c.description));
    grid->addWidget(CompressorCB, 0, 1, 1, 2);
    // Item (0, 0) is the label added just above, so the cast finds it, and its & shortcut focuses
    // the combo box.
    qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->setBuddy(CompressorCB);

    grid->addWidget(new QLabel("Compression &Quality:", this), 1, 0);
    QualityBar = new QSlider(Qt::Horizontal, this);
    QualityBar->setObjectName("QualityBar");
    QualityBar->setRange(0, 100);
    grid->addWidget(QualityBar, 1, 1);
    QualityLabel = new QLabel(this);
    grid->addWidget(QualityLabel, 1, 2);
    connect(QualityBar, &QSlider::valueChanged, this, [this](int v) { QualityLabel->setText(QString::number(v)); });

    KeyFrameCB = new QCheckBox("&Key Frame Every", this);
    KeyFrameEdit = new QSpinBox(this);
    KeyFrameEdit->setRange(1, 600);
    KeyFrameEdit->setSuffix(" frames");
    grid->addWidget(KeyFrameCB, 2, 0);
    grid->addWidget(KeyFrameEdit, 2, 1);
    // Without this flag the key-frame controls stay hidden, and StoreTo leaves dwFlags and
    // dwKeyFrameEvery as they came in.
    keyFrames_ = flags & vfw::ICMF_CHOOSE_KEYFRAME;
    KeyFrameCB->setVisible(keyFrames_);
    KeyFrameEdit->setVisible(keyFrames_);

    auto* buttons = new QHBoxLayout;
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(CompressorCB, &QComboBox::currentIndexChanged, this, [this] { CompressorChanged(); });

    // An unknown handler falls back to the first codec. With no codecs the index stays -1.
    if (!SelectHandler(options.fccHandler))
        CompressorCB->setCurrentIndex(0);
    // Example: a dwQuality of 8500 shows as 85, and any value above ICQUALITY_HIGH shows as 75.
    const vfw::DWORD q = options.dwQuality > vfw::ICQUALITY_HIGH ? 7500 : options.dwQuality;
    QualityBar->setValue(int(q / 100));
    QualityLabel->setText(QString::number(QualityBar->value()));
    KeyFrameCB->setChecked(options.dwFlags & vfw::AVICOMPRESSF_KEYFRAMES);
    // 0 shows as 1, because the spin box starts at 1.
    KeyFrameEdit->setValue(options.dwKeyFrameEvery > 0 ? int(options.dwKeyFrameEvery) : 1);
    // Called directly because adding the first codec already made index 0 current, and setting 0
    // again emits no signal.
    CompressorChanged();
}

bool TCodecForm::SelectHandler(vfw::DWORD fcc) {
    for (size_t i = 0; i < codecs_.size(); ++i)
        if (codecs_[i].fccHandler == fcc) {
            CompressorCB->setCurrentIndex(int(i));
            return true;
        }
    return false;
}

void TCodecForm::CompressorChanged() {
    const int i = CompressorCB->currentIndex();
    // Quality means nothing to full frames and lossless codecs.
    QualityBar->setEnabled(i >= 0 && size_t(i) < codecs_.size() && codecs_[size_t(i)].quality);
}

// The handler changes only when a codec is chosen. Quality is written even while the bar is
// disabled, as bar value × 100, for example 75 → 7500.
void TCodecForm::StoreTo(vfw::AVICOMPRESSOPTIONS& options) const {
    const int i = CompressorCB->currentIndex();
    if (i >= 0 && size_t(i) < codecs_.size())
        options.fccHandler = codecs_[size_t(i)].fccHandler;
    options.dwQuality = vfw::DWORD(QualityBar->value()) * 100;
    if (keyFrames_) {
        if (KeyFrameCB->isChecked()) {
            options.dwFlags |= vfw::AVICOMPRESSF_KEYFRAMES;
            options.dwKeyFrameEvery = vfw::DWORD(KeyFrameEdit->value());
        } else {
            options.dwFlags &= ~vfw::AVICOMPRESSF_KEYFRAMES;
        }
    }
}

void InstallCodecDialog() {
    // A new form is built for each request. Returning false on Cancel leaves the request's options
    // untouched.
    vfw::SetSaveOptionsDialog([](vfw::SaveOptionsRequest& request) {
        TCodecForm form(*request.codecs, *request.options, request.flags);
        if (rt::ShowModal(form) != rt::mrOk)
            return false;
        form.StoreTo(*request.options);
        return true;
    });
}
