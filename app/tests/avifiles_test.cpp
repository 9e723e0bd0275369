// File inputs (AVI and numbered stills), the AVI writing primitives, the companion text and
// the still-picture files.
#include "AVIClass.h"
#include "AVItools.h"
#include "CodecDialog.h"
#include "ImageFiles.h"
#include "Pictran.h"

#include <avi_probe.h>
#include <scripted_ui.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vfw;

namespace {

using vfwtest::TempDir;

// The numbered test picture as an RGB888 image.
QImage Numbered(int width, int height, int n) {
    // Builds the test picture for number n by swapping the blue and red bytes of each BGR pixel
    // into RGB888 order. The source index assumes tightly packed rows: for width 64, pixel (1, 2)
    // starts at byte (2 * 64 + 1) * 3 = 387.
    const std::vector<uint8_t> bgr = vfwtest::NumberedPicture(width, height, n);
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* dst = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &bgr[(size_t(y) * width + x) * 3];
            // Red comes first in an RGB888 scanline, and it is the third byte of the BGR pixel.
            dst[3 * x] = px[2];
            dst[3 * x + 1] = px[1];
            dst[3 * x + 2] = px[0];
        }
    }
    return image;
}

// Converts to BGR888 so the reader sees the byte order the picture was generated in. The stride
// comes from bytesPerLine because QImage pads each scanline to a multiple of four bytes.
int NumberOf(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    return vfwtest::ReadPictureNumber(bgr.constBits(), bgr.width(), bgr.height(), bgr.bytesPerLine());
}

// Binary mode, so the bytes compared later are exactly the bytes on disk with no line-end
// translation.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A single-camera AVI written the way the saver does: plain stream, compressed stream,
// WriteAVIFrame per frame.
void WriteAvi(const std::string& path, DWORD handler, const std::vector<QImage>& frames, int width, int height) {
    // ASSERT_EQ inside this void helper returns from the helper only. The calling test carries on,
    // and the failure is recorded.
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr, compressed = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.fccHandler = handler;
    // Scale 1 and rate 25 give 25 frames per second, which the probe later reports as "25/1".
    si.dwScale = 1;
    si.dwRate = 25;
    si.dwLength = DWORD(frames.size());
    // One 24-bit frame. For the 96 x 64 test this is 18432 bytes.
    si.dwSuggestedBufferSize = DWORD(width * height * 3);
    si.rcFrame = RECT{0, 0, width, height};
    ASSERT_EQ(AVIFileCreateStreamA(file, &plain, &si), AVIERR_OK);
    AVICOMPRESSOPTIONS opts{};
    opts.fccType = streamtypeVIDEO;
    opts.fccHandler = handler;
    // 10000 is the top of the quality scale, the same value the codec tests treat as best quality.
    opts.dwQuality = 10000;
    // Frames written to the compressed stream are encoded with the handler and then passed on to
    // the plain stream beneath it.
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, plain, &opts, nullptr), AVIERR_OK);
    // Each frame is written at its own index k, and k is printed when a write fails.
    for (size_t k = 0; k < frames.size(); ++k)
        ASSERT_EQ(WriteAVIFrame(compressed, frames[k], int(k)), 0) << k;
    // Handles are released in the reverse of the order in which they were created: compressed
    // stream, then plain stream, then file.
    AVIStreamRelease(compressed);
    AVIStreamRelease(plain);
    AVIFileRelease(file);
}

// Function-local statics build the QApplication once, and only when a test that needs widgets
// first calls this. argc and argv are static because QApplication requires them to stay valid for
// its whole lifetime.
QApplication& App() {
    static int argc = 1;
    static char name[] = "avifiles_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Each test gets a fresh virtual runtime, whose scripted UI records messages, and its own
// temporary folder. Members are destroyed in reverse order, so dir_ goes before env_.
class FileInputTest : public ::testing::Test {
protected:
    rt::testing::VirtualRuntime env_;
    TempDir dir_;
};

} // namespace

// Each row gives a bare file name and the expected parse. Prefix is the part before the number.
// Digits counts the whole number field, sign included: "shot-0010" gives prefix "shot", first
// frame -10 and 5 digits.
TEST(ParseName, SplitsPrefixAndNumber) {
    const struct {
        const char* name;
        const char* prefix; // after "/d/"
        int first;
        int digits;
        bool single;
    } rows[] = {
        {"shot-0010.bmp", "shot", -10, 5, false},
        {"take3b12.jpg", "take3b", 12, 2, false}, // the lone 3 does not start the number
        {"image.bmp", "", 0, 1, true},            // no digits: the whole name, a single image
        {"7.tif", "", 7, 1, false},
        {"-5.tif", "", -5, 2, false},
        {"a98.bmp", "a", 98, 2, false},
        {"a0.tif", "a", 0, 1, false},
        {"x.y12.bmp", "", 0, 1, true},    // cut at the first dot; no number: folder only
        {"12a.bmp", "", 0, 1, true},      // the number part holds a letter
        {"shot-a.bmp", "shot", 0, 1, true},
        {"run2-.bmp", "run2", 0, 1, true},         // a bare minus is no number
        {"f99999999999.bmp", "f", 0, 1, true},     // beyond 32 bits
        {"f2147483647.bmp", "f", 2147483647, 10, false},
    };
    // A fresh TAVIinfo for each row keeps one row's results from leaking into the next.
    for (const auto& r : rows) {
        TAVIinfo info;
        // ParseName returns true only when a number was found, so the result is the opposite of
        // the single flag. With no usable number, the prefix falls back to the folder alone or to
        // the text before the failed number part.
        EXPECT_EQ(info.ParseName(std::string("/d/") + r.name), !r.single) << r.name;
        EXPECT_EQ(info.Prefix, std::string("/d/") + r.prefix) << r.name;
        EXPECT_EQ(info.FirstFrame, r.first) << r.name;
        EXPECT_EQ(info.Digits, r.digits) << r.name;
        EXPECT_EQ(info.SingleFile, r.single) << r.name;
    }
}

