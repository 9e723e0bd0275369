// The save loops of one camera's range: stills and AVI, with their messages, pauses,
// cancel, codec questions and the companion text.
#include "AVIClass.h"
#include "Pictran.h"
#include "SaveOut.h"

#include <avi_probe.h>
#include <scripted_ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace vfw;
using vfwtest::TempDir;

namespace {

// Numbered swaps the blue and red bytes of vfwtest's BGR picture into a QImage, so saved frames
// can be compared pixel for pixel.
QImage Numbered(int width, int height, int n) {
    const std::vector<uint8_t> bgr = vfwtest::NumberedPicture(width, height, n);
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &bgr[(size_t(y) * width + x) * 3];
            image.setPixel(x, y, qRgb(px[2], px[1], px[0]));
        }
    return image;
}

// Binary mode keeps the CRLF line ends that the text checks look for.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Frames are numbered pictures of the requested size (number = frame + 1000) in the corner.
class SaveOutTest : public ::testing::Test {
protected:
    // Each hook records its calls. Render logs the frame number and paints the numbered picture
    // into the bitmap, and Cancelled turns true once cancelAfter_ frames have been rendered.
    SaveOutTest() {
        hooks_.Render = [this](int n, QImage& bitmap) {
            rendered_.push_back(n);
            const QImage picture = Numbered(range_.Width, range_.Height, n + 1000);
            // Only the range's width x height is copied, row by row as width * 3 bytes. So the
            // bitmap must be RGB888 and at least that large, and any larger codec area keeps its
            // own pixels.
            for (int y = 0; y < picture.height(); ++y)
                std::memcpy(bitmap.scanLine(y), picture.constScanLine(y), size_t(picture.width()) * 3);
        };
        hooks_.Show = [this](const QImage& b) { shown_ = b.size(); };
        hooks_.Progress = [this](int p, int m) { progress_.emplace_back(p, m); };
        hooks_.Cancelled = [this] { return int(rendered_.size()) >= cancelAfter_; };
        hooks_.Log = [this](const std::string& s) { log_.push_back(s); };
    }
    // These camera details fill the companion text, and each test compares that text with InfoText
    // or CombinedInfoText.
    TInfoTextCamera Camera() const {
        TInfoTextCamera c;
        c.SerialNumber = "K2-7";
        c.ModelInfo = "KII";
        c.ProductID = "P1";
        c.Version = 3;
        c.FrameRate = 500;
        c.Shutter = 1000;
        c.Segment = 2;
        c.Comment = "drop test";
        return c;
    }

    rt::testing::VirtualRuntime env_;
    TempDir dir_;
    TSaveRange range_;
    TSaveHooks hooks_;
    std::vector<int> rendered_;
    std::vector<std::pair<int, int>> progress_;
    std::vector<std::string> log_;
    QSize shown_;
    // 1 << 30 is far beyond any range here, so Cancelled stays false unless a test lowers it.
    int cancelAfter_ = 1 << 30;
};

} // namespace

TEST_F(SaveOutTest, AviOfARangeRaisedToTheCodecSize) {
    // Frames -2 to 3 of a 500 x 300 range with codec sizing on, so each frame is raised to 512 x
    // 384. The log shows a buffer count of 7.
    range_ = TSaveRange{-2, 3, 500, 300, false, true, 7};
    const std::string path = dir_ / "shot.AVI";
    env_.ui().Expect("Save Complete");
    EXPECT_EQ(SaveAVIRange(range_, path, comptypeDIB, 10000, Camera(), hooks_), TAVISaveResult::Complete);
    env_.ui().VerifyDone();
    // Each frame from start to end is rendered once, in order, and shown at the raised size.
    EXPECT_EQ(rendered_, (std::vector<int>{-2, -1, 0, 1, 2, 3}));
    EXPECT_EQ(shown_, QSize(512, 384));
    // Progress starts at (0, 6), reaches (6, 6) after the sixth frame, and is reset to (0, 6) at
    // the end.
    EXPECT_EQ(progress_.front(), std::make_pair(0, 6));
    EXPECT_EQ(progress_[6], std::make_pair(6, 6));
    EXPECT_EQ(progress_.back(), std::make_pair(0, 6));
    EXPECT_EQ(log_, (std::vector<std::string>{"Save As AVI", "Opening File : " + path, "Start Frame : -2",
                                              "End Frame : 3", "Buffer Count : 7"}));
    // comptypeDIB stores frames uncompressed, and the written stream runs at 25 frames/s.
    const vfwtest::Probe probe = vfwtest::RunProbe(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.codec, "rawvideo");
    EXPECT_EQ(probe.width, 512);
    EXPECT_EQ(probe.height, 384);
    EXPECT_EQ(probe.rate, "25/1");
    EXPECT_EQ(probe.frames, 6);
    TAVIinfo info;
    ASSERT_EQ(info.Open(path), 0);
    // Read-back frame k holds range frame k - 2, number k + 998, in its 500 x 300 corner.
    for (int k = 0; k < 6; ++k) {
        info.CurrentFrame = k;
        const QImage& image = info.GetFrame();
        EXPECT_EQ(image.copy(0, 0, 500, 300), Numbered(500, 300, k - 2 + 1000)) << k;
        // Black bands right of and below the picture.
        EXPECT_EQ(image.pixel(505, 10), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(10, 350), qRgb(0, 0, 0));
    }
    // The companion text sits beside the AVI with the same stem. It is InfoText of the camera with
    // the saved range filled in.
    TInfoTextCamera c = Camera();
    c.StartFrame = -2;
    c.EndFrame = 3;
    EXPECT_EQ(ReadAll(dir_ / "shot.txt"), InfoText(c));
}

