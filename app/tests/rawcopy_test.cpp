// Raw copies of board memory: the recovery header's bytes and refusals, the save with its
// cancel and failures, and the checks a reload makes before it touches the board.
#include "RawCopy.h"

#include "ImageView.h"
#include "globals.h"
#include "mainwin_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// Two segments splitting the 258-buffer board (0x102): segment 1 covers buffers 1-129 and holds a
// recording (Analysed 1) triggered at buffer 0x41, frames -64..64; segment 2 covers 130-258 and
// has none. MasterDelay is set so the round trip can show that it is dropped.
TRawHeader TwoSegmentHeader() {
    TRawHeader h;
    h.CameraNumber = 1;
    h.ImageWidth = 320;
    h.ImageHeight = 64;
    h.TotalBuffers = 0x0102;
    h.NumSegs = 2;
    h.FrameRate = 1000;
    h.Shutter = 2000;
    TMemSegment a;
    a.StartBuffer = 1;
    a.EndBuffer = 0x81;
    a.TriggerBuffer = 0x41;
    a.TriggerDelay = 0x40;
    a.MasterDelay = 77; // not stored
    a.Analysed = 1;
    a.FirstFrame = -0x40;
    a.LastFrame = 0x40;
    a.FirstBuffer = 1;
    a.LastBuffer = 0x81;
    TMemSegment b;
    b.StartBuffer = 0x82;
    b.EndBuffer = 0x102;
    h.Segments = {a, b};
    return h;
}

// The layout is a 32-byte fixed part of eight little-endian 4-byte fields, then 33 bytes per
// segment: four 4-byte fields, one byte of recording state, then four more 4-byte fields. For two
// segments that is 32 + 2 * 33 = 98. The segment count is read from offset 16.
TEST(RawHeader, TwoSegmentsMakeNinetyEightBytesAsLaidOut) {
    const std::vector<uint8_t> bytes = EncodeRawHeader(TwoSegmentHeader());
    const std::vector<uint8_t> expected = {
        1,    0,    0,    0,    // camera number
        0x40, 1,    0,    0,    // width 320
        64,   0,    0,    0,    // height
        2,    1,    0,    0,    // board buffers 258
        2,    0,    0,    0,    // segments in use
        2,    0,    0,    0,    // NumSegs
        0xE8, 3,    0,    0,    // 1000 frames/s
        0xD0, 7,    0,    0,    // shutter 1/2000
        // segment 1: start, end, trigger, trigger delay, analysed, first/last frame and buffer
        1,    0,    0,    0,    0x81, 0,    0,    0,    0x41, 0,    0,    0,    0x40, 0,    0,
        0,    1,    0xC0, 0xFF, 0xFF, 0xFF, 0x40, 0,    0,    0,    1,    0,    0,    0,    0x81,
        0,    0,    0,
        // segment 2: no recording
        0x82, 0,    0,    0,    2,    1,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,
    };
    ASSERT_EQ(bytes.size(), 98u);
    EXPECT_EQ(bytes, expected);

    // Decoding and re-encoding give the same bytes. MasterDelay comes back as 0 because it has no
    // place in the bytes.
    TRawHeader back;
    ASSERT_EQ(DecodeRawHeader(bytes, back), "");
    EXPECT_EQ(EncodeRawHeader(back), bytes);
    EXPECT_EQ(back.Segments[0].MasterDelay, 0);
    EXPECT_EQ(back.NumSegs, 2);
}

