/*
 * Tests for the vfw AVI layer: error names, the codec list and its query interface, the
 * save-options dialog hook, and writing then reading AVI files. Most tests write numbered frames
 * with WriteNumbered through a compressed stream, check the file with ffprobe or ffmpeg, and read
 * it back through Reader, comparing each frame's embedded number and, for lossless handlers, every
 * byte. Other tests cover top-down sources, empty streams, the error codes of failing calls, the
 * byte layout of the info records, and files large enough to continue as OpenDML parts.
 */
#include "vfw/vfw.h"

#include "avi_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace vfw;
namespace fs = std::filesystem;

namespace {

using vfwtest::TempDir;

// Stream header for a 25 frames per second video (rate 25 over scale 1); the suggested buffer is
// one unpadded 24-bit frame, 57600 bytes at 160x120.
AVISTREAMINFOA VideoInfo(int width, int height, DWORD handler, DWORD length) {
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.fccHandler = handler;
    si.dwScale = 1;
    si.dwRate = 25;
    si.dwLength = length;
    si.dwSuggestedBufferSize = DWORD(width * height * 3);
    si.rcFrame = RECT{0, 0, width, height};
    return si;
}

// Writes frames first..first+count-1 as numbered pictures through a compressed stream made
// with `options`, as the savers do.
// With `black`, only the first, middle and last frames carry a picture (numbered from 1000).
HRESULT WriteNumbered(const std::string& path, int width, int height, int count, const AVICOMPRESSOPTIONS& options,
                      int first = 0, bool black = false) {
    PAVIFILE file = nullptr;
    HRESULT e = AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr);
    if (e != AVIERR_OK)
        return e;
    PAVISTREAM plain = nullptr, compressed = nullptr;
    const AVISTREAMINFOA si = VideoInfo(width, height, options.fccHandler, DWORD(count));
    e = AVIFileCreateStreamA(file, &plain, &si);
    // The compressed stream wraps plain and encodes with the options' handler; frames go only
    // through it.
    if (e == AVIERR_OK)
        e = AVIMakeCompressedStream(&compressed, plain, &options, nullptr);
    const BITMAPINFOHEADER bi = Dib24Header(width, height);
    // One zeroed frame of padded size, reused for every frame left undrawn in black mode.
    const std::vector<uint8_t> dark(size_t(DibStride(width, 24) * height), 0);
    for (int k = 0; e == AVIERR_OK && k < count; ++k) {
        // The format is set once, before the first write, since a write with no format fails with
        // AVIERR_BADFORMAT. With count 0 the loop never runs and no format is set.
        if (k == 0)
            e = AVIStreamSetFormat(compressed, 0, &bi, sizeof bi);
        if (e != AVIERR_OK)
            break;
        const bool drawn = !black || k == 0 || k == count / 2 || k == count - 1;
        // In black mode drawn frames carry 1000 + k, which is what WriteLargeAndCheck reads back;
        // otherwise frame k carries first + k.
        const std::vector<uint8_t> bits = drawn ? vfwtest::NumberedDib(width, height, black ? 1000 + k : first + k) : dark;
        e = AVIStreamWrite(compressed, k, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    }
    // Streams are released before the file is finished and released, compressed before the plain
    // stream it wraps.
    if (compressed)
        AVIStreamRelease(compressed);
    if (plain)
        AVIStreamRelease(plain);
    const HRESULT finish = AVIFileFinish(file);
    AVIFileRelease(file);
    // The first failing step's code wins; AVIFileFinish's result is returned only when every write
    // succeeded.
    return e != AVIERR_OK ? e : finish;
}

// Every field other than type, handler and quality stays zero; 10000 is the default quality.
AVICOMPRESSOPTIONS Options(DWORD handler, DWORD quality = 10000) {
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = handler;
    o.dwQuality = quality;
    return o;
}

// An AVI opened for reading with its first video stream and decompressor, as the file
// input does it.
struct Reader {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME frames = nullptr;
    AVIFILEINFOA fileInfo{};
    AVISTREAMINFOA streamInfo{};
    // The first failing step's code, or AVIERR_OK; steps after a failure are skipped, so frames
    // stays null unless every step succeeded.
    HRESULT error = AVIERR_OK;

