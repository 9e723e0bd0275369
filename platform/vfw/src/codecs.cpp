// The handlers the codec dialog offers and how each one maps onto an FFmpeg encoder.
#include "codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace vfw {

namespace {

// Ties a four-character handler code to an FFmpeg encoder name and to the texts the dialog shows
// for it.
struct Preferred {
    DWORD fcc;
    const char* encoder;
    const char* name;
    const char* description;
};

// Shown first, in this order, when the encoder is present.
const Preferred kPreferred[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'), "mjpeg", "Motion JPEG", "Motion JPEG"},
    {mmioFOURCC('F', 'F', 'V', '1'), "ffv1", "FFV1", "FFV1 lossless"},
    {mmioFOURCC('F', 'M', 'P', '4'), "mpeg4", "MPEG-4 Part 2", "MPEG-4 Part 2"},
    {mmioFOURCC('X', 'V', 'I', 'D'), "libxvid", "Xvid", "MPEG-4 Part 2 (Xvid)"},
    {mmioFOURCC('H', '2', '6', '4'), "libx264", "H.264", "H.264 / AVC (x264)"},
    {mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", "HuffYUV", "HuffYUV lossless"},
    {mmioFOURCC('M', 'P', 'N', 'G'), "png", "PNG", "PNG frames, lossless"},
};

// Codecs whose quantiser follows the quality setting.
bool HasQScale(AVCodecID id) {
    // Codecs for which ApplyQuality pins a fixed quantiser.
    switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_AMV:
        return true;
    default:
        return false;
    }
}

// Matched by encoder name rather than codec ID, so other encoders of the same format do not get
// the "crf" option.
bool HasCrf(const AVCodec* codec) {
    return std::strcmp(codec->name, "libx264") == 0 || std::strcmp(codec->name, "libx264rgb") == 0 ||
           std::strcmp(codec->name, "libx265") == 0;
}

// Hardware and platform wrappers need devices this machine may not have.
bool Usable(const AVCodec* codec) {
    // Rules out encoders flagged experimental, hardware or hybrid.
    if (codec->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID))
        return false;
    // Wrappers are kept only when the encoder name starts with "lib", as with libx264.
    if (codec->wrapper_name && std::strncmp(codec->name, "lib", 3) != 0)
        return false;
    for (const char* suffix : {"_vaapi", "_nvenc", "_qsv", "_v4l2m2m", "_omx", "_amf", "_vulkan", "_mf"}) {
        const size_t n = std::strlen(codec->name), s = std::strlen(suffix);
        // The name must be longer than the suffix, so a name equal to a suffix is not rejected.
        if (n > s && std::strcmp(codec->name + n - s, suffix) == 0)
            return false;
    }
    if (!codec->pix_fmts)
        return false;
    // The format nearest to BGR24 must be one swscale can convert into.
    return sws_isSupportedOutput(EncoderPixelFormat(codec)) > 0;
}

CodecEntry MakeEntry(DWORD fcc, const AVCodec* codec, const char* name, const char* description) {
    CodecEntry e;
    e.choice.fccHandler = fcc;
    // Cut to 15 characters, the most that fits ICINFO's szName with its terminator.
    e.choice.name = std::string(name).substr(0, 15);
    e.choice.description = description;
    const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
    // Lossless only when the descriptor says lossless and not lossy; a codec without a descriptor
    // counts as lossy.
    e.choice.lossless = d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
    e.choice.quality = HasQScale(codec->id) || HasCrf(codec);
    e.encoder = codec;
    return e;
}