// Digits is the total field width including the sign, and wider numbers are never cut. With 4
// digits, -12 becomes "-" followed by "012". With 2 digits, -123 stays "-123".
TEST(FormatNumber, PadsToDigitsAfterTheSign) {
    const struct {
        int digits;
        int n;
        const char* text;
    } rows[] = {{4, 5, "0005"}, {4, -12, "-012"}, {5, -12, "-0012"}, {2, 100, "100"},
                {1, -3, "-3"},  {1, 0, "0"},      {3, 0, "000"},      {2, -123, "-123"}};
    for (const auto& r : rows) {
        TAVIinfo info;
        info.Digits = r.digits;
        EXPECT_EQ(info.FormatNumber(r.n), r.text) << r.digits << " " << r.n;
    }
    // The saved names: digits of the span, the sign in front.
    EXPECT_EQ(PictranFileName("/s/shot", ptTIF, -12, 4), "/s/shot-0012.TIF");
    // Unlike FormatNumber, PictranFileName pads the magnitude alone to the digit count, puts any
    // minus in front and appends an upper-case extension. 1234 with 2 digits is not truncated.
    EXPECT_EQ(PictranFileName("/s/shot", ptJPG, 5, 4), "/s/shot0005.JPG");
    EXPECT_EQ(PictranFileName("/s/shot", ptBMP, 1234, 2), "/s/shot1234.BMP");
    // RangeDigits is the digit count of last minus first, as the rows show. For example, -500 ..
    // 600 spans 1100, which has 4 digits, while 5 .. 5 spans 0, which has 1 digit.
    EXPECT_EQ(RangeDigits(-3, 3), 1);
    EXPECT_EQ(RangeDigits(0, 10), 2);
    EXPECT_EQ(RangeDigits(5, 5), 1);
    EXPECT_EQ(RangeDigits(-500, 600), 4);
}

// ConvertBMP names the files shot-0010.BMP through shot0025.BMP, and frame n holds picture number
// n + 100. After Open, Digits is 4, the saver's width without the sign, although ParseName alone
// counts 5 for "shot-0010".
TEST_F(FileInputTest, NumberedSequenceAcrossTheSignReadsBack) {
    // shot-0010 .. shot0025 as the saver names them (4 digits).
    for (int n = -10; n <= 25; ++n)
        ASSERT_EQ(ConvertBMP(dir_ / "shot", ptBMP, Numbered(64, 48, n + 100), n, 4), 0);
    TAVIinfo info;
    ASSERT_EQ(info.Open(dir_ / "shot-0010.BMP"), 0);
    EXPECT_EQ(info.Kind, akBMP);
    EXPECT_EQ(info.Prefix, dir_ / "shot");
    EXPECT_EQ(info.FirstFrame, -10);
    EXPECT_EQ(info.LastFrame, 25);
    // EndFrame is one past LastFrame. Rate 1000 is what Open reports for numbered stills, and the
    // starting CurrentFrame is the first frame.
    EXPECT_EQ(info.EndFrame, 26);
    EXPECT_EQ(info.Digits, 4);
    EXPECT_EQ(info.Rate, 1000);
    EXPECT_EQ(info.CurrentFrame, -10);
    // Reads frames out of order and across the sign change. The comparison is pixel-exact because
    // BMP is lossless.
    for (int n : {-10, -1, 0, 9, 25}) {
        info.CurrentFrame = n;
        const QImage& image = info.GetFrame();
        EXPECT_EQ(image, Numbered(64, 48, n + 100)) << n;
    }
    // FrameText follows the last frame read. It uses the file-name form: the magnitude is padded
    // to Digits and any minus is placed in front, so -7 gives "-0007".
    EXPECT_EQ(info.FrameText, "0025");
    info.CurrentFrame = -7;
    info.GetFrame();
    EXPECT_EQ(info.FrameText, "-0007");
    // Out of range is clamped, first the lower then the upper bound.
    info.CurrentFrame = 99;
    EXPECT_EQ(NumberOf(info.GetFrame()), 125);
    EXPECT_EQ(info.CurrentFrame, 25);
    info.CurrentFrame = -99;
    info.GetFrame();
    EXPECT_EQ(info.CurrentFrame, -10);
}