    explicit Reader(const std::string& path) {
        error = AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
        if (error == AVIERR_OK)
            error = AVIFileInfoA(file, &fileInfo, sizeof fileInfo);
        if (error == AVIERR_OK)
            error = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
        if (error == AVIERR_OK)
            error = AVIStreamInfoA(stream, &streamInfo, sizeof streamInfo);
        if (error == AVIERR_OK)
            frames = AVIStreamGetFrameOpen(stream, nullptr);
    }
    // Releases in reverse order of opening, and only what was obtained.
    ~Reader() {
        if (frames)
            AVIStreamGetFrameClose(frames);
        if (stream)
            AVIStreamRelease(stream);
        if (file)
            AVIFileRelease(file);
    }
    const BITMAPINFOHEADER* Frame(LONG n) { return static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, n)); }
    const uint8_t* Bits(LONG n) {
        const BITMAPINFOHEADER* bi = Frame(n);
        // The pixels are taken to start right after the header, at biSize bytes; a null frame
        // gives null bits.
        return bi ? reinterpret_cast<const uint8_t*>(bi) + bi->biSize : nullptr;
    }
};

} // namespace

TEST(VfwErrors, PublishedNamesByValue) {
    const struct {
        uint32_t value;
        const char* name;
    } rows[] = {
        {0x80044065, "AVIERR_UNSUPPORTED"}, {0x80044066, "AVIERR_BADFORMAT"},   {0x80044067, "AVIERR_MEMORY"},
        {0x80044068, "AVIERR_INTERNAL"},    {0x80044069, "AVIERR_BADFLAGS"},    {0x8004406A, "AVIERR_BADPARAM"},
        {0x8004406B, "AVIERR_BADSIZE"},     {0x8004406C, "AVIERR_BADHANDLE"},   {0x8004406D, "AVIERR_FILEREAD"},
        {0x8004406E, "AVIERR_FILEWRITE"},   {0x8004406F, "AVIERR_FILEOPEN"},    {0x80044070, "AVIERR_COMPRESSOR"},
        {0x80044071, "AVIERR_NOCOMPRESSOR"}, {0x80044072, "AVIERR_READONLY"},   {0x80044073, "AVIERR_NODATA"},
        {0x80044074, "AVIERR_BUFFERTOOSMALL"}, {0x80044075, "AVIERR_CANTCOMPRESS"}, {0x800440C6, "AVIERR_USERABORT"},
        {0x800440C7, "AVIERR_ERROR"},
    };
    // Every published value must map to its exact name.
    for (const auto& r : rows) {
        ASSERT_NE(AVIErrorName(HRESULT(r.value)), nullptr) << std::hex << r.value;
        EXPECT_STREQ(AVIErrorName(HRESULT(r.value)), r.name);
    }
    // Values just outside each range (one below the first, one above each block) and ordinary
    // codes must have no name.
    for (HRESULT other : {0, -1, -5, int32_t(0x80044064), int32_t(0x80044076), int32_t(0x800440C8)})
        EXPECT_EQ(AVIErrorName(other), nullptr) << other;
}

