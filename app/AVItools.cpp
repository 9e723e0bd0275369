/*
 * Moves 24-bit pictures between QImage RGB rows and the bottom-up BGR rows of device-independent
 * bitmaps. It opens AVI video for reading and writes frames into AVI streams through the vfw
 * wrappers. It also formats and shows Video for Windows errors, raises frame sizes to ones codecs
 * accept, writes the text file saved beside an AVI, and runs the codec dialog over a throwaway
 * probe file. WriteAVIFrame must be given index 0 first, because that call sets the stream format
 * for the frames after it.
 */
#include "AVItools.h"

#include <runtime/runtime.h>

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

using namespace vfw;

namespace {

// One row of 24-bit pixels copied with the first and third byte of each swapped (RGB to
// BGR and back). Every saved and every read-back AVI frame passes through here, so it goes
// five pixels per byte shuffle where the processor has one.
void SwapRedBluePlain(const uint8_t* src, uint8_t* dst, int pixels) {
    for (int x = 0; x < pixels; ++x, src += 3, dst += 3) {
        const uint8_t r = src[0];
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = r;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void SwapRedBlueShuffle(const uint8_t* src, uint8_t* dst, int pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    // Example: with 11 pixels the loop steps at x 0 and 5; at x 10, 16 is more than 11, so the
    // loop stops and the plain copy does the last pixel.
    int x = 0;
    // 16 bytes in and out for 5 pixels: the 16th byte is the next pixel's, rewritten by the
    // next step, so a step needs a 6th pixel in the row.
    for (; x + 6 <= pixels; x += 5, src += 15, dst += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), order));
    // Whatever the shuffle loop left goes through the byte-by-byte copy: fewer than six pixels, or
    // a whole short row.
    SwapRedBluePlain(src, dst, pixels - x);
}
#endif

void SwapRedBlue(const uint8_t* src, uint8_t* dst, int pixels) {
#if defined(__x86_64__) || defined(__i386__)
    // The processor check runs once, on the first call, and its result is reused for every row
    // after that.
    static const bool shuffle = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (shuffle) {
        SwapRedBlueShuffle(src, dst, pixels);
        return;
    }
#endif
    SwapRedBluePlain(src, dst, pixels);
}

} // namespace

int OpenAVIVideo(const std::string& path, PAVIFILE& file, PAVISTREAM& stream, AVIFILEINFOA& fileInfo,
                 AVISTREAMINFOA& streamInfo) {
    // The handles are nulled first so that a failed open leaves the caller nothing to release.
    file = nullptr;
    stream = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return -1;
    if (AVIFileInfoA(file, &fileInfo, sizeof fileInfo) == AVIERR_OK &&
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK &&
        AVIStreamInfoA(stream, &streamInfo, sizeof streamInfo) == AVIERR_OK)
        return 0;
    // When a later call fails, the stream (if it was obtained) and the file are released and both
    // handles nulled, so the caller never sees half-open handles.
    if (stream)
        AVIStreamRelease(stream);
    AVIFileRelease(file);
    stream = nullptr;
    file = nullptr;
    return -1;
}

void DrawPackedDIB(const void* packed, QImage& target, int width, int height) {
    if (!packed || target.isNull())
        return;
    BITMAPINFOHEADER bi;
    // The header is copied out rather than read in place, so the packed data needs no particular
    // alignment.
    std::memcpy(&bi, packed, sizeof bi);
    if (bi.biSize < sizeof bi || bi.biWidth <= 0 || bi.biHeight == 0)
        return;
    const int bits = bi.biBitCount;
    if (bits != 8 && bits != 24 && bits != 32)
        return;
    // Pixels start biSize bytes in, so larger header versions are skipped too. For 8 bits the
    // colour table sits at that point and the rows follow it.
    const uint8_t* base = static_cast<const uint8_t*>(packed) + bi.biSize;
    const uint8_t* palette = base;
    if (bits == 8)
        base += 1024;
    // A negative biHeight marks top-down rows. Otherwise rows are bottom-up, and picture row y is
    // stored row dibHeight - 1 - y; for example, y 0 reads row 479 when the bitmap is 480 tall.
    const int dibHeight = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    const int64_t stride = DibStride(bi.biWidth, bits);
    // Taking the smallest of the requested size, the bitmap's size and the target's size keeps
    // both the reads and the writes inside their buffers.
    const int w = std::min({width, int(bi.biWidth), target.width()});
    const int h = std::min({height, dibHeight, target.height()});
    if (target.format() != QImage::Format_RGB888)
        target = target.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = base + stride * (bi.biHeight < 0 ? y : dibHeight - 1 - y);
        uchar* dst = target.scanLine(y);
        if (bits == 24) {
            SwapRedBlue(src, dst, w);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // An 8-bit pixel indexes a 4-byte colour table entry, and a 32-bit pixel is 4 bytes
            // itself. Both hold blue, green and red in that order, so the bytes are reversed into
            // RGB.
            const uint8_t* px = bits == 8 ? palette + 4 * src[x] : src + x * 4;
            dst[3 * x] = px[2];
            dst[3 * x + 1] = px[1];
            dst[3 * x + 2] = px[0];
        }
    }
}