// Every refused header must leave the output untouched, so a failed decode never writes half a
// header into it.
TEST(RawHeader, HeadersThatCannotDescribeABoardAreRefusedWhole) {
    const std::vector<uint8_t> good = EncodeRawHeader(TwoSegmentHeader());
    // Copies the good bytes and overwrites them at a byte offset. The offsets used are 0 camera, 4
    // width, 12 buffers, 16 segment count, 24 frame rate, and 32 onward the segments.
    auto with = [&](size_t at, std::vector<uint8_t> patch) {
        std::vector<uint8_t> b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + at);
        return b;
    };
    // Both lengths are one byte off the 98 that the segment count at offset 16 demands.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "it holds 0 bytes, fewer than the 32 of its fixed part"},
        {"truncated", truncated, "it holds 97 bytes where 2 memory segments need 98"},
        {"trailing byte", longer, "it holds 99 bytes where 2 memory segments need 98"},
        {"more segments than stored", with(16, {3}), "it holds 98 bytes where 3 memory segments need 131"},
        {"no segment", with(16, {0}), "it lists 0 memory segments"},
        {"camera 5", with(0, {5}), "it names camera 5"},
        {"no width", with(4, {0, 0}), "it describes 258 buffers of 0 x 64"},
        {"negative buffer count", with(12, {0xFF, 0xFF, 0xFF, 0xFF}), "it describes -1 buffers of 320 x 64"},
        {"no frame rate", with(24, {0, 0}), "it holds frame rate 0 and shutter 1/2000"},
        {"segment past the board", with(32 + 33 + 4, {0x03, 0x01}),
         "memory segment 2 covers buffers 130-259 of a board of 258"},
        {"segment starting at 0", with(32, {0}), "memory segment 1 covers buffers 0-129 of a board of 258"},
        {"trigger outside its segment", with(32 + 8, {0x90}),
         "memory segment 1 describes a recording that does not fit the segment"},
        {"recording state 3", with(32 + 16, {3}), "memory segment 1 has recording state 3"},
    };
    // Each case starts from a filled header with camera 3, so any write into it on refusal would
    // show up.
    for (const Case& c : cases) {
        TRawHeader out = TwoSegmentHeader();
        out.CameraNumber = 3;
        EXPECT_EQ(DecodeRawHeader(c.bytes, out), c.reason) << c.what;
        EXPECT_EQ(out.CameraNumber, 3) << c.what << ": changed";
    }
}

// Each save or load call takes 64 MiB of buffers, at least one.
TEST(RawCopyCalls, BuffersPerCallFromTheFrameSize) {
    // The buffer count is 64 MiB divided by width * height, rounded down. For example, 67108864 /
    // (320 * 64) = 3276.8 gives 3276, and 8192 * 8192 is exactly one buffer. The 1 x 1 and 0 x 0
    // cases show a ceiling of 1 << 20, which a zero-sized frame also gets.
    struct Case {
        int width, height, buffers;
    } cases[] = {{1280, 1024, 51}, {320, 64, 3276}, {8192, 8192, 1}, {1, 1, 1 << 20}, {0, 0, 1 << 20}};
    for (const Case& c : cases)
        EXPECT_EQ(RawSaveBuffersPerCall(c.width, c.height), c.buffers) << c.width << " x " << c.height;
}

// The extension's case is ignored. A three-character name has no four characters to keep, so the
// whole string is replaced.
TEST(RawHeader, PathReplacesTheLastFourCharacters) {
    EXPECT_EQ(RawHeaderPath("/data/shot.BIN"), "/data/shot.HDC");
    EXPECT_EQ(RawHeaderPath("/data/shot.bin"), "/data/shot.HDC");
    EXPECT_EQ(RawHeaderPath("a.b"), ".HDC");
}