// Start 5 after end 4 renders nothing, yet an empty AVI is written, completion is reported and the
// text records End Frame 4.
TEST_F(SaveOutTest, EmptyRangeStillWritesTheText) {
    range_ = TSaveRange{5, 4, 64, 48, false, false, 1};
    const std::string path = dir_ / "none.AVI";
    env_.ui().Expect("Save Complete");
    EXPECT_EQ(SaveAVIRange(range_, path, comptypeDIB, 10000, Camera(), hooks_), TAVISaveResult::Complete);
    EXPECT_TRUE(rendered_.empty());
    EXPECT_EQ(vfwtest::RunProbe(path).frames, 0);
    EXPECT_NE(ReadAll(dir_ / "none.txt").find("End Frame            : 4\r\n"), std::string::npos);
}

// Cancelling after three renders returns Cancelled with no message, logs "Save Cancelled", and
// leaves neither the AVI nor the text in the folder.
TEST_F(SaveOutTest, CancelledAviLeavesNeitherFile) {
    range_ = TSaveRange{0, 9, 64, 48, false, false, 1};
    cancelAfter_ = 3;
    EXPECT_EQ(SaveAVIRange(range_, dir_ / "c.AVI", comptypeDIB, 10000, Camera(), hooks_), TAVISaveResult::Cancelled);
    EXPECT_EQ(rendered_.size(), 3u); // the current frame completes
    EXPECT_EQ(log_.back(), "Save Cancelled");
    EXPECT_TRUE(env_.ui().Messages().empty());
    EXPECT_TRUE(dir_.Names().empty());
}

// ZZZZ has no compressor. The create error and the add error are reported, and Cancel on the
// resolution question returns CutShort, with 0 of 3 frames noted in the text.
TEST_F(SaveOutTest, MissingCodecIsReportedAndTheSaveIsCutShort) {
    range_ = TSaveRange{0, 2, 64, 48, false, false, 1};
    env_.ui().Expect("Create : AVIERR_NOCOMPRESSOR");
    env_.ui().Expect("Adding : Unknown Error FFFFFFFB");
    env_.ui().Expect("The resolution is not compatable with the chosen Video Codec, please choose another!",
                     rt::mrCancel);
    EXPECT_EQ(SaveAVIRange(range_, dir_ / "z.AVI", mmioFOURCC('Z', 'Z', 'Z', 'Z'), 10000, Camera(), hooks_),
              TAVISaveResult::CutShort);
    env_.ui().VerifyDone();
    const std::string text = ReadAll(dir_ / "z.txt");
    EXPECT_NE(text.find("Save incomplete      : 0 of 3 frames\r\n"), std::string::npos) << text;
}