TEST_F(FileInputTest, SequencesEndWhereTheNumbersStop) {
    const struct {
        const char* base;
        int type;
        int first, last, digits; // as written
        const char* open;
        int wantFirst, wantLast, wantDigits;
    } rows[] = {
        // -3 .. 3: one digit (6 has one), names -3 .. 3.
        {"s", ptBMP, -3, 3, 1, "s-3.BMP", -3, 3, 1},
        // Only negative frames: the width is that of a number without its sign.
        {"n", ptTIF, -5, -2, 2, "n-05.TIF", -5, -2, 2},
        // Opened in the middle: frames before the chosen one are not part of it.
        {"m", ptJPG, 0, 9, 1, "m4.JPG", 4, 9, 1},
    };
    for (const auto& r : rows) {
        for (int n = r.first; n <= r.last; ++n)
            ASSERT_EQ(ConvertBMP(dir_ / r.base, r.type, Numbered(32, 24, n + 50), n, r.digits), 0);
        TAVIinfo info;
        ASSERT_EQ(info.Open(dir_ / r.open), 0) << r.open;
        EXPECT_EQ(info.FirstFrame, r.wantFirst) << r.open;
        EXPECT_EQ(info.LastFrame, r.wantLast) << r.open;
        EXPECT_EQ(info.Digits, r.wantDigits) << r.open;
        info.CurrentFrame = r.wantLast;
        // CurrentFrame is set to the expected last frame, so a sequence found too short would
        // clamp to another frame and show the wrong number.
        EXPECT_EQ(NumberOf(info.GetFrame()), r.wantLast + 50) << r.open;
    }
    // a98, a99, a100: the third name grows a digit and is found.
    for (int n = 98; n <= 100; ++n)
        ASSERT_EQ(SaveBMP(Numbered(32, 24, n), dir_ / ("a" + std::to_string(n) + ".BMP")), true);
    // The three files are saved by their own names without padding: a98, a99 and a100. Open must
    // still find a100 even though it has one more digit than the opened name.
    TAVIinfo a;
    ASSERT_EQ(a.Open(dir_ / "a98.BMP"), 0);
    EXPECT_EQ(a.LastFrame, 100);
    a.CurrentFrame = 100;
    EXPECT_EQ(NumberOf(a.GetFrame()), 100);
}

TEST_F(FileInputTest, LowerCaseExtensionsAreFoundToo) {
    // SaveJPEG keeps the exact lower-case name given, unlike ConvertBMP, which writes upper-case
    // extensions.
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(SaveJPEG(Numbered(32, 24, n), dir_ / ("b00" + std::to_string(n) + ".jpg")));
    TAVIinfo info;
    ASSERT_EQ(info.Open(dir_ / "b001.jpg"), 0);
    EXPECT_EQ(info.Kind, akJPG);
    EXPECT_EQ(info.LastFrame, 3);
    info.CurrentFrame = 3;
    EXPECT_EQ(NumberOf(info.GetFrame()), 3);
}

TEST_F(FileInputTest, SingleImagesRefusalsAndMissingFiles) {
    // "image" has no number, so it opens as a single file with first and last frame 0. Any frame
    // requested is clamped back to 0.
    ASSERT_TRUE(SaveBMP(Numbered(40, 30, 77), dir_ / "image.bmp"));
    TAVIinfo single;
    ASSERT_EQ(single.Open(dir_ / "image.bmp"), 0);
    EXPECT_TRUE(single.SingleFile);
    EXPECT_EQ(single.FirstFrame, 0);
    EXPECT_EQ(single.LastFrame, 0);
    single.CurrentFrame = 5;
    EXPECT_EQ(NumberOf(single.GetFrame()), 77);
    EXPECT_EQ(single.CurrentFrame, 0);

    // Two minuses: refused with the message, nothing opened.
    ASSERT_TRUE(SaveTIFF(Numbered(8, 8, 1), dir_ / "a-1-2.tif"));
    // The scripted UI expects exactly this message from the next Open.
    env_.ui().Expect("Invalid filename, too many minuses");
    TAVIinfo minuses;
    EXPECT_EQ(minuses.Open(dir_ / "a-1-2.tif"), -1);
    EXPECT_EQ(minuses.LastFrame, -1);

    // No such file: nothing at all, not even a message.
    TAVIinfo missing;
    // A missing file returns -1 without any message. The VerifyDone call at the end of this test
    // checks that no message is shown.
    EXPECT_EQ(missing.Open(dir_ / "gone0001.BMP"), -1);
    // An extension that names no sequence leaves the input without frames.
    ASSERT_TRUE(SaveTIFF(Numbered(8, 8, 1), dir_ / "c0001.tiff"));
    TAVIinfo tiff;
    // ".tiff" is not one of the sequence extensions. Open returns -1, and the frame range is left
    // empty, with last before first.
    EXPECT_EQ(tiff.Open(dir_ / "c0001.tiff"), -1);
    EXPECT_LT(tiff.LastFrame, tiff.FirstFrame);
    // A damaged still keeps the previous picture.
    {
        // The temporary ofstream closes when the statement ends, so the file is complete before
        // Open reads it.
        std::ofstream(dir_ / "d0001.JPG") << "not a jpeg";
    }
    TAVIinfo damaged;
    // A still that fails to load still opens with 0. Bitmap stays as it was, and a fresh object
    // has no earlier picture, so it has zero width.
    EXPECT_EQ(damaged.Open(dir_ / "d0001.JPG"), 0);
    EXPECT_EQ(damaged.Bitmap.width(), 0);
    env_.ui().VerifyDone();
}