// The header read fills only a connected camera of the header's number.
TEST(RawHeader, ReadFillsTheConnectedCameraOfItsNumberOnly) {
    // Camera 2 exists but is not connected, so the header's camera 2 finds no target.
    TKavikII one, two;
    one.CameraNumber = 1;
    one.Connected = true;
    two.CameraNumber = 2;
    two.Connected = false;
    // Kept so that the global can be put back when the test ends, because a successful apply
    // changes it.
    const int numSegs = Settings.NumSegs;
    TRawHeader h = TwoSegmentHeader();
    h.NumSegs = 7;
    h.CameraNumber = 2;
    // On failure the header's camera number comes back, both when the matching camera is
    // disconnected and when it is absent.
    EXPECT_EQ(ApplyRawHeader(h, {&one, &two, nullptr, nullptr}), 2);
    EXPECT_EQ(ApplyRawHeader(h, {&one, nullptr, nullptr, nullptr}), 2);
    EXPECT_NE(one.ImageWidth, 320);
    EXPECT_NE(two.ImageWidth, 320);
    EXPECT_EQ(Settings.NumSegs, numSegs);

    h.CameraNumber = 1;
    // -1 marks success.
    EXPECT_EQ(ApplyRawHeader(h, {&one, &two, nullptr, nullptr}), -1);
    // A header rebuilt from the camera and the global segment count equals the applied one. So
    // every stored field reached the camera, and Settings.NumSegs took the header's 7.
    EXPECT_EQ(EncodeRawHeader(RawHeaderOf(one, Settings.NumSegs)), EncodeRawHeader(h));
    Settings.NumSegs = numSegs;
}

// A connected camera with a small picture, so that the whole board memory is quick to copy.
class RawCopyOnBoard : public MainWin {
protected:
    // Every test of this fixture starts from a ready camera whose first eight buffers hold known
    // pictures.
    void SetUp() override {
        MainWin::SetUp();
        StartWithOneCamera();
        ASSERT_EQ(Status(0), "Ready");
        buffers_ = EightBufferRecording();
        bin_ = (dir_ / "copy.BIN").string();
        hdc_ = (dir_ / "copy.HDC").string();
    }
    TKavikII& Cam() { return *probe_->CameraTable[0]; }
    // Progress records each position and the last maximum. Cancelled passes the latest position to
    // cancelAt, so when cancelAt is given, at least one Progress call must come before the first
    // Cancelled. The 2 is the segment count written into the header, as RawHeaderOf(Cam(), 2) in
    // the first test shows.
    TRawSaveResult Save(std::function<bool(int)> cancelAt = nullptr) {
        TRawSaveHooks hooks;
        hooks.Progress = [this](int position, int maximum) {
            positions_.push_back(position);
            maximum_ = maximum;
        };
        hooks.Cancelled = [this, cancelAt] { return cancelAt && cancelAt(positions_.back()); };
        return SaveRawCopy(Cam(), 2, bin_, hooks, error_);
    }
    // Every file of the folder but the program's own.
    std::set<std::string> CopyFiles() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            // A prefix match, so temporaries such as "copy.HDC.tmp" are listed too and the tests
            // notice any that are left behind.
            if (n.rfind("copy", 0) == 0) names.insert(n);
        }
        return names;
    }

    // Indexed by buffer number; the tests read entries 1 to 8.
    std::vector<QImage> buffers_;
    std::string bin_, hdc_, error_;
    std::vector<int> positions_;
    int maximum_ = 0;
};

// More buffers than the eight recorded are written, so the whole board memory is copied and not
// just the recording.
TEST_F(RawCopyOnBoard, SaveWritesEveryBufferAndTheHeaderThenMarksTheSegmentsSaved) {
    ASSERT_EQ(Save(), TRawSaveResult::Complete) << error_;
    EXPECT_EQ(CopyFiles(), (std::set<std::string>{"copy.BIN", "copy.HDC"}));
    const int total = Cam().TotalBuffers;
    ASSERT_GT(total, 8);
    EXPECT_EQ(maximum_, total);
    // Progress runs from 0 to the board's buffer count without going back.
    EXPECT_EQ(positions_.front(), 0);
    EXPECT_EQ(positions_.back(), total);
    EXPECT_TRUE(std::is_sorted(positions_.begin(), positions_.end()));
    int w = 0, h = 0, n = 0;
    // The library's own reading of the .BIN must agree with the camera's frame size and buffer
    // count.
    ASSERT_EQ(vdr_rawFileInfo(bin_.c_str(), &w, &h, &n), 0);
    EXPECT_EQ(std::vector<int>({w, h, n}), std::vector<int>({320, 64, total}));
    // A complete save moves every segment to recording state 2.
    for (const TMemSegment& s : Cam().Segments)
        EXPECT_EQ(s.Analysed, 2);
    TRawHeader read;
    ASSERT_EQ(ReadRawHeaderFile(hdc_, read), "");
    EXPECT_EQ(EncodeRawHeader(read), EncodeRawHeader(RawHeaderOf(Cam(), 2)));
    TRawHeader checked;
    // A fresh save passes both reload checks.
    EXPECT_EQ(CheckRawCopy(bin_, checked), "");
    EXPECT_EQ(RawCopyFitsBoard(checked, Cam()), "");
}