TEST(VfwCodecs, OffersUncompressedFirstThenTheCommonCodecs) {
    const auto& codecs = AvailableCodecs();
    ASSERT_FALSE(codecs.empty());
    EXPECT_EQ(codecs[0].fccHandler, comptypeDIB);
    EXPECT_EQ(codecs[0].name, "Full Frames");
    for (const char* fcc : {"MJPG", "FFV1", "FMP4"})
        EXPECT_NE(FindCodec(mmioFOURCC(fcc[0], fcc[1], fcc[2], fcc[3])), nullptr) << fcc;
    EXPECT_TRUE(FindCodec(mmioFOURCC('F', 'F', 'V', '1'))->lossless);
    EXPECT_TRUE(FindCodec(mmioFOURCC('M', 'J', 'P', 'G'))->quality);
    // Handler codes match without regard to case, as the platform's do.
    EXPECT_EQ(FindCodec(mmioFOURCC('m', 'j', 'p', 'g')), FindCodec(mmioFOURCC('M', 'J', 'P', 'G')));
    EXPECT_EQ(FindCodec(mmioFOURCC('Z', 'Z', 'Z', 'Z')), nullptr);
    // FindCodec must return this very entry, so a second entry with the same handler would be
    // found as the first and fail here; names are limited to 15 characters.
    for (const CodecChoice& c : codecs) {
        EXPECT_LE(c.name.size(), 15u) << c.name;
        EXPECT_EQ(FindCodec(c.fccHandler), &c) << FourCCText(c.fccHandler) << " listed twice";
    }
}

TEST(VfwCodecs, InfoNamesTheCodec) {
    const struct {
        DWORD fcc;
        const char16_t* name;
    } rows[] = {{comptypeDIB, u"Full Frames"}, {mmioFOURCC('M', 'J', 'P', 'G'), u"Motion JPEG"}};
    for (const auto& r : rows) {
        HIC hic = ICOpen(ICTYPE_VIDEO, r.fcc, ICMODE_QUERY);
        ASSERT_NE(hic, nullptr);
        ICINFO info{};
        // ICGetInfo answers with the number of bytes it filled, which must be the whole record.
        EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), LONG(sizeof info));
        EXPECT_EQ(std::u16string(info.szName), std::u16string(r.name));
        EXPECT_EQ(info.fccHandler, r.fcc);
        ICClose(hic);
    }
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('Z', 'Z', 'Z', 'Z'), ICMODE_QUERY), nullptr);
}

