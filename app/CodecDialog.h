// "Video Compression": the codec dialog behind AVISaveOptions — the handlers this machine can
// put into AVI, the quality, and the key-frame interval when the caller offers it.
#pragma once

#include "VFW.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

class TCodecForm : public QDialog {
    Q_OBJECT
public:
    // Shows `codecs`, pre-set from `options`; ICMF_CHOOSE_KEYFRAME in flags offers the interval.
    TCodecForm(const std::vector<vfw::CodecChoice>& codecs, const vfw::AVICOMPRESSOPTIONS& options, unsigned flags,
               QWidget* parent = nullptr);
    // The chosen handler, quality (0..10000) and key-frame choice into `options`.
    void StoreTo(vfw::AVICOMPRESSOPTIONS& options) const;
    // Selects the handler by code; false when it is not offered.
    bool SelectHandler(vfw::DWORD fcc);

    QComboBox* CompressorCB = nullptr;
    QSlider* QualityBar = nullptr;
    QLabel* QualityLabel = nullptr;
    QCheckBox* KeyFrameCB = nullptr;
    QSpinBox* KeyFrameEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void CompressorChanged();
    std::vector<vfw::CodecChoice> codecs_;
    bool keyFrames_ = false;
};

// Makes AVISaveOptions show TCodecForm through the runtime's modal dialogs.
void InstallCodecDialog();