// A cancel or a failure leaves nothing new: no temporary, no half copy, the old pair as it was,
// and the segments not marked saved.
TEST_F(RawCopyOnBoard, CancelAndFailureLeaveNoNewFilesAndTheOldPairAsItWas) {
    // An older pair of placeholder bytes that neither a cancel nor a failure may change.
    WriteBytes(bin_, {1, 2, 3});
    WriteBytes(hdc_, {4, 5});
    // The cancel comes at the first report after position 0, in the middle of the copy.
    ASSERT_EQ(Save([](int position) { return position > 0; }), TRawSaveResult::Cancelled);
    EXPECT_GT(positions_.back(), 0);
    EXPECT_EQ(CopyFiles(), (std::set<std::string>{"copy.BIN", "copy.HDC"}));
    EXPECT_EQ(ReadBytes(bin_), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(hdc_), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);

    // The header's temporary name is taken by a folder: the copy fails after every buffer.
    fs::create_directory(hdc_ + ".tmp");
    // Cleared so the next position checks see only this save.
    positions_.clear();
    ASSERT_EQ(Save(), TRawSaveResult::Failed);
    // The header is written under a ".tmp" name first, which is why a folder of that name makes
    // the save fail after the buffers are written.
    EXPECT_NE(error_.find("Cannot write " + hdc_ + ".tmp"), std::string::npos) << error_;
    fs::remove(hdc_ + ".tmp");
    EXPECT_EQ(CopyFiles(), (std::set<std::string>{"copy.BIN", "copy.HDC"}));
    EXPECT_EQ(ReadBytes(bin_), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);

    // A folder that does not exist fails at the first buffer.
    bin_ = (dir_ / "missing" / "copy.BIN").string();
    // The expected single report of 0 shows that the failure comes before any buffer is reported.
    positions_.clear();
    ASSERT_EQ(Save(), TRawSaveResult::Failed);
    EXPECT_EQ(positions_, std::vector<int>{0});
    EXPECT_NE(error_.find("Cannot write " + bin_), std::string::npos) << error_;
}

