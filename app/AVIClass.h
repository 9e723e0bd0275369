// File inputs: an AVI file or a numbered TIF / JPG / BMP sequence, reviewed frame by frame.
#pragma once

#include "VFW.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Kinds of file input.
enum TAVIKind : int32_t { akAVI = 0, akTIF = 2, akJPG = 3, akBMP = 4, akNone = -1 };

class TAVIinfo {
public:
    TAVIinfo();
    ~TAVIinfo();
    TAVIinfo(const TAVIinfo&) = delete;
    TAVIinfo& operator=(const TAVIinfo&) = delete;

    // 0 on success, -1 on failure (a missing file does nothing).
    int Open(const std::string& fileName);
    int OpenAVI(const std::string& fileName);
    int OpenSequence(const std::string& path);
    // Splits an image path into Prefix and number; false for a single image.
    bool ParseName(const std::string& path);
    // Bitmap holding frame CurrentFrame (clamped to FirstFrame .. LastFrame first).
    const QImage& GetFrame();
    // The number text of frame n, padded to Digits characters (a "-" counts).
    std::string FormatNumber(int32_t n) const;
    // The picture size of an AVI input (its file information).
    int Width() const { return int(FileInfo.dwWidth); }
    int Height() const { return int(FileInfo.dwHeight); }

    int32_t Rate = 0;
    float Interval = 0;
    QImage Bitmap;
    int32_t CurrentFrame = 0;
    int32_t FirstFrame = 0;
    int32_t LastFrame = -1;
    int32_t EndFrame = 0; // one past LastFrame
    // Review (file playback).
    int32_t FrameStep = 1;
    float ReviewTime = 0;
    int32_t MarkIn = 0;
    int32_t MarkOut = 0;
    // AVI handles.
    vfw::PAVIFILE AVIFile = nullptr;
    vfw::PAVISTREAM AVIStream = nullptr;
    vfw::AVIFILEINFOA FileInfo{};
    vfw::AVISTREAMINFOA StreamInfo{};
    vfw::PGETFRAME Decompressor = nullptr;
    const void* PackedDIB = nullptr; // owned by the decompressor, valid until the next fetch

    int32_t Kind = akNone;
    int32_t Digits = 0;
    std::string Prefix;
    bool SingleFile = false;
    std::string FrameText;
    std::string FileName;

private:
    // The existing file of a sequence frame's name, or "" when there is none.
    std::string SequenceFile(const std::string& numberText) const;
    bool LoadStill(const std::string& path);
    std::string ext_; // the chosen file's extension as typed
};

// The open file inputs; an input-list row carries its input's position here.
extern std::vector<std::unique_ptr<TAVIinfo>> FileInputs;