TEST(VfwSaveOptions, DialogFillsTheRecordOrCancels) {
    AVICOMPRESSOPTIONS options = Options(comptypeDIB, 10000);
    AVICOMPRESSOPTIONS* list[1] = {&options};
    // No dialog installed: nothing chosen.
    SetSaveOptionsDialog(nullptr);
    // With no dialog installed AVISaveOptions returns 0 and leaves the record as it was.
    EXPECT_EQ(AVISaveOptions(nullptr, ICMF_CHOOSE_KEYFRAME, 1, nullptr, list), 0);

    UINT seenFlags = 0;
    DWORD seenHandler = 0, seenQuality = 0;
    // The hook sees the caller's current options and the shared codec list, and returning true
    // accepts its edits.
    SetSaveOptionsDialog([&](SaveOptionsRequest& r) {
        seenFlags = r.flags;
        seenHandler = r.options->fccHandler;
        seenQuality = r.options->dwQuality;
        EXPECT_EQ(r.codecs, &AvailableCodecs());
        r.options->fccHandler = mmioFOURCC('M', 'J', 'P', 'G');
        r.options->dwQuality = 7500;
        return true;
    });
    EXPECT_EQ(AVISaveOptions(nullptr, ICMF_CHOOSE_KEYFRAME, 1, nullptr, list), 1);
    EXPECT_EQ(seenFlags, ICMF_CHOOSE_KEYFRAME);
    EXPECT_EQ(seenHandler, comptypeDIB); // the caller's pre-set reaches the dialog
    EXPECT_EQ(seenQuality, 10000u);
    EXPECT_EQ(options.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(options.dwQuality, 7500u);
    // An accepted dialog also marks the record valid.
    EXPECT_TRUE(options.dwFlags & AVICOMPRESSF_VALID);

    SetSaveOptionsDialog([](SaveOptionsRequest& r) {
        r.options->fccHandler = mmioFOURCC('F', 'F', 'V', '1');
        return false;
    });
    EXPECT_EQ(AVISaveOptions(nullptr, 0, 1, nullptr, list), 0);
    EXPECT_EQ(options.fccHandler, mmioFOURCC('M', 'J', 'P', 'G')); // a cancelled dialog changes nothing
    // The dialog hook is shared state, so it is removed for the tests that follow.
    SetSaveOptionsDialog(nullptr);
    EXPECT_EQ(AVISaveOptionsFree(1, list), AVIERR_OK);
}

// Each handler: what ffprobe must call it, and whether frames come back bit for bit.
struct CodecCase {
    const char* fcc;
    const char* ffprobeName;
    bool exact;
};

// Each instance writes 12 frames numbered from 100 at 160x120 with one handler and checks them
// three ways: ffprobe's report, the stream info read back, and each decoded frame.
class VfwRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(VfwRoundTrip, WrittenFramesProbeAndReadBack) {
    const CodecCase c = GetParam();
    const DWORD fcc = mmioFOURCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]);
    // Handlers without an encoder are skipped, not failed.
    if (!FindCodec(fcc))
        GTEST_SKIP() << c.fcc << " has no encoder on this machine";
    TempDir dir;
    const std::string path = dir.File("clip.AVI");
    const int w = 160, h = 120, count = 12;
    ASSERT_EQ(WriteNumbered(path, w, h, count, Options(fcc), 100), AVIERR_OK);

    const vfwtest::Probe probe = vfwtest::RunProbe(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.codec, c.ffprobeName);
    EXPECT_EQ(probe.width, w);
    EXPECT_EQ(probe.height, h);
    EXPECT_EQ(probe.rate, "25/1");
    EXPECT_EQ(probe.frames, count);

    Reader r(path);
    ASSERT_EQ(r.error, AVIERR_OK);
    ASSERT_NE(r.frames, nullptr);
    EXPECT_EQ(r.fileInfo.dwWidth, DWORD(w));
    EXPECT_EQ(r.fileInfo.dwHeight, DWORD(h));
    EXPECT_EQ(r.streamInfo.fccType, streamtypeVIDEO);
    EXPECT_EQ(r.streamInfo.dwScale, 1u);
    EXPECT_EQ(r.streamInfo.dwRate, 25u);
    EXPECT_EQ(r.streamInfo.dwLength, DWORD(count));
    // Only the uncompressed handler is required to report its own code in the stream info.
    if (fcc == comptypeDIB) {
        EXPECT_EQ(r.streamInfo.fccHandler, comptypeDIB);
    }
    // In order, then backwards and jumping, as the playback controls step.
    std::vector<LONG> order;
    for (LONG n = 0; n < count; ++n)
        order.push_back(n);
    // After the forward pass, backward and jumping reads, ending on a frame already read.
    for (LONG n : {11, 3, 2, 7, 0, 11})
        order.push_back(n);
    for (LONG n : order) {
        const BITMAPINFOHEADER* bi = r.Frame(n);
        ASSERT_NE(bi, nullptr) << "frame " << n;
        EXPECT_EQ(bi->biBitCount, 24);
        EXPECT_EQ(bi->biWidth, w);
        EXPECT_EQ(bi->biHeight, h);
        const uint8_t* bits = r.Bits(n);
        // The embedded number must survive every codec; lossless ones must also match the written
        // frame byte for byte.
        EXPECT_EQ(vfwtest::ReadDibNumber(bits, w, h), 100 + n) << "frame " << n;
        if (c.exact) {
            const std::vector<uint8_t> want = vfwtest::NumberedDib(w, h, 100 + n);
            EXPECT_EQ(std::memcmp(bits, want.data(), want.size()), 0) << "frame " << n << " differs";
        }
    }
    // Reads one past the end or before the start yield no frame.
    EXPECT_EQ(r.Frame(count), nullptr);
    EXPECT_EQ(r.Frame(-1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Handlers, VfwRoundTrip,
                         ::testing::Values(CodecCase{"DIB ", "rawvideo", true}, CodecCase{"FFV1", "ffv1", true},
                                           CodecCase{"HFYU", "huffyuv", true}, CodecCase{"MPNG", "png", true},
                                           CodecCase{"MJPG", "mjpeg", false}, CodecCase{"FMP4", "mpeg4", false},
                                           CodecCase{"XVID", "mpeg4", false}, CodecCase{"H264", "h264", false}),
                         [](const auto& info) {
                             // The trailing space in "DIB " is dropped because test names may
                             // contain only letters, digits and underscores.
                             std::string n = info.param.fcc;
                             return n == "DIB " ? std::string("DIB") : n;
                         });

// Motion JPEG of 24-bit pictures decodes to full-range 4:4:4, which we turn into rows
// ourselves: the colours must be FFmpeg's own to within rounding, across the 16-pixel steps
// and their tails, and upright.
TEST(VfwRead, MotionJpegColoursMatchFfmpegs) {
    TempDir dir;
    const DWORD mjpg = mmioFOURCC('M', 'J', 'P', 'G');
    // Width 160 is a whole number of 16-pixel blocks, 101 leaves a 5-pixel tail, and 7 is narrower
    // than one block.
    for (int w : {160, 101, 7}) {
        const int h = 24, count = 2;
        const std::string path = dir.File("mj" + std::to_string(w) + ".avi");
        ASSERT_EQ(WriteNumbered(path, w, h, count, Options(mjpg, 9000)), AVIERR_OK);
        EXPECT_EQ(vfwtest::ProbePixelFormat(path), "yuvj444p");
        const std::string theirs = vfwtest::FfmpegFrames(path, "bgr24");
        const size_t row = size_t(w) * 3;
        ASSERT_EQ(theirs.size(), row * h * count);
        Reader r(path);
        ASSERT_NE(r.frames, nullptr);
        for (LONG n = 0; n < count; ++n) {
            const uint8_t* bits = r.Bits(n);
            ASSERT_NE(bits, nullptr);
            int worst = 0;
            for (int y = 0; y < h; ++y) {
                // ffmpeg's rows are top first and ours bottom up, so picture row y is stored row
                // h-1-y; frame n starts n*h rows into ffmpeg's output.
                const uint8_t* ours = bits + DibStride(w, 24) * (h - 1 - y);
                const auto* want = reinterpret_cast<const uint8_t*>(theirs.data()) + row * (size_t(n) * h + y);
                for (size_t i = 0; i < row; ++i)
                    worst = std::max(worst, std::abs(int(ours[i]) - int(want[i])));
            }
            // Each byte may differ from ffmpeg's by at most 2.
            EXPECT_LE(worst, 2) << "width " << w << " frame " << n;
        }
    }
}

TEST(VfwWrite, QualityChangesTheSizeOfLossyFrames) {
    TempDir dir;
    const DWORD mjpg = mmioFOURCC('M', 'J', 'P', 'G');
    ASSERT_EQ(WriteNumbered(dir.File("fine.avi"), 160, 120, 4, Options(mjpg, 10000)), AVIERR_OK);
    ASSERT_EQ(WriteNumbered(dir.File("coarse.avi"), 160, 120, 4, Options(mjpg, 1000)), AVIERR_OK);
    // At quality 10000 the file must be over one and a half times the size it is at quality 1000.
    EXPECT_GT(fs::file_size(dir.File("fine.avi")), fs::file_size(dir.File("coarse.avi")) * 3 / 2);
}

TEST(VfwWrite, TopDownSourceIsStoredUpright) {
    TempDir dir;
    const std::string path = dir.File("td.avi");
    const int w = 64, h = 48;
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    const AVISTREAMINFOA si = VideoInfo(w, h, comptypeDIB, 1);
    ASSERT_EQ(AVIFileCreateStreamA(file, &plain, &si), AVIERR_OK);
    // A negative height declares a top-down source.
    const BITMAPINFOHEADER bi = Dib24Header(w, -h);
    ASSERT_EQ(AVIStreamSetFormat(plain, 0, &bi, sizeof bi), AVIERR_OK);
    // Top-down rows are the picture rows in order, padded to the DIB stride.
    const std::vector<uint8_t> rows = vfwtest::NumberedPicture(w, h, 4242);
    std::vector<uint8_t> bits(size_t(DibStride(w, 24) * h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&bits[size_t(DibStride(w, 24) * y)], &rows[size_t(y * w * 3)], size_t(w * 3));
    ASSERT_EQ(AVIStreamWrite(plain, 0, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
    AVIStreamRelease(plain);
    AVIFileRelease(file);
    Reader r(path);
    ASSERT_NE(r.frames, nullptr);
    const std::vector<uint8_t> want = vfwtest::NumberedDib(w, h, 4242);
    ASSERT_NE(r.Bits(0), nullptr);
    // Read back, the frame must equal the bottom-up DIB of the same picture, so the writer stores
    // the rows flipped.
    EXPECT_EQ(std::memcmp(r.Bits(0), want.data(), want.size()), 0);
}

TEST(VfwWrite, EmptyStreamStillMakesAPlayableFile) {
    TempDir dir;
    const std::string path = dir.File("empty.avi");
    // Zero frames: the stream gets no format and no data, yet writing must succeed.
    ASSERT_EQ(WriteNumbered(path, 64, 48, 0, Options(comptypeDIB)), AVIERR_OK);
    const vfwtest::Probe probe = vfwtest::RunProbe(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.frames, 0);
    EXPECT_EQ(probe.width, 64);
    Reader r(path);
    EXPECT_EQ(r.error, AVIERR_OK);
    EXPECT_EQ(r.streamInfo.dwLength, 0u);
    EXPECT_EQ(r.Frame(0), nullptr);
}

TEST(VfwErrors, FailingCallsReturnTheirCodes) {
    TempDir dir;
    // A non-null starting value proves a failed open writes null back.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, dir.File("missing.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    {
        // The temporary stream flushes and closes at the end of the statement.
        std::ofstream(dir.File("junk.avi")) << "this is not a RIFF file at all, only text";
    }
    EXPECT_EQ(AVIFileOpenA(&file, dir.File("junk.avi").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
    EXPECT_EQ(AVIFileOpenA(&file, dir.File("no/such/folder.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
              AVIERR_FILEOPEN);

    ASSERT_EQ(AVIFileOpenA(&file, dir.File("e.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    PAVISTREAM plain = nullptr, compressed = nullptr;
    AVISTREAMINFOA audio = VideoInfo(64, 48, 0, 1);
    audio.fccType = streamtypeAUDIO;
    // Only video streams can be created.
    EXPECT_EQ(AVIFileCreateStreamA(file, &plain, &audio), AVIERR_UNSUPPORTED);
    const AVISTREAMINFOA si = VideoInfo(64, 48, comptypeDIB, 1);
    ASSERT_EQ(AVIFileCreateStreamA(file, &plain, &si), AVIERR_OK);
    const AVICOMPRESSOPTIONS missing = Options(mmioFOURCC('Z', 'Z', 'Z', 'Z'));
    // An unknown handler fails with no stream returned.
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, plain, &missing, nullptr), AVIERR_NOCOMPRESSOR);
    EXPECT_EQ(compressed, nullptr);
    const AVICOMPRESSOPTIONS dib = Options(comptypeDIB);
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, plain, &dib, nullptr), AVIERR_OK);
    std::vector<uint8_t> bits = vfwtest::NumberedDib(64, 48, 1);
    // No format yet, then a format that is not 24-bit.
    EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_BADFORMAT);
    BITMAPINFOHEADER eight = Dib24Header(64, 48);
    eight.biBitCount = 8;
    EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &eight, sizeof eight), AVIERR_BADFORMAT);
    const BITMAPINFOHEADER bi = Dib24Header(64, 48);
    ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_OK);
    // One byte short of a padded 64x48 frame (192 * 48 = 9216 bytes) is refused.
    EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, bits.data(), LONG(bits.size()) - 1, AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_BADSIZE);
    LONG samples = 0, bytes = 0;
    EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME, &samples, &bytes),
              AVIERR_OK);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(bytes, LONG(bits.size()));
    const BITMAPINFOHEADER other = Dib24Header(32, 48);
    // Once frames are written, a format of another size is refused.
    EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &other, sizeof other), AVIERR_UNSUPPORTED);
    AVIStreamRelease(compressed);
    AVIStreamRelease(plain);
    AVIFileRelease(file);
    // The one accepted frame is all the file holds.
    EXPECT_EQ(vfwtest::RunProbe(dir.File("e.avi")).frames, 1);
}