// H.261 takes only certain sizes, so a 100 x 100 frame fails on the first add. OK recreates the
// file and starts over from frame 0, while Cancel on the second asking stops the save. Each
// attempt renders frame 0 once and logs its own start line.
TEST_F(SaveOutTest, CodecRefusingTheSizeAsksAgainAndRestarts) {
    const DWORD h261 = mmioFOURCC('H', '2', '6', '1');
    // The test is skipped where no H.261 encoder is installed.
    if (!FindCodec(h261))
        GTEST_SKIP() << "no H.261 encoder";
    range_ = TSaveRange{0, 2, 100, 100, false, false, 1};
    const std::string question = "The resolution is not compatable with the chosen Video Codec, please choose another!";
    env_.ui().Expect("Adding : Unknown Error FFFFFFFB");
    env_.ui().Expect(question, rt::mrOk); // OK: the file is created anew
    env_.ui().Expect("Adding : Unknown Error FFFFFFFB");
    env_.ui().Expect(question, rt::mrCancel);
    EXPECT_EQ(SaveAVIRange(range_, dir_ / "h.AVI", h261, 10000, Camera(), hooks_), TAVISaveResult::CutShort);
    env_.ui().VerifyDone();
    EXPECT_EQ(rendered_, (std::vector<int>{0, 0}));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "Start Frame : 0"), 2);
}

// Stills are named prefix plus frame number, with a minus sign for negative frames, and ptBMP
// gives the upper-case .BMP extension.
TEST_F(SaveOutTest, StillsAcrossTheSignWithTheirPause) {
    range_ = TSaveRange{-3, 3, 48, 32, false, false, 1};
    const int64_t start = env_.clock().NowUs();
    env_.ui().Expect("Save complete.");
    EXPECT_EQ(SaveImageRange(range_, dir_ / "s", ptBMP, hooks_), 0);
    env_.ui().VerifyDone();
    // Each of the seven frames pauses 50000 us of virtual time, so the clock advances by 350000.
    EXPECT_EQ(env_.clock().NowUs() - start, 7 * 50000);
    EXPECT_EQ(log_, (std::vector<std::string>{"Starting Save Out"}));
    EXPECT_EQ(progress_.front(), std::make_pair(0, 6));
    EXPECT_EQ(progress_.back(), std::make_pair(0, 6));
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"s-1.BMP", "s-2.BMP", "s-3.BMP", "s0.BMP", "s1.BMP", "s2.BMP",
                                                       "s3.BMP"}));
    // Opening one still of the series lets TAVIinfo see the whole numbered sequence from -3 to 3.
    TAVIinfo info;
    ASSERT_EQ(info.Open(dir_ / "s-3.BMP"), 0);
    EXPECT_EQ(info.FirstFrame, -3);
    EXPECT_EQ(info.LastFrame, 3);
    for (int n = -3; n <= 3; ++n) {
        info.CurrentFrame = n;
        EXPECT_EQ(info.GetFrame(), Numbered(48, 32, n + 1000)) << n;
    }
}

// Cancelling after two renders leaves c0 and c1 and shows no message.
TEST_F(SaveOutTest, StillsCancelledOrUnwritable) {
    range_ = TSaveRange{0, 9, 48, 32, false, false, 1};
    cancelAfter_ = 2;
    SaveImageRange(range_, dir_ / "c", ptTIF, hooks_);
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"c0.TIF", "c1.TIF"}));
    EXPECT_TRUE(env_.ui().Messages().empty());

    // An unwritable folder gives one message naming the first file's full path, and the loop stops
    // after rendering that frame.
    rendered_.clear();
    cancelAfter_ = 1 << 30;
    env_.ui().Expect("Unable to write " + dir_.Path() + "/gone/j0.JPG");
    SaveImageRange(range_, dir_ / "gone/j", ptJPG, hooks_);
    env_.ui().VerifyDone();
    EXPECT_EQ(rendered_.size(), 1u);
}

// With codecSize, each joined side is raised to a codec size: 500 x 300 stacked is 500 x 600,
// which becomes 512 x 768. Without it, side by side is simply 1000 x 300. 1400 x 2200 goes to the
// next multiples of 16, giving 1408 x 2208.
TEST(SaveOutSizes, JoinedFrames) {
    const struct {
        int w, h;
        bool codecSize, vertical;
        int jw, jh;
    } cases[] = {
        {640, 480, true, true, 640, 960},   {640, 480, true, false, 1280, 480},
        {500, 300, true, true, 512, 768},   {500, 300, false, false, 1000, 300},
        {1400, 1100, true, true, 1408, 2208}, // beyond the tables: the next multiple of 16
    };
    for (const auto& c : cases) {
        const TSaveRange r{0, 0, c.w, c.h, false, c.codecSize, 1};
        EXPECT_EQ(JoinedFrameWidth(r, c.vertical), c.jw) << c.w << " x " << c.h;
        EXPECT_EQ(JoinedFrameHeight(r, c.vertical), c.jh) << c.w << " x " << c.h;
    }
}