// Nine numbered frames are written under each codec, and the file is checked with an outside
// reader before our own reader is tried. Raw DIB and FFV1 are lossless, so they are also compared
// pixel for pixel. MJPG is lossy, so only its embedded numbers are checked.
TEST_F(FileInputTest, AviInputsReadEveryFrameBack) {
    const int w = 96, h = 64, count = 9;
    std::vector<QImage> frames;
    for (int k = 0; k < count; ++k)
        frames.push_back(Numbered(w, h, 300 + k));
    const struct {
        const char* fcc;
        const char* codec;
        bool exact;
    } rows[] = {{"DIB ", "rawvideo", true}, {"FFV1", "ffv1", true}, {"MJPG", "mjpeg", false}};
    for (const auto& r : rows) {
        // mmioFOURCC packs the four characters into one DWORD. "DIB " ends in a space.
        const DWORD fcc = mmioFOURCC(r.fcc[0], r.fcc[1], r.fcc[2], r.fcc[3]);
        const std::string path = dir_ / (std::string(r.codec) + ".AVI");
        WriteAvi(path, fcc, frames, w, h);
        const vfwtest::Probe probe = vfwtest::RunProbe(path);
        ASSERT_TRUE(probe.ok) << probe.output;
        EXPECT_EQ(probe.codec, r.codec);
        EXPECT_EQ(probe.width, w);
        EXPECT_EQ(probe.height, h);
        EXPECT_EQ(probe.rate, "25/1");
        EXPECT_EQ(probe.frames, count);

        TAVIinfo info;
        ASSERT_EQ(info.Open(path), 0) << r.codec;
        EXPECT_EQ(info.Kind, akAVI);
        // Open reports Rate 1000 for the AVI input too, although the file was written at 25 frames
        // per second.
        EXPECT_EQ(info.Rate, 1000);
        EXPECT_EQ(info.FirstFrame, 0);
        EXPECT_EQ(info.LastFrame, count - 1);
        EXPECT_EQ(info.EndFrame, count);
        EXPECT_EQ(info.Bitmap.size(), QSize(w, h));
        // The order jumps backward and forward, so each frame has to be found by seeking rather
        // than by stepping.
        for (int k : {0, 1, 2, 8, 4, 3, 7, 5, 6}) {
            info.CurrentFrame = k;
            const QImage& image = info.GetFrame();
            EXPECT_EQ(NumberOf(image), 300 + k) << r.codec << " frame " << k;
            if (r.exact) {
                EXPECT_EQ(image, frames[size_t(k)]) << r.codec << " frame " << k;
            }
        }
    }
}

// Rows padded to whole words, rows of a few pixels, rows not a multiple of the pixels the
// colour swap takes at once: every byte comes back where it was, and a picture handed out
// earlier (the window still shows it) keeps its frame.
TEST_F(FileInputTest, UncompressedFramesOfEveryRowWidthReadBackExactly) {
    // Rows of 3 * w bytes are padded to four bytes in a DIB: w = 5 gives 15 bytes padded to 16,
    // and w = 101 gives 303 padded to 304. Widths 1, 2 and 7 also leave remainders. qRgb keeps the
    // low 8 bits of each channel, so the larger values wrap around.
    for (int w : {1, 2, 5, 6, 7, 11, 101}) {
        const int h = 3, count = 3;
        std::vector<QImage> frames;
        for (int k = 0; k < count; ++k) {
            QImage image(w, h, QImage::Format_RGB888);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.setPixel(x, y, qRgb(x * 7 + k, y * 50 + x, (x ^ y) + 100 * k));
            frames.push_back(image);
        }
        const std::string path = dir_ / ("w" + std::to_string(w) + ".AVI");
        WriteAvi(path, comptypeDIB, frames, w, h);
        // The file holds the pictures as any reader sees them, not only as ours does.
        std::string want;
        for (const QImage& f : frames)
            for (int y = 0; y < h; ++y)
                want.append(reinterpret_cast<const char*>(f.constScanLine(y)), size_t(w) * 3);
        EXPECT_EQ(vfwtest::FfmpegFrames(path, "rgb24"), want) << "width " << w;
        TAVIinfo info;
        ASSERT_EQ(info.Open(path), 0) << w;
        info.CurrentFrame = 2;
        // The frame-2 picture is kept while frames 0, 1, 2 and 0 are read again. The final check
        // shows that those later reads leave it unchanged.
        const QImage shown = info.GetFrame();
        EXPECT_EQ(shown, frames[2]) << "width " << w;
        for (int k : {0, 1, 2, 0}) {
            info.CurrentFrame = k;
            EXPECT_EQ(info.GetFrame(), frames[size_t(k)]) << "width " << w << " frame " << k;
        }
        EXPECT_EQ(shown, frames[2]) << "width " << w;
    }
}