TEST(VfwErrors, CodecRefusingTheSizeIsBadFormat) {
    // H.261 knows two picture sizes only.
    const DWORD h261 = mmioFOURCC('H', '2', '6', '1');
    if (!FindCodec(h261))
        GTEST_SKIP() << "no H.261 encoder";
    TempDir dir;
    EXPECT_EQ(WriteNumbered(dir.File("odd.avi"), 160, 120, 1, Options(h261)), AVIERR_BADFORMAT);
    EXPECT_EQ(WriteNumbered(dir.File("cif.avi"), 352, 288, 1, Options(h261)), AVIERR_OK);
}

TEST(VfwErrors, FullDiskIsAWriteError) {
    // Every write to /dev/full fails as if the disk were full, so the test needs it to exist.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Frames above the write block size reach the disk at once.
    EXPECT_EQ(WriteNumbered("/dev/full", 1024, 512, 2, Options(comptypeDIB)), AVIERR_FILEWRITE);
}

TEST(VfwRead, InfoRecordsHoldTheirFieldsAtThePublishedOffsets) {
    TempDir dir;
    const std::string path = dir.File("rec.avi");
    ASSERT_EQ(WriteNumbered(path, 40, 30, 3, Options(comptypeDIB)), AVIERR_OK);
    Reader r(path);
    ASSERT_EQ(r.error, AVIERR_OK);
    // 108 and 140 bytes are the sizes of the file and stream info records; fields are read as
    // little-endian 32-bit values at their offsets.
    uint8_t fi[108], si[140];
    std::memcpy(fi, &r.fileInfo, sizeof fi);
    std::memcpy(si, &r.streamInfo, sizeof si);
    auto u32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    EXPECT_EQ(u32(fi + 20), 40u);  // width
    EXPECT_EQ(u32(fi + 24), 30u);  // height
    EXPECT_EQ(u32(fi + 28), 1u);   // scale
    EXPECT_EQ(u32(fi + 32), 25u);  // rate
    EXPECT_EQ(u32(fi + 36), 3u);   // length
    EXPECT_EQ(std::memcmp(si, "vids", 4), 0);
    EXPECT_EQ(std::memcmp(si + 4, "DIB ", 4), 0);
    EXPECT_EQ(u32(si + 20), 1u);   // scale
    EXPECT_EQ(u32(si + 24), 25u);  // rate
    EXPECT_EQ(u32(si + 32), 3u);   // length
    EXPECT_EQ(u32(si + 60), 40u);  // frame rectangle right
    EXPECT_EQ(u32(si + 64), 30u);  // frame rectangle bottom
    // A size smaller than the record is refused.
    EXPECT_EQ(AVIFileInfoA(r.file, &r.fileInfo, 100), AVIERR_BADSIZE);
}