int WriteAVIFrame(PAVISTREAM stream, const QImage& bitmap, int index) {
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
        rt::MessageDlg("get Dib  Failed : frame " + std::to_string(index), rt::MsgType::Error, rt::mbOK);
        return -1;
    }
    // The bitmap is converted only when it is not already RGB888; an RGB888 bitmap is used as it
    // is.
    const QImage image =
        bitmap.format() == QImage::Format_RGB888 ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888);
    const int w = image.width(), h = image.height();
    const BITMAPINFOHEADER header = Dib24Header(w, h);
    const size_t stride = size_t(DibStride(w, 24));
    // Bottom-up BGR rows, as a device-independent bitmap holds them. Saves write frame after
    // frame of one size from the main thread: one buffer serves them all.
    thread_local std::vector<uint8_t> bits;
    bits.resize(stride * size_t(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = bits.data() + stride * size_t(h - 1 - y);
        SwapRedBlue(image.constScanLine(y), dst, w);
        // The bytes between the pixel data and the stride are zeroed, so a stored frame carries no
        // leftover bytes from an earlier frame in the shared buffer.
        std::memset(dst + 3 * size_t(w), 0, stride - 3 * size_t(w));
    }
    // The format is set only with frame 0, so writes must start at index 0. A refusal returns -5
    // without writing anything.
    if (index == 0 && AVIStreamSetFormat(stream, 0, &header, LONG(header.biSize)) != AVIERR_OK)
        return -5;
    if (index != -1) {
        const HRESULT e = AVIStreamWrite(stream, index, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME, nullptr,
                                         nullptr);
        if (e != AVIERR_OK) {
            ReportAVIError("Write Frame", e);
            return -1;
        }
    }
    return 0;
}

std::string AVIErrorText(HRESULT code) {
    if (const char* name = AVIErrorName(code))
        return name;
    char hex[16];
    // The code is printed as unsigned, so a negative code shows as its 32-bit two's complement in
    // hexadecimal. 16 bytes hold its eight digits at most.
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
    return std::string("Unknown Error ") + hex;
}

bool ReportAVIError(const std::string& operation, HRESULT code) {
    // Zero counts as success: nothing is shown, and false tells the caller there was no error.
    if (code == 0)
        return false;
    rt::MessageDlg(operation + " : " + AVIErrorText(code), rt::MsgType::Error, rt::mbOK);
    return true;
}

namespace {

// Returns the first step at or above value. Past the last step it rounds up to a multiple of 16;
// for example, width 700 gives 768 and width 1300 gives 1312.
int RaiseTo(int value, std::initializer_list<int> steps) {
    for (int s : steps)
        if (value <= s)
            return s;
    return (value + 15) / 16 * 16;
}

} // namespace

int CodecWidth(int width) { return RaiseTo(width, {320, 512, 640, 768, 800, 1024, 1280}); }
int CodecHeight(int height) { return RaiseTo(height, {240, 384, 480, 512, 600, 720, 1024}); }

namespace {

// Appends one camera's lines, each ended with CR LF. When segmentLine is false, the memory segment
// line is left out.
void CameraLines(std::string& out, const TInfoTextCamera& c, bool segmentLine) {
    auto line = [&](const std::string& s) { out += s + "\r\n"; };
    line("Cam Type             : Norvik Kavik II");
    line(std::string("Cam Colour Model     : ") + (c.Mono ? "Monochrome" : "Color"));
    line("Cam Serial No        : " + c.SerialNumber);
    line("Cam Model            : " + c.ModelInfo);
    line("Product ID           : " + c.ProductID);
    line("Version              : " + std::to_string(c.Version));
    line("Frame Rate           : " + std::to_string(c.FrameRate));
    line("Shutter              : 1/" + std::to_string(c.Shutter));
    if (segmentLine)
        line("Memory Segment       : " + std::to_string(c.Segment));
    line("Start Frame          : " + std::to_string(c.StartFrame));
    line("End Frame            : " + std::to_string(c.EndFrame));
    line("Comment              : " + c.Comment);
}

} // namespace

std::string InfoText(const TInfoTextCamera& camera) {
    std::string out = "Norvik Kavik Zivi\r\n****************\r\n";
    CameraLines(out, camera, true);
    return out;
}