TEST_F(FileInputTest, AnyAviFFmpegWritesOpensToo) {
    // Not our own: mpeg4 with B-frames (decoded out of order) and Motion JPEG from ffmpeg.
    const struct {
        const char* args;
        const char* name;
    } rows[] = {{"-c:v mpeg4 -bf 2 -g 4 -q:v 2", "mp4b.avi"}, {"-c:v mjpeg -q:v 3", "mj.avi"}};
    for (const auto& r : rows) {
        // The outside tool writes 11 frames at 96 x 64. The path is wrapped in single quotes for
        // the shell.
        const std::string path = dir_ / r.name;
        const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 11 ") +
                                r.args + " '" + path + "'";
        // std::system returns 0 only when the command ran and exited successfully.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        TAVIinfo info;
        ASSERT_EQ(info.Open(path), 0) << r.name;
        EXPECT_EQ(info.LastFrame, 10);
        EXPECT_EQ(info.Bitmap.size(), QSize(96, 64));
        // Stepping in order and jumping about must give the same picture for a frame.
        std::vector<QImage> inOrder;
        for (int k = 0; k <= 10; ++k) {
            info.CurrentFrame = k;
            // copy() stores a picture of its own, because GetFrame hands back a reference that
            // later reads may change.
            inOrder.push_back(info.GetFrame().copy());
        }
        // Frames 0 and 1 differ, so the later comparisons cannot pass against one constant
        // picture.
        EXPECT_NE(inOrder[0], inOrder[1]);
        // With B-frames, the order of decoding differs from the order of display. Jumping about
        // must still give each frame the same picture as stepping through in order.
        for (int k : {7, 2, 10, 0, 5, 6, 1}) {
            info.CurrentFrame = k;
            EXPECT_EQ(info.GetFrame(), inOrder[size_t(k)]) << r.name << " frame " << k;
        }
    }
}

TEST_F(FileInputTest, OneFrameAviAndDamagedAvi) {
    // A single frame gives first and last frame both 0, and GetFrame without setting CurrentFrame
    // shows that frame.
    const std::string one = dir_ / "one.AVI";
    WriteAvi(one, comptypeDIB, {Numbered(32, 32, 9)}, 32, 32);
    TAVIinfo info;
    ASSERT_EQ(info.Open(one), 0);
    EXPECT_EQ(info.FirstFrame, 0);
    EXPECT_EQ(info.LastFrame, 0);
    EXPECT_EQ(NumberOf(info.GetFrame()), 9);

    // Cut short in the middle of its frames: still opens, and the frames that are there show.
    const std::string whole = ReadAll(one);
    {
        // The cut copy drops the file's last 100 bytes.
        std::ofstream(dir_ / "cut.AVI", std::ios::binary) << whole.substr(0, whole.size() - 100);
        std::ofstream(dir_ / "junk.AVI", std::ios::binary) << "RIFF\x10\0\0\0AVI LIST";
    }
    TAVIinfo cut;
    // The results of Open and GetFrame on the cut file are not checked. Both must simply return.
    cut.Open(dir_ / "cut.AVI");
    cut.GetFrame();
    TAVIinfo junk;
    // Open returns -1 for this file and leaves the frame range empty, with last before first.
    EXPECT_EQ(junk.Open(dir_ / "junk.AVI"), -1);
    EXPECT_LT(junk.LastFrame, junk.FirstFrame);
    env_.ui().VerifyDone();
}