// The AVI of the original format stops at 1 GiB; past it the file goes on in OpenDML parts.
// RIFF chain: "RIFF" size "AVI " ... then "RIFF" size "AVIX" for each further part.
std::vector<std::string> RiffForms(const std::string& path) {
    std::vector<std::string> forms;
    std::ifstream in(path, std::ios::binary);
    uint64_t pos = 0;
    const uint64_t size = fs::file_size(path);
    while (pos + 12 <= size) {
        char head[12];
        in.seekg(std::streamoff(pos));
        if (!in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0)
            break;
        // Each top-level chunk is "RIFF", a little-endian 32-bit length, then the form type; the
        // length counts from the form type on.
        const uint32_t len = uint8_t(head[4]) | uint8_t(head[5]) << 8 | uint8_t(head[6]) << 16 | uint32_t(uint8_t(head[7])) << 24;
        forms.emplace_back(head + 8, 4);
        // The next chunk follows the 8-byte header and the data, plus one pad byte when the length
        // is odd: length 0x11 moves 26 bytes on.
        pos += 8 + len + (len & 1);
    }
    return forms;
}

// Dark frames between three drawn ones keep the file sparse, so the test stays fast.
void WriteLargeAndCheck(int64_t minBytes) {
    TempDir dir;
    const std::string path = dir.File("long.AVI");
    const int w = 1280, h = 1024;
    // One padded 1280x1024 frame is 3840 * 1024 = 3932160 bytes.
    const int64_t frameBytes = DibStride(w, 24) * h;
    // Enough frames to pass minBytes: for 1 GiB, 1073741824 / 3932160 = 273, plus 2 gives 275
    // frames.
    const int count = int(minBytes / frameBytes) + 2;
    ASSERT_EQ(WriteNumbered(path, w, h, count, Options(comptypeDIB), 0, true), AVIERR_OK);
    EXPECT_GT(int64_t(fs::file_size(path)), minBytes);
    const std::vector<std::string> forms = RiffForms(path);
    // At least two RIFF parts: the first "AVI ", each one after it "AVIX".
    ASSERT_GE(forms.size(), 2u);
    EXPECT_EQ(forms[0], "AVI ");
    for (size_t i = 1; i < forms.size(); ++i)
        EXPECT_EQ(forms[i], "AVIX");
    // Counting packets avoids decoding every frame of a file this size.
    const vfwtest::Probe probe = vfwtest::RunProbe(path, true);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.frames, count);
    EXPECT_EQ(probe.width, w);
    Reader r(path);
    ASSERT_NE(r.frames, nullptr);
    EXPECT_EQ(r.streamInfo.dwLength, DWORD(count));
    // The first, middle and last frames are the drawn ones, numbered from 1000; with 275 frames
    // these are 0, 137 and 274.
    for (LONG n : {0, count / 2, count - 1}) {
        ASSERT_NE(r.Bits(n), nullptr) << n;
        EXPECT_EQ(vfwtest::ReadDibNumber(r.Bits(n), w, h), 1000 + n);
    }
    const uint8_t* dark = r.Bits(count / 2 + 1);
    ASSERT_NE(dark, nullptr);
    // The frame after the middle one is undrawn: its first byte is zero and every byte equals the
    // next, so the whole frame is zero.
    EXPECT_TRUE(dark[0] == 0 && std::memcmp(dark, dark + 1, size_t(frameBytes - 1)) == 0);
}

TEST(VfwLarge, PastOneGiBTheFileGoesOnAsOpenDml) { WriteLargeAndCheck(int64_t(1) << 30); }

// Past the 32-bit sizes a plain AVI would use: the file is sparse, so it costs time, not disk.
TEST(VfwLarge, PastFourGiBEveryFrameStaysInOneFile) {
    // 4 GiB plus 64 MiB: 1109 frames fall just short, so 1111 are written.
    WriteLargeAndCheck((int64_t(4) << 30) + (int64_t(64) << 20));
}