std::string CombinedInfoText(const TInfoTextCamera& first, const TInfoTextCamera& second) {
    std::string out = "Norvik Kavik Zivi Combined Save\r\n****************\r\n";
    TInfoTextCamera one = first;
    // The first camera is always listed as segment 1, whatever its own Segment holds. The second
    // camera is listed with no segment line.
    one.Segment = 1;
    CameraLines(out, one, true);
    out += "\r\n****************\r\n\r\n****************\r\n";
    CameraLines(out, second, false);
    return out;
}

std::string InfoTextPath(const std::string& aviPath) {
    // A path shorter than four characters loses all of them, leaving only ".txt".
    return aviPath.substr(0, aviPath.size() >= 4 ? aviPath.size() - 4 : 0) + ".txt";
}

bool WriteInfoText(const std::string& aviPath, const std::string& text) {
    // Binary mode writes the CR LF line ends unchanged.
    FILE* f = std::fopen(InfoTextPath(aviPath).c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked too, because buffered data can fail to reach the file only at that point.
    return std::fclose(f) == 0 && ok;
}

std::string CodecDisplayName(DWORD handler) {
    if (handler == comptypeDIB)
        return "Full Frames (Uncompressed)";
    // A handler this machine has no codec for cannot be opened, and it yields "".
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    if (!hic)
        return "";
    ICINFO info{};
    ICGetInfo(hic, &info, sizeof info);
    ICClose(hic);
    std::string name;
    // The name is copied up to its terminating zero, and any non-ASCII character is replaced by
    // "?".
    for (char16_t c : info.szName) {
        if (c == 0)
            break;
        name += c < 0x80 ? char(c) : '?';
    }
    return name;
}

namespace {

// One probe file with one stream, the codec dialog over it, everything released and the
// file deleted afterwards. False when the file or stream cannot be made.
bool CodecProbe(const std::string& path, UINT mode, DWORD bufferSize, int width, int height, UINT flags,
                AVICOMPRESSOPTIONS& options, bool& chosen) {
    // chosen is cleared first, so it is false on every path where the dialog never ran.
    chosen = false;
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), mode, nullptr) != AVIERR_OK)
        return false;
    // The dialog needs a real video stream to list codecs for. This one is uncompressed, 25 frames
    // a second, with the given frame size and buffer size.
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.fccHandler = comptypeDIB;
    si.dwScale = 1;
    si.dwRate = 25;
    si.dwLength = 10;
    si.dwSuggestedBufferSize = bufferSize;
    si.rcFrame = RECT{0, 0, width, height};
    PAVISTREAM plain = nullptr;
    const bool made = AVIFileCreateStreamA(file, &plain, &si) == AVIERR_OK;
    if (made) {
        AVICOMPRESSOPTIONS* list[1] = {&options};
        PAVISTREAM streams[1] = {plain};
        chosen = AVISaveOptions(nullptr, flags, 1, streams, list) != 0;
        PAVISTREAM compressed = nullptr;
        if (chosen && AVIMakeCompressedStream(&compressed, plain, &options, nullptr) == AVIERR_OK)
            AVIStreamRelease(compressed);
        // The option record's codec allocations are freed, then the stream and the file are
        // released, so the file can be deleted.
        AVISaveOptionsFree(1, list);
        AVIStreamRelease(plain);
    }
    AVIFileRelease(file);
    std::remove(path.c_str());
    // The result says whether the stream was made, not whether a codec was chosen.
    return made;
}

} // namespace

bool ChooseCodecProbe(const std::string& folder, int& handler, int& quality) {
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    // With no stored handler, the dialog opens on uncompressed frames at high quality.
    options.fccHandler = handler != 0 ? DWORD(handler) : comptypeDIB;
    options.dwQuality = handler != 0 ? DWORD(quality) : ICQUALITY_HIGH;
    bool chosen = false;
    // The probe's own result is not needed here, because chosen stays false when the file or
    // stream could not be made.
    CodecProbe(folder + "delme.AVI", OF_CREATE | OF_READWRITE, 1280 * 1024 * 3, 1280, 1024, 0, options, chosen);
    if (chosen) {
        handler = int(options.fccHandler);
        quality = int(options.dwQuality);
    }
    return chosen;
}

bool ChooseSaveCodec(const std::string& folder, int& codecFCC, int& codecQual, std::string& codecName) {
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = codecFCC != 0 ? DWORD(codecFCC) : comptypeDIB;
    options.dwQuality = codecFCC != 0 ? DWORD(codecQual) : ICQUALITY_HIGH;
    bool chosen = false;
    // The probe is only 10 by 10 pixels with a 100-byte buffer. The codec, quality and display
    // name are stored only when the stream was made and the dialog returned OK.
    if (!CodecProbe(folder + "PPDelMe.avi", OF_CREATE | OF_WRITE, 100, 10, 10, 0, options, chosen) || !chosen)
        return false;
    codecFCC = int(options.fccHandler);
    codecQual = int(options.dwQuality);
    codecName = CodecDisplayName(options.fccHandler);
    return true;
}