// Two 640 x 480 pictures one above the other: 640 x 960 frames through the codec the dialog
// chose (offered pre-set to full frames at 10000 with the key-frame choice), read back exactly,
// and the two-camera text with each camera's own range.
TEST_F(SaveOutTest, JoinedVerticalAviThroughTheChosenCodec) {
    const DWORD ffv1 = mmioFOURCC('F', 'F', 'V', '1');
    if (!FindCodec(ffv1))
        GTEST_SKIP() << "no FFV1 encoder";
    range_ = TSaveRange{0, 2, 640, 480, false, true, 5};
    // The joined bitmap arrives already at 640 x 960, and this hook replaces it whole with a
    // numbered picture.
    hooks_.Render = [this](int n, QImage& bitmap) {
        rendered_.push_back(n);
        ASSERT_EQ(bitmap.size(), QSize(640, 960));
        bitmap = Numbered(640, 960, n + 2000);
    };
    AVICOMPRESSOPTIONS offered{};
    UINT flags = 0;
    // The dialog hook records what was offered and picks FFV1. It is reset to nullptr afterwards
    // so that later tests get the default dialog.
    SetSaveOptionsDialog([&](SaveOptionsRequest& r) {
        offered = *r.options;
        flags = r.flags;
        r.options->fccHandler = ffv1;
        return true;
    });
    // The two cameras differ in serial and range, so the combined text must show each camera's own
    // values.
    TInfoTextCamera a = Camera(), b = Camera();
    a.StartFrame = -4;
    a.EndFrame = 4;
    b.SerialNumber = "K2-8";
    b.StartFrame = -2;
    b.EndFrame = 2;
    const std::string path = dir_ / "j.AVI";
    env_.ui().Expect("Save Complete");
    EXPECT_EQ(SaveJoinedAVIRange(range_, true, path, a, b, {"A First Trigger Buffer : 6"}, hooks_),
              TAVISaveResult::Complete);
    SetSaveOptionsDialog(nullptr);
    env_.ui().VerifyDone();
    // The dialog was offered DIB at quality 10000 with the key-frame choice flag set.
    EXPECT_EQ(offered.fccHandler, comptypeDIB);
    EXPECT_EQ(offered.dwQuality, 10000u);
    EXPECT_EQ(flags & ICMF_CHOOSE_KEYFRAME, ICMF_CHOOSE_KEYFRAME);
    // The extra line passed in is logged after the start and end frame lines.
    EXPECT_EQ(log_, (std::vector<std::string>{"Save As Combined AVI", "Opening File : " + path, "Start Frame : 0",
                                              "End Frame : 2", "A First Trigger Buffer : 6"}));
    const vfwtest::Probe probe = vfwtest::RunProbe(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.codec, "ffv1");
    EXPECT_EQ(probe.width, 640);
    EXPECT_EQ(probe.height, 960);
    EXPECT_EQ(probe.frames, 3);
    TAVIinfo info;
    ASSERT_EQ(info.Open(path), 0);
    for (int k = 0; k < 3; ++k) {
        info.CurrentFrame = k;
        EXPECT_EQ(info.GetFrame(), Numbered(640, 960, k + 2000)) << k;
    }
    EXPECT_EQ(ReadAll(dir_ / "j.txt"), CombinedInfoText(a, b));
}

// Cancelling the codec dialog cancels the save: nothing rendered, no files left.
TEST_F(SaveOutTest, JoinedCodecDialogCancelled) {
    // Returning false from the codec dialog cancels before any rendering, message or file.
    range_ = TSaveRange{0, 2, 64, 48, false, false, 5};
    SetSaveOptionsDialog([](SaveOptionsRequest&) { return false; });
    EXPECT_EQ(SaveJoinedAVIRange(range_, false, dir_ / "n.AVI", Camera(), Camera(), {}, hooks_),
              TAVISaveResult::Cancelled);
    SetSaveOptionsDialog(nullptr);
    EXPECT_TRUE(rendered_.empty());
    EXPECT_TRUE(env_.ui().Messages().empty());
    EXPECT_TRUE(dir_.Names().empty());
}