std::vector<CodecEntry> BuildTable() {
    std::vector<CodecEntry> table;
    CodecEntry dib;
    // The uncompressed entry has no encoder and always comes first.
    dib.choice = {comptypeDIB, "Full Frames", "Full Frames (Uncompressed)", true, false};
    table.push_back(dib);

    auto taken = [&](DWORD fcc) {
        return std::any_of(table.begin(), table.end(), [&](const CodecEntry& e) { return e.choice.fccHandler == fcc; });
    };
    // Preferred handlers follow in kPreferred order, skipping any whose encoder is absent or
    // unusable.
    for (const Preferred& p : kPreferred) {
        const AVCodec* codec = avcodec_find_encoder_by_name(p.encoder);
        if (codec && Usable(codec))
            table.push_back(MakeEntry(p.fcc, codec, p.name, p.description));
    }
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    void* it = nullptr;
    std::vector<CodecEntry> others;
    // Remaining candidates are video encoders, other than raw video, that the AVI muxer accepts at
    // normal compliance and has a tag for.
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO || codec->id == AV_CODEC_ID_RAWVIDEO)
            continue;
        if (!avi || !Usable(codec) || avformat_query_codec(avi, codec->id, FF_COMPLIANCE_NORMAL) != 1)
            continue;
        const DWORD fcc = av_codec_get_tag(avi->codec_tag, codec->id);
        // The first encoder met for a tag keeps it; tags already held by the fixed entries are
        // skipped.
        if (fcc == 0 || taken(fcc) ||
            std::any_of(others.begin(), others.end(), [&](const CodecEntry& e) { return e.choice.fccHandler == fcc; }))
            continue;
        others.push_back(MakeEntry(fcc, codec, codec->name, codec->long_name ? codec->long_name : codec->name));
    }
    // Only the extra encoders are sorted by name, so the DIB and preferred entries keep their
    // leading order.
    std::sort(others.begin(), others.end(),
              [](const CodecEntry& a, const CodecEntry& b) { return a.choice.name < b.choice.name; });
    table.insert(table.end(), others.begin(), others.end());
    return table;
}

bool SameFourCC(DWORD a, DWORD b) {
    for (int i = 0; i < 4; ++i)
        if (std::toupper(int((a >> (8 * i)) & 0xFF)) != std::toupper(int((b >> (8 * i)) & 0xFF)))
            return false;
    return true;
}

} // namespace

AVPixelFormat EncoderPixelFormat(const AVCodec* codec) {
    if (!codec->pix_fmts)
        return AV_PIX_FMT_NONE;
    // Picks the encoder format that loses least when converting from 24-bit BGR frames.
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

void ApplyQuality(AVCodecContext* enc, AVDictionary** opts, DWORD quality) {
    // The default value and anything above 10000 fall back to 7500.
    if (quality == ICQUALITY_DEFAULT || quality > ICQUALITY_HIGH)
        quality = 7500;
    if (HasQScale(enc->codec_id)) {
        // 10000 is the finest quantiser (2), 0 the coarsest (31).
        const int q = 2 + int((ICQUALITY_HIGH - quality) * 29 / ICQUALITY_HIGH);
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * q;
        // Equal qmin and qmax hold every frame at this quantiser.
        enc->qmin = enc->qmax = q;
    } else if (enc->codec && HasCrf(enc->codec)) {
        // e.g. quality 7500 gives 2500*51/10000 = 12; 10000 gives 0 and 0 gives 51.
        const int crf = int((ICQUALITY_HIGH - quality) * 51 / ICQUALITY_HIGH);
        av_dict_set_int(opts, "crf", crf, 0);
    }
}

const std::vector<CodecEntry>& CodecTable() {
    // Built once, on the first call; later calls share the same table.
    static const std::vector<CodecEntry> table = BuildTable();
    return table;
}

const CodecEntry* FindCodecEntry(DWORD fcc) {
    const auto& table = CodecTable();
    // Exact codes win first; the second pass ignores case, so an exact match beats a case variant.
    for (const CodecEntry& e : table)
        if (e.choice.fccHandler == fcc)
            return &e;
    for (const CodecEntry& e : table)
        if (SameFourCC(e.choice.fccHandler, fcc))
            return &e;
    return nullptr;
}

const std::vector<CodecChoice>& AvailableCodecs() {
    // Same order as CodecTable, copied once, so returned pointers stay valid.
    static const std::vector<CodecChoice> choices = [] {
        std::vector<CodecChoice> v;
        for (const CodecEntry& e : CodecTable())
            v.push_back(e.choice);
        return v;
    }();
    return choices;
}

const CodecChoice* FindCodec(DWORD fccHandler) {
    const CodecEntry* e = FindCodecEntry(fccHandler);
    if (!e)
        return nullptr;
    // Looks up the stored code rather than the argument, so a case-variant request returns the
    // table's own entry.
    for (const CodecChoice& c : AvailableCodecs())
        if (c.fccHandler == e->choice.fccHandler)
            return &c;
    return nullptr;
}

} // namespace vfw