// A reload refuses, before the board is touched, a copy whose ".BIN" and header disagree or
// that is not whole; the reason names what is wrong.
TEST_F(RawCopyOnBoard, CopiesThatDoNotMatchTheirHeaderAreRefused) {
    ASSERT_EQ(Save(), TRawSaveResult::Complete) << error_;
    const std::vector<uint8_t> bin = ReadBytes(bin_), hdc = ReadBytes(hdc_);
    const int total = Cam().TotalBuffers;
    TRawHeader h;
    ASSERT_EQ(DecodeRawHeader(hdc, h), "");
    // Decoded, edited and re-encoded, so only the changed field disagrees with the .BIN.
    auto header = [&](std::function<void(TRawHeader&)> change) {
        TRawHeader c = h;
        change(c);
        return EncodeRawHeader(c);
    };
    std::vector<uint8_t> truncated(bin.begin(), bin.end() - 1);
    // One frame of 320 x 64 bytes is removed from the end.
    std::vector<uint8_t> oneBufferLess(bin.begin(), bin.end() - 320 * 64);
    // The count is rewritten to match, so the file stays whole. The refusal then comes from
    // comparing with the header, not from the library finding damage.
    oneBufferLess[32] = uint8_t(total - 1); // the library's count, low byte
    oneBufferLess[33] = uint8_t((total - 1) >> 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> bin, hdc;
        std::string reason;
    } cases[] = {
        {"truncated copy", truncated, hdc, "it cannot be used: \"" + bin_ + "\" is damaged"},
        {"a buffer short", oneBufferLess, hdc,
         "it holds " + std::to_string(total - 1) + " buffers where its header says " +
             std::to_string(total)},
        {"header lies about the size", bin, header([](TRawHeader& c) { c.ImageWidth = 640; }),
         "it holds frames of 320 x 64 where its header says 640 x 64"},
        {"header lies about the buffers", bin,
         header([](TRawHeader& c) { c.TotalBuffers += 1; }),
         "it holds " + std::to_string(total) + " buffers where its header says " +
             std::to_string(total + 1)},
        {"header cut short", bin, std::vector<uint8_t>(hdc.begin(), hdc.end() - 5),
         "its recovery header " + hdc_ + " is damaged: it holds " + std::to_string(hdc.size() - 5) +
             " bytes where 1 memory segments need " + std::to_string(hdc.size())},
    };
    // Reasons are compared by prefix, and CameraNumber 4 must survive every refusal. The board has
    // one segment, so the header is 32 + 33 = 65 bytes and the cut one is 60.
    for (const Case& c : cases) {
        WriteBytes(bin_, c.bin);
        WriteBytes(hdc_, c.hdc);
        TRawHeader out;
        out.CameraNumber = 4;
        const std::string reason = CheckRawCopy(bin_, out);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.what << ": " << reason;
        EXPECT_EQ(out.CameraNumber, 4) << c.what;
    }
    // Without the header the .BIN alone cannot be checked.
    fs::remove(hdc_);
    TRawHeader out;
    EXPECT_EQ(CheckRawCopy(bin_, out), "its recovery header " + hdc_ + " cannot be read");

    // A header for another board geometry than the camera's now.
    TRawHeader other = h;
    // The camera's frames are 64 high, so a header of 128 must not fit.
    other.ImageHeight = 128;
    EXPECT_NE(RawCopyFitsBoard(other, Cam()), "");
}

// Saved, the board overwritten, loaded: every buffer is the picture it was.
TEST_F(RawCopyOnBoard, LoadPutsEveryBufferBack) {
    ASSERT_EQ(Save(), TRawSaveResult::Complete) << error_;
    // Fresh snaps overwrite the recorded buffers. The check on buffer 1 below confirms the
    // pictures really changed before the load.
    for (int b = 1; b <= 8; ++b)
        ASSERT_EQ(vdr_goSnap(Cam().UnitMask(), 9 - b), 0);
    // Draws one board buffer at the camera's size, for comparison with the recorded pictures.
    auto render = [this](int b) {
        TBitmap24 shown;
        shown.SetSize(Cam().ImageWidth, Cam().ImageHeight);
        EXPECT_EQ(RenderBuffer(Cam().UnitMask(), b, false, Cam().ImageWidth, Cam().ImageHeight,
                               shown),
                  0);
        return shown.Image;
    };
    ASSERT_NE(render(1), buffers_[1]);
    std::vector<int> progress;
    std::string error;
    ASSERT_TRUE(LoadRawCopy(Cam(), bin_, [&](int p, int) { progress.push_back(p); }, error))
        << error;
    // The last report equals the board's buffer count, so the whole copy went back.
    EXPECT_EQ(progress.back(), Cam().TotalBuffers);
    for (int b = 1; b <= 8; ++b)
        EXPECT_EQ(render(b), buffers_[b]) << "buffer " << b;
}

} // namespace