TEST_F(FileInputTest, WriteAVIFrameResults) {
    // A picture that cannot be converted.
    env_.ui().Expect("get Dib  Failed : frame 3");
    // An empty picture cannot be converted. The call shows the message with the frame index and
    // returns -1 before the null stream is used.
    EXPECT_EQ(WriteAVIFrame(nullptr, QImage(), 3), -1);

    // A size the codec refuses is -5 without a message (H.261 knows two sizes).
    const DWORD h261 = mmioFOURCC('H', '2', '6', '1');
    // The H.261 block runs only when that codec is installed. 100 x 100 is not one of its sizes,
    // so the write returns -5, and no message is expected.
    if (FindCodec(h261)) {
        PAVIFILE file = nullptr;
        PAVISTREAM plain = nullptr, compressed = nullptr;
        ASSERT_EQ(AVIFileOpenA(&file, (dir_ / "r.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        si.rcFrame = RECT{0, 0, 100, 100};
        ASSERT_EQ(AVIFileCreateStreamA(file, &plain, &si), AVIERR_OK);
        AVICOMPRESSOPTIONS opts{};
        opts.fccHandler = h261;
        ASSERT_EQ(AVIMakeCompressedStream(&compressed, plain, &opts, nullptr), AVIERR_OK);
        EXPECT_EQ(WriteAVIFrame(compressed, Numbered(100, 100, 1), 0), -5);
        AVIStreamRelease(compressed);
        AVIStreamRelease(plain);
        AVIFileRelease(file);
    }

    // A full disk: the write is reported under "Write Frame" and the frame fails.
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr;
    // Opening /dev/full succeeds. Only the writes fail, each with a full-disk error.
    ASSERT_EQ(AVIFileOpenA(&file, "/dev/full", OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.dwScale = 1;
    si.dwRate = 25;
    si.rcFrame = RECT{0, 0, 1024, 512};
    ASSERT_EQ(AVIFileCreateStreamA(file, &plain, &si), AVIERR_OK);
    env_.ui().Expect("Write Frame : AVIERR_FILEWRITE");
    // This frame goes to the plain stream, so it is 1024 * 512 * 3 = 1572864 bytes of raw data.
    // The failed write is reported under "Write Frame", and the call returns -1.
    EXPECT_EQ(WriteAVIFrame(plain, Numbered(1024, 512, 1), 0), -1);
    AVIStreamRelease(plain);
    // The failure is still pending when the file is finished, so AVIFileFinish returns the same
    // write error.
    EXPECT_EQ(AVIFileFinish(file), AVIERR_FILEWRITE);
    AVIFileRelease(file);
    // Index -1 sets the format only and writes nothing.
    env_.ui().VerifyDone();
}

// Known codes are shown by name. Any other code becomes "Unknown Error" in upper-case hex of its
// 32 bits, without leading zeros: -5 is FFFFFFFB, and 0x1234 is 1234.
TEST_F(FileInputTest, ReportAVIErrorTexts) {
    const struct {
        const char* operation;
        HRESULT code;
        const char* text;
    } rows[] = {
        {"open", AVIERR_FILEOPEN, "open : AVIERR_FILEOPEN"},
        {"Create", AVIERR_BADFORMAT, "Create : AVIERR_BADFORMAT"},
        {"create", AVIERR_NOCOMPRESSOR, "create : AVIERR_NOCOMPRESSOR"},
        {"Adding", -1, "Adding : Unknown Error FFFFFFFF"},
        {"Adding", -5, "Adding : Unknown Error FFFFFFFB"},
        {"Write Frame", 0x1234, "Write Frame : Unknown Error 1234"},
        {"Write Frame", AVIERR_USERABORT, "Write Frame : AVIERR_USERABORT"},
        {"open", int32_t(0x80044064), "open : Unknown Error 80044064"},
    };
    for (const auto& r : rows) {
        env_.ui().Expect(std::string(r.text));
        // ReportAVIError returns true when it shows a message for a nonzero code.
        EXPECT_TRUE(ReportAVIError(r.operation, r.code));
    }
    // Code 0 is success: the call returns false and shows nothing. The message count equal to the
    // number of rows confirms that 0 added no message.
    EXPECT_FALSE(ReportAVIError("open", 0));
    env_.ui().VerifyDone();
    EXPECT_EQ(env_.ui().Messages().size(), std::size(rows));
    EXPECT_EQ(env_.ui().Messages()[0].type, rt::MsgType::Error);
}

// Each value is raised to the next size in a table, and width and height use different tables: 300
// gives width 320 but height 384. Values past 1296, like 2000, are kept as they are.
TEST(CodecSize, RaisesToTheNextCodecSize) {
    const struct {
        int in, width, height;
    } rows[] = {{1, 320, 240},       {240, 320, 240},     {300, 320, 384},     {320, 320, 384},
                {500, 512, 512},     {512, 512, 512},     {601, 640, 720},     {640, 640, 720},
                {721, 768, 1024},    {800, 800, 1024},    {1024, 1024, 1024},  {1025, 1280, 1040},
                {1280, 1280, 1280},  {1281, 1296, 1296},  {2000, 2000, 2000}};
    // For example, 1025 becomes 1280 wide but 1040 high.
    for (const auto& r : rows) {
        EXPECT_EQ(CodecWidth(r.in), r.width) << r.in;
        EXPECT_EQ(CodecHeight(r.in), r.height) << r.in;
    }
    // The Part's example: 500 x 300 is written as 512 x 384.
    EXPECT_EQ(CodecWidth(500), 512);
    EXPECT_EQ(CodecHeight(300), 384);
}

TEST(InfoText, SingleAndCombinedByteForByte) {
    // Each line ends in CRLF, and the label is padded to a fixed column before ": ". The shutter
    // is printed as "1/" followed by its value.
    TInfoTextCamera a;
    a.Mono = true;
    a.SerialNumber = "K2-0042";
    a.ModelInfo = "KII-1280";
    a.ProductID = "P7";
    a.Version = 12;
    a.FrameRate = 1000;
    a.Shutter = 2000;
    a.Segment = 3;
    a.StartFrame = -5;
    a.EndFrame = 20;
    a.Comment = "";
    EXPECT_EQ(InfoText(a), "Norvik Kavik Zivi\r\n"
                           "****************\r\n"
                           "Cam Type             : Norvik Kavik II\r\n"
                           "Cam Colour Model     : Monochrome\r\n"
                           "Cam Serial No        : K2-0042\r\n"
                           "Cam Model            : KII-1280\r\n"
                           "Product ID           : P7\r\n"
                           "Version              : 12\r\n"
                           "Frame Rate           : 1000\r\n"
                           "Shutter              : 1/2000\r\n"
                           "Memory Segment       : 3\r\n"
                           "Start Frame          : -5\r\n"
                           "End Frame            : 20\r\n"
                           "Comment              : \r\n");
    // b starts as a copy of a, so model, version, rate and shutter are shared and only the changed
    // fields differ.
    TInfoTextCamera b = a;
    b.Mono = false;
    b.SerialNumber = "K2-0043";
    b.StartFrame = 1;
    b.EndFrame = 2;
    b.Comment = "second";
    // The combined text writes Memory Segment 1 for the first camera, whatever a.Segment holds,
    // and leaves that line out for the second. The two blocks are joined by blank and star lines.
    EXPECT_EQ(CombinedInfoText(a, b), "Norvik Kavik Zivi Combined Save\r\n"
                                      "****************\r\n"
                                      "Cam Type             : Norvik Kavik II\r\n"
                                      "Cam Colour Model     : Monochrome\r\n"
                                      "Cam Serial No        : K2-0042\r\n"
                                      "Cam Model            : KII-1280\r\n"
                                      "Product ID           : P7\r\n"
                                      "Version              : 12\r\n"
                                      "Frame Rate           : 1000\r\n"
                                      "Shutter              : 1/2000\r\n"
                                      "Memory Segment       : 1\r\n"
                                      "Start Frame          : -5\r\n"
                                      "End Frame            : 20\r\n"
                                      "Comment              : \r\n"
                                      "\r\n"
                                      "****************\r\n"
                                      "\r\n"
                                      "****************\r\n"
                                      "Cam Type             : Norvik Kavik II\r\n"
                                      "Cam Colour Model     : Color\r\n"
                                      "Cam Serial No        : K2-0043\r\n"
                                      "Cam Model            : KII-1280\r\n"
                                      "Product ID           : P7\r\n"
                                      "Version              : 12\r\n"
                                      "Frame Rate           : 1000\r\n"
                                      "Shutter              : 1/2000\r\n"
                                      "Start Frame          : 1\r\n"
                                      "End Frame            : 2\r\n"
                                      "Comment              : second\r\n");
    TempDir dir;
    // InfoTextPath replaces the file's extension with ".txt".
    EXPECT_EQ(InfoTextPath("/x/shot.AVI"), "/x/shot.txt");
    {
        // A longer text already sits under the target name. Reading back exactly InfoText(a)
        // proves the write replaces the whole file and leaves no tail behind.
        std::ofstream(dir / "shot.txt") << "an older, longer text that must go entirely";
    }
    ASSERT_TRUE(WriteInfoText(dir / "shot.AVI", InfoText(a)));
    EXPECT_EQ(ReadAll(dir / "shot.txt"), InfoText(a));
    // The folder does not exist, so the write fails and returns false.
    EXPECT_FALSE(WriteInfoText(dir / "no/such.AVI", InfoText(a)));
}

TEST(StillFiles, BmpBytesAndRoundTrips) {
    TempDir dir;
    QImage two(2, 2, QImage::Format_RGB888);
    two.setPixel(0, 0, qRgb(1, 2, 3));
    two.setPixel(1, 0, qRgb(4, 5, 6));
    two.setPixel(0, 1, qRgb(7, 8, 9));
    two.setPixel(1, 1, qRgb(10, 11, 12));
    ASSERT_TRUE(SaveBMP(two, dir / "two.BMP"));
    const std::string bytes = ReadAll(dir / "two.BMP");
    // The two headers take 14 + 40 = 54 bytes, and two rows of 6 bytes padded to 8 take 16 more,
    // 70 in all.
    const unsigned char want[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,        // file header: size 70, bits at 54
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,      // 2 x 2, 1 plane, 24 bits
        0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        9, 8, 7, 12, 11, 10, 0, 0,                              // bottom row first, BGR, padded to 8
        3, 2, 1, 6, 5, 4, 0, 0,
    };
    ASSERT_EQ(bytes.size(), sizeof want);
    EXPECT_EQ(std::memcmp(bytes.data(), want, sizeof want), 0);

    // The odd 33 x 17 size gives rows that are not multiples of four. TIFF and BMP must round-trip
    // it exactly.
    const QImage picture = Numbered(33, 17, 4321);
    QImage back;
    ASSERT_TRUE(SaveTIFF(picture, dir / "p.TIF"));
    ASSERT_TRUE(LoadTIFF(dir / "p.TIF", back));
    EXPECT_EQ(back, picture);
    ASSERT_TRUE(SaveBMP(picture, dir / "p.BMP"));
    ASSERT_TRUE(LoadBMP(dir / "p.BMP", back));
    EXPECT_EQ(back, picture);
    // JPEG is lossy, so only the size and the embedded number are compared.
    const QImage large = Numbered(160, 64, 4321);
    ASSERT_TRUE(SaveJPEG(large, dir / "p.JPG"));
    ASSERT_TRUE(LoadJPEG(dir / "p.JPG", back));
    EXPECT_EQ(back.size(), large.size());
    EXPECT_EQ(NumberOf(back), 4321);

    // Unwritable targets fail and leave nothing, not even the temporary name.
    for (int type : {ptBMP, ptTIF, ptJPG})
        EXPECT_EQ(ConvertBMP(dir / "none/x", type, picture, 1, 1), -1);
    // 9 is not one of the picture types, so the call returns -1 without writing.
    EXPECT_EQ(ConvertBMP(dir / "x", 9, picture, 1, 1), -1);
    // Names lists the folder sorted. Only the four saved files appear, so none of the failed
    // conversions left a file behind.
    const std::vector<std::string> names = dir.Names();
    EXPECT_EQ(names, (std::vector<std::string>{"p.BMP", "p.JPG", "p.TIF", "two.BMP"}));
    // Damaged files are refused and leave the picture alone.
    {
        std::ofstream(dir / "bad.TIF") << "II*\0garbage";
    }
    // kept starts equal to picture. Each loader refuses the damaged file and returns false without
    // changing it.
    QImage kept = picture;
    EXPECT_FALSE(LoadTIFF(dir / "bad.TIF", kept));
    EXPECT_FALSE(LoadJPEG(dir / "bad.TIF", kept));
    EXPECT_FALSE(LoadBMP(dir / "bad.TIF", kept));
    EXPECT_EQ(kept, picture);
}

TEST_F(FileInputTest, CodecProbesStoreTheChoiceAndLeaveNoFile) {
    const DWORD mjpg = mmioFOURCC('M', 'J', 'P', 'G');
    DWORD preHandler = 0, preQuality = 0;
    // The installed callback stands in for the dialog: it records the pre-set it was handed, then
    // picks MJPG at quality 6500.
    SetSaveOptionsDialog([&](SaveOptionsRequest& r) {
        preHandler = r.options->fccHandler;
        preQuality = r.options->dwQuality;
        r.options->fccHandler = mjpg;
        r.options->dwQuality = 6500;
        return true;
    });
    const std::string folder = dir_.Path() + "/";
    int handler = 0, quality = 0;
    // The folder has no stored choice, so the probe's pre-set is DIB at 10000. The dialog's choice
    // comes back through handler and quality.
    EXPECT_TRUE(ChooseCodecProbe(folder, handler, quality));
    EXPECT_EQ(preHandler, comptypeDIB); // nothing stored yet: full frames, best quality
    EXPECT_EQ(preQuality, 10000u);
    EXPECT_EQ(handler, int(mjpg));
    EXPECT_EQ(quality, 6500);

    int fcc = int(mjpg), qual = 5000;
    std::string name;
    // ChooseSaveCodec pre-sets the dialog from the fcc and qual passed in, then returns the chosen
    // quality and the codec's display name.
    EXPECT_TRUE(ChooseSaveCodec(folder, fcc, qual, name));
    EXPECT_EQ(preHandler, mjpg); // the stored choice is the pre-set
    EXPECT_EQ(preQuality, 5000u);
    EXPECT_EQ(name, "Motion JPEG");
    EXPECT_EQ(qual, 6500);

    SetSaveOptionsDialog([&](SaveOptionsRequest& r) {
        r.options->fccHandler = comptypeDIB;
        return true;
    });
    EXPECT_TRUE(ChooseSaveCodec(folder, fcc, qual, name));
    EXPECT_EQ(name, "Full Frames (Uncompressed)");
    EXPECT_EQ(fcc, int(comptypeDIB));

    // Cancelled: nothing changes.
    SetSaveOptionsDialog([](SaveOptionsRequest&) { return false; });
    EXPECT_FALSE(ChooseSaveCodec(folder, fcc, qual, name));
    EXPECT_FALSE(ChooseCodecProbe(folder, handler, quality));
    EXPECT_EQ(handler, int(mjpg));
    EXPECT_EQ(name, "Full Frames (Uncompressed)");
    // A probe that cannot be created shows no dialog.
    SetSaveOptionsDialog([](SaveOptionsRequest&) -> bool { ADD_FAILURE() << "dialog shown"; return true; });
    EXPECT_FALSE(ChooseSaveCodec(folder + "missing/", fcc, qual, name));
    SetSaveOptionsDialog(nullptr);
    // After every probe, the temporary folder is empty, so no probe file was left behind.
    EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(FileInputTest, CodecDialogOffersTheCodecsAndQuality) {
    // The QApplication must exist before the form's widgets are created.
    App();
    InstallCodecDialog();
    // The scripted modal receives the dialog. Its return value is what the dialog's exec gives
    // back, here OK.
    env_.ui().ExpectModal([](QDialog& d) {
        auto& form = dynamic_cast<TCodecForm&>(d);
        EXPECT_EQ(form.windowTitle(), "Video Compression");
        EXPECT_EQ(form.CompressorCB->count(), int(AvailableCodecs().size()));
        EXPECT_EQ(form.CompressorCB->currentIndex(), 0); // pre-set "DIB "
        // The quality slider is disabled for uncompressed full frames. The key-frame box is hidden
        // unless the caller passes ICMF_CHOOSE_KEYFRAME.
        EXPECT_FALSE(form.QualityBar->isEnabled());       // full frames have no quality
        EXPECT_FALSE(form.KeyFrameCB->isVisibleTo(&form));
        EXPECT_TRUE(form.SelectHandler(mmioFOURCC('M', 'J', 'P', 'G')));
        EXPECT_TRUE(form.QualityBar->isEnabled());
        form.QualityBar->setValue(42);
        return int(rt::mrOk);
    });
    AVICOMPRESSOPTIONS options{};
    options.fccHandler = comptypeDIB;
    options.dwQuality = 10000;
    AVICOMPRESSOPTIONS* list[1] = {&options};
    // OK makes AVISaveOptions return 1 and write the selection back into the record. A slider
    // value of 42 becomes quality 4200.
    EXPECT_EQ(AVISaveOptions(nullptr, 0, 1, nullptr, list), 1);
    EXPECT_EQ(options.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(options.dwQuality, 4200u);

    // The two-camera save offers the key-frame interval; Cancel keeps the record.
    env_.ui().ExpectModal([](QDialog& d) {
        auto& form = dynamic_cast<TCodecForm&>(d);
        EXPECT_TRUE(form.KeyFrameCB->isVisibleTo(&form));
        // The slider opens at the stored quality, 42.
        EXPECT_EQ(form.QualityBar->value(), 42);
        form.SelectHandler(comptypeDIB);
        return int(rt::mrCancel);
    });
    // Cancel returns 0, and the record keeps MJPG even though the form had switched to DIB.
    EXPECT_EQ(AVISaveOptions(nullptr, ICMF_CHOOSE_KEYFRAME, 1, nullptr, list), 0);
    EXPECT_EQ(options.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    SetSaveOptionsDialog(nullptr);
    env_.ui().VerifyDone();
}
