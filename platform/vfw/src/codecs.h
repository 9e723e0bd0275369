// Internal: the handler table behind AvailableCodecs and the encoder set-up it implies.
#pragma once

#include "vfw/vfw.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;

namespace vfw {

struct CodecEntry {
    CodecChoice choice;
    const AVCodec* encoder = nullptr; // nullptr for "DIB "
};

const std::vector<CodecEntry>& CodecTable();
// Exact code first, then the same four characters in any case.
const CodecEntry* FindCodecEntry(DWORD fcc);
// The encoder's input format closest to 24-bit BGR.
AVPixelFormat EncoderPixelFormat(const AVCodec* codec);
// Maps 0..10000 onto the encoder's own quality control, where it has one.
void ApplyQuality(AVCodecContext* enc, AVDictionary** opts, DWORD quality);

} // namespace vfw
